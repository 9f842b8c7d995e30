/*
 * Checks how a Cursor model listing becomes ProbedAgentModel values, and how the probe that
 * fetches the listing deals with a real child process. The first test hands JSON straight to
 * models(); the others write a shell script in place of the agent, run probedModels() on it and
 * wait for the outcome. The script appends the requests it reads to a file, which lets a test
 * compare the handshake: initialize with id 1, then the listing with id 2. The failure tests look
 * at the error text, the log and whether child processes outlive the probe.
 */
#include "ProcessChecks.h"
#include "TestSupport.h"
#include "runners/AgentModelsError.h"
#include "runners/CursorModelsSource.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Builds one entry of configOptions, with each value doubling as its name. currentValue and
// category are left out entirely when not given, so the parser sees a missing key and not a null.
json option(const char* id, std::vector<const char*> values,
            std::optional<const char*> current = std::nullopt, const char* category = nullptr) {
    json choices = json::array();
    for (const char* v : values)
        choices.push_back({{"value", v}, {"name", v}});
    json o{{"id", id}, {"options", choices}};
    if (current)
        o["currentValue"] = *current;
    if (category)
        o["category"] = category;
    return o;
}

QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

} // namespace

TEST(CursorModelsSource, ModelsFromListing) {
    const json result = {
        {"models",
         {
             {{"value", "gpt"},
              {"name", "GPT"},
              {"configOptions",
               {option("effort", {"max", "low", "extra-high", "turbo", "low"}, "extra-high", "thought_level"),
                option("fast", {"on", "off"}), option("context", {"200k", "1m", "200k"}, "1m")}}},
             {{"value", "reasoned"},
              {"configOptions", {option("reasoning", {"low", "high"}, "medium"), option("effort", {"max"})}}},
             {{"value", "plain"}, {"name", ""}, {"configOptions", {{{"id", 3}}}}},
             {{"value", ""}, {"name", "no slug"}},
             {{"name", "no value"}},
             {{"value", "bad-options"}, {"configOptions", {option("effort", {"low"}), 1}}},
         }}};
    const auto models = CursorModelsSource::models(result);
    // Six entries go in. The one with an empty value and the one without a value are dropped,
    // which puts bad-options at index 3.
    ASSERT_EQ(models.size(), 4u);

    // The efforts max, low, extra-high, turbo, low come out as low, xhigh, max: ranked, without
    // the repeat, without the unknown turbo, and with extra-high respelled, in the default too.
    // The context windows stay as offered, in their order and with the second 200k.
    EXPECT_EQ(models[0], (ProbedAgentModel{QStringLiteral("gpt"),
                                           true,
                                           QStringLiteral("GPT"),
                                           list({"low", "xhigh", "max"}),
                                           QStringLiteral("xhigh"),
                                           true,
                                           true,
                                           list({"200k", "1m", "200k"}),
                                           QStringLiteral("1m"),
                                           {}}));
    // The first option with an effort id wins; a current value not offered gives the last effort.
    EXPECT_EQ(models[1].displayName, QStringLiteral("reasoned"));
    EXPECT_EQ(models[1].efforts, list({"low", "high"}));
    EXPECT_EQ(models[1].defaultEffort, QStringLiteral("high"));
    // Having efforts does not by itself mean thinking is supported: no option here has the
    // thought_level category that gpt's effort option carries.
    EXPECT_FALSE(models[1].supportsThinking);
    EXPECT_FALSE(models[1].supportsFastMode);
    EXPECT_FALSE(models[1].defaultContextWindow);
    // An empty name stays; no effort option: no efforts, no default.
    EXPECT_EQ(models[2].displayName, QString());
    EXPECT_TRUE(models[2].efforts.isEmpty());
    EXPECT_FALSE(models[2].defaultEffort);
    // One option that is not an object voids the whole option list.
    EXPECT_EQ(models[3].slug, QStringLiteral("bad-options"));
    EXPECT_TRUE(models[3].efforts.isEmpty());

    // One entry that is not an object voids the whole listing, the good entry before it included.
    EXPECT_TRUE(CursorModelsSource::models({{"models", {{{"value", "a"}}, "b"}}}).empty());
    EXPECT_TRUE(CursorModelsSource::models(json::object()).empty());
}

