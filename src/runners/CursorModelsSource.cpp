/*
 * Asks a short-lived agent process for its models and turns the answer into records.
 * requestAvailableModels() runs two exchanges in sequence over one line buffer and under one
 * deadline, ends the process group whether or not they succeeded, and only then throws or returns.
 * models() and the helpers beneath it work on the finished JSON alone and skip what they cannot
 * read. A failed exchange thus becomes an exception, while a malformed listing becomes a shorter
 * or empty list.
 */
#include "runners/CursorModelsSource.h"

#include "runners/AgentModelsError.h"
#include "runners/JsonRpcLines.h"
#include "runners/ProbeProcess.h"
#include "support/ChildProcess.h"
#include "support/JsonAdapters.h"
#include "support/Log.h"
#include "support/ProcessWait.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <memory>

namespace CursorModelsSource {

namespace {

using nlohmann::json;

// Ranks the efforts from lowest to highest. record() uses it as a filter as well as a sort order,
// and defaultEffort() falls back to the last, highest one that is left.
const char* const effortOrder[] = {"low", "medium", "high", "xhigh", "max"};

// An array member counts only when every element is an object.
const json* objectArray(const json& object, const char* key) {
    // One stray element voids the whole array: [{}, 3] gives null, while [] gives a valid pointer
    // to an empty array. The pointer refers into `object`, which must outlive it.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return nullptr;
    for (const json& element : *it)
        if (!element.is_object())
            return nullptr;
    return &*it;
}

// The first option in the agent's order that has one of the ids is taken; the order of `ids` gives
// no priority. If "reasoning" is listed before "effort", "reasoning" is returned.
const json* option(const json& model, std::initializer_list<const char*> ids) {
    Z_TRACE_FREE();
    const json* options = objectArray(model, "configOptions");
    if (!options)
        return nullptr;
    for (const json& candidate : *options) {
        const QString id = Json::string(candidate, "id").value_or(QString());
        for (const char* wanted : ids)
            if (id == QLatin1String(wanted))
                return &candidate;
    }
    return nullptr;
}

// Serves efforts and context choices alike, since normalizeEffort() changes nothing but
// "extra-high". A null option or an unreadable choice list gives an empty list.
QStringList values(const json* option) {
    Z_TRACE_FREE();
    QStringList out;
    const json* choices = option ? objectArray(*option, "options") : nullptr;
    if (!choices)
        return out;
    for (const json& choice : *choices)
        if (auto value = normalizeEffort(Json::string(choice, "value")))
            out << *value;
    return out;
}

// With efforts low, medium, high, a current value of medium is kept; a current value not among
// them, say "auto", gives high.
std::optional<QString> defaultEffort(const json* option, const QStringList& efforts) {
    Z_TRACE_FREE();
    if (efforts.isEmpty())
        return std::nullopt;
    if (option)
        if (auto current = normalizeEffort(Json::string(*option, "currentValue"));
            current && efforts.contains(*current))
            return current;
    return efforts.last();
}

std::optional<ProbedAgentModel> record(const json& model) {
    const auto slug = Json::string(model, "value");
    if (!slug || slug->isEmpty())
        return std::nullopt;
    const json* effortOption = option(model, {"effort", "reasoning"});
    const json* contextOption = option(model, {"context"});
    const QStringList offered = values(effortOption);
    // Rebuilt in ranked order: "high", "minimal", "low" becomes low, high, because a name missing
    // from effortOrder is dropped.
    QStringList efforts;
    for (const char* name : effortOrder)
        if (offered.contains(QLatin1String(name)))
            efforts << QString::fromLatin1(name);
    // Decided by category, not by id, so an option can count here without being the one that
    // supplied the efforts.
    bool thinking = false;
    if (const json* options = objectArray(model, "configOptions"))
        for (const json& candidate : *options)
            if (Json::string(candidate, "category") == QStringLiteral("thought_level"))
                thinking = true;
    std::optional<QString> effortDefault = defaultEffort(effortOption, efforts);
    // Filled by position, so the order here has to follow that of ProbedAgentModel. A model
    // without a name takes its slug as the name.
    return ProbedAgentModel{*slug,
                            true,
                            Json::string(model, "name").value_or(*slug),
                            efforts,
                            effortDefault,
                            thinking,
                            option(model, {"fast"}) != nullptr,
                            values(contextOption),
                            contextOption ? Json::string(*contextOption, "currentValue") : std::nullopt,
                            {}};
}

json request(int id, const char* method, json params) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Matches what CursorAcpConnection::handshake() sends, so the probe introduces itself as the same
// client that runs the conversations.
json initializeParams() {
    return json{{"protocolVersion", 1},
                {"clientInfo", {{"name", "zorvan"}, {"title", "Zorvan"}, {"version", "0.1.0"}}},
                {"clientCapabilities",
                 {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}},
                  {"terminal", false},
                  {"_meta", {{"parameterizedModelPicker", true}}}}}};
}

