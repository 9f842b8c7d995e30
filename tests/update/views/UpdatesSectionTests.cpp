/*
 * Works the updates section of the settings as a user would, showing it, clicking its controls and
 * reading its labels, over a real AppUpdateStore whose feed is a local HTTP server. A test queues
 * the feed's answer, starts a check through the store or a button, waits for the store, and then
 * looks at the widgets. Widgets are found by object name, so renaming one breaks these tests even
 * if the screen looks the same. Saved settings outlast a store and are reset before each test,
 * while the feed and the release folder are new for each.
 */
#include "shell/views/Legible.h"
#include "support/AppSettings.h"
#include "update/AppUpdateInstaller.h"
#include "update/AppUpdateStore.h"
#include "update/views/SettingsUpdatesSection.h"

#include "LocalHttpServer.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using Kind = AppUpdateStore::Status::Kind;

namespace {

// As long as a SHA-256 digest in hexadecimal, so it has the right form. No test here finishes a
// download, so it is never compared with a file.
const QByteArray kDigest(64, 'a');

class UpdatesSectionTest : public ::testing::Test {
protected:
    // A check date or skipped build left by an earlier test would change the texts and offers seen
    // here. Automatic checks are switched off outright and not left to their default, so a store
    // does not use up a queued answer by itself.
    void SetUp() override {
        AppSettings settings;
        for (const char* key : {AppUpdateStore::checksAutomaticallyKey, AppUpdateStore::lastCheckKey,
                                AppUpdateStore::skippedBuildKey})
            settings.remove(QLatin1String(key));
        settings.setValue(QLatin1String(AppUpdateStore::checksAutomaticallyKey), false);
    }

    // A store over the local feed, running 1.4 (142), from a release folder
    // unless told otherwise.
    std::unique_ptr<AppUpdateStore> makeStore(bool releaseFolder = true) {
        // Without bundle.json the folder still exists and can be written to; it just does not
        // count as a release folder.
        if (releaseFolder) {
            QFile bundle(folder.filePath(QStringLiteral("bundle.json")));
            EXPECT_TRUE(bundle.open(QIODevice::WriteOnly));
            bundle.write(R"({"identifier": "io.quintell.zorvan", "version": "1.4", "build": "142"})");
        }
        // The store refers to the fixture's feed and folder. Tests hold it in a local variable, so
        // it is gone before they are.
        return std::make_unique<AppUpdateStore>(
            AppUpdateStore::Options{.endpoint = feed.url(QStringLiteral("/api/latest-release")),
                                    .version = QStringLiteral("1.4"),
                                    .build = QStringLiteral("142"),
                                    .runningFolder = folder.path(),
                                    .quit = [] {}});
    }

    // Queues one answer, and a check uses one up, so a test calls this again before each further
    // check. Build 150 is above the running 142, which makes it an update. The default archive
    // address serves tests in which no download starts.
    void offer(const QUrl& archive = QUrl(QStringLiteral("https://127.0.0.1:1/z.zip"))) {
        feed.enqueue(LocalHttpServer::Response::json(
            200, "{\"version\":\"1.5\",\"build\":\"150\",\"url\":\"" + archive.toEncoded() +
                     "\",\"sha256\":\"" + kDigest + "\"}"));
    }

    // Gives null when no descendant has both the name and the type. Tests that want a missing
    // widget to fail cleanly check the pointer first.
    template <typename T = QWidget> static T* find(const QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }
    static QString statusText(const QWidget& section) {
        return find<QLabel>(section, "updates.status")->text();
    }
    // The controls visible in the status row, by name.
    static QStringList controls(const QWidget& section) {
        // The result follows the order of this list and not the layout, so expected lists must
        // name skip before install. isVisibleTo() asks whether a control would show if the section
        // did, and so does not depend on the window. It takes a non-const pointer, hence the cast;
        // nothing is changed.
        QStringList shown;
        for (const char* name : {"updates.checkNow", "updates.busy", "updates.skip", "updates.install"})
            if (find(section, name)->isVisibleTo(const_cast<QWidget*>(&section)))
                shown.append(QString::fromLatin1(name));
        return shown;
    }