class CursorProbeRun : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestSupport::LogCapture log;
    // Members are initialised in the order of their declaration, so this has to stay below dir.
    QString received = dir.filePath(QStringLiteral("received.jsonl"));

    // A stand-in agent: `body` runs after the "acp" check; `reply` answers
    // with a line.
    QString agent(const QString& body) {
        // The arg() call binds before the +, so it fills only the %1 of the opening lines. A body
        // can therefore carry a %1 of its own, which the caller must have filled already.
        return TestSupport::writeScript(
            dir.filePath(QStringLiteral("cursor-agent")),
            QStringLiteral("#!/bin/sh\n[ \"$1\" = acp ] || exit 9\n"
                           "request() { IFS= read -r line; printf '%s\\n' \"$line\" >> '%1'; }\n")
                    .arg(received) +
                body);
    }
    // Runs a probe that is expected to fail and hands back the error it threw, so that callers can
    // compare its text.
    AgentModelsError failure(const QString& program,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        try {
            TestSupport::await(CursorModelsSource::probedModels(program, timeout));
        } catch (const AgentModelsError& error) {
            return error;
        }
        // Reached only when the probe succeeded. The test is marked as failed here; the error
        // returned next merely gives the function a value to return.
        ADD_FAILURE() << "no error";
        return AgentModelsError::missingBinaryPath();
    }
};

TEST_F(CursorProbeRun, SkipsChatterAndJoinsSplitReplies) {
    const QString models = QStringLiteral(
        R"({"jsonrpc":"2.0","id":2,"result":{"models":[{"value":"composer","name":"Composer","configOptions":[{"id":"effort","options":[{"value":"low"},{"value":"high"}],"currentValue":"low"}]}]}})");
    // Before answering id 1 the script sends plain text, a notification, a request of its own with
    // the id "x" and a reply to an id nobody used. The real reply then comes in two writes 0.2
    // seconds apart, so the probe must hold the first half until the line is complete. The final
    // sleep keeps the agent running after the listing, so its exit cannot be what completes the
    // probe.
    const QString program =
        agent(QStringLiteral(
                  "request\n"
                  "echo 'agent starting'\n"
                  "echo '{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{}}'\n"
                  "echo '{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"fs/read_text_file\",\"params\":{}}'\n"
                  "echo '{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}'\n"
                  "printf '{\"jsonrpc\":\"2.0\",'; sleep 0.2; printf "
                  "'\"id\":1,\"result\":{\"protocolVersion\":1}}\\n'\n"
                  "request\n"
                  "printf '%s\\n' '%1'\n"
                  "sleep 300\n")
                  .arg(models));
    const auto result = TestSupport::await(CursorModelsSource::probedModels(program));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].slug, QStringLiteral("composer"));
    EXPECT_EQ(result[0].defaultEffort, QStringLiteral("low"));
    EXPECT_TRUE(log.contains(QStringLiteral("discovered 1 Cursor models over ACP")));

    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Guards the two index accesses below.
    ASSERT_GE(lines.size(), 2);
    const json init = json::parse(lines[0].toStdString());
    // The whole object is compared, so a field added to or lost from the request fails here.
    EXPECT_EQ(init, (json{{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "initialize"},
                          {"params",
                           {{"protocolVersion", 1},
                            {"clientInfo", {{"name", "zorvan"}, {"title", "Zorvan"}, {"version", "0.1.0"}}},
                            {"clientCapabilities",
                             {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}},
                              {"terminal", false},
                              {"_meta", {{"parameterizedModelPicker", true}}}}}}}}));
    EXPECT_EQ(json::parse(lines[1].toStdString()), (json{{"jsonrpc", "2.0"},
                                                         {"id", 2},
                                                         {"method", "cursor/list_available_models"},
                                                         {"params", json::object()}}));
}