QString secondsText(std::chrono::milliseconds timeout) {
    return QString::number(double(timeout.count()) / 1000.0, 'f', 1);
}

enum class ReplyState { waiting, answered, failed };

// Consumes the complete lines received so far, looking for the reply with
// `id`; lines before it (notifications, the agent's own requests, other ids)
// are dropped unanswered.
ReplyState takeReply(JsonRpcLines& lines, int id, json& result, QString& rpcError) {
    while (auto line = lines.takeLine()) {
        const auto object = JsonRpcLines::parseObject(*line);
        // A line without an integer id is skipped as well, since an empty optional never equals a
        // number.
        if (!object || Json::integer(*object, "id") != id)
            continue;
        auto error = object->find("error");
        if (error != object->end() && error->is_object()) {
            Z_LOG_ERROR(QLatin1String("cursor probe: rpc error ") + Json::dump(*error));
            const std::optional<qint64> code = Json::integer(*error, "code");
            const QString message = Json::string(*error, "message").value_or(QString());
            // Code -32601 with message "Method not found" gives "error -32601: Method not found";
            // either part may be absent.
            rpcError = QStringLiteral("error");
            if (code)
                rpcError += QLatin1Char(' ') + QString::number(*code);
            if (!message.isEmpty())
                rpcError += QStringLiteral(": ") + message;
            return ReplyState::failed;
        }
        // A missing or non-object result still counts as an answer, namely an empty object, which
        // models() turns into no models.
        auto found = object->find("result");
        result = (found != object->end() && found->is_object()) ? *found : json::object();
        return ReplyState::answered;
    }
    return ReplyState::waiting;
}

// Waits for the reply with `id`: its result object, or none on an error
// reply, the end of the output or the deadline.
QCoro::Task<std::optional<json>> readResponse(QProcess* process, int id, QDeadlineTimer deadline,
                                              JsonRpcLines* lines, std::chrono::milliseconds timeout,
                                              QString* rpcError) {
    json result;
    for (;;) {
        // Output is taken in before the process state is examined, so a reply written just before
        // the agent exited is still found.
        lines->append(process->readAllStandardOutput());
        const ReplyState state = takeReply(*lines, id, result, *rpcError);
        if (state == ReplyState::answered)
            co_return std::optional<json>(std::move(result));
        if (state == ReplyState::failed || process->state() == QProcess::NotRunning)
            co_return std::nullopt;
        // The deadline covers both exchanges: if initialize took 20 of 30 seconds, the listing has
        // 10 left. `timeout` serves only the log text.
        if (deadline.hasExpired()) {
            Z_LOG_ERROR(QLatin1String("cursor probe: timed out after ") + secondsText(timeout) +
                        QLatin1Char('s'));
            co_return std::nullopt;
        }
        co_await ProcessWait::forOutput(process, std::chrono::milliseconds(deadline.remainingTime()));
    }
}

// Names one cause only: standard error comes first, then the agent's rpc error, and "no reply" is
// used when both are empty.
AgentModelsError probeFailure(const QString& step, const QByteArray& standardError, const QString& binaryPath,
                              const QString& rpcError) {
    const QString said = ProbeProcess::strictUtf8(standardError).trimmed();
    if (!said.isEmpty())
        return AgentModelsError::probeFailed(step + QString::fromUtf8(" — ") + binaryPath +
                                             QLatin1String(" said: ") + said);
    if (!rpcError.isEmpty())
        return AgentModelsError::probeFailed(step + QString::fromUtf8(" — ") + binaryPath +
                                             QLatin1String(" answered ") + rpcError);
    return AgentModelsError::probeFailed(step + QString::fromUtf8(" — no reply from `") + binaryPath +
                                         QLatin1String(" acp`"));
}

