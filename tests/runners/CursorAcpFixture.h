#pragma once

// A Cursor runner over an in-memory transcript and a temporary project
// folder, with the stand-in ACP agent (tests/data/runners/cursor) as its
// executable. The agent reads its scenario from the project folder and logs
// what it receives there.

#include "runners/AgentRunRequest.h"
#include "runners/CursorAcpRunner.h"

#include "../common/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

// One stored transcript item, flattened for comparisons.
struct StoredItem {
    std::string kind;                  // "user", "agent", "tool"
    std::string text;                  // the text (tool: its name)
    std::optional<std::string> model;  // agent message: the model slug
    std::string status;                // tool: "running", "completed", "failed"
    std::optional<std::string> output; // tool
    std::optional<std::string> input;  // tool
    std::string toolCallId;            // tool
};

class CursorAcpFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The agent's behaviour for this test (see fake_cursor_agent.py).
    void scenario(const nlohmann::json& value);
    // Every line the agent received, in order; {"_start": pid} marks a new process.
    std::vector<nlohmann::json> agentLog() const;
    // The messages of the agent log with the given method.
    std::vector<nlohmann::json> sent(const std::string& method) const;

    // A request as the input bar makes it, with the conversation's stored session.
    AgentRunRequest request(const QString& prompt, const QString& model = QStringLiteral("gpt-5"),
                            std::optional<QString> effort = std::nullopt) const;
    // Runs one send to its end; returns the error's description, or nothing.
    std::optional<QString> run(const AgentRunRequest& request);
    // Starts one send; sets the error's description (or nothing) and done at its end.
    QCoro::Task<> runInto(AgentRunRequest request, std::optional<QString>& error, bool& done);

    // The conversation's stored items in order (tool invocations in place of
    // their group), and its stored session identifier.
    std::vector<StoredItem> transcript() const;
    std::optional<QString> storedSessionId() const;
    void storeSessionId(const QString& sessionId);

    QString agentPath() const;

    QTemporaryDir m_dir;
    QString m_project;
    struct Store {
        std::vector<StoredItem> items;
        std::optional<QString> sessionId;
    };
    std::shared_ptr<Store> m_store = std::make_shared<Store>();
    AgentRunnerTranscriptFactory m_transcripts;
    PersistentIdentifier m_conversation;
    std::unique_ptr<CursorAcpRunner> m_runner;
};