TEST_F(CursorProbeRun, SecondReplyInTheSameReadIsKept) {
    // Both replies arrive in one write; a reply without a result is an empty listing.
    const QString program = agent(
        QStringLiteral("request\nprintf '{\"id\":1,\"result\":{}}\\n{\"id\":2}\\n'\nrequest\nsleep 300\n"));
    EXPECT_TRUE(TestSupport::await(CursorModelsSource::probedModels(program)).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("discovered 0 Cursor models over ACP")));
}

TEST_F(CursorProbeRun, FailureMessages) {
    const QString missing = dir.filePath(QStringLiteral("nowhere/cursor-agent"));
    // Only the start is compared, because the rest is the reason the launch gave.
    EXPECT_TRUE(failure(missing).message().startsWith(QStringLiteral("cursor launch: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("cursor probe: launch failed: ")));

    // The first body leaves a sleep that still holds the agent's standard output, so the agent's
    // exit does not close the pipe. The second shows that the complaint is trimmed. In the third,
    // standard error wins over the "nope" of the reply, and the pause of 0.3 seconds gives it time
    // to arrive first. In the fourth there is no such text, so the reply's code and message are
    // used.
    struct Case {
        const char* name;
        QString body;
        QString message; // %1: the executable path
    } cases[] = {
        {"exits at once, leaving a process behind",
         QStringLiteral("sleep 300 &\necho $! > child.pid\nexit 0\n"),
         QStringLiteral("initialize failed — no reply from `%1 acp`")},
        {"exits after a complaint", QStringLiteral("echo '  not logged in\n' >&2\nexit 3\n"),
         QStringLiteral("initialize failed — %1 said: not logged in")},
        {"error reply to the listing",
         QStringLiteral(
             "request\necho '{\"id\":1,\"result\":{}}'\nrequest\necho 'unsupported' >&2\nsleep 0.3\n"
             "echo '{\"id\":2,\"error\":{\"code\":-32601,\"message\":\"nope\"}}'\nsleep 300\n"),
         QStringLiteral("cursor/list_available_models failed — %1 said: unsupported")},
        {"error reply without a word on standard error",
         QStringLiteral(
             "request\necho '{\"id\":1,\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}'\n"
             "sleep 300\n"),
         QStringLiteral("initialize failed — %1 answered error -32601: Method not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script changes into the test's directory, which is where the relative child.pid ends
        // up.
        const QString program = agent(QStringLiteral("cd '%1'\n").arg(dir.path()) + c.body);
        const AgentModelsError error = failure(program);
        EXPECT_EQ(error.kind(), AgentModelsError::Kind::probeFailed);
        EXPECT_EQ(error.message(), c.message.arg(program));
        EXPECT_EQ(error.description(), QStringLiteral("Probe failed: ") + error.message());
    }
    // The reply's own error is logged even though the message quoted standard error instead.
    EXPECT_TRUE(log.contains(QStringLiteral(R"(cursor probe: rpc error {"code":-32601,"message":"nope"})")));
    // The sleep from the first case must be gone although the agent that started it had exited by
    // itself.
    EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(dir.filePath(QStringLiteral("child.pid")))));
}

TEST_F(CursorProbeRun, TimeOutEndsTheWholeGroup) {
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // The script reads the first request, never answers and waits for its child. Ending the shell
    // alone would leave the sleep running, which the last check would notice.
    const QString program =
        agent(QStringLiteral("sleep 300 &\necho $! > '%1'\nrequest\nwait\n").arg(pidFile));
    const AgentModelsError error = failure(program, std::chrono::milliseconds(400));
    EXPECT_EQ(error.message(), QStringLiteral("initialize failed — no reply from `%1 acp`").arg(program));
    EXPECT_TRUE(log.contains(QStringLiteral("cursor probe: timed out after 0.4s")));
    EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(pidFile)));
}