    LocalHttpServer feed;
    QTemporaryDir folder;
};

// Started again after a check, the status row does not deny the check that
// the footer dates.
TEST_F(UpdatesSectionTest, TheStatusAfterARestartAgreesWithTheLastCheck) {
    auto first = makeStore();
    feed.enqueue(LocalHttpServer::Response::json(
        200, "{\"version\":\"1.4\",\"build\":\"142\",\"url\":\"https://h/z.zip\",\"sha256\":\"" + kDigest +
                 "\"}"));
    // The feed names the very build that runs, 142, so the check succeeds and finds nothing newer.
    TestSupport::await(first->check(false));
    ASSERT_EQ(first->status().kind, Kind::upToDate);
    // Stands for the application's end. The date of the check is in the settings and survives; the
    // status lives in the store, so the next one starts idle.
    first.reset();

    auto store = makeStore();
    ASSERT_EQ(store->status().kind, Kind::idle);
    SettingsUpdatesSection section(*store);
    section.show();
    EXPECT_EQ(find<QLabel>(section, "settingsSection.footer")->text(), QStringLiteral("Last checked now."));
    // The wording differs from the "yet" a store shows when no check was ever recorded, which
    // would contradict the footer.
    EXPECT_EQ(statusText(section), QStringLiteral("Zorvan has not checked for updates since it started."));
}

// One store and one section go through the whole sequence, so each step starts from the state the
// step before it left. Moving a step changes what the later ones see.
TEST_F(UpdatesSectionTest, EachStatusShowsItsLabelAndControls) {
    auto store = makeStore();
    SettingsUpdatesSection section(*store);
    section.show();
    EXPECT_EQ(find<QLabel>(section, "updates.version")->text(), QStringLiteral("1.4 (142)"));
    EXPECT_EQ(statusText(section), QStringLiteral("Zorvan has not checked for updates yet."));
    EXPECT_EQ(controls(section), QStringList{QStringLiteral("updates.checkNow")});
    EXPECT_FALSE(find(section, "updates.installBlocker")->isVisible());
    // No footer before the first successful check.
    EXPECT_FALSE(find(section, "settingsSection.footer")->isVisible());

    // Check Now: "Checking…" with the indicator, then the answer.
    LocalHttpServer::Response slow = LocalHttpServer::Response::json(200, {});
    slow.body = {
        {"{\"version\":\"1.4\",\"build\":\"142\",\"url\":\"https://h/z.zip\",\"sha256\":\"" + kDigest + "\"}",
         200}};
    feed.enqueue(slow);
    find<QPushButton>(section, "updates.checkNow")->click();
    // click() runs its handlers before it returns, and the event loop has not turned since. The
    // label and the indicator must therefore change at once, before the feed can answer.
    EXPECT_EQ(statusText(section), QStringLiteral("Checking for updates…"));
    EXPECT_EQ(controls(section), QStringList{QStringLiteral("updates.busy")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->status().kind == Kind::upToDate; }, 20000));
    EXPECT_EQ(statusText(section), QStringLiteral("Zorvan is up to date."));
    EXPECT_EQ(controls(section), QStringList{QStringLiteral("updates.checkNow")});
    EXPECT_TRUE(find(section, "settingsSection.footer")->isVisible());
    EXPECT_EQ(find<QLabel>(section, "settingsSection.footer")->text(), QStringLiteral("Last checked now."));

    // Passing true stands for a check the user asked for, and false for one that ran by itself.
    // The text is the same for both; the colour tells them apart.
    feed.enqueue(LocalHttpServer::Response::text(500, "no"));
    TestSupport::await(store->check(true));
    EXPECT_EQ(statusText(section),
              QStringLiteral("Could not reach the update server. The server answered 500."));
    // Worked out from the section's own background, as the section would do it, so the comparison
    // holds for light and dark palettes.
    const QColor red = Legible::errorText(section.palette().color(QPalette::Window));
    EXPECT_EQ(find<QLabel>(section, "updates.status")->palette().color(QPalette::WindowText), red);
    EXPECT_EQ(controls(section), QStringList{QStringLiteral("updates.checkNow")});
    // The same failure of a check that ran by itself is plain text.
    feed.enqueue(LocalHttpServer::Response::text(500, "no"));
    TestSupport::await(store->check(false));
    EXPECT_EQ(statusText(section),
              QStringLiteral("Could not reach the update server. The server answered 500."));
    EXPECT_NE(find<QLabel>(section, "updates.status")->palette().color(QPalette::WindowText), red);

