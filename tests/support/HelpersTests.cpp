/*
 * Exercises the support helpers against real shells, child processes, threads and local sockets.
 * Child processes run to their end through TestSupport::await, and network replies through
 * finished(), which hands the reply back so that its error can still be read. The network tests
 * share the thread's Http::manager() but each sets up its own LocalHttpServer, whose answers are
 * queued before the requests that take them. Tests about time-outs and killed processes pair a
 * short limit with a much longer natural end, so the time bounds have to keep that gap.
 */
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"
#include "support/Endpoints.h"
#include "support/GithubHost.h"
#include "support/Http.h"
#include "support/LoginShell.h"
#include "support/NotificationHub.h"
#include "support/PersistentIdentifier.h"
#include "support/ProjectFolders.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

TEST(PersistentIdentifier, JsonAndTextForms) {
    const PersistentIdentifier id{QStringLiteral("Conversation"), 42};
    EXPECT_EQ(QJsonDocument(id.toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"entity":"Conversation","id":42})"));
    EXPECT_EQ(PersistentIdentifier::fromJson(id.toJson()), id);
    EXPECT_EQ(id.toText(), QStringLiteral("Conversation/42"));
    EXPECT_EQ(PersistentIdentifier::fromText(QStringLiteral("Conversation/42")), id);
    // Each text breaks one rule: nothing at all, no slash, no entity before the slash, an id that
    // is no number, and ids of zero and below. The smallest id a text can carry is therefore 1.
    for (const char* bad : {"", "Conversation", "/4", "Conversation/x", "Conversation/0", "Conversation/-1"})
        EXPECT_EQ(PersistentIdentifier::fromText(QString::fromLatin1(bad)), std::nullopt) << bad;
    // The entity is a number instead of a string and the id is absent; the result is no identifier
    // rather than one with default values.
    EXPECT_EQ(PersistentIdentifier::fromJson(QJsonObject{{QStringLiteral("entity"), 1}}), std::nullopt);
}

