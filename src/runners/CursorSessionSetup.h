#pragma once

// The Cursor agent's session for a conversation: loading the stored one (its
// replayed history dropped) or making a new one, and choosing the model and
// effort through the session's configuration options.

#include "runners/AgentRunnerTranscript.h"
#include "support/PersistentIdentifier.h"

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

class CursorAcpConnection;

class CursorSessionSetup {
public:
    // The session of the connection, loaded or made; a new identifier is
    // stored on the conversation through a writer made for that one call.
    static QCoro::Task<QString> ensureSession(QPointer<CursorAcpConnection> connection,
                                              PersistentIdentifier conversationId, QString cwd,
                                              AgentRunnerTranscriptFactory transcripts);
    // Selects the model, then the effort; a refusal is logged, not thrown.
    static QCoro::Task<> applyModelSelection(QPointer<CursorAcpConnection> connection, QString sessionId,
                                             QString model, std::optional<QString> effort);

    // The model identifier of a slug: trimmed of blanks and tabs, cut before "[".
    static QString baseModelId(const QString& slug);
    // The first option whose "id" is "effort" or "reasoning" (null when none).
    static nlohmann::json effortOption(const nlohmann::json& configOptions);
    // The choices of a select option, flat or in groups, in order.
    static nlohmann::json selectChoices(const nlohmann::json& option);
    // The option value to send for a requested effort ("xhigh" also tries "extra-high").
    static std::optional<QString> matchOptionValue(const nlohmann::json& option, const QString& requested);

private:
    static QCoro::Task<QString> loadOrCreateSession(QPointer<CursorAcpConnection> connection,
                                                    std::optional<QString> existing, QString cwd);
};
