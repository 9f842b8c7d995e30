/*
 * Drives the update store against local HTTP servers, from a single check to the automatic loop
 * and the cleanup at start. A test usually queues a feed answer, makes a store, awaits a check and
 * reads the status it leaves, so answers must be queued before the check that consumes them. The
 * fixture's temporary folder decides whether a store can install: while it is empty the store only
 * reports updates, and once it is laid out as a release folder a new store can install them. A
 * second fixture brings a store to an offered build whose archive never arrives, which keeps a
 * download open for the tests to act on. Settings outlive a store, so they are cleared before each
 * test.
 */
#include "support/AppSettings.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateInstallScript.h"
#include "update/AppUpdateInstaller.h"
#include "update/AppUpdateStore.h"
#include "update/AppUpdateVerifier.h"

#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Kind = AppUpdateStore::Status::Kind;

namespace {

// Long enough to pass the record's validity check. No test here gets as far as comparing it with a
// real archive.
const QByteArray kDigest(64, 'a');

// The version follows from the build: record("143") describes version 1.143, build 143. The extra
// text goes in right after the digest, so it has to begin with its own comma.
QByteArray record(const QByteArray& build, const QByteArray& extra = {}) {
    return "{\"version\":\"1." + build + "\",\"build\":\"" + build +
           "\",\"url\":\"https://127.0.0.1:1/z.zip\"," + "\"sha256\":\"" + kDigest + "\"" + extra + "}";
}

// Holds what a store needs around it: the feed, the folder it claims to run from and a count of
// its requests to quit. The quit callback captures the fixture, so a store must not outlive it.
class AppUpdateStoreTest : public ::testing::Test {
protected:
    // The timer the automatic checks wait on: the store's one timer of its own.
    static QTimer* loopTimer(const AppUpdateStore& store) {
        // Only direct children count, so timers inside nested objects are not mistaken for the
        // loop's. Unless there is exactly one the result is null, and the callers assert on that
        // before they use it.
        const QList<QTimer*> timers = store.findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        return timers.size() == 1 ? timers.front() : nullptr;
    }

    void SetUp() override {
        // A build skipped or a check dated by an earlier test would otherwise change what the next
        // store reports.
        AppSettings settings;
        for (const char* key : {AppUpdateStore::checksAutomaticallyKey, AppUpdateStore::lastCheckKey,
                                AppUpdateStore::skippedBuildKey})
            settings.remove(QLatin1String(key));
    }

    // A store over the local feed, running build 142, automatic checks off
    // unless a test turns them on.
    std::unique_ptr<AppUpdateStore> makeStore(AppUpdateStore::Options options = {}) {
        // The endpoint and the folder are filled in only when the test gave none. The version,
        // build and quit callback are overwritten every time.
        if (options.endpoint.isEmpty())
            options.endpoint = feed.url(QStringLiteral("/api/latest-release"));
        options.version = QStringLiteral("1.142");
        options.build = QStringLiteral("142");
        if (options.runningFolder.isEmpty())
            options.runningFolder = folder.path();
        // Counts the request instead of ending the test process.
        options.quit = [this] { ++quits; };
        // Written before the store is made, so the store finds this test's choice and not what an
        // earlier store left. Each later call writes the key again.
        AppSettings().setValue(QLatin1String(AppUpdateStore::checksAutomaticallyKey), automatic);
        return std::make_unique<AppUpdateStore>(options);
    }