TEST(LoginShell, QuotesAndPositionalArguments) {
    // A single quote cannot stand inside single quotes, so the quoting closes, adds an escaped
    // quote and opens again: it's becomes 'it', \' and 's' joined together.
    EXPECT_EQ(LoginShell::quote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    const QString hostile = QStringLiteral("x'; touch /tmp/zorvan-pwned; echo '");
    // The same text travels by both routes, as positional argument $1 and quoted into the command
    // itself. The output must therefore hold it twice, unchanged, with the bar between.
    auto result = TestSupport::await(ChildProcess::run(
        {.program = QStringLiteral("/bin/sh"),
         .arguments = LoginShell::arguments(
             QStringLiteral("printf '%s|' \"$1\"; printf %s ") + LoginShell::quote(hostile), {hostile})}));
    ASSERT_TRUE(result.succeeded()) << result.standardError.toStdString();
    EXPECT_EQ(QString::fromUtf8(result.standardOutput), hostile + QLatin1Char('|') + hostile);
    // The file would appear only if the shell had run the middle of the text as a command of its
    // own.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/zorvan-pwned")));
}

// PATH's empty and relative entries name the folder a command runs in (a
// project): whatever the shell, they are gone before the command runs, and
// the absolute ones stay in their order, each where it really lies, once
// (/bin is /usr/bin where /usr is merged).
TEST(LoginShell, CommandsFindProgramsOnlyInAbsoluteFolders) {
    // Built with realLocation and without repeats, because the result depends on the machine:
    // where /bin leads to /usr/bin two entries remain, elsewhere three.
    QStringList expected;
    for (const char* entry : {"/usr/bin", "/home/u/tools", "/bin"})
        if (const QString real = ProjectFolders::realLocation(QLatin1String(entry)); !expected.contains(real))
            expected << real;
    // Of the ten entries, /usr/bin, ~/tools and /bin survive, and ~/tools becomes /home/u/tools.
    // The entry ~x/y is dropped: only a tilde followed directly by a slash stands for the given
    // home.
    EXPECT_EQ(LoginShell::cleanPath(QStringLiteral(":.:./a:/usr/bin::b/c:~/tools:~x/y:/bin:"),
                                    QStringLiteral("/home/u")),
              expected.join(QLatin1Char(':')));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Inside double quotes the shell leaves the tilde as it is, so PATH really holds the text
    // ~/tools and the clean-up has to expand it. Unwanted entries stand on both sides of $PATH, at
    // the very start and at the very end.
    const QByteArray profile = "PATH=\":.:./node_modules/.bin:$PATH:bin:~/tools:\"\n";
    // A login sh or bash reads .profile, and a login zsh reads .zprofile. The folder is new, so no
    // .bash_profile takes precedence over .profile.
    for (const char* name : {"/.profile", "/.zprofile"}) {
        QFile file(home.path() + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(profile);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    // zsh looks for its startup files in ZDOTDIR before HOME; a value inherited from the
    // environment would lead it past the profile written here.
    environment.insert(QStringLiteral("ZDOTDIR"), home.path());
    for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh"}) {
        if (!QFileInfo::exists(QLatin1String(shell)))
            continue;
        SCOPED_TRACE(shell);
        auto result = TestSupport::await(
            ChildProcess::run({.program = QLatin1String(shell),
                               .arguments = LoginShell::argumentsFor(QLatin1String(shell),
                                                                     QStringLiteral("printf %s \"$PATH\"")),
                               .workingDirectory = home.path(),
                               .environment = environment}));
        ASSERT_TRUE(result.succeeded()) << result.standardError.toStdString();
        const QStringList entries = QString::fromUtf8(result.standardOutput).split(QLatin1Char(':'));
        EXPECT_TRUE(entries.contains(home.path() + QStringLiteral("/tools")))
            << result.standardOutput.toStdString();
        EXPECT_TRUE(entries.contains(QStringLiteral("/usr/bin")));
        // split() keeps empty parts, so an empty entry left at either end or between two colons
        // fails here as well as a relative one.
        for (const QString& entry : entries)
            EXPECT_TRUE(entry.startsWith(QLatin1Char('/'))) << result.standardOutput.toStdString();
    }
}

// cat ends only when its input is closed, so the run has to close the pipe after writing "in". A
// child that ran but exited with 3 did not succeed, which is a different result from one that
// never started.
TEST(ChildProcess, OutputsExitCodesAndStartFailure) {
    auto ok = TestSupport::await(
        ChildProcess::run({.program = QStringLiteral("/bin/sh"),
                           .arguments = {QStringLiteral("-c"), QStringLiteral("cat; echo err >&2; exit 3")},
                           .standardInput = "in"}));
    EXPECT_EQ(ok.standardOutput, QByteArray("in"));
    EXPECT_EQ(ok.standardError, QByteArray("err\n"));
    EXPECT_EQ(ok.exitCode, 3);
    EXPECT_FALSE(ok.succeeded());
    auto missing = TestSupport::await(ChildProcess::run({.program = QStringLiteral("/nonexistent/zorvan")}));
    EXPECT_TRUE(missing.failedToStart);
}

// Both amounts are far above what a pipe holds. A parent that waited for the exit before reading,
// or read only standard output, would leave the child blocked in a write for good.
TEST(ChildProcess, ChattyChildDoesNotStall) {
    auto r = TestSupport::await(ChildProcess::run(
        {.program = QStringLiteral("/bin/sh"),
         .arguments = {QStringLiteral("-c"),
                       QStringLiteral("head -c 5000000 /dev/zero; head -c 3000000 /dev/zero >&2")}}));
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.standardOutput.size(), 5000000);
    EXPECT_EQ(r.standardError.size(), 3000000);
}

TEST(ChildProcess, TimeOutEndsTheWholeGroup) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("grandchild-alive"));
    QElapsedTimer clock;
    clock.start();
    // A grandchild that holds the pipe and would write a marker later.
    auto r = TestSupport::await(ChildProcess::run(
        {.program = QStringLiteral("/bin/sh"),
         .arguments = {QStringLiteral("-c"), QStringLiteral("(sleep 3; touch \"$1\") & sleep 30"),
                       QStringLiteral("sh"), marker},
         .timeoutMs = 300}));
    EXPECT_TRUE(r.timedOut);
    // The shell alone would sleep for 30 seconds, so a return within 10 shows that the time-out
    // ended it.
    EXPECT_LT(clock.elapsed(), 10000);
    // The grandchild would write its marker 3 seconds after it started. Only after that moment
    // does a missing marker prove that it was killed along with the shell.
    QThread::msleep(3500);
    EXPECT_FALSE(QFile::exists(marker));
}

