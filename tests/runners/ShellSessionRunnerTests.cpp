#include "ProcessChecks.h"
#include "RecordingTranscript.h"
#include "ShellRunnerFixture.h"
#include "ShortStartUp.h"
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

// Start-up files that do not let the shell get ready never hold a turn or
// pass for its success, and the prompt stays in the transcript. They read
// end of file from standard input (a question at start-up takes nothing of
// the app's); where they end an interactive shell or start another program
// in its place (another shell, tmux, which end without a terminal), a login
// shell that is not interactive runs the agent and the transcript says why,
// quoting them; where they exit whatever the shell, or never finish, the
// turn fails with words that quote them, within the bound, and what they
// left in the shell's session ends.
TEST_P(ShellSessionRunnerTest, StartUpFilesThatDoNotLetTheShellGetReadyNeverHoldATurn) {
    const ShortStartUp bound(std::chrono::milliseconds(2500));
    const bool zsh = GetParam() == QLatin1String("zsh");
    const QString tmux = TestSupport::writeScript(
        path(QStringLiteral("tmux")),
        QStringLiteral("#!/bin/sh\necho 'open terminal failed: not a terminal' >&2\nexit 1\n"));
    const QByteArray startUpJob = "sleep 300 </dev/null >/dev/null 2>&1 & echo $! > " +
                                  LoginShell::quote(path(QStringLiteral("startup.pid"))).toUtf8();
    // Interactive shells only: bash's profile tells by $-, zsh reads .zshrc only then.
    const QByteArray interactiveFile = zsh ? ".zshrc" : ".bash_profile";
    const QByteArray anyFile = zsh ? ".zprofile" : ".bash_profile";
    const auto onlyInteractive = [zsh](const QByteArray& line) {
        return zsh ? line + "\n" : "case $- in *i*) " + line + ";; esac\n";
    };
    const QString notInteractive =
        QStringLiteral(" The agent runs in a login shell that is not interactive, without what only an "
                       "interactive one sets.");
    const struct {
        const char* name;
        QByteArray file;
        QByteArray text;
        QString note;    // the row that says why the shell is not interactive; empty: none
        QString failure; // empty: the turn answers
    } cases[] = {
        {"another shell in place of an interactive one",
         interactiveFile,
         onlyInteractive("exec sh"),
         QStringLiteral("Your shell's start-up files ended the shell before it was ready (it exited with "
                        "status 0): they may exit, or start another program in its place. Let them do that "
                        "only where a terminal is attached ([ -t 0 ] tells).") +
             notInteractive,
         {}},
        {"tmux in place of an interactive one",
         interactiveFile,
         onlyInteractive("exec " + LoginShell::quote(tmux).toUtf8()),
         QStringLiteral("Your shell's start-up files ended the shell before it was ready (it exited with "
                        "status 1): they may exit, or start another program in its place. Let them do that "
                        "only where a terminal is attached ([ -t 0 ] tells). They printed: “open terminal "
                        "failed: not a terminal”") +
             notInteractive,
         {}},
        {"a question",
         anyFile,
         "printf 'name? '; read -r answer; echo \"[$answer]\" > \"$D/answer\"\n",
         {},
         {}},
        {"an exit whatever the shell",
         anyFile,
         "echo bye from the profile; exit 4\n",
         {},
         QStringLiteral("Your shell's start-up files ended the shell before it was ready (it exited with "
                        "status 4): they may exit, or start another program in its place. Let them do that "
                        "only where a terminal is attached ([ -t 0 ] tells). They printed: “bye from the "
                        "profile”")},
        {"a wait that never ends",
         anyFile,
         "echo still starting; " + startUpJob + "; wait\n",
         {},
         QStringLiteral(
             "Your shell's start-up files did not finish in 2.5 s: they may wait for input or start "
             "another shell. Let them do that only where a terminal is attached ([ -t 0 ] tells). "
             "They printed: “still starting”")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* file : {".bash_profile", ".zshrc", ".zprofile"})
            writeFile(path(QStringLiteral("home/")) + QLatin1String(file), {});
        QFile f(path(QStringLiteral("home/")) + QLatin1String(c.file));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("D=" + LoginShell::quote(m_dir.path()).toUtf8() + "\n" + c.text);
        f.close();
        QFile::remove(path(QStringLiteral("count")));
        playTurn(1, "echo '{\"a\":1}'\n");
        auto log = std::make_shared<TranscriptLog>();
        LineRunner runner(log);
        const QString outcome = descriptionOf(runner.send(request(QStringLiteral("go"))));
        QStringList expected{QStringLiteral("prompt claude: go")};
        if (!c.note.isEmpty())
            expected << QStringLiteral("failure ") + c.note + QStringLiteral(" raw=") +
                            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("error"), c.note}})
                                                  .toJson(QJsonDocument::Compact));
        if (c.failure.isEmpty()) {
            EXPECT_EQ(outcome, QStringLiteral("no failure"));
            expected << QStringLiteral("line {\"a\":1}");
        } else {
            EXPECT_EQ(outcome, c.failure);
            EXPECT_EQ(runner.shellProcessId(), 0);
        }
        EXPECT_EQ(log->calls, expected);
        runner.shutdown();
    }
    QFile answer(path(QStringLiteral("answer")));
    ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
    EXPECT_EQ(answer.readAll(), QByteArray("[]\n"));
    // What the start-up that never finished left in the shell's session is gone.
    EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(path(QStringLiteral("startup.pid")))));
}