    LocalHttpServer feed;
    QTemporaryDir folder;
    // Takes effect at the next makeStore(); a store that already exists does not see the change.
    bool automatic = false;
    int quits = 0;
};

TEST_F(AppUpdateStoreTest, CheckOutcomes) {
    const struct {
        const char* name;
        LocalHttpServer::Response response;
        AppUpdateStore::Status expected;
    } cases[] = {
        {"same build", LocalHttpServer::Response::json(200, record("142")),
         AppUpdateStore::Status::of(Kind::upToDate)},
        {"older", LocalHttpServer::Response::json(200, record("99")),
         AppUpdateStore::Status::of(Kind::upToDate)},
        {"1.42 against 142.0", LocalHttpServer::Response::json(200, record("142.0")),
         AppUpdateStore::Status::of(Kind::upToDate)},
        {"404", LocalHttpServer::Response::text(404, "no"),
         AppUpdateStore::Status::failed(
             QStringLiteral("Could not reach the update server. The server answered 404."))},
        {"500", LocalHttpServer::Response::text(500, "no"),
         AppUpdateStore::Status::failed(
             QStringLiteral("Could not reach the update server. The server answered 500."))},
        {"malformed", LocalHttpServer::Response::json(200, "{\"version\":"),
         AppUpdateStore::Status::failed(AppUpdateError::feedMalformed().description())},
        {"http archive",
         LocalHttpServer::Response::json(
             200, "{\"version\":\"2\",\"build\":\"200\",\"url\":\"http://example.org/z.zip\",\"sha256\":\"" +
                      kDigest + "\"}"),
         AppUpdateStore::Status::failed(AppUpdateError::feedMalformed().description())},
        {"short digest",
         LocalHttpServer::Response::json(
             200, "{\"version\":\"2\",\"build\":\"200\",\"url\":\"https://h/z.zip\",\"sha256\":\"abc\"}"),
         AppUpdateStore::Status::failed(AppUpdateError::feedMalformed().description())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed.enqueue(c.response);
        auto store = makeStore();
        TestSupport::await(store->check(true));
        EXPECT_EQ(store->status(), c.expected) << store->status().message.toStdString();
    }

    // A null size must not stop the offer. The check is not forced this time, and a newer build
    // that nobody skipped is offered all the same.
    feed.enqueue(LocalHttpServer::Response::json(200, record("143", ",\"size\":null")));
    auto store = makeStore();
    QSignalSpy statuses(store.get(), &AppUpdateStore::statusChanged);
    TestSupport::await(store->check(false));
    ASSERT_EQ(store->status().kind, Kind::available);
    EXPECT_EQ(store->status().release.build, QStringLiteral("143"));
    EXPECT_EQ(statuses.count(), 2); // checking, then available
    // The last request is the one of this check, since the rows above have already sent theirs to
    // the same feed.
    const LocalHttpServer::Request& request = feed.requests().last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/latest-release");
    EXPECT_EQ(request.header("accept"), "application/json");
}

TEST_F(AppUpdateStoreTest, TransportFailureAndPlainHttpElsewhere) {
    // The port is expected to refuse the connection, so the failure comes from the transport and
    // not from a server's answer. Such a check leaves no date behind.
    auto refused = makeStore({.endpoint = QUrl(QStringLiteral("http://127.0.0.1:1/api/latest-release"))});
    TestSupport::await(refused->check(true));
    EXPECT_EQ(refused->status().kind, Kind::failed);
    EXPECT_TRUE(refused->status().message.startsWith(QStringLiteral("Could not reach the update server. ")));
    EXPECT_FALSE(refused->lastCheck());

    // Plain HTTP works for the loopback feed in the other tests, but a check against another host
    // ends as failed.
    auto plain = makeStore({.endpoint = QUrl(QStringLiteral("http://example.org/api/latest-release"))});
    TestSupport::await(plain->check(true));
    EXPECT_EQ(plain->status().kind, Kind::failed);
}

TEST_F(AppUpdateStoreTest, ARedirectAwayFromLoopbackIsNotFollowed) {
    // A listener on this machine's own non-loopback address, where there is
    // one, would see the connection a followed redirect opens.
    QTcpServer elsewhere;
    // This address is reserved for documentation, so no real machine should hold it. It also marks
    // that the loop below found no address of this machine's own; when there are several, the last
    // one wins.
    QHostAddress address(QStringLiteral("192.0.2.1"));
    for (const QHostAddress& local : QNetworkInterface::allAddresses())
        if (local.protocol() == QAbstractSocket::IPv4Protocol && !local.isLoopback())
            address = local;
    int connections = 0;
    // No port is given, so the system picks a free one, and the redirect target then has to ask
    // the listener for it. Without a listener the count stays at zero and only the message and the
    // number of requests are tested.
    if (address != QHostAddress(QStringLiteral("192.0.2.1")) && elsewhere.listen(QHostAddress::AnyIPv4))
        QObject::connect(&elsewhere, &QTcpServer::newConnection, [&connections] { ++connections; });
    const QString target = QStringLiteral("http://%1:%2/feed")
                               .arg(address.toString())
                               .arg(elsewhere.isListening() ? elsewhere.serverPort() : 80);
    LocalHttpServer::Response redirect = LocalHttpServer::Response::text(302, {});
    redirect.headers.append({"Location", target.toUtf8()});
    // Answers are taken in order: the redirect goes to the first check and the big body to the
    // second.
    feed.enqueue(redirect);
    // A big body, too: refused before it is read.
    feed.enqueue(LocalHttpServer::Response::json(200, "\"" + QByteArray(2 << 20, 'x') + "\""));

    auto store = makeStore();
    TestSupport::await(store->check(true));
    EXPECT_EQ(store->status(),
              AppUpdateStore::Status::failed(QStringLiteral("Could not reach the update server. The server "
                                                            "redirected to ") +
                                             target + QStringLiteral(", which Zorvan does not connect to.")));
    // One request only: the refused redirect is not tried again.
    EXPECT_EQ(feed.requests().size(), 1);
    // A connection made meanwhile is announced through the event loop, so the loop must run once
    // before the count means anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);

    TestSupport::await(store->check(true));
    // The body is 2 MiB of text plus two quotes, and is reported as a malformed feed, not as a
    // transport failure.
    EXPECT_EQ(store->status(), AppUpdateStore::Status::failed(AppUpdateError::feedMalformed().description()));
}

TEST_F(AppUpdateStoreTest, LastCheckWrittenOnlyOnSuccess) {
    // A stored value that is not a date must read as no last check at all.
    AppSettings().setValue(QLatin1String(AppUpdateStore::lastCheckKey), QStringLiteral("not a date"));
    auto store = makeStore();
    EXPECT_FALSE(store->lastCheck());

    // A server error must not set the date, or a failing feed would look recently checked.
    feed.enqueue(LocalHttpServer::Response::text(500, "no"));
    TestSupport::await(store->check(true));
    EXPECT_FALSE(store->lastCheck());

    feed.enqueue(LocalHttpServer::Response::json(200, record("142")));
    TestSupport::await(store->check(true));
    ASSERT_TRUE(store->lastCheck());
    // Five seconds of slack allow for a slow machine between the check and this line.
    EXPECT_LE(store->lastCheck()->secsTo(QDateTime::currentDateTime()), 5);
    // A new store reads it back.
    EXPECT_EQ(makeStore()->lastCheck(), store->lastCheck());
}

TEST_F(AppUpdateStoreTest, SkippedBuild) {
    auto store = makeStore();
    feed.enqueue(LocalHttpServer::Response::json(200, record("143")));
    TestSupport::await(store->check(true));
    ASSERT_EQ(store->status().kind, Kind::available);
    // Skipping takes effect at once, without another check, and what is stored is the build, not
    // the version.
    store->skip(store->status().release);
    EXPECT_EQ(store->status().kind, Kind::upToDate);
    EXPECT_EQ(AppSettings().value(QLatin1String(AppUpdateStore::skippedBuildKey)).toString(),
              QStringLiteral("143"));

    // The same offer is answered in two ways: an unforced check respects the skipped build, while
    // a forced one shows it again.
    feed.enqueue(LocalHttpServer::Response::json(200, record("143")));
    TestSupport::await(store->check(false));
    EXPECT_EQ(store->status().kind, Kind::upToDate);
    feed.enqueue(LocalHttpServer::Response::json(200, record("143")));
    TestSupport::await(store->check(true));
    EXPECT_EQ(store->status().kind, Kind::available);

    // A skipped build this system cannot run still says so.
    AppUpdateRelease needy;
    // The build alone is enough for skip(), so the other fields stay empty.
    needy.build = QStringLiteral("143");
    store->skip(needy);
    // The minimum of 99999 lies beyond any real system. The requirement has to be reported whether
    // or not the check is forced, so the skipped build must not turn it into "up to date".
    for (const bool force : {false, true}) {
        feed.enqueue(
            LocalHttpServer::Response::json(200, record("143", ",\"minimumSystemVersion\":\"99999\"")));
        TestSupport::await(store->check(force));
        EXPECT_EQ(store->status().kind, Kind::failed);
        EXPECT_TRUE(store->status().message.startsWith(QStringLiteral("Zorvan 1.143 needs ")));
        EXPECT_TRUE(store->status().message.endsWith(QStringLiteral(" 99999 or later.")));
    }
    // No minimum is set on this record, so the text cannot name one and falls back to asking for a
    // newer system.
    needy.version = QStringLiteral("2");
    EXPECT_TRUE(AppUpdateStore::systemRequirementText(needy).contains(QStringLiteral("needs a newer ")));
}

// A store offering build 143 from a release folder whose archive address
// never answers, so the download stays under way.
class DownloadingTest : public AppUpdateStoreTest {
protected:
    void SetUp() override {
        // The base goes first, so that the settings are clear before makeStore() writes to them.
        AppUpdateStoreTest::SetUp();
        // The folder must be laid out before the store is made, as the assertion on canInstall()
        // below depends on it.
        UpdateTestSupport::makeReleaseFolder(folder.path(), QStringLiteral("142"),
                                             QStringLiteral("exit 0\n"));
        QUrl archive = silent.url(QStringLiteral("/z.zip"));
        // A record whose archive is not https is refused as malformed, so the scheme is changed.
        // Host and port still lead to the silent server.
        archive.setScheme(QStringLiteral("https"));
        offer = "{\"version\":\"1.143\",\"build\":\"143\",\"url\":\"" + archive.toEncoded() +
                "\",\"sha256\":\"" + kDigest + "\"}";
        store = makeStore();
        ASSERT_TRUE(store->canInstall());
        feed.enqueue(LocalHttpServer::Response::json(200, offer));
        TestSupport::await(store->check(true));
        ASSERT_EQ(store->status().kind, Kind::available);
    }

    // A download still under way ends with its test: it finishes only on an
    // event loop, and none runs once the last test is over, which would leave
    // its writer thread running and its coroutine unfreed at the exit.
    void TearDown() override {
        // There may be no store if the setup stopped early, and a test may already have ended its
        // own download.
        if (!store || store->status().kind != Kind::downloading)
            return;
        // Closing too early would close nothing, and the connection opened afterwards would keep
        // the download waiting. The connection therefore has to exist first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return silent.openConnectionCount() > 0; }, 20000));
        silent.closeConnections();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->status().kind == Kind::failed; }, 20000));
    }

    LocalHttpServer silent;
    QByteArray offer;
    // Declared last, so it is destroyed first, while the servers and the folder it works with
    // still exist.
    std::unique_ptr<AppUpdateStore> store;
};

