#pragma once

// The built-in agent's exchange with a model: prompts, model turns with the
// tool calls they asked for, and tool results.

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <variant>

struct ZorvanToolCall {
    QString id;
    QString name;
    QString argumentsJSON; // as the model streamed it; not parsed, may be empty

    friend bool operator==(const ZorvanToolCall&, const ZorvanToolCall&) = default;
};

class ZorvanMessage {
public:
    struct User {
        QString text;
        friend bool operator==(const User&, const User&) = default;
    };
    struct Assistant {
        QString text;
        QList<ZorvanToolCall> toolCalls;
        friend bool operator==(const Assistant&, const Assistant&) = default;
    };
    struct ToolResult {
        QString callId;
        QString name;
        QString content;
        bool isError = false;
        friend bool operator==(const ToolResult&, const ToolResult&) = default;
    };

    static ZorvanMessage user(QString text) { return ZorvanMessage(User{std::move(text)}); }
    static ZorvanMessage assistant(QString text, QList<ZorvanToolCall> toolCalls = {}) {
        return ZorvanMessage(Assistant{std::move(text), std::move(toolCalls)});
    }
    static ZorvanMessage toolResult(QString callId, QString name, QString content, bool isError) {
        return ZorvanMessage(ToolResult{std::move(callId), std::move(name), std::move(content), isError});
    }

    const std::variant<User, Assistant, ToolResult>& value() const { return m_value; }

    // The chat-completions request messages that stand for this message
    // (always exactly one).
    nlohmann::json requestMessages() const;

    friend bool operator==(const ZorvanMessage&, const ZorvanMessage&) = default;

private:
    explicit ZorvanMessage(std::variant<User, Assistant, ToolResult> value) : m_value(std::move(value)) {}
    std::variant<User, Assistant, ToolResult> m_value;
};
