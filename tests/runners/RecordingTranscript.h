#pragma once

// A transcript writer that records every store call as one line of text, and
// can be told to fail one kind of call as a store would.

#include "runners/AgentRunnerTranscript.h"

#include <QStringList>

#include <memory>
#include <stdexcept>

struct TranscriptLog {
    QStringList calls;
    QString failOn; // the operation whose next call throws
    int writers = 0;
};

class RecordingTranscript : public AgentRunnerTranscript {
public:
    explicit RecordingTranscript(std::shared_ptr<TranscriptLog> log) : m_log(std::move(log)) {}

    static AgentRunnerTranscriptFactory factory(std::shared_ptr<TranscriptLog> log) {
        return [log] {
            ++log->writers;
            return std::make_unique<RecordingTranscript>(log);
        };
    }

    QCoro::Task<> appendUserPrompt(PersistentIdentifier, QString prompt, AgentType agent) override {
        record(QStringLiteral("prompt"), AgentTypes::rawValue(agent) + QStringLiteral(": ") + prompt);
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
    void record(const QString& op, const QString& text) {
        if (m_log->failOn == op) {
            m_log->failOn.clear();
            throw std::runtime_error("store failed");
        }
        m_log->calls << op + QStringLiteral(" ") + text;
    }

private:
    std::shared_ptr<TranscriptLog> m_log;
};