TEST_F(DownloadingTest, ChecksLeaveADownloadAlone) {
    // A slow check starts, a fast one offers the build, the install begins,
    // then the slow one ends.
    LocalHttpServer::Response slow = LocalHttpServer::Response::json(200, record("142"));
    slow.body = {{record("142"), 300}};
    // Queued first, so the first check gets this held-back answer and the second check overtakes
    // it.
    feed.enqueue(slow);
    feed.enqueue(LocalHttpServer::Response::json(200, offer));
    bool slowDone = false;
    // The coroutine starts at once and runs up to its first wait, so its request goes out before
    // the one below. Store and flag are passed as parameters because the lambda object is gone
    // after this statement, and captures would go with it; parameters live on in the coroutine's
    // own frame.
    [](AppUpdateStore* s, bool* done) -> QCoro::Task<> {
        co_await s->check(true);
        *done = true;
    }(store.get(), &slowDone);
    TestSupport::await(store->check(true));
    ASSERT_EQ(store->status().kind, Kind::available);
    // Not awaited, because the download never completes. The status must already say downloading
    // when the call returns.
    store->installAvailableUpdate();
    EXPECT_EQ(store->status(), AppUpdateStore::Status::downloading(0));
    // The late answer says there is nothing newer. Applied blindly it would replace the download
    // with "up to date".
    ASSERT_TRUE(QTest::qWaitFor([&] { return slowDone; }, 20000));
    EXPECT_EQ(store->status(), AppUpdateStore::Status::downloading(0));

    // Even a forced check sends no request while a download runs, so the number of requests must
    // stay the same.
    const auto requests = feed.requests().size();
    TestSupport::await(store->check(true));
    EXPECT_EQ(feed.requests().size(), requests);
    EXPECT_EQ(store->status(), AppUpdateStore::Status::downloading(0));
}

