#include "CodexStandIn.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "runners/AgentRunnerError.h"
#include "runners/CodexAppServerConnection.h"
#include "support/ShellEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Every test runs the server under dash: it reads its input in blocks, the
// case where a command line written to the shell's input would lose the
// JSON-RPC lines behind it.
class CodexConnection : public ::testing::Test {
protected:
    void SetUp() override {
        m_shell = qgetenv("SHELL");
        qputenv("SHELL", "/bin/sh");
    }
    void TearDown() override { qputenv("SHELL", m_shell); }

    template <typename T> static std::string failure(QCoro::Task<T> task) {
        try {
            TestSupport::await(std::move(task));
        } catch (const AgentRunnerError& error) {
            return error.debugText().toStdString();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    QByteArray m_shell;
};

void recordNotifications(CodexAppServerConnection& connection, std::vector<std::pair<QString, json>>& into) {
    connection.setNotificationHandler([&into](QString method, json params, QByteArray) -> QCoro::Task<> {
        into.emplace_back(std::move(method), std::move(params));
        co_return;
    });
}

std::vector<json> recordedSent(const QString& path) {
    std::vector<json> sent;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            if (json entry = json::parse(line.toStdString()); entry.contains("sent"))
                sent.push_back(entry["sent"]);
    return sent;
}

} // namespace

TEST_F(CodexConnection, HandshakeAndFramingAgainstTheRecordedSession) {
    // A path holding a blank and a quote reaches the shell as one word.
    CodexStandIn server(QStringLiteral("my codex's"));
    const QString recording = TestSupport::testData(QStringLiteral("agents/codex-app-server-turn.jsonl"));
    server.setScenarioFile(recording);
    CodexAppServerConnection connection;
    std::vector<std::pair<QString, json>> notifications;
    recordNotifications(connection, notifications);

    TestSupport::await(
        connection.ensureRunning(QStringLiteral("  ") + server.executable() + QStringLiteral("\n")));
    ASSERT_TRUE(connection.isRunning());
    const json thread = TestSupport::await(connection.request(
        QStringLiteral("thread/start"),
        {{"cwd", "/home/user/project"}, {"approvalPolicy", "never"}, {"sandbox", "danger-full-access"}}));
    EXPECT_EQ(thread["thread"]["id"], "01a26b62-091d-7391-9d98-c5696ad9becf");
    // A second ensureRunning finds the server running: no new start, no new handshake.
    TestSupport::await(connection.ensureRunning(server.executable()));
    EXPECT_EQ(server.starts(), 1);

    const std::vector<json> expected = recordedSent(recording);
    ASSERT_TRUE(server.waitForReceived(3));
    const std::vector<json> lines = server.received();
    EXPECT_EQ(lines[0], expected[0]); // initialize, exactly as the real server was sent it
    EXPECT_EQ(lines[1], (json{{"method", "initialized"}, {"params", json::object()}}));
    EXPECT_EQ(lines[2], expected[2]);
    const QByteArray raw = server.receivedBytes();
    EXPECT_FALSE(raw.contains('\r'));
    EXPECT_EQ(raw.count('\n'), 3);
    // The notifications sent before the reply reached the handler, in order.
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_EQ(notifications[0].first, QStringLiteral("configWarning"));
    EXPECT_EQ(notifications[1].first, QStringLiteral("remoteControl/status/changed"));
}

TEST_F(CodexConnection, RepliesAndNotificationsReadLeniently) {
    CodexStandIn server;
    std::vector<json> steps = CodexStandIn::handshake();
    const auto answer = [&](json replyLine) {
        steps.push_back(CodexStandIn::sent());
        steps.push_back({{"received", std::move(replyLine)}});
    };
    answer({{"id", 0}, {"error", json::object()}});
    answer({{"id", 0}, {"error", {{"message", "no such thread"}}}});
    answer({{"id", 0}, {"error", "a string"}});
    answer({{"id", 0}, {"result", nullptr}});
    answer({{"id", 0}, {"result", json::array({1})}});
    answer({{"id", 0}});
    // Request 8: junk, a reply for nobody, a string id, an id beside a method,
    // then a message split over three writes; then its reply and a
    // notification in one write.
    steps.push_back(CodexStandIn::sent());
    steps.push_back(
        {{"chunks",
          {"Last login: today\n", "\n", "[1,2]\n", "{\"id\":999,\"result\":{}}\n",
           "{\"id\":\"9\",\"result\":{\"wrong\":true}}\n",
           "{\"id\":9,\"method\":\"first\",\"params\":{\"n\":1}}\n", "{\"method\":\"sec", "ond\"", "}\n"}}});
    steps.push_back(
        {{"together",
          {{{"id", 0}, {"result", {{"ok", true}}}}, {{"method", "third"}, {"params", "not an object"}}}}});
    server.setScenario(steps);

    CodexAppServerConnection connection;
    std::vector<std::pair<QString, json>> notifications;
    recordNotifications(connection, notifications);
    TestSupport::await(connection.ensureRunning(server.executable()));

    const auto ask = [&] { return connection.request(QStringLiteral("x"), json::object()); };
    EXPECT_EQ(failure(ask()), "rpc(unknown)");
    EXPECT_EQ(failure(ask()), "rpc(no such thread)");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(TestSupport::await(ask()), json::object()) << i;
    EXPECT_EQ(TestSupport::await(ask()), (json{{"ok", true}}));

    const std::vector<json> lines = server.received();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 1)
            continue; // the "initialized" notification
        EXPECT_EQ(lines[i]["jsonrpc"], "2.0");
        EXPECT_EQ(lines[i]["id"], i == 0 ? 1 : int(i));
    }
    EXPECT_FALSE(lines[1].contains("jsonrpc"));
    EXPECT_FALSE(lines[1].contains("id"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.size() == 3; }, 20000));
    EXPECT_EQ(notifications[0], (std::pair{QStringLiteral("first"), json{{"n", 1}}}));
    EXPECT_EQ(notifications[1], (std::pair{QStringLiteral("second"), json::object()}));
    EXPECT_EQ(notifications[2], (std::pair{QStringLiteral("third"), json::object()}));
}

