/*
 * Turns transcript store calls into plain strings, so a test can compare a whole conversation with
 * a list. Writers made by one factory share one TranscriptLog, so the lines of successive turns
 * land in a single list in call order and stay readable after the writers are gone. The overrides
 * format their arguments and hand them to record, which either appends the line or throws the
 * failure a test has armed. The conversation identifier is not part of a line, so calls for two
 * conversations can be told apart only by their content.
 */
#pragma once

// A transcript writer that records every store call as one line of text, and
// can be told to fail one kind of call as a store would.

#include "runners/AgentRunnerTranscript.h"

#include <QStringList>

#include <memory>
#include <stdexcept>

struct TranscriptLog {
    QStringList calls;
    // Matches the first word of a recorded line, such as "prompt" or "usage", not a method name.
    QString failOn; // the operation whose next call throws
    // Counts calls of the factory, not writers still alive: it never goes down, and a writer
    // constructed directly is not counted.
    int writers = 0;
};

class RecordingTranscript : public AgentRunnerTranscript {
public:
    explicit RecordingTranscript(std::shared_ptr<TranscriptLog> log) : m_log(std::move(log)) {}

    static AgentRunnerTranscriptFactory factory(std::shared_ptr<TranscriptLog> log) {
        // The lambda holds its own shared pointer, so the log lives as long as any factory or
        // writer that uses it.
        return [log] {
            ++log->writers;
            return std::make_unique<RecordingTranscript>(log);
        };
    }

    QCoro::Task<> appendUserPrompt(PersistentIdentifier, QString prompt, AgentType agent) override {
        // Runs inside the coroutine, so a failure thrown by record is kept in the task and
        // surfaces where the task is awaited. Agent claude with prompt "hi" gives "prompt claude:
        // hi".
        record(QStringLiteral("prompt"), AgentTypes::rawValue(agent) + QStringLiteral(": ") + prompt);
        co_return;
    }
    QCoro::Task<> appendAgentMessage(PersistentIdentifier, QByteArray rawJSON, QString text,
                                     std::optional<QString> agentModel,
                                     std::optional<QString> providerMessageId) override {
        record(QStringLiteral("message"), text + QStringLiteral(" model=") + orDash(agentModel) +
                                              QStringLiteral(" id=") + orDash(providerMessageId) +
                                              QStringLiteral(" raw=") + QString::fromUtf8(rawJSON));
        co_return;
    }
    QCoro::Task<> appendToolInvocation(PersistentIdentifier, QByteArray rawJSON, QString text,
                                       QString toolName, QString toolCallId, std::optional<QByteArray> input,
                                       std::optional<QString> output, ToolInvocationStatus status) override {
        // A new invocation is expected to arrive with its text equal to the tool name, no output
        // yet and status running. Anything else puts UNEXPECTED in the line, so a comparison with
        // the expected list fails without those three values being spelled out each time.
        record(QStringLiteral("tool"),
               toolName + QStringLiteral(" call=") + toolCallId + QStringLiteral(" input=") +
                   (input ? QString::fromUtf8(*input) : QStringLiteral("-")) +
                   (text == toolName && !output && status == ToolInvocationStatus::running
                        ? QString()
                        : QStringLiteral(" UNEXPECTED")) +
                   QStringLiteral(" raw=") + QString::fromUtf8(rawJSON));
        co_return;
    }
    QCoro::Task<> completeToolInvocation(PersistentIdentifier, QString toolCallId,
                                         std::optional<QString> output, bool failed) override {
        record(QStringLiteral("complete"), toolCallId + QStringLiteral(" output=") + orDash(output) +
                                               (failed ? QStringLiteral(" failed") : QString()));
        co_return;
    }
    QCoro::Task<> appendCompactionEvent(PersistentIdentifier, QByteArray rawJSON, QString text) override {
        record(QStringLiteral("compaction"), text + QStringLiteral(" raw=") + QString::fromUtf8(rawJSON));
        co_return;
    }
    QCoro::Task<> applyAssistantTurnUsage(PersistentIdentifier, std::optional<QString> providerMessageId,
                                          TokenUsageSnapshot s) override {
        record(QStringLiteral("usage"),
               QStringLiteral("id=%1 in=%2 out=%3 read=%4 write=%5 used=%6 total=%7 max=%8")
                   .arg(orDash(providerMessageId))
                   .arg(s.inputTokens)
                   .arg(s.outputTokens)
                   .arg(s.cacheReadTokens)
                   .arg(s.cacheCreationTokens)
                   .arg(s.usedTokens)
                   .arg(s.totalProcessedTokens)
                   .arg(s.maxTokens ? QString::number(*s.maxTokens) : QStringLiteral("-")));
        co_return;
    }
    QCoro::Task<> applyContextWindow(PersistentIdentifier, qint64 maxTokens) override {
        record(QStringLiteral("window"), QString::number(maxTokens));
        co_return;
    }
    QCoro::Task<> appendFailureEvent(PersistentIdentifier, QByteArray rawJSON, QString text) override {
        record(QStringLiteral("failure"), text + QStringLiteral(" raw=") + QString::fromUtf8(rawJSON));
        co_return;
    }
    QCoro::Task<> updateResumedSessionId(PersistentIdentifier, QString sessionId) override {
        record(QStringLiteral("session"), sessionId);
        co_return;
    }

protected:
    // Keeps an absent value ("-") distinct from an empty one, which shows as nothing, and escapes
    // line feeds so that the value cannot break the recorded line.
    static QString orDash(const std::optional<QString>& value) {
        if (!value)
            return QStringLiteral("-");
        QString shown = *value;
        return shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    }
    void record(const QString& op, const QString& text) {
        // Checked before the append, so a failed call leaves no line. Clearing failOn first makes
        // the failure happen once: the next call of the same kind is recorded normally.
        if (m_log->failOn == op) {
            m_log->failOn.clear();
            throw std::runtime_error("store failed");
        }
        m_log->calls << op + QStringLiteral(" ") + text;
    }

private:
    std::shared_ptr<TranscriptLog> m_log;
};