TEST_F(DownloadingTest, ProgressSteps) {
    store->installAvailableUpdate();
    // The rows build on one another. A report of 0.005 is too small a step to show and 0.012 is
    // shown; 0.015 is only 0.003 further and changes nothing, 0.011 would go backwards, and 1.2 is
    // capped at 1.
    const struct {
        double report;
        double shown;
    } steps[] = {{0.005, 0}, {0.012, 0.012}, {0.015, 0.012}, {0.011, 0.012}, {1.2, 1.0}};
    for (const auto& step : steps) {
        store->reportDownload(step.report);
        EXPECT_EQ(store->status(), AppUpdateStore::Status::downloading(step.shown)) << step.report;
    }
    // The download fails once its server goes; later reports are dropped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.openConnectionCount() > 0; }, 20000));
    silent.closeConnections();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->status().kind == Kind::failed; }, 20000));
    store->reportDownload(0.5);
    EXPECT_EQ(store->status().kind, Kind::failed);
    // Quitting belongs to an install that goes ahead, so a failed download must leave the
    // application running.
    EXPECT_EQ(quits, 0);
}

TEST_F(DownloadingTest, APlaceThatCannotBeReplacedIsFoundBeforeTheDownload) {
    // An immutable folder: not even root may change it.
    if (UpdateTestSupport::run(QStringLiteral("chattr"), {QStringLiteral("+i"), folder.path()}).exitCode != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    // Set up as soon as the flag is on, so that it is cleared however the test ends. It runs
    // before the fixture's temporary folder is destroyed, which could not be deleted while
    // immutable.
    const auto mutableAgain = qScopeGuard([this] {
        UpdateTestSupport::run(QStringLiteral("chattr"), {QStringLiteral("-i"), folder.path()});
    });
    // The store believed it could install until it tried. The attempt must turn that off and
    // announce it exactly once.
    QSignalSpy changed(store.get(), &AppUpdateStore::canInstallChanged);
    TestSupport::await(store->installAvailableUpdate());
    EXPECT_EQ(store->status(),
              AppUpdateStore::Status::failed(AppUpdateError::bundleNotWritable(folder.path()).description()));
    EXPECT_EQ(silent.requests().size(), 0) << "nothing was downloaded";
    EXPECT_FALSE(store->canInstall());
    EXPECT_EQ(changed.size(), 1);
    // The reason stays available as the blocker, in the same words as the failed status.
    EXPECT_EQ(store->installBlocker(), store->status().message);
    EXPECT_EQ(quits, 0);
}

TEST_F(AppUpdateStoreTest, OutsideAReleaseFolderNothingInstalls) {
    // The temporary folder is still empty here, so it is not a release folder.
    auto store = makeStore();
    EXPECT_FALSE(store->canInstall());
    feed.enqueue(LocalHttpServer::Response::json(200, record("143")));
    TestSupport::await(store->check(true));
    ASSERT_EQ(store->status().kind, Kind::available);
    // The request to install is simply ignored: the offer stays, and no failure is reported.
    TestSupport::await(store->installAvailableUpdate());
    EXPECT_EQ(store->status().kind, Kind::available);
}

TEST_F(AppUpdateStoreTest, AutomaticLoop) {
    // A handler answers any number of requests, so the loop cannot run out of queued answers.
    feed.setHandler(
        [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::json(200, record("142")); });
    automatic = true;
    // A copy that cannot install never checks by itself.
    auto unreleased = makeStore({.firstDelay = 60ms, .interval = 1h});
    unreleased->start();
    EXPECT_FALSE(unreleased->loopRunning());
    // Turning the setting on must not bring the loop in by another way when the copy cannot
    // install.
    unreleased->setChecksAutomatically(true);
    EXPECT_FALSE(unreleased->loopRunning());

    // The same folder now becomes a release folder, which the store made next finds from the
    // beginning.
    UpdateTestSupport::makeReleaseFolder(folder.path(), QStringLiteral("142"), QStringLiteral("exit 0\n"));
    QElapsedTimer sinceStart;
    qint64 firstRequestAt = -1;
    auto store = makeStore({.firstDelay = 60ms, .interval = 1h});
    ASSERT_TRUE(store->canInstall());
    EXPECT_FALSE(store->loopRunning());
    // Only the first request is timed. The store is the connection's context, so the connection
    // ends with it.
    QObject::connect(&feed, &LocalHttpServer::requestReceived, store.get(), [&] {
        if (firstRequestAt < 0)
            firstRequestAt = sinceStart.elapsed();
    });
    // Started before the store, so the measured time can only be longer than the real wait. Five
    // percent of 60 ms is 3 ms, hence the bound of 57 below.
    sinceStart.start();
    store->start();
    EXPECT_TRUE(store->loopRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return feed.requests().size() == 1; }, 20000));
    // Not before the first delay (less the 5 % a coarse timer may fire early);
    // a loaded machine only makes it later.
    EXPECT_GE(firstRequestAt, 57);

    // The check has ended once the hour's wait is set.
    QTimer* const wait = loopTimer(*store);
    ASSERT_NE(wait, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // One timer serves both waits, so being active is not enough. An interval above a
            // minute tells the hour, 3,600,000 ms, from the first delay of 60 ms.
            return store->status().kind == Kind::upToDate && wait->isActive() && wait->interval() > 60000;
        },
        20000));

    // The current value again writes the key and starts nothing: the hour's
    // wait stands, so no request can come before it.
    QSignalSpy loop(store.get(), &AppUpdateStore::loopChanged);
    // Removing the key first proves that the call writes it even though the value does not change.
    AppSettings().remove(QLatin1String(AppUpdateStore::checksAutomaticallyKey));
    store->setChecksAutomatically(true);
    EXPECT_TRUE(AppSettings().value(QLatin1String(AppUpdateStore::checksAutomaticallyKey)).toBool());
    EXPECT_EQ(loop.size(), 0);
    EXPECT_TRUE(wait->isActive());
    // A restarted loop would be back at the 60 ms delay, far below this bound.
    EXPECT_GT(wait->remainingTime(), 60000);
    EXPECT_EQ(feed.requests().size(), 1);

    store->setChecksAutomatically(false);
    EXPECT_FALSE(store->loopRunning());
    EXPECT_FALSE(AppSettings().value(QLatin1String(AppUpdateStore::checksAutomaticallyKey)).toBool());
    // Off and on again, unlike repeating the current value, starts the loop anew from the short
    // delay, and this brings the second request.
    store->setChecksAutomatically(true);
    EXPECT_TRUE(store->loopRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return feed.requests().size() == 2; }, 20000));
    // Stopped before the last part, so that this store cannot add to the count of two checked
    // there.
    store->setChecksAutomatically(false);

    // Off while the first wait runs: the wait is stopped, so no request ever comes.
    auto quiet = makeStore({.firstDelay = 60ms, .interval = 1h});
    // start() is never called on this store: its timer exists already, and turning the setting on
    // is enough to begin the wait. makeStore() has written the key as true again, so what matters
    // is that no loop is running yet.
    QTimer* const quietWait = loopTimer(*quiet);
    ASSERT_NE(quietWait, nullptr);
    quiet->setChecksAutomatically(true);
    EXPECT_TRUE(quietWait->isActive());
    quiet->setChecksAutomatically(false);
    EXPECT_FALSE(quietWait->isActive());
    EXPECT_FALSE(quiet->loopRunning());
    EXPECT_EQ(feed.requests().size(), 2);
    EXPECT_EQ(AppUpdateStore::Options().firstDelay, 5s);
    EXPECT_EQ(AppUpdateStore::Options().interval, 6h);
}

