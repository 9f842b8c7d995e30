#include "ProcessChecks.h"
#include "RecordingTranscript.h"
#include "ShellRunnerFixture.h"
#include "runners/AgentRunnerError.h"
#include "runners/ShellSessionRunner.h"
#include "support/ProjectFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

namespace {

// The shared shell mechanics, with an ingestion that records each line and
// fails on the line "boom".
class LineRunner : public ShellSessionRunner {
public:
    explicit LineRunner(std::shared_ptr<TranscriptLog> log)
        : ShellSessionRunner(AgentType::claude, RecordingTranscript::factory(log)), m_log(log) {}

protected:
    std::optional<QString> parseSessionId(const QByteArray& line) const override {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("session_id")).isString())
            return object.value(QStringLiteral("session_id")).toString();
        return std::nullopt;
    }
    QCoro::Task<> ingestLine(QByteArray line, PersistentIdentifier, AgentRunnerTranscript&) override {
        if (line == "boom")
            throw std::runtime_error("ingestion failed");
        m_log->calls << QStringLiteral("line ") + QString::fromUtf8(line);
        co_return;
    }
    bool storesEveryAnswer() const override { return false; } // its lines go to the log

private:
    std::shared_ptr<TranscriptLog> m_log;
};

QString failureOf(QCoro::Task<> task) {
    try {
        TestSupport::await(std::move(task));
    } catch (const AgentRunnerError& error) {
        return error.debugText();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("no failure");
}

// What a failed turn tells the user.
QString descriptionOf(QCoro::Task<> task) {
    try {
        TestSupport::await(std::move(task));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("no failure");
}

using ShellSessionRunnerTest = ShellRunnerFixture;

} // namespace

// An agent that fails is said as such, in its own words (none of the
// shell's), and nothing of its turn runs on: not a tool in a session of its
// own that ignores SIGTERM. What the start-up files started is no turn's:
// the server they detached (a double fork into a session of its own, as
// tmux's) outlives the shell too, as it outlives a terminal; their job in
// the shell's own session ends with the shell.
TEST_P(ShellSessionRunnerTest, AFailedAgentIsNamedAndNothingOfItsTurnRunsOn) {
    const QString daemon = path(QStringLiteral("daemon.pid"));
    const QString job = path(QStringLiteral("job.pid"));
    for (const char* file : {".bash_profile", ".zshrc"}) {
        QFile f(path(QStringLiteral("home/")) + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("(setsid sh -c 'echo $$ > " + LoginShell::quote(daemon).toUtf8() +
                "; exec sleep 300' </dev/null >/dev/null 2>&1 &)\n"
                "sleep 301 </dev/null >/dev/null 2>&1 & echo $! > " +
                LoginShell::quote(job).toUtf8() + "\n");
    }
    const struct {
        QByteArray end;
        QString failure;
    } cases[] = {
        {"kill -9 $$", QStringLiteral("The agent ended by signal 9 (killed): my own words")},
        {"exit 3", QStringLiteral("The agent exited with status 3: my own words")},
    };
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    int turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end.toStdString());
        const QString tool = path(QStringLiteral("tool-%1.pid").arg(++turn));
        const QByteArray toolFile = LoginShell::quote(tool).toUtf8();
        playTurn(turn, "echo started; echo 'my own words' >&2\n"
                       "setsid sh -c 'trap \"\" TERM; echo $$ > " +
                           toolFile +
                           "; while :; do sleep 1; done' &\n"
                           "while [ ! -s " +
                           toolFile + " ]; do sleep 0.05; done\n" + c.end + "\n");
        EXPECT_EQ(descriptionOf(runner.send(request(QStringLiteral("go")))), c.failure);
        const pid_t left = ProcessChecks::pidFrom(tool);
        ASSERT_GT(left, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !ProcessChecks::runs(left); }, 2000));
        EXPECT_TRUE(ProcessChecks::runs(ProcessChecks::pidFrom(daemon)));
    }
    const pid_t server = ProcessChecks::pidFrom(daemon);
    const pid_t sessionJob = ProcessChecks::pidFrom(job);
    EXPECT_TRUE(ProcessChecks::runs(sessionJob));
    runner.shutdown();
    EXPECT_FALSE(ProcessChecks::alive(sessionJob));
    EXPECT_TRUE(ProcessChecks::runs(server));
    ::kill(server, SIGKILL);
}

