/*
 * Gets a connection ready for prompts: ensureSession settles which session is used, and
 * applyModelSelection then sets model and effort on it. Both work on the connection's
 * configOptions, which loading or creating a session fills and the reply to a model change may
 * replace, so the effort is looked up among the options that hold after the model was chosen. The
 * connection can be destroyed while a coroutine is suspended, so it is held through a QPointer and
 * tested again after a co_await before it is used.
 */
#include "runners/CursorSessionSetup.h"

#include "runners/AgentRunnerError.h"
#include "runners/AgentRunnerJson.h"
#include "runners/CursorAcpConnection.h"
#include "support/Log.h"
#include "support/TextTrim.h"

using nlohmann::json;

namespace {

// A result without a usable list stores an empty array, so effortOption cannot find an option left
// from an earlier session.
void storeConfigOptions(CursorAcpConnection& connection, const json& result) {
    const json* options = AgentRunnerJson::objectArrayMember(result, "configOptions");
    connection.configOptions = options ? *options : json::array();
}

} // namespace

QCoro::Task<QString> CursorSessionSetup::ensureSession(QPointer<CursorAcpConnection> connection,
                                                       PersistentIdentifier conversationId, QString cwd,
                                                       AgentRunnerTranscriptFactory transcripts) {
    Z_TRACE_FREE();
    if (!connection)
        throw AgentRunnerError::notConnected();
    // A copy: QCoro's return_value moves from any lvalue it is given.
    if (connection->sessionLive && connection->sessionId)
        co_return QString(*connection->sessionId);
    // Copied before the connection's identifier is overwritten below; the comparison afterwards
    // needs the old value.
    const std::optional<QString> existing = connection->sessionId;
    const QString sessionId = co_await loadOrCreateSession(connection, existing, cwd);
    if (!connection)
        throw AgentRunnerError::notConnected();
    // Set only once the agent has confirmed the session. If loading or creating throws,
    // sessionLive stays as it was and the next call tries again.
    connection->sessionId = sessionId;
    connection->sessionLive = true;
    // A loaded session keeps its identifier, so the conversation already holds it and no writer is
    // made.
    if (existing && *existing == sessionId)
        co_return sessionId;
    const std::unique_ptr<AgentRunnerTranscript> conversations = transcripts();
    co_await conversations->updateResumedSessionId(conversationId, sessionId);
    co_return sessionId;
}

// Tries session/load when an identifier is known and falls back to session/new when that request
// fails. A connection that has gone meanwhile throws instead of falling back.
QCoro::Task<QString> CursorSessionSetup::loadOrCreateSession(QPointer<CursorAcpConnection> connection,
                                                             std::optional<QString> existing, QString cwd) {
    Z_TRACE_FREE();
    const json base = {{"cwd", cwd.toStdString()}, {"mcpServers", json::array()}};
    if (existing) {
        connection->replaying = true; // set before the request is written: its replay is dropped
        json params = base;
        params["sessionId"] = existing->toStdString();
        // The exception is kept rather than handled in the catch block, so that success and
        // failure both pass the connection test and the reset of replaying.
        std::exception_ptr failure;
        json result;
        try {
            result = co_await connection->request(QLatin1String("session/load"), params);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!connection)
            throw AgentRunnerError::notConnected();
        // Cleared after a failed load too: the fresh session made below would otherwise run with
        // replaying still set.
        connection->replaying = false;
        if (!failure) {
            storeConfigOptions(*connection, result);
            co_return *existing;
        }
        Z_LOG_ERROR(QLatin1String("session/load failed (") + AgentRunnerError::logText(failure) +
                    QLatin1String("), starting fresh"));
    }
    // Nothing is left to fall back to here, so a failed request reaches the caller of
    // ensureSession.
    const json result = co_await connection->request(QLatin1String("session/new"), base);
    if (!connection)
        throw AgentRunnerError::notConnected();
    const std::optional<QString> sessionId = AgentRunnerJson::string(result, "sessionId");
    if (!sessionId)
        throw AgentRunnerError::rpc(QLatin1String("session/new: missing sessionId"));
    storeConfigOptions(*connection, result);
    co_return *sessionId;
}