    // A new result must also take the error colour away again, not just replace the text.
    offer();
    TestSupport::await(store->check(true));
    EXPECT_EQ(statusText(section), QStringLiteral("Zorvan 1.5 is available."));
    EXPECT_NE(find<QLabel>(section, "updates.status")->palette().color(QPalette::WindowText), red);
    EXPECT_EQ(controls(section),
              (QStringList{QStringLiteral("updates.skip"), QStringLiteral("updates.install")}));

    // Skip, then Check Now offers the same build again.
    find<QPushButton>(section, "updates.skip")->click();
    EXPECT_EQ(statusText(section), QStringLiteral("Zorvan is up to date."));
    // The earlier offer was used up by the check before the skip, so the feed needs a second one.
    offer();
    find<QPushButton>(section, "updates.checkNow")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->status().kind == Kind::available; }, 20000));

    // The toggle writes the setting and starts the loop.
    find<QCheckBox>(section, "updates.automatic")->click();
    EXPECT_TRUE(store->checksAutomatically());
    EXPECT_TRUE(store->loopRunning());
    // The other direction: a change made in the store has to reach the check box without a click.
    store->setChecksAutomatically(false);
    EXPECT_FALSE(find<QCheckBox>(section, "updates.automatic")->isChecked());
}

TEST_F(UpdatesSectionTest, DownloadProgress) {
    // The percentage is cut off and not rounded: 0.999 is 99.9 percent and shows as 99%. So 100%
    // appears only for a complete download.
    EXPECT_EQ(SettingsUpdatesSection::downloadingText(0), QStringLiteral("Downloading Zorvan… 0%"));
    EXPECT_EQ(SettingsUpdatesSection::downloadingText(0.999), QStringLiteral("Downloading Zorvan… 99%"));
    EXPECT_EQ(SettingsUpdatesSection::downloadingText(1.0), QStringLiteral("Downloading Zorvan… 100%"));

    // An archive address that never answers keeps the download going.
    LocalHttpServer silent;
    QUrl archive = silent.url(QStringLiteral("/z.zip"));
    archive.setScheme(QStringLiteral("https"));
    auto store = makeStore();
    SettingsUpdatesSection section(*store);
    section.show();
    offer(archive);
    TestSupport::await(store->check(true));
    find<QPushButton>(section, "updates.install")->click();
    // Read straight after the click with no wait, so the store must enter this state before any
    // network traffic.
    ASSERT_EQ(store->status().kind, Kind::downloading);
    EXPECT_TRUE(find(section, "updates.downloading")->isVisible());
    EXPECT_FALSE(find(section, "updates.status")->isVisible());
    EXPECT_EQ(find<QLabel>(section, "updates.downloading")->text(), QStringLiteral("Downloading Zorvan… 0%"));
    EXPECT_EQ(find<QProgressBar>(section, "updates.downloadProgress")->value(), 0);
    // No bytes arrive from the silent server, so the progress is reported by hand, as a transfer
    // would do.
    store->reportDownload(0.999);
    EXPECT_EQ(find<QLabel>(section, "updates.downloading")->text(),
              QStringLiteral("Downloading Zorvan… 99%"));
    store->reportDownload(1.0);
    EXPECT_EQ(find<QLabel>(section, "updates.downloading")->text(),
              QStringLiteral("Downloading Zorvan… 100%"));
    // Compared with the bar's own maximum, which leaves the section free to choose the range.
    EXPECT_EQ(find<QProgressBar>(section, "updates.downloadProgress")->value(),
              find<QProgressBar>(section, "updates.downloadProgress")->maximum());
}

TEST_F(UpdatesSectionTest, OutsideAReleaseFolderNoInstall) {
    auto store = makeStore(false);
    SettingsUpdatesSection section(*store);
    section.show();
    // The pointer is checked first, since the next line calls through it and a null would end the
    // whole test program.
    ASSERT_TRUE(find(section, "updates.installBlocker"));
    EXPECT_TRUE(find(section, "updates.installBlocker")->isVisible());
    offer();
    TestSupport::await(store->check(true));
    EXPECT_EQ(statusText(section), QStringLiteral("Zorvan 1.5 is available."));
    // Checking and skipping still work outside a release folder; just the install button is held
    // back.
    EXPECT_EQ(controls(section), QStringList{QStringLiteral("updates.skip")});
}