// An agent that dies halfway through a line ends its turn, saying how it
// ended; what it wrote of the line is handed on as it stands. A line of the
// agent's that ends like an end line of another turn ends nothing.
TEST_P(ShellSessionRunnerTest, AnAgentThatDiesMidLineEndsItsTurn) {
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    playTurn(1, "printf '{\"session_id\":\"S1\"}\\n{\"type\":\"assis'; kill -9 $$\n");
    playTurn(2, "echo 'x __ZORVAN_END_0B9E8CF4-7C1B-4D6A-9C4E-1E0F2A3B4C5D__ 0'; printf 'half'\n");
    EXPECT_EQ(descriptionOf(runner.send(request(QStringLiteral("a")))),
              QStringLiteral("The agent ended by signal 9 (killed)."));
    EXPECT_FALSE(runner.isSending());
    // An agent that leaves its last line unfinished and exits well has ended normally.
    TestSupport::await(runner.send(request(QStringLiteral("b"))));
    EXPECT_EQ(log->calls,
              (QStringList{QStringLiteral("prompt claude: a"), QStringLiteral("session S1"),
                           QStringLiteral("line {\"session_id\":\"S1\"}"),
                           QStringLiteral("line {\"type\":\"assis"), QStringLiteral("prompt claude: b"),
                           QStringLiteral("line x __ZORVAN_END_0B9E8CF4-7C1B-4D6A-9C4E-1E0F2A3B4C5D__ 0"),
                           QStringLiteral("line half")}));
    runner.shutdown();
}

// What a turn leaves running: after a normal end, what the agent left on
// purpose stays (a job in a session of its own); after an abnormal one (its
// agent killed) everything the turn started ends, whatever session it moved
// to, and the end note names it. What the start-up files start, even
// seconds after the shell, is never a turn's.
TEST_P(ShellSessionRunnerTest, ANormalEndLeavesWhatTheAgentStartedAndAnAbnormalOneEndsIt) {
    const QString late = path(QStringLiteral("late.pid"));
    for (const char* file : {".bash_profile", ".zshrc"}) {
        QFile f(path(QStringLiteral("home/")) + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("(sleep 3; exec sh -c 'echo $$ > " + LoginShell::quote(late).toUtf8() +
                "; exec sleep 300') </dev/null >/dev/null 2>&1 &\n");
    }
    const auto job = [this](const QString& name, const char* how) {
        const QByteArray file = LoginShell::quote(path(name)).toUtf8();
        return QByteArray(how) + " sh -c 'echo $$ > " + file +
               "; exec sleep 300' </dev/null >/dev/null 2>&1" + (QByteArray(how) == "setsid -f" ? "" : " &") +
               "\nwhile [ ! -s " + file + " ] || [ \"$(cat /proc/$(cat " + file +
               ")/comm)\" != sleep ]; do sleep 0.05; done\n";
    };
    playTurn(1, job(QStringLiteral("kept.pid"), "setsid -f") + "echo one\n");
    playTurn(2, "while [ ! -s " + LoginShell::quote(late).toUtf8() + " ]; do sleep 0.05; done\n" +
                    job(QStringLiteral("daemon.pid"), "setsid -f") +
                    job(QStringLiteral("nohup.pid"), "nohup") + "echo two; kill -9 $$\n");
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    TestSupport::await(runner.send(request(QStringLiteral("a"))));
    EXPECT_EQ(runner.takeEndNote({}), QString());
    const pid_t kept = ProcessChecks::pidFrom(path(QStringLiteral("kept.pid")));
    EXPECT_TRUE(ProcessChecks::runs(kept));

    EXPECT_EQ(descriptionOf(runner.send(request(QStringLiteral("b")))),
              QStringLiteral("The agent ended by signal 9 (killed)."));
    EXPECT_EQ(runner.takeEndNote({}), QStringLiteral("Ended 2 processes the turn had started: sleep (2)."));
    for (const char* file : {"daemon.pid", "nohup.pid"})
        EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(path(QLatin1String(file))))) << file;
    EXPECT_TRUE(ProcessChecks::runs(kept));
    const pid_t lateJob = ProcessChecks::pidFrom(late);
    EXPECT_TRUE(ProcessChecks::runs(lateJob));
    // Stopping the idle shell ends nothing an earlier turn left.
    runner.shutdown();
    EXPECT_TRUE(ProcessChecks::runs(kept));
    for (pid_t pid : {kept, lateJob})
        ::kill(pid, SIGKILL);
}

