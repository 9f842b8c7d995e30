/*
 * Runs the Cursor runner against a fake agent script and keeps in memory what the runner would
 * store. SetUp creates a project folder and a factory whose transcripts all write to one shared
 * store. A test writes a scenario into that folder, builds a request and runs it, then compares
 * the error text, the stored items and the lines the agent logged. The session id left in the
 * store by one run goes into the next request, so that request has to be built after the run has
 * ended.
 */
#include "CursorAcpFixture.h"

#include "runners/AgentRunnerError.h"

#include <QDir>
#include <QFile>

using nlohmann::json;

namespace {

// The store writes of the runner, kept in memory in the order they come.
class MemoryTranscript : public AgentRunnerTranscript {
public:
    MemoryTranscript(std::vector<StoredItem>& items, std::optional<QString>& sessionId)
        : m_items(items), m_sessionId(sessionId) {}

    QCoro::Task<> appendUserPrompt(PersistentIdentifier, QString prompt, AgentType agent) override {
        // The checks in these methods use EXPECT, since ASSERT expands to a plain return, which a
        // coroutine may not contain.
        EXPECT_EQ(agent, AgentType::cursor);
        m_items.push_back({"user", prompt.toStdString()});
        co_return;
    }
    QCoro::Task<> appendAgentMessage(PersistentIdentifier, QByteArray rawJSON, QString text,
                                     std::optional<QString> agentModel,
                                     std::optional<QString> providerMessageId) override {
        // The raw JSON of a message must be an object with the text as its sole key. The extra
        // parentheses keep the macro from splitting the braces at their comma.
        EXPECT_EQ(json::parse(rawJSON.toStdString()), (json{{"text", text.toStdString()}}));
        EXPECT_EQ(providerMessageId, std::nullopt);
        StoredItem item{"agent", text.toStdString()};
        if (agentModel)
            item.model = agentModel->toStdString();
        m_items.push_back(item);
        co_return;
    }
    QCoro::Task<> appendToolInvocation(PersistentIdentifier, QByteArray rawJSON, QString text,
                                       QString toolName, QString toolCallId, std::optional<QByteArray> input,
                                       std::optional<QString> output, ToolInvocationStatus status) override {
        // The text of a tool item must repeat the tool name, so just one of the two is stored.
        EXPECT_EQ(text, toolName);
        EXPECT_EQ(json::parse(rawJSON.toStdString())["method"], "session/update"); // the whole line
        StoredItem item{"tool", toolName.toStdString()};
        item.status = ToolInvocationStatuses::rawValue(status).toStdString();
        if (output)
            item.output = output->toStdString();
        if (input)
            item.input = input->toStdString();
        item.toolCallId = toolCallId.toStdString();
        m_items.push_back(item);
        co_return;
    }
    QCoro::Task<> completeToolInvocation(PersistentIdentifier, QString toolCallId,
                                         std::optional<QString> output, bool failed) override {
        // Updates the first tool item with this call id in place, so it keeps its position in the
        // transcript. An unknown id changes nothing, which a test notices by the item's status.
        for (StoredItem& item : m_items)
            if (item.kind == "tool" && item.toolCallId == toolCallId.toStdString()) {
                item.status = failed ? "failed" : "completed";
                // The output is replaced, not merged: a completion without output clears what the
                // invocation had stored.
                item.output = output ? std::optional(output->toStdString()) : std::nullopt;
                break;
            }
        co_return;
    }
    QCoro::Task<> updateResumedSessionId(PersistentIdentifier, QString sessionId) override {
        // The latest id replaces any earlier one.
        m_sessionId = sessionId;
        co_return;
    }
    // Not written by the Cursor runner.
    QCoro::Task<> appendCompactionEvent(PersistentIdentifier, QByteArray, QString) override {
        // The remaining methods fail the test when called, but still finish normally so that the
        // runner can go on.
        ADD_FAILURE() << "unexpected compaction";
        co_return;
    }
    QCoro::Task<> appendFailureEvent(PersistentIdentifier, QByteArray, QString) override {
        ADD_FAILURE() << "unexpected failure item"; // the run store writes those
        co_return;
    }
    QCoro::Task<> applyAssistantTurnUsage(PersistentIdentifier, std::optional<QString>,
                                          TokenUsageSnapshot) override {
        ADD_FAILURE() << "unexpected usage";
        co_return;
    }
    QCoro::Task<> applyContextWindow(PersistentIdentifier, qint64) override {
        ADD_FAILURE() << "unexpected context window";
        co_return;
    }

private:
    // References into the shared store, not copies: items from successive transcripts land in one
    // list, and the store must outlive each transcript.
    std::vector<StoredItem>& m_items;
    std::optional<QString>& m_sessionId;
};

} // namespace