TEST_F(AppUpdateStoreTest, LeftoversOfACutShortUpdateAreDealtWith) {
    // A release folder with the copy of an update that never got exchanged
    // beside it, named in the install's journal and carrying its token: the
    // start removes the copy and says so.
    UpdateTestSupport::makeReleaseFolder(folder.path(), QStringLiteral("142"), QStringLiteral("exit 0\n"));
    const QString copy = folder.path() + QStringLiteral(".new");
    const QByteArray token(32, 'c');
    UpdateTestSupport::writeFile(copy + QStringLiteral("/bin/zorvan"), "half");
    UpdateTestSupport::writeFile(
        copy + QLatin1Char('/') + QLatin1String(AppUpdateInstallScript::tokenFileName), token + "\n");
    // Made for the same folder as the store, so the test learns from it which paths the store will
    // look at.
    AppUpdateInstaller installer(folder.path());
    const QString journal = installer.installScript().journalPath();
    QDir().mkpath(installer.stateFolder());
    // Paths are written in the file system's own encoding. The token matches the one in the copy,
    // which ties this journal to that copy.
    UpdateTestSupport::writeFile(journal, "zorvan-update-journal 3\ntarget " +
                                              QFile::encodeName(folder.path()) + "\nmade " +
                                              QFile::encodeName(copy) + "\nbuild 143\ntoken " + token + "\n");
    // Removes the journal even when an assertion ends the test early.
    const auto removeJournal = qScopeGuard([&journal] { QFile::remove(journal); });
    auto store = makeStore();
    ASSERT_TRUE(store->canInstall());
    store->start();
    // The cleanup may still be going on when start() returns, so its result is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->lastInstallFailure().has_value(); }, 20000));
    EXPECT_EQ(
        *store->lastInstallFailure(),
        QStringLiteral("The update was interrupted before it was installed. The old version is untouched."));
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(QFile::exists(journal));

    // A partial download that a crash left goes at the next check.
    const QString partial = installer.workRoot() + QStringLiteral("/Zorvan-143.zip.part");
    UpdateTestSupport::writeFile(partial, "cut short");
    feed.enqueue(LocalHttpServer::Response::json(200, record("142")));
    TestSupport::await(store->check(true));
    EXPECT_FALSE(QFile::exists(partial));
}