// One request and its reply; none when it could not be written or answered.
QCoro::Task<std::optional<json>> exchange(QProcess* process, int id, const char* method, json params,
                                          QDeadlineTimer deadline, JsonRpcLines* lines,
                                          std::chrono::milliseconds timeout, QString* rpcError) {
    try {
        // A json exception here, like a write that returns false, leaves rpcError untouched; the
        // caller only learns that the step gave no result.
        if (!JsonRpcLines::write(*process, request(id, method, std::move(params))))
            co_return std::nullopt;
    } catch (const json::exception&) {
        co_return std::nullopt;
    }
    co_return co_await readResponse(process, id, deadline, lines, timeout, rpcError);
}

// Built outside the coroutine: g++ 12 mishandles braced lists in coroutine frames.
std::unique_ptr<QProcess> makeProcess(const QString& binaryPath) {
    auto process = std::make_unique<QProcess>();
    ChildProcess::prepare(*process);
    process->setProgram(binaryPath);
    process->setArguments({QStringLiteral("acp")});
    return process;
}

} // namespace

std::optional<QString> normalizeEffort(const std::optional<QString>& value) {
    Z_TRACE_FREE();
    if (value && *value == QLatin1String("extra-high"))
        return QStringLiteral("xhigh");
    return value;
}

QCoro::Task<json> requestAvailableModels(QString binaryPath, std::chrono::milliseconds timeout) {
    Z_TRACE_FREE();
    auto process = makeProcess(binaryPath);
    Z_LOG_DEBUG(QLatin1String("cursor probe: launching ") + binaryPath + QLatin1String(" acp"));
    if (!co_await ChildProcess::start(*process)) {
        const QString reason = process->errorString();
        Z_LOG_ERROR(QLatin1String("cursor probe: launch failed: ") + reason);
        throw AgentModelsError::probeFailed(QLatin1String("cursor launch: ") + reason);
    }
    // Has to be read while the process runs, because QProcess reports 0 once it has ended.
    const pid_t groupId = pid_t(process->processId()); // the group may outlive the agent itself
    // Starts after the launch, so the time spent launching is not counted.
    const QDeadlineTimer deadline(timeout);
    JsonRpcLines lines;
    QString failedStep;
    QString rpcError;
    // The listing is requested only after initialize was answered. `lines` is shared by both
    // exchanges, so bytes that arrived behind the first reply are not lost to the second.
    std::optional<json> result = co_await exchange(process.get(), 1, "initialize", initializeParams(),
                                                   deadline, &lines, timeout, &rpcError);
    if (!result) {
        failedStep = QStringLiteral("initialize failed");
    } else {
        result = co_await exchange(process.get(), 2, "cursor/list_available_models", json::object(), deadline,
                                   &lines, timeout, &rpcError);
        if (!result)
            failedStep = QStringLiteral("cursor/list_available_models failed");
    }
    // What the agent said so far, before it is ended.
    const QByteArray standardError = process->readAllStandardError();
    // Reached on success and on a failed step alike, since the failure is only noted in failedStep
    // until the group has been ended.
    ChildProcess::terminateGroup(groupId);
    co_await ProcessWait::forFinished(process.get());
    if (!failedStep.isEmpty())
        throw probeFailure(failedStep, standardError, binaryPath, rpcError);
    // An empty failedStep means that both exchanges gave a value, so there is a result to move
    // from.
    co_return std::move(*result);
}

// A listing without a usable "models" array and one with no models look the same to the caller: an
// empty vector.
std::vector<ProbedAgentModel> models(const json& result) {
    Z_TRACE_FREE();
    std::vector<ProbedAgentModel> out;
    const json* list = objectArray(result, "models");
    if (!list)
        return out;
    for (const json& model : *list)
        if (auto converted = record(model))
            out.push_back(std::move(*converted));
    return out;
}

// Failures of the probe pass through as exceptions; an empty listing is a success and is logged as
// 0 models.
QCoro::Task<std::vector<ProbedAgentModel>> probedModels(QString binaryPath,
                                                        std::chrono::milliseconds timeout) {
    Z_TRACE_FREE();
    const json result = co_await requestAvailableModels(std::move(binaryPath), timeout);
    auto records = models(result);
    Z_LOG_NOTICE(QStringLiteral("discovered %1 Cursor models over ACP").arg(records.size()));
    co_return records;
}

} // namespace CursorModelsSource