QCoro::Task<> CursorSessionSetup::applyModelSelection(QPointer<CursorAcpConnection> connection,
                                                      QString sessionId, QString model,
                                                      std::optional<QString> effort) {
    Z_TRACE_FREE();
    const QString base = baseModelId(model);
    // A blank slug, or one that starts with "[", names no model: nothing is sent, and the effort
    // is left alone as well.
    if (base.isEmpty() || !connection)
        co_return;
    std::exception_ptr failure;
    json result;
    const json selectModel = {
        {"sessionId", sessionId.toStdString()}, {"configId", "model"}, {"value", base.toStdString()}};
    try {
        result = co_await connection->request(QLatin1String("session/set_config_option"), selectModel);
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the requested model the effort is not tried either, since configOptions may describe
    // a different model's choices.
    if (failure) {
        Z_LOG_ERROR(QLatin1String("could not select cursor model ") + base + QLatin1String(": ") +
                    AgentRunnerError::logText(failure));
        co_return;
    }
    if (!connection)
        co_return;
    // A reply without the list keeps the options stored when the session was set up.
    if (const json* options = AgentRunnerJson::objectArrayMember(result, "configOptions"))
        connection->configOptions = *options;
    if (!effort)
        co_return;
    const json option = effortOption(connection->configOptions);
    const std::optional<QString> optionId = AgentRunnerJson::string(option, "id");
    if (!optionId)
        co_return;
    const std::optional<QString> value = matchOptionValue(option, *effort);
    if (!value)
        co_return;
    // Sends the identifier the agent itself listed, so the same code serves an option called
    // "effort" and one called "reasoning".
    const json selectEffort = {{"sessionId", sessionId.toStdString()},
                               {"configId", optionId->toStdString()},
                               {"value", value->toStdString()}};
    try {
        co_await connection->request(QLatin1String("session/set_config_option"), selectEffort);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Z_LOG_ERROR(QLatin1String("could not select cursor effort ") + *effort + QLatin1String(": ") +
                    AgentRunnerError::logText(failure));
}

QString CursorSessionSetup::baseModelId(const QString& slug) {
    Z_TRACE_FREE();
    const QString trimmed = TextTrim::keepingLineBreaks(slug);
    // For example, " model-a[fast] " is trimmed to "model-a[fast]" and cut to "model-a"; a slug
    // without a bracket is only trimmed.
    const qsizetype bracket = trimmed.indexOf(QLatin1Char('['));
    return bracket < 0 ? trimmed : trimmed.left(bracket);
}

json CursorSessionSetup::effortOption(const json& configOptions) {
    Z_TRACE_FREE();
    if (!AgentRunnerJson::isArrayOfObjects(configOptions))
        return nullptr;
    for (const json& option : configOptions) {
        const QString id = AgentRunnerJson::string(option, "id").value_or(QString());
        if (id == QLatin1String("effort") || id == QLatin1String("reasoning"))
            return option;
    }
    return nullptr;
}

// A plain entry "low" followed by a group holding "medium" and "high" gives low, medium, high. A
// missing or non-array "options" gives an empty array.
json CursorSessionSetup::selectChoices(const json& option) {
    json choices = json::array();
    const json* options = AgentRunnerJson::member(option, "options");
    if (!options || !options->is_array())
        return choices;
    for (const json& entry : *options) {
        if (!entry.is_object())
            continue;
        // A group ("group", "name", "options") holds choices of its own.
        if (const json* grouped = AgentRunnerJson::objectArrayMember(entry, "options");
            grouped && !entry.contains("value")) {
            // Only one level is opened; the group's own entry is not a choice and is left out.
            for (const json& choice : *grouped)
                choices.push_back(choice);
            continue;
        }
        choices.push_back(entry);
    }
    return choices;
}

std::optional<QString> CursorSessionSetup::matchOptionValue(const json& option, const QString& requested) {
    Z_TRACE_FREE();
    QStringList candidates{requested.toLower()};
    if (candidates.first() == QLatin1String("xhigh"))
        candidates << QLatin1String("extra-high");
    const json entries = selectChoices(option);
    // Candidates form the outer loop, so "xhigh" anywhere in the list wins over an "extra-high"
    // that stands before it.
    for (const QString& candidate : candidates) {
        for (const json& entry : entries) {
            const QString value = AgentRunnerJson::string(entry, "value").value_or(QString());
            const QString name = AgentRunnerJson::string(entry, "name").value_or(QString());
            if (value.toLower() != candidate && name.toLower() != candidate)
                continue;
            // Returns the agent's own spelling, not the lowered one: "High" requested against
            // value "h2" named "high" gives "h2".
            if (auto exact = AgentRunnerJson::string(entry, "value"))
                return exact;
            break; // the first match without a value: try the next candidate
        }
    }
    return std::nullopt;
}