namespace {
// A process's state letter from /proc, or 0 once it is gone.
char processState(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The name stands in parentheses and may itself hold parentheses, spaces and line feeds, so
    // only the last closing one ends it. In "12 (a) b) S 1" the state S is two characters after
    // that.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() ? 0 : text.at(close + 2);
}
// A killed process keeps its /proc entry as a zombie until its parent collects it, so Z counts as
// ended; waiting for the entry to vanish could take as long as the parent likes.
bool ended(qint64 pid) {
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}
} // namespace

TEST(ChildProcess, EndsWhenZorvanDies) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pids"));
    // The second process (helpers/ChildProcessOwner.cpp) starts the children
    // and is then killed.
    QProcess owner;
    owner.setProcessChannelMode(QProcess::ForwardedChannels);
    owner.start(QStringLiteral(ZORVAN_HELPER_CHILD_OWNER), {pidFile});
    ASSERT_TRUE(owner.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // QFileInfo is made anew each round because it caches the size, and a file that does not exist
    // yet also counts as size 0. The first non-empty size ends the wait, so the helper has to make
    // the whole list appear at once: a partial one fails the count of seven below.
    while (QFileInfo(pidFile).size() == 0 && clock.elapsed() < 20000)
        QThread::msleep(20);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList pids = QString::fromUtf8(file.readAll()).split(QLatin1Char(' '));
    ASSERT_EQ(pids.size(), 7);
    const qint64 owned = pids[0].toLongLong();
    const qint64 detached = pids[1].toLongLong();
    const qint64 agentsShell = pids[2].toLongLong();
    const qint64 grandchild = pids[3].toLongLong();
    const qint64 ownSession = pids[4].toLongLong();
    const qint64 marked = pids[5].toLongLong();
    const qint64 leftOnPurpose = pids[6].toLongLong();
    // They must be alive now, or finding them ended later would say nothing about the owner's
    // death.
    for (qint64 pid : {owned, agentsShell, grandchild, ownSession, marked, leftOnPurpose})
        ASSERT_FALSE(ended(pid)) << pid;
    // The marked process, adopted by init, is named with a line feed: its
    // record is two lines to a reader that goes by lines.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(marked));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    // The name here is "tool\n) S 1 1", so a parser that stops at the first closing parenthesis
    // would read state and parent out of the name.
    ASSERT_TRUE(stat.readAll().startsWith(QByteArray::number(marked) + " (tool\n) S 1 1) S "));

    // Dies as on a lost display: no destructors, no clean-up.
    ::kill(pid_t(owner.processId()), SIGKILL);
    owner.waitForFinished();
    const QList<qint64> gone{owned, agentsShell, grandchild, ownSession, marked};
    // The children end some time after the owner does, so they are polled for up to 5 seconds. The
    // separate checks afterwards name each pid that is still there.
    clock.restart();
    while (!std::all_of(gone.begin(), gone.end(), ended) && clock.elapsed() < 5000)
        QThread::msleep(20);
    for (qint64 pid : gone)
        EXPECT_TRUE(ended(pid)) << pid;
    // The installer's kind of child lives on, and so does what a turn that
    // ended normally left running on purpose.
    EXPECT_FALSE(ended(detached));
    // Nothing else ends these two once the owner is dead, so the test kills them itself.
    EXPECT_FALSE(ended(leftOnPurpose));
    ::kill(pid_t(detached), SIGKILL);
    ::kill(pid_t(leftOnPurpose), SIGKILL);
}