// The text after "failed" becomes the message without its line end. A bare "failed" still counts
// as a failure, with an empty message, which differs from the absent value that "ok" gives. The
// folder is no release folder here, so the outcome is reported even by a store that cannot
// install.
TEST_F(AppUpdateStoreTest, PreviousOutcome) {
    const struct {
        QByteArray line;
        std::optional<QString> failure;
    } cases[] = {{"failed Disk full.\n", QStringLiteral("Disk full.")},
                 {"failed\n", QString()},
                 {"ok\n", std::nullopt}};
    for (const auto& c : cases) {
        auto store = makeStore();
        AppUpdateInstaller installer(folder.path());
        const QString outcome = installer.installScript().outcomePath();
        QDir().mkpath(installer.stateFolder());
        // Written after the store is made, so it is start() that has to pick it up.
        UpdateTestSupport::writeFile(outcome, c.line);
        store->start();
        EXPECT_EQ(store->lastInstallFailure(), c.failure) << c.line.constData();
        EXPECT_FALSE(QFile::exists(outcome));
        // The file is gone after the first start, so a second start has nothing to read and must
        // keep the failure it already holds until it is dismissed.
        store->start();
        EXPECT_EQ(store->lastInstallFailure(), c.failure);
        store->dismissInstallFailure();
        EXPECT_FALSE(store->lastInstallFailure());
    }
}

} // namespace