TEST_F(UpdatesSectionTest, AFolderThatCannotBeReplacedSaysSoAndOffersNoInstall) {
    // Found while the section shows an offer: the install is refused before
    // any download, and said once, in the status row.
    auto store = makeStore();
    SettingsUpdatesSection section(*store);
    section.show();
    offer();
    TestSupport::await(store->check(true));
    ASSERT_EQ(controls(section),
              (QStringList{QStringLiteral("updates.skip"), QStringLiteral("updates.install")}));
    // The immutable flag stops even root, which mode bits would not. It needs privileges and a
    // file system that knows it, so the test is skipped elsewhere. It is set after the offer,
    // while Install still shows. It bars adding, removing and renaming entries in the folder but
    // not changing a file already there, so makeStore() can still write bundle.json further down.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder.path()}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    // Runs on each way out, a failed ASSERT included, and before the fixture's temporary folder is
    // deleted, which the flag would prevent.
    const auto mutableAgain = qScopeGuard([this] {
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder.path()});
    });
    // The same sentence is expected in two places: in the status row when the refusal follows a
    // click, and in the blocker label when it is known from the start.
    const QString refusal =
        QStringLiteral("Zorvan cannot replace itself at ") + folder.path() +
        QStringLiteral(". Run Zorvan from its release folder in a place you can write to, "
                       "and try again.");
    find<QPushButton>(section, "updates.install")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->status().kind == Kind::failed; }, 20000));
    EXPECT_EQ(statusText(section), refusal);
    EXPECT_FALSE(find(section, "updates.installBlocker")->isVisible());

    // Found at the start: said beside the status, and no install offered.
    auto later = makeStore();
    SettingsUpdatesSection again(*later);
    again.show();
    EXPECT_EQ(find<QLabel>(again, "updates.installBlocker")->text(), refusal);
    EXPECT_TRUE(find(again, "updates.installBlocker")->isVisible());
    offer();
    TestSupport::await(later->check(true));
    EXPECT_EQ(controls(again), QStringList{QStringLiteral("updates.skip")});
}

TEST_F(UpdatesSectionTest, FailedInstallAlertUntilOk) {
    auto store = makeStore();
    const AppUpdateInstaller installer(folder.path());
    // The paths come from an installer for the same folder, so the file lies where the store will
    // look. The state folder need not exist yet and is made first.
    QDir().mkpath(installer.stateFolder());
    QFile outcome(installer.installScript().outcomePath());
    ASSERT_TRUE(outcome.open(QIODevice::WriteOnly));
    // One line: the word failed, a blank, the message. The store hands out the message alone,
    // "Disk full.", without the word or the line end. The file must be complete before start(),
    // which reads it.
    outcome.write("failed Disk full.\n");
    outcome.close();
    store->start();
    ASSERT_EQ(store->lastInstallFailure(), QStringLiteral("Disk full."));

    // The first section is destroyed with its alert unanswered, and the store keeps the failure,
    // so the second section must show it again. Only the second pass presses OK.
    for (int shown = 0; shown < 2; ++shown) {
        SettingsUpdatesSection section(*store);
        section.show();
        auto* alert = find<QMessageBox>(section, "updates.installFailureAlert");
        ASSERT_TRUE(alert);
        // The alert is not expected to be open as soon as show() returns; the wait lets the event
        // loop bring it up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return alert->isVisible(); }, 20000));
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("The last update did not install"));
        EXPECT_EQ(alert->informativeText(), QStringLiteral("Disk full."));
        if (shown == 1)
            alert->button(QMessageBox::Ok)->click();
    }
    EXPECT_FALSE(store->lastInstallFailure());
    // Once the failure is acknowledged, a new section does not even create the alert, so the
    // lookup gives null.
    SettingsUpdatesSection after(*store);
    after.show();
    EXPECT_FALSE(find<QMessageBox>(after, "updates.installFailureAlert"));
}

} // namespace