TEST(Endpoints, HttpsOrLoopbackHttpOnly) {
    EXPECT_TRUE(Endpoints::isAllowed(QUrl(QStringLiteral("https://api.github.com"))));
    EXPECT_TRUE(Endpoints::isAllowed(QUrl(QStringLiteral("http://127.0.0.1:8080/v1"))));
    EXPECT_TRUE(Endpoints::isAllowed(QUrl(QStringLiteral("http://localhost:1"))));
    EXPECT_TRUE(Endpoints::isAllowed(QUrl(QStringLiteral("http://[::1]:5/"))));
    EXPECT_FALSE(Endpoints::isAllowed(QUrl(QStringLiteral("http://api.github.com"))));
    EXPECT_FALSE(Endpoints::isAllowed(QUrl(QStringLiteral("http://10.0.0.1/"))));
    EXPECT_FALSE(Endpoints::isAllowed(QUrl(QStringLiteral("ftp://127.0.0.1/"))));
    EXPECT_FALSE(Endpoints::isAllowed(QUrl(QStringLiteral("file:///etc/passwd"))));
}

TEST(NotificationHub, DeliversAcrossThreads) {
    QSignalSpy spy(&NotificationHub::instance(), &NotificationHub::shellPromptFinished);
    std::thread([] {
        Q_EMIT NotificationHub::instance().shellPromptFinished(
            PersistentIdentifier{QStringLiteral("Conversation"), 3}, QStringLiteral("finished"));
    }).join();
    // The signal may be recorded before join() returns or arrive through this thread's event loop.
    // wait() only notices signals that come while it runs, so the count is looked at first.
    ASSERT_TRUE(spy.count() == 1 || spy.wait(2000));
    EXPECT_EQ(spy.at(0).at(0).value<PersistentIdentifier>().id, 3);
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("finished"));
}

namespace {
// Runs the reply to its end and gives it back for inspection.
QNetworkReply* finished(QNetworkReply* reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished does not emit the signal again, and the loop would then
    // never quit.
    if (!reply->isFinished())
        loop.exec();
    return reply;
}
} // namespace

TEST(Http, OneManagerPerThread) {
    QNetworkAccessManager* here = &Http::manager();
    EXPECT_EQ(&Http::manager(), here);
    QNetworkAccessManager* there = nullptr;
    QThread* thread = QThread::create([&there] { there = &Http::manager(); });
    thread->start();
    // The wait makes the other thread's write to the variable complete before it is read.
    // Afterwards only the address is compared; the manager behind it is not used.
    thread->wait();
    delete thread;
    EXPECT_NE(there, nullptr);
    EXPECT_NE(there, here);
}

TEST(Http, TransportErrorsTimeOutsAndStatuses) {
    LocalHttpServer server;
    Http::manager(); // made before the server answers anything

    // An error status is the caller's to read, a proxy's 407 included.
    for (int status : {404, 407, 500}) {
        LocalHttpServer::Response response = LocalHttpServer::Response::text(status, "no");
        // HTTP requires a 407 to name its authentication scheme in this header.
        if (status == 407)
            response.headers.append(
                qMakePair(QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"p\"")));
        server.enqueue(response);
        std::unique_ptr<QNetworkReply> reply(
            finished(Http::manager().get(QNetworkRequest(server.url(QStringLiteral("/x"))))));
        // Qt sets an error on the reply for these statuses too, so error() alone cannot tell a
        // refused request from a broken connection; transportError() stays empty because an answer
        // did arrive.
        EXPECT_NE(reply->error(), QNetworkReply::NoError) << status;
        EXPECT_EQ(Http::transportError(reply.get()), std::nullopt) << status;
        EXPECT_FALSE(Http::timedOut(reply.get()));
    }

    // A server that never answers: the transfer time-out ends the reply.
    LocalHttpServer::Response silent = LocalHttpServer::Response::raw({});
    // If the connection were closed instead, the reply would end for that reason and the time-out
    // would go untested.
    silent.holdOpen = true;
    server.enqueue(silent);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* pending = Http::manager().get(QNetworkRequest(server.url(QStringLiteral("/slow"))));
    Http::setTransferTimeout(pending, std::chrono::milliseconds(300));
    std::unique_ptr<QNetworkReply> slow(finished(pending));
    EXPECT_TRUE(Http::timedOut(slow.get()));
    EXPECT_TRUE(Http::transportError(slow.get()));
    EXPECT_LT(clock.elapsed(), 5000);
    server.closeConnections();

    // Nobody listens.
    quint16 closedPort = 0;
    {
        // The server lives only for this block, which leaves a port number that was free to bind a
        // moment ago and now has no listener.
        LocalHttpServer gone;
        closedPort = gone.port();
    }
    std::unique_ptr<QNetworkReply> refused(finished(Http::manager().get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(closedPort) + QStringLiteral("/"))))));
    EXPECT_EQ(refused->error(), QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(Http::transportError(refused.get()), refused->errorString());
    EXPECT_FALSE(Http::timedOut(refused.get()));
}

