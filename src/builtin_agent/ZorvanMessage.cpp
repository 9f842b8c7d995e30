/*
 * Encodes one message as the JSON object a chat-completions request expects. requestMessages
 * visits the variant, and overload resolution picks the encode function for the alternative it
 * holds, so a new alternative needs its own overload to compile.
 */
#include "builtin_agent/ZorvanMessage.h"

#include "support/JsonAdapters.h"

namespace {

nlohmann::json encode(const ZorvanMessage::User& message) {
    return {{"role", "user"}, {"content", message.text}};
}

nlohmann::json encode(const ZorvanMessage::Assistant& message) {
    nlohmann::json object{{"role", "assistant"}, {"content", message.text}};
    // The key is left out when there are no calls, instead of sending an empty list.
    if (!message.toolCalls.isEmpty()) {
        nlohmann::json calls = nlohmann::json::array();
        for (const ZorvanToolCall& call : message.toolCalls) {
            // Arguments travel as a string of JSON text, not as a nested object, so empty text
            // must become "{}" to be parseable.
            calls.push_back({{"id", call.id},
                             {"type", "function"},
                             {"function",
                              {{"name", call.name},
                               {"arguments",
                                call.argumentsJSON.isEmpty() ? QStringLiteral("{}") : call.argumentsJSON}}}});
        }
        object["tool_calls"] = std::move(calls);
    }
    return object;
}

nlohmann::json encode(const ZorvanMessage::ToolResult& message) {
    // The error mark goes on first, so a failed result without content is sent as the mark alone
    // and the placeholder serves only successful ones.
    QString content = message.content;
    if (message.isError)
        content.prepend(QStringLiteral("[tool error] "));
    if (content.isEmpty())
        content = QStringLiteral("(no output)");
    return {{"role", "tool"}, {"tool_call_id", message.callId}, {"name", message.name}, {"content", content}};
}

} // namespace

nlohmann::json ZorvanMessage::requestMessages() const {
    return nlohmann::json::array({std::visit([](const auto& message) { return encode(message); }, m_value)});
}