// A stop while the start-up files still run ends them, and what they go on
// to start in the shell's session after the stop (a profile that starts a
// job once a wait of its ends) does not outlive it either. The prompt stays.
TEST_P(ShellSessionRunnerTest, AStopWhileTheStartUpFilesRunLeavesNothingOfThem) {
    const QByteArray shellPid = LoginShell::quote(path(QStringLiteral("shell.pid"))).toUtf8();
    const QByteArray afterPid = LoginShell::quote(path(QStringLiteral("after.pid"))).toUtf8();
    for (const char* file : {".bash_profile", ".zshrc"})
        writeFile(path(QStringLiteral("home/")) + QLatin1String(file),
                  "echo $$ > " + shellPid + "; sleep 30; sleep 360 </dev/null >/dev/null 2>&1 & echo $! > " +
                      afterPid + "; while :; do sleep 0.1; done\n");
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    auto sending = runner.send(request(QStringLiteral("go")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo(path(QStringLiteral("shell.pid"))).size() > 0; }, 20000));
    const pid_t shell = ProcessChecks::pidFrom(path(QStringLiteral("shell.pid")));
    TestSupport::await(runner.cancel({}));
    EXPECT_EQ(failureOf(std::move(sending)), QStringLiteral("processDied"));
    EXPECT_EQ(log->calls, QStringList{QStringLiteral("prompt claude: go")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ProcessChecks::runs(shell); }, 20000));
    if (QFileInfo(path(QStringLiteral("after.pid"))).size() > 0) {
        EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(path(QStringLiteral("after.pid")))));
    }
}