TEST_F(CodexConnection, StandardErrorLinesBecomeErrorRecords) {
    // bash says "no job control in this shell" as it starts: the shell's, not the server's.
    qputenv("SHELL", "/bin/bash");
    ShellEnvironment::forget();
    TestSupport::LogCapture log;
    CodexStandIn server;
    std::vector<json> steps = CodexStandIn::handshake();
    steps.insert(steps.begin(), json{{"stderr", "a\n\nb\n"}});
    server.setScenario(steps);
    CodexAppServerConnection connection;
    TestSupport::await(connection.ensureRunning(server.executable()));
    QStringList stderrRecords;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            stderrRecords.clear();
            for (const Log::Record& record : log.records())
                if (record.level == Log::Level::Error &&
                    record.text.contains(QStringLiteral("CodexAppServer[stderr]: ")))
                    stderrRecords << record.text.section(QStringLiteral("CodexAppServer[stderr]: "), 1)
                                         .section(QStringLiteral(" ("), 0, -2);
            return stderrRecords.contains(QStringLiteral("b"));
        },
        20000));
    // The server's lines come as two records, no empty one, and nothing else does.
    EXPECT_EQ(stderrRecords, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

// The server runs with the login shell's environment, read by a shell whose
// start-up files read end of file: a `.bashrc` that reads its input at
// start-up takes nothing of what is written to the server, and the server
// gets the variables the start-up files set. Read once: a second start of
// the server starts no login shell.
TEST_F(CodexConnection, StartUpFilesReadingTheirInputTakeNothingOfTheServers) {
    QTemporaryDir home;
    const ScopedEnv homeVariable("HOME", home.path().toUtf8());
    const ScopedEnv shell("SHELL", QByteArray("/bin/bash"));
    const ScopedEnv unset("ZORVAN_FROM_BASHRC", std::nullopt);
    ShellEnvironment::forget();
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile file(home.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(".bash_profile", "[ -f ~/.bashrc ] && . ~/.bashrc\n");
    write(".bashrc",
          "echo read >> ~/starts\nreply=none; read -t 1 -r reply; printf '%s\\n' \"$reply\" >> ~/took\n"
          "export ZORVAN_FROM_BASHRC=yes\n");
    CodexStandIn server;
    std::vector<json> first = CodexStandIn::handshake();
    first.push_back({{"exit", 1}});
    server.setScenario(first, 1);
    server.setScenario(CodexStandIn::handshake(), 2);
    // The stand-in notes what its environment holds.
    const QString reporting = TestSupport::writeScript(
        server.folder() + QStringLiteral("/reporting"),
        QStringLiteral("#!/bin/sh\nprintf '%s' \"$ZORVAN_FROM_BASHRC\" > '%1/variable'\nexec '%2' \"$@\"\n")
            .arg(server.folder(), server.executable()));
    CodexAppServerConnection connection;
    TestSupport::await(connection.ensureRunning(reporting));
    ASSERT_TRUE(server.waitForReceived(2));
    EXPECT_EQ(server.received().front()["method"], "initialize");
    QFile took(home.filePath(QStringLiteral("took")));
    ASSERT_TRUE(took.open(QIODevice::ReadOnly));
    EXPECT_EQ(took.readAll(), QByteArray("\n")); // end of file at once
    QFile variable(server.folder() + QStringLiteral("/variable"));
    ASSERT_TRUE(variable.open(QIODevice::ReadOnly));
    EXPECT_EQ(variable.readAll(), QByteArray("yes"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !connection.isRunning(); }, 20000));
    TestSupport::await(connection.ensureRunning(reporting));
    EXPECT_EQ(server.starts(), 2);
    QFile starts(home.filePath(QStringLiteral("starts")));
    ASSERT_TRUE(starts.open(QIODevice::ReadOnly));
    EXPECT_EQ(starts.readAll(), QByteArray("read\n"));
}

TEST_F(CodexConnection, DeathFailsWaitersAndTheNextStartCountsOn) {
    CodexStandIn server;
    std::vector<json> first = CodexStandIn::handshake();
    first.push_back(CodexStandIn::sent());
    first.push_back(CodexStandIn::sent());
    first.push_back({{"exit", 1}});
    server.setScenario(first, 1);
    server.setScenario(CodexStandIn::handshake(), 2);

    CodexAppServerConnection connection;
    int disconnects = 0;
    connection.setDisconnectHandler([&](std::exception_ptr) { ++disconnects; });
    TestSupport::await(connection.ensureRunning(server.executable()));
    auto a = connection.request(QStringLiteral("a"), json::object());
    auto b = connection.request(QStringLiteral("b"), json::object());
    EXPECT_EQ(failure(std::move(a)), "processDied [The agent exited with status 1]");
    EXPECT_EQ(failure(std::move(b)), "processDied [The agent exited with status 1]");
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(connection.isRunning());
    try {
        connection.notify(QStringLiteral("late"), json::object());
        ADD_FAILURE() << "a write to the dead server succeeded";
    } catch (const AgentRunnerError& error) {
        EXPECT_EQ(error.kind(), AgentRunnerError::Kind::notConnected);
    }

    TestSupport::await(connection.ensureRunning(server.executable()));
    EXPECT_EQ(server.starts(), 2);
    ASSERT_TRUE(server.waitForReceived(6));
    const std::vector<json> lines = server.received();
    EXPECT_EQ(lines[4]["method"], "initialize");
    EXPECT_EQ(lines[4]["id"], 4);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(CodexConnection, StartFailures) {
    {
        // The login shell whose environment the server takes cannot be launched.
        qputenv("SHELL", "/nonexistent/zorvan-shell");
        ShellEnvironment::forget();
        CodexAppServerConnection connection;
        EXPECT_EQ(
            failure(connection.ensureRunning(QStringLiteral("codex"))),
            "spawnFailed: Your shell /nonexistent/zorvan-shell could not be started: execvp: No such file "
            "or directory");
        qputenv("SHELL", "/bin/sh");
        ShellEnvironment::forget();
    }
    {
        // The executable cannot start: the failure says why, before anything runs.
        CodexAppServerConnection connection;
        EXPECT_EQ(failure(connection.ensureRunning(QStringLiteral("/nonexistent/codex"))),
                  "spawnFailed: Codex could not be started: /nonexistent/codex does not exist.");
        EXPECT_EQ(failure(connection.ensureRunning(QStringLiteral("zorvan-no-such-codex"))),
                  "spawnFailed: Codex could not be started: zorvan-no-such-codex is not on your login "
                  "shell's PATH.");
    }
}