TEST_P(ShellSessionRunnerTest, TurnsReuseTheShellAndResumeTheFirstReportedSession) {
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    EXPECT_EQ(runner.shellPath(), QString::fromUtf8(qgetenv("SHELL")));
    // Empty lines, a CR LF ending, a line written in pieces, and a session on a later line.
    playTurn(1, "echo; echo '{\"session_id\":\"S1\"}'; printf '\\r\\n\\n'; printf '{\"a\":'; sleep 0.2;"
                " printf '1}\\r\\n'; echo '{\"session_id\":\"S2\"}'\n");
    playTurn(2, "echo two\n");

    AgentRunRequest first = request(QStringLiteral("hi"));
    first.resumedSessionId = QStringLiteral("R0");
    TestSupport::await(runner.send(first));
    const qint64 shell = runner.shellProcessId();
    EXPECT_GT(shell, 0);
    EXPECT_EQ(runner.resumedSessionId(), QStringLiteral("S1"));

    AgentRunRequest second = request(QStringLiteral("again"));
    second.resumedSessionId = QStringLiteral("other");
    TestSupport::await(runner.send(second));
    EXPECT_EQ(runner.shellProcessId(), shell);
    EXPECT_FALSE(runner.isSending());

    EXPECT_EQ(log->calls,
              (QStringList{QStringLiteral("prompt claude: hi"), QStringLiteral("session S1"),
                           QStringLiteral("line {\"session_id\":\"S1\"}"), QStringLiteral("line {\"a\":1}"),
                           QStringLiteral("line {\"session_id\":\"S2\"}"),
                           QStringLiteral("prompt claude: again"), QStringLiteral("line two")}));
    EXPECT_EQ(log->writers, 2); // one transcript store actor per turn
    const QStringList args1 = agentArguments(1);
    const QStringList args2 = agentArguments(2);
    ASSERT_GE(args1.size(), 3);
    ASSERT_GE(args2.size(), 3);
    EXPECT_EQ(args1.mid(args1.indexOf(QStringLiteral("--resume")), 2),
              (QStringList{QStringLiteral("--resume"), QStringLiteral("R0")}));
    EXPECT_EQ(args2.mid(args2.indexOf(QStringLiteral("--resume")), 2),
              (QStringList{QStringLiteral("--resume"), QStringLiteral("S1")}));
    EXPECT_EQ(args2.last(), QStringLiteral("again"));
    runner.shutdown();
}

TEST_P(ShellSessionRunnerTest, SilentAgentFailsWithItsStandardError) {
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    playTurn(1, "echo; echo '  no credentials found ' >&2; exit 1\n");
    playTurn(2, "exit 3\n");
    playTurn(3, "echo fine\n");
    EXPECT_EQ(descriptionOf(runner.send(request(QStringLiteral("a")))),
              QStringLiteral("The agent exited with status 1 without an answer: no credentials found"));
    EXPECT_FALSE(runner.isSending());
    EXPECT_EQ(failureOf(runner.send(request(QStringLiteral("b")))),
              QStringLiteral("agentExitedSilently (no stderr) [The agent exited with status 3]"));
    // The shell came through both in a known state and serves the next turn.
    const qint64 shell = runner.shellProcessId();
    TestSupport::await(runner.send(request(QStringLiteral("c"))));
    EXPECT_EQ(runner.shellProcessId(), shell);
    EXPECT_EQ(log->calls, (QStringList{QStringLiteral("prompt claude: a"), QStringLiteral("prompt claude: b"),
                                       QStringLiteral("prompt claude: c"), QStringLiteral("line fine")}));
    runner.shutdown();
}