TEST(GithubHost, KeepsAnExplicitPortAndFallsBackToTheWholeText) {
    // A port is dropped only when it is the default of its own scheme, so 443 goes for https but
    // stays for http. Hosts come out in lower case and in their ASCII form, and IPv6 addresses
    // keep their brackets.
    const struct {
        const char* address;
        const char* text;
    } cases[] = {
        {"https://github.com", "github.com"},
        {"https://ghe.example:8443/path", "ghe.example:8443"},
        {"https://ghe.example:443", "ghe.example"},
        {"http://ghe.example:80", "ghe.example"},
        {"http://ghe.example:443", "ghe.example:443"},
        {"https://GHE.Example", "ghe.example"},
        {"https://[::1]:8443", "[::1]:8443"},
        {"https://bücher.example", "xn--bcher-kva.example"},
        {"enterprise", "enterprise"},
        {"ghe.example:8443", "ghe.example:8443"},
    };
    // The last two rows have no host to take: "enterprise" parses as a path, and in
    // "ghe.example:8443" the part before the colon parses as a scheme. Both come back as the whole
    // text.
    for (const auto& c : cases)
        EXPECT_EQ(GithubHost::text(QUrl(QString::fromUtf8(c.address))), QString::fromUtf8(c.text))
            << c.address;
}

TEST(Http, TheCookieHeaderGoesOutAsSetAndNothingIsKept) {
    LocalHttpServer server;
    LocalHttpServer::Response setter = LocalHttpServer::Response::text(200, "ok");
    setter.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("__cf_bm=cdn; Path=/")));
    server.enqueue(setter);
    server.enqueue(LocalHttpServer::Response::text(200, "ok"));
    server.enqueue(LocalHttpServer::Response::text(200, "ok"));
    // The unnamed pointer deletes the reply at the end of the statement, so the three requests run
    // strictly one after another and take the queued answers in order.
    std::unique_ptr<QNetworkReply>(
        finished(Http::manager().get(QNetworkRequest(server.url(QStringLiteral("/a"))))));
    QNetworkRequest withSession(server.url(QStringLiteral("/b")));
    withSession.setRawHeader("Cookie", "session=account-one; label=x");
    std::unique_ptr<QNetworkReply>(finished(Http::manager().get(withSession)));
    std::unique_ptr<QNetworkReply>(
        finished(Http::manager().get(QNetworkRequest(server.url(QStringLiteral("/c"))))));
    ASSERT_EQ(server.requests().size(), 3);
    // With Qt's usual cookie jar, the first answer's cookie, set for Path=/, would take part in
    // this request and the next one.
    EXPECT_EQ(server.requests()[1].header("cookie"), "session=account-one; label=x");
    // The last request sets no Cookie header and must go out without one: neither the server's
    // cookie nor the previous request's session carries over.
    EXPECT_FALSE(server.requests()[2].hasHeader("cookie"));
}

TEST(Http, TheDeadlineEndsAnAnswerThatKeepsTrickling) {
    LocalHttpServer server;
    server.enqueue(
        LocalHttpServer::Response::chunked(200, LocalHttpServer::split(QByteArray(400, 'x'), {1}, 50)));
    QNetworkReply* pending = Http::manager().get(QNetworkRequest(server.url(QStringLiteral("/trickle"))));
    // The transfer time-out is set to 30 seconds so that the 300 ms deadline is what ends the
    // reply. timedOut() reports true for a deadline as well, so callers need not tell the two
    // apart.
    Http::setTransferTimeout(pending, std::chrono::seconds(30));
    Http::setDeadline(pending, std::chrono::milliseconds(300));
    std::unique_ptr<QNetworkReply> reply(finished(pending));
    EXPECT_TRUE(Http::timedOut(reply.get()));
    EXPECT_TRUE(Http::transportError(reply.get()));
    server.closeConnections();
}
