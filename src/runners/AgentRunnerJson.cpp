#include "runners/AgentRunnerJson.h"

#include "support/Log.h"

namespace AgentRunnerJson {

std::optional<json> parse(const char* begin, const char* end) {
    // The parser itself keeps its nesting on the heap; the callback keeps the
    // value it builds shallow, and marks the text as malformed when it is not.
    bool tooDeep = false;
    const json::parser_callback_t limit = [&tooDeep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxDepth) {
            tooDeep = true;
            return false;
        }
        return !tooDeep;
    };
    json value = json::parse(begin, end, limit, false);
    if (tooDeep) {
        Z_LOG_ERROR(QStringLiteral("JSON nested deeper than %1 levels skipped (%2 bytes)")
                        .arg(kMaxDepth)
                        .arg(qint64(end - begin)));
        return std::nullopt;
    }
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<json> parseObject(const QByteArray& line) {
    std::optional<json> value = parse(line);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

} // namespace AgentRunnerJson