// What the user's start-up files detached (a double fork into a session of
// its own, as a tmux server does) and what the user later puts in it, and
// a job an earlier turn left with what the user puts in that while the next
// turn runs, are none of that turn's: its stop ends the turn's own
// processes alone, and the runner's release (the app's quit) ends none of
// them either.
TEST_P(ShellSessionRunnerTest, ServersOfTheProfileAndOfEarlierTurnsOutliveAStop) {
    // A server that opens a window (a child) once asked to by a file.
    const auto server = [this](const char* name) {
        const QByteArray file = LoginShell::quote(path(QLatin1String(name))).toUtf8();
        return "(setsid sh -c 'echo $$ > " + file + ".pid; while [ ! -f " + file +
               ".go ]; do sleep 0.05; done; sleep 320 & echo $! > " + file +
               ".window; wait' </dev/null >/dev/null 2>&1 &)\n"
               "while [ ! -s " +
               file + ".pid ]; do sleep 0.02; done\n";
    };
    for (const char* file : {".bash_profile", ".zshrc"}) {
        QFile f(path(QStringLiteral("home/")) + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(server("profile-server"));
    }
    playTurn(1, server("turn-server") + "echo one\n");
    playTurn(2, "echo started; sleep 330\n");
    auto log = std::make_shared<TranscriptLog>();
    auto runner = std::make_unique<LineRunner>(log);
    TestSupport::await(runner->send(request(QStringLiteral("a"))));
    auto second = runner->send(request(QStringLiteral("b")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->calls.contains(QStringLiteral("line started")); }, 20000));
    for (const char* name : {"profile-server.go", "turn-server.go"})
        writeFile(path(QLatin1String(name)), {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return QFileInfo(path(QStringLiteral("profile-server.window"))).size() > 0 &&
                   QFileInfo(path(QStringLiteral("turn-server.window"))).size() > 0;
        },
        20000));
    TestSupport::await(runner->cancel({}));
    TestSupport::await(std::move(second));
    const QString note = runner->takeEndNote({});
    EXPECT_EQ(note, QStringLiteral("Ended 2 processes the turn had started: my agent, sleep."));
    runner.reset();
    QList<pid_t> kept;
    for (const char* name :
         {"profile-server.pid", "profile-server.window", "turn-server.pid", "turn-server.window"}) {
        const pid_t pid = ProcessChecks::pidFrom(path(QLatin1String(name)));
        EXPECT_TRUE(ProcessChecks::runs(pid)) << name;
        kept << pid;
    }
    for (const pid_t pid : kept)
        ::kill(pid, SIGKILL);
}

// A job that drops the turn's mark from its environment (`env -i`, a
// Popen(env={})) still ends at the turn's abnormal end, and is named: once
// its parent is gone it is the shell's child, begun during the turn. What an
// earlier turn left so is none of this one's.
TEST_P(ShellSessionRunnerTest, JobsThatDropTheMarkEndAtAnAbnormalEndAndAreNamed) {
    const QByteArray earlier = LoginShell::quote(path(QStringLiteral("earlier.pid"))).toUtf8();
    playTurn(1,
             "env -i sh -c 'sleep 340 </dev/null >/dev/null 2>&1 & echo $! > " + earlier + "'\necho one\n");
    playTurn(2, "env -i sh -c 'sleep 341 </dev/null >/dev/null 2>&1 & echo $! > \"$1\"' sh \"$D/env.pid\"\n"
                "/usr/bin/python3 -c 'import subprocess, sys; p = subprocess.Popen([\"sleep\", \"342\"], "
                "env={}, start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, "
                "stderr=subprocess.DEVNULL); open(sys.argv[1], \"w\").write(str(p.pid))' \"$D/popen.pid\"\n"
                "while [ ! -s \"$D/env.pid\" ] || [ ! -s \"$D/popen.pid\" ]; do sleep 0.02; done\n"
                "echo two; kill -9 $$\n");
    auto log = std::make_shared<TranscriptLog>();
    LineRunner runner(log);
    TestSupport::await(runner.send(request(QStringLiteral("a"))));
    EXPECT_EQ(descriptionOf(runner.send(request(QStringLiteral("b")))),
              QStringLiteral("The agent ended by signal 9 (killed)."));
    const QString note = runner.takeEndNote({});
    EXPECT_EQ(note, QStringLiteral("Ended 2 processes the turn had started: sleep (2)."));
    for (const char* file : {"env.pid", "popen.pid"})
        EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(path(QLatin1String(file))))) << file;
    const pid_t left = ProcessChecks::pidFrom(path(QStringLiteral("earlier.pid")));
    EXPECT_TRUE(ProcessChecks::runs(left));
    runner.shutdown();
    EXPECT_TRUE(ProcessChecks::runs(left));
    ::kill(left, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellSessionRunnerTest, ZORVAN_SHELLS,
                         [](const auto& info) { return info.param.toStdString(); });
