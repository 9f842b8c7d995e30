#pragma once

// One streamed chat completion against a provider's OpenAI-style endpoint:
// the request with its headers and body, the server-sent events read line
// by line as they arrive, tool calls assembled from their fragments, and the
// errors of the exchange with their texts.

#include "builtin_agent/ZorvanMessage.h"
#include "builtin_agent/ZorvanProvider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct ChatTurn {
    QString text;
    QList<ZorvanToolCall> toolCalls;     // in ascending stream index
    std::optional<QString> finishReason; // the last one seen
    std::optional<nlohmann::json> usage; // the last top-level "usage" object seen
    std::optional<QString> responseId;   // the first top-level "id" seen
    // Set when the answer did not end as a complete answer ends (with
    // "[DONE]" or a "finish_reason"): the stream broke off, the provider fell
    // silent, a line was too long to read or the reply passed its limit. The
    // text so far is kept; this is the failure to show after it. The tool
    // calls of such a turn are dropped (their arguments may be cut).
    std::optional<QString> cutOff;
};

class ChatCompletionsError : public std::runtime_error {
public:
    enum class Kind { Http, Transport };

    // `cut`: the body is what was read of a longer answer (errorBodyBytes).
    static ChatCompletionsError http(ZorvanProvider provider, int status, const QString& body,
                                     bool cut = false);
    static ChatCompletionsError transport(ZorvanProvider provider, const QString& message);
    // The request never left this computer, which lacked the resources for
    // it (`message` says which): a transport error that names no fault of
    // the provider's.
    static ChatCompletionsError local(ZorvanProvider provider, const QString& message);

    Kind kind() const { return m_kind; }
    QString provider() const { return m_provider; }
    int status() const { return m_status; }
    QString body() const { return m_body; }
    QString message() const { return m_message; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    ChatCompletionsError(Kind kind, QString provider, int status, QString body, QString message,
                         bool local = false, bool cut = false);
    Kind m_kind;
    QString m_provider;
    int m_status = 0;
    QString m_body;
    QString m_message;
};

// The stream broke off after the answer began (connection lost, time-out,
// cancellation); carries the network layer's own text.
class ChatStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ChatCompletionsClient {
public:
    static constexpr std::chrono::milliseconds requestTimeout{60000};
    static constexpr int resourceTimeoutMs = 3600 * 1000;
    // The most a reply may hold: its text and its tool calls' arguments
    // together, in characters (4 MiB). Past it the turn ends with the text
    // read so far and a failure.
    static constexpr qsizetype replyLimit = qsizetype(4) * 1024 * 1024;
    // The longest event line read (8 MiB): a longer one ends the turn with
    // "The provider sent a line too long to read."
    static constexpr qsizetype lineLimit = qsizetype(8) * 1024 * 1024;

    // `timeout` is how long the provider may stay silent; a seam for tests.
    // Only events count as an answer: comment lines (": ping") and blank
    // lines do not hold the turn open.
    ChatCompletionsClient(ZorvanProvider provider, QString apiKey,
                          std::chrono::milliseconds timeout = requestTimeout);
    ~ChatCompletionsClient();
    ChatCompletionsClient(const ChatCompletionsClient&) = delete;
    ChatCompletionsClient& operator=(const ChatCompletionsClient&) = delete;

    // `messages` and `tools` are arrays of ready JSON objects; the system
    // message goes in front of `messages`. `onText` gets each content
    // fragment as it is read.
    QCoro::Task<ChatTurn> streamTurn(QString model, QString systemPrompt, nlohmann::json messages,
                                     nlohmann::json tools, std::optional<double> temperature,
                                     std::function<void(const QString&)> onText);

    // Ends every outstanding request at once; the client makes no more.
    void invalidate();

    // 9 characters from [a-zA-Z0-9], drawn without bias.
    static QString generatedToolCallId();

    ZorvanProvider provider() const { return m_provider; }

private:
    struct Session;
    ZorvanProvider m_provider;
    QString m_apiKey;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<Session> m_session;
};