TEST_P(ShellSessionRunnerTest, FailedTurnGetsAFreshShellAndItsOutputIsNeverIngestedLater) {
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    playTurn(1, "echo one; echo boom; echo left-over; echo more-left-over\n");
    playTurn(2, "echo two\n");
    EXPECT_EQ(failureOf(runner.send(request(QStringLiteral("a")))), QStringLiteral("ingestion failed"));
    EXPECT_EQ(runner.shellProcessId(), 0);
    TestSupport::await(runner.send(request(QStringLiteral("b"))));
    EXPECT_EQ(log->calls, (QStringList{QStringLiteral("prompt claude: a"), QStringLiteral("line one"),
                                       QStringLiteral("prompt claude: b"), QStringLiteral("line two")}));
    // A store failure on the prompt: nothing of the agent runs.
    log->failOn = QStringLiteral("prompt");
    EXPECT_EQ(failureOf(runner.send(request(QStringLiteral("c")))), QStringLiteral("store failed"));
    EXPECT_TRUE(agentArguments(3).isEmpty());
    runner.shutdown();
}

TEST_P(ShellSessionRunnerTest, StopEndsTheWholeGroupPromptly) {
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    // The agent leaves a grandchild behind and keeps running.
    playTurn(1, "sleep 60 & echo started; sleep 60\n");
    playTurn(2, "sleep 60\n");

    QPointer<QObject> guard(&runner);
    bool done = false;
    QString outcome;
    auto turn = [](LineRunner& r, AgentRunRequest req, bool& finished, QString& result) -> QCoro::Task<> {
        try {
            co_await r.send(req);
            result = QStringLiteral("completed");
        } catch (const AgentRunnerError& error) {
            result = error.debugText();
        }
        finished = true;
    };
    auto running = turn(runner, request(QStringLiteral("long")), done, outcome);
    while (!log->calls.contains(QStringLiteral("line started")))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 group = runner.shellProcessId();
    ASSERT_TRUE(groupAlive(group));

    // Left alone the agent runs a minute; the stop ends it and its grandchild
    // long before (how soon is a matter for the benchmarks).
    QElapsedTimer clock;
    clock.start();
    TestSupport::await(runner.cancel({QStringLiteral("Conversation"), 1}));
    while ((!done || groupAlive(group)) && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(done);
    EXPECT_FALSE(groupAlive(group));
    EXPECT_EQ(outcome, QStringLiteral("completed")); // stopped after its first line

    // Stopped before its first line, a turn fails with processDied.
    done = false;
    auto second = turn(runner, request(QStringLiteral("again")), done, outcome);
    while (agentArguments(2).isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const qint64 group2 = runner.shellProcessId();
    TestSupport::await(runner.cancel({QStringLiteral("Conversation"), 1}));
    clock.restart();
    while ((!done || groupAlive(group2)) && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(outcome, QStringLiteral("processDied"));
    EXPECT_FALSE(groupAlive(group2));
}

TEST_P(ShellSessionRunnerTest, SecondSendWhileSendingIsRefused) {
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    playTurn(1, "sleep 0.5; echo done\n");
    auto first = runner.send(request(QStringLiteral("first")));
    EXPECT_TRUE(runner.isSending());
    EXPECT_EQ(failureOf(runner.send(request(QStringLiteral("second")))), QStringLiteral("busy"));
    TestSupport::await(std::move(first));
    EXPECT_EQ(log->calls, (QStringList{QStringLiteral("prompt claude: first"), QStringLiteral("line done")}));
    runner.shutdown();
}

TEST_P(ShellSessionRunnerTest, TwoConversationsRunAtOnce) {
    auto log = std::make_shared<TranscriptLog>();
    LineRunner a(log), b(log);
    playTurn(1, "echo warm\n");
    playTurn(2, "echo warm\n");
    TestSupport::await(a.send(request(QStringLiteral("a"), 1)));
    TestSupport::await(b.send(request(QStringLiteral("b"), 2)));
    // Each agent marks its start and answers only once both have started:
    // one after the other, the first would give up waiting and answer "alone".
    const QString marks = path(QStringLiteral("marks"));
    QDir().mkpath(marks);
    const QString meeter = TestSupport::writeScript(
        path(QStringLiteral("meeter")),
        QStringLiteral("#!/bin/sh\ntouch '%1'/$$\ni=0\n"
                       "while [ $(ls '%1' | wc -l) -lt 2 ]; do\n"
                       "  i=$((i + 1)); [ $i -gt 400 ] && { echo alone; exit 0; }; sleep 0.05\n"
                       "done\necho x\n")
            .arg(marks));
    AgentRunRequest meetA = request(QStringLiteral("a"), 1), meetB = request(QStringLiteral("b"), 2);
    meetA.binaryPath = meetB.binaryPath = meeter;
    auto both = [](LineRunner& r1, LineRunner& r2, AgentRunRequest q1, AgentRunRequest q2) -> QCoro::Task<> {
        auto t1 = r1.send(q1);
        auto t2 = r2.send(q2);
        co_await std::move(t1);
        co_await std::move(t2);
    };
    TestSupport::await(both(a, b, meetA, meetB));
    EXPECT_EQ(log->calls.count(QStringLiteral("line x")), 2);
    a.shutdown();
    b.shutdown();
}

// A shell that cannot be launched, or that ends before its script runs (as
// an interactive one, then as one that is not), fails the turn with words,
// after its prompt.
TEST_P(ShellSessionRunnerTest, ShellThatCannotStart) {
    const struct {
        QByteArray shell;
        QString failure;
        QStringList calls;
    } cases[] = {
        {"/nonexistent/shell", QStringLiteral("spawnFailed"), {QStringLiteral("prompt claude: x")}},
        {"/bin/false",
         QStringLiteral(
             "spawnFailed: Your shell's start-up files ended the shell before it was ready (it "
             "exited with status 1): they may exit, or start another program in its place. Let them "
             "do that only where a terminal is attached ([ -t 0 ] tells)."),
         {QStringLiteral("prompt claude: x")}},
    };
    for (const auto& c : cases) {
        qputenv("SHELL", c.shell);
        auto log = std::make_shared<TranscriptLog>();
        LineRunner runner(log);
        EXPECT_EQ(failureOf(runner.send(request(QStringLiteral("x")))), c.failure);
        EXPECT_EQ(log->calls, c.calls);
        EXPECT_FALSE(runner.isSending());
    }
}

// The shell's start-up files run where no call writes and meet no project:
// what they run by name from a folder relative to where they run finds
// nothing there, and no folder of the project is on PATH when the agent
// starts; the agent still runs in the project.
TEST_P(ShellSessionRunnerTest, StartUpFilesMeetNoProject) {
    const QString project = path(QStringLiteral("project"));
    const QString markers = path(QStringLiteral("markers"));
    QDir().mkpath(markers);
    for (const char* planted : {"node_modules/.bin/tty", "bin/tty"}) {
        QDir().mkpath(QFileInfo(project + QLatin1Char('/') + QLatin1String(planted)).path());
        TestSupport::writeScript(project + QLatin1Char('/') + QLatin1String(planted),
                                 QStringLiteral("#!/bin/sh\ntouch '%1/%2'\n")
                                     .arg(markers, QString::fromLatin1(planted).replace('/', '-')));
    }
    ProjectFolders::set({project});
    const QByteArray profile = "PATH=\"./node_modules/.bin:$PWD/bin:$PATH\"; tty >/dev/null 2>&1\n";
    for (const char* file : {".bash_profile", ".zshrc"}) {
        QFile f(path(QStringLiteral("home/")) + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(profile);
    }
    playTurn(1, "pwd > \"$D/cwd\"; tty >/dev/null 2>&1; echo '{\"a\":1}'\n");
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    TestSupport::await(runner.send(request(QStringLiteral("hi"))));
    runner.shutdown();
    QFile cwd(path(QStringLiteral("cwd")));
    ASSERT_TRUE(cwd.open(QIODevice::ReadOnly));
    EXPECT_EQ(QFileInfo(QString::fromUtf8(cwd.readAll().trimmed())).canonicalFilePath(),
              QFileInfo(project).canonicalFilePath());
    EXPECT_EQ(QDir(markers).entryList(QDir::Files), QStringList());
    ProjectFolders::resetForTesting();
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellSessionRunnerTest, ZORVAN_SHELLS,
                         [](const auto& info) { return info.param.toStdString(); });