void CursorAcpFixture::SetUp() {
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without a project folder.
    ASSERT_TRUE(m_dir.isValid());
    m_project = m_dir.filePath(QStringLiteral("project"));
    ASSERT_TRUE(QDir().mkpath(m_project));
    m_conversation = {QStringLiteral("Conversation"), 1};
    // The factory holds its own copy of the store pointer and does not capture the fixture.
    m_transcripts = [store = m_store] {
        return std::make_unique<MemoryTranscript>(store->items, store->sessionId);
    };
    m_runner = std::make_unique<CursorAcpRunner>(m_transcripts);
}

void CursorAcpFixture::TearDown() {
    // The runner goes first, while the project folder and the other members it was working with
    // still exist.
    m_runner.reset();
}

QString CursorAcpFixture::agentPath() const {
    return TestSupport::testData(QStringLiteral("runners/cursor/fake_cursor_agent.py"));
}

void CursorAcpFixture::scenario(const json& value) {
    QFile file(m_project + QStringLiteral("/fake-acp-scenario.json"));
    // Truncating lets a test replace the scenario between two runs. A failed ASSERT leaves just
    // this function, not the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(value.dump()));
}

std::vector<json> CursorAcpFixture::agentLog() const {
    std::vector<json> lines;
    QFile file(m_project + QStringLiteral("/fake-acp-log.jsonl"));
    // No log file gives an empty list, the same as an agent that logged nothing.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.push_back(json::parse(line.toStdString()));
    return lines;
}

std::vector<json> CursorAcpFixture::sent(const std::string& method) const {
    std::vector<json> matching;
    // Lines without a method, such as replies, count as having an empty one and so do not match a
    // real method name.
    for (const json& line : agentLog())
        if (line.value("method", std::string()) == method)
            matching.push_back(line);
    return matching;
}

AgentRunRequest CursorAcpFixture::request(const QString& prompt, const QString& model,
                                          std::optional<QString> effort) const {
    AgentRunRequest request;
    request.prompt = prompt;
    request.model = model;
    request.effort = std::move(effort);
    request.conversationId = m_conversation;
    request.workingDirectory = m_project;
    // Read when the request is built: a session id stored later does not reach a request that
    // already exists.
    request.resumedSessionId = storedSessionId();
    request.binaryPath = agentPath();
    return request;
}

// The request is taken by value and lives in the coroutine, but error and done are references, so
// the caller must keep both alive until the task has ended.
QCoro::Task<> CursorAcpFixture::runInto(AgentRunRequest request, std::optional<QString>& error, bool& done) {
    // Clears a failure left from an earlier use of the same variable, so an empty error afterwards
    // means that this send succeeded.
    error.reset();
    try {
        co_await m_runner->send(std::move(request));
    } catch (const AgentRunnerError& e) {
        error = e.debugText();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Set after success and failure alike, for a caller that watches the flag instead of awaiting
    // the task.
    done = true;
}

std::optional<QString> CursorAcpFixture::run(const AgentRunRequest& request) {
    std::optional<QString> error;
    bool done = false;
    // Waiting here keeps the two locals alive for as long as the coroutine refers to them.
    TestSupport::await(runInto(request, error, done));
    return error;
}

std::vector<StoredItem> CursorAcpFixture::transcript() const {
    return m_store->items;
}

std::optional<QString> CursorAcpFixture::storedSessionId() const {
    return m_store->sessionId;
}

void CursorAcpFixture::storeSessionId(const QString& sessionId) {
    // Makes the next request() resume this session, as if an earlier run had left it.
    m_store->sessionId = sessionId;
}
