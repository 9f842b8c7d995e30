#include "builtin_agent/ChatCompletionsClient.h"

#include "runners/AgentRunnerJson.h"
#include "support/Awaiters.h"
#include "support/DisplayBudget.h"
#include "support/Endpoints.h"
#include "support/Http.h"
#include "support/JsonAdapters.h"
#include "support/LineBuffer.h"
#include "support/Log.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTimer>

#include <cerrno>
#include <dirent.h>
#include <map>
#include <sys/resource.h>

struct ChatCompletionsClient::Session {
    QList<QPointer<QNetworkReply>> replies;
    bool invalidated = false;
};

namespace {

const QString kCancelled = QStringLiteral("Operation canceled");

// Returns once the reply has news (its head, data or its end), resuming from
// the event loop rather than inside the reply's own signal.
QCoro::Task<> replyNews(QNetworkReply* reply) {
    if (reply->isFinished())
        co_return;
    Awaiters::OneShot<> news;
    const QObject guard; // ends the connections when the wait is over
    const auto settle = [news] { news.resolve(); };
    QObject::connect(reply, &QNetworkReply::readyRead, &guard, settle);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &guard, settle);
    QObject::connect(reply, &QNetworkReply::finished, &guard, settle);
    co_await news;
}

// The head of the answer to read: a redirect that the network layer is
// following (to the same origin) is not the answer.
bool headArrived(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const bool redirect = status.toInt() >= 300 && status.toInt() < 400;
    return !redirect || reply->isFinished();
}

constexpr qint64 readChunk = 1024 * 1024;
// The most of an error answer that is read.
constexpr qsizetype errorBodyBytes = 1024 * 1024;

// Mid-stream only a whole event restarts the clock: bytes of one that never
// completes (a trickle) do not.
QString silenceReason(std::chrono::milliseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return QStringLiteral("the provider sent no complete event for ") +
           (seconds > 0 ? QString::number(seconds) + QStringLiteral(" s.")
                        : QString::number(timeout.count()) + QStringLiteral(" ms."));
}

QString silenceText(std::chrono::milliseconds timeout) {
    return QStringLiteral("The provider did not answer for ") +
           QString::number(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
           QStringLiteral(" s.");
}

// Why the stream broke off once the answer had begun.
ChatStreamError streamError(QNetworkReply* reply, std::chrono::milliseconds timeout) {
    if (Http::timedOut(reply))
        return ChatStreamError(silenceText(timeout).toStdString());
    return ChatStreamError(Http::transportError(reply).value_or(reply->errorString()).toStdString());
}

bool isHorizontalSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimHorizontal(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

struct PartialToolCall {
    std::optional<QString> id;
    QString name;
    QString arguments;
};

struct TurnState {
    ChatTurn turn;
    std::map<qint64, PartialToolCall> partials;
    qsizetype size = 0; // characters of text and arguments so far
};

QString limitText() {
    return QStringLiteral("The answer passed the limit of a reply (4 MiB of text) and was cut off there.");
}
QString tooLongText() {
    return QStringLiteral("The provider sent a line too long to read.");
}
QString endedEarlyText() {
    return QStringLiteral(
        "The answer was cut off: the provider's stream ended before the answer was complete.");
}
QString brokeOffText(const QString& reason) {
    return QStringLiteral("The answer was cut off: ") + reason;
}

// Takes up to what is left of the reply's limit; false when the piece did not fit whole.
bool withinLimit(TurnState& state, QString& piece) {
    const qsizetype room = ChatCompletionsClient::replyLimit - state.size;
    if (piece.size() <= room) {
        state.size += piece.size();
        return true;
    }
    piece.truncate(qMax<qsizetype>(0, room));
    state.size += piece.size();
    state.turn.cutOff = limitText();
    return false;
}

// One event's JSON object, merged into the turn.
void mergeEvent(const nlohmann::json& event, TurnState& state,
                const std::function<void(const QString&)>& onText) {
    if (!state.turn.responseId)
        if (auto id = Json::string(event, "id"))
            state.turn.responseId = *id;
    if (auto usage = event.find("usage"); usage != event.end() && usage->is_object())
        state.turn.usage = *usage;

    auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return;
    const nlohmann::json& choice = choices->front();
    if (auto reason = Json::string(choice, "finish_reason"))
        state.turn.finishReason = *reason;
    auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object())
        return;

    if (auto content = Json::string(*delta, "content"); content && !content->isEmpty()) {
        const bool whole = withinLimit(state, *content);
        if (!content->isEmpty()) {
            state.turn.text += *content;
            if (onText)
                onText(*content);
        }
        if (!whole)
            return;
    }

    auto calls = delta->find("tool_calls");
    if (calls == delta->end() || !calls->is_array() || calls->empty())
        return;
    for (const auto& element : *calls)
        if (!element.is_object())
            return; // a malformed array is ignored whole
    for (const auto& element : *calls) {
        const qint64 index = Json::integer(element, "index").value_or(0);
        PartialToolCall& partial = state.partials[index];
        if (auto id = Json::string(element, "id"); id && !id->isEmpty())
            partial.id = *id;
        auto function = element.find("function");
        if (function == element.end() || !function->is_object())
            continue;
        if (auto name = Json::string(*function, "name"); name && !name->isEmpty())
            partial.name = *name;
        if (auto arguments = Json::string(*function, "arguments")) {
            const bool whole = withinLimit(state, *arguments);
            partial.arguments += *arguments;
            if (!whole)
                return;
        }
    }
}

// Continue: nothing that counts as an answer (a comment, a blank line).
// Event: a data line. Done: "[DONE]", or the turn cannot go on (cutOff set).
enum class LineOutcome { Continue, Event, Done };

LineOutcome handleLine(const QByteArray& line, TurnState& state,
                       const std::function<void(const QString&)>& onText) {
    if (line.size() > ChatCompletionsClient::lineLimit) {
        state.turn.cutOff = tooLongText();
        return LineOutcome::Done;
    }
    if (!line.startsWith("data:"))
        return LineOutcome::Continue;
    const QString payload = trimHorizontal(QString::fromUtf8(line.mid(5)));
    if (payload.isEmpty())
        return LineOutcome::Continue;
    if (payload == QLatin1String("[DONE]"))
        return LineOutcome::Done;
    // Nested deeper than any real event: skipped, as malformed.
    const std::optional<nlohmann::json> event = AgentRunnerJson::parseObject(payload.toUtf8());
    if (!event)
        return LineOutcome::Event;
    mergeEvent(*event, state, onText);
    return state.turn.cutOff ? LineOutcome::Done : LineOutcome::Event;
}

ChatTurn finish(TurnState& state) {
    if (state.turn.cutOff)
        return std::move(state.turn); // its calls' arguments may be cut: none is run
    for (auto& [index, partial] : state.partials) {
        if (partial.name.isEmpty())
            continue;
        state.turn.toolCalls.append({partial.id.value_or(ChatCompletionsClient::generatedToolCallId()),
                                     partial.name, partial.arguments});
    }
    return std::move(state.turn);
}

// Where `text` ends without the start of a character whose last bytes it
// lacks (UTF-8 cut after `text`'s end).
qsizetype wholeCharactersEnd(QByteArrayView text) {
    const qsizetype end = text.size();
    for (qsizetype back = 1; back <= 3 && back <= end; ++back) {
        const auto byte = uchar(text[end - back]);
        if ((byte & 0xC0) != 0x80) {
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? end - back : end;
        }
    }
    return end;
}

// A JSON string's value read from `at` (just past its opening quote) up to
// its closing quote or the end of `text`, escapes decoded; where the text
// ends inside it (an answer read only so far), what was read of it, without
// a character or escape cut in two. `at` ends past the closing quote.
struct ReadString {
    QString text;
    bool whole = false;
};
ReadString readString(QByteArrayView text, qsizetype& at, qsizetype keep) {
    ReadString read;
    qsizetype run = at; // raw bytes not yet decoded
    const auto flush = [&](qsizetype end) {
        // A key is compared, not kept: no more of it is decoded than that needs.
        if (end > run && read.text.size() < keep)
            read.text +=
                QString::fromUtf8(text.sliced(run, std::min(end - run, 4 * (keep - read.text.size()))));
        run = end;
    };
    // Cut: the first half of a surrogate pair is left out.
    const auto cut = [&read] {
        if (!read.text.isEmpty() && read.text.back().isHighSurrogate())
            read.text.chop(1);
        return read;
    };
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            flush(at);
            ++at;
            read.whole = true;
            return read;
        }
        if (c != '\\') {
            ++at;
            continue;
        }
        flush(at);
        const char kind = at + 1 < text.size() ? text[at + 1] : '\0';
        const qsizetype length = kind == 'u' ? 6 : 2;
        if (at + length > text.size())
            return cut(); // an escape cut in two is left out
        if (read.text.size() < keep && kind == 'u') {
            bool ok = false;
            const ushort unit = QByteArray(text.sliced(at + 2, 4).data(), 4).toUShort(&ok, 16);
            if (ok)
                read.text += QChar(unit);
        } else if (read.text.size() < keep) {
            static constexpr char from[] = "\"\\/bfnrt";
            static constexpr char16_t to[] = u"\"\\/\b\f\n\r\t";
            if (const char* found = std::char_traits<char>::find(from, sizeof from - 1, kind))
                read.text += QChar(to[found - from]);
        }
        at += length;
        run = at;
    }
    // A character whose last bytes were not read is left out.
    flush(std::max(run, wholeCharactersEnd(text)));
    return cut();
}

// The provider's message in an error answer read only up to `text`'s end:
// "error.message", else a top-level "message", as far as the answer went (a
// message cut short is what was read of it, decoded). In one pass, however
// the answer nests; none where the part read holds neither.
std::optional<QString> messageOfCutAnswer(QByteArrayView text) {
    struct Level {
        bool object = false;
        bool keyNext = false;
        QString key; // the member whose value comes next (short keys only)
    };
    std::vector<Level> levels;
    std::optional<QString> topLevel;
    constexpr qsizetype keyKeep = 16;
    for (qsizetype at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '{' || c == '[') {
            if (levels.size() >= size_t(AgentRunnerJson::kMaxDepth))
                break;
            levels.push_back({c == '{', c == '{', {}});
            ++at;
        } else if (c == '}' || c == ']') {
            if (levels.empty())
                break;
            levels.pop_back();
            ++at;
        } else if (c == ',') {
            if (!levels.empty() && levels.back().object)
                levels.back().keyNext = true;
            ++at;
        } else if (c == '"') {
            ++at;
            const bool isKey = !levels.empty() && levels.back().object && levels.back().keyNext;
            const bool wanted =
                !isKey && !levels.empty() && levels.back().object &&
                levels.back().key == QLatin1String("message") &&
                (levels.size() == 1 || (levels.size() == 2 && levels[0].key == QLatin1String("error")));
            ReadString read = readString(text, at, isKey ? keyKeep : wanted ? text.size() : 0);
            if (isKey) {
                levels.back().key = read.text;
                levels.back().keyNext = false;
            } else if (wanted && !read.text.trimmed().isEmpty()) {
                if (levels.size() == 2)
                    return read.text.trimmed();
                topLevel = read.text.trimmed();
            }
            if (!read.whole)
                break;
        } else {
            ++at; // white space, a colon, a number, true, false, null
        }
    }
    return topLevel;
}

// What an error answer says, as a sentence: the provider's own message
// ("error.message", or a top-level "message"), else the body, trimmed,
// whole. The failure row shows a long one cut, with how much is not shown
// and a Copy of the whole; what bounds it is how much of an error answer
// is read (errorBodyBytes). An answer read only in part (`cut`) says the
// message as far as it was read, and that the rest was not.
QString errorBodyText(const QString& body, bool cut) {
    if (cut) {
        const QByteArray bytes = body.toUtf8();
        const QString said = messageOfCutAnswer(bytes).value_or(body.trimmed());
        return said + (said.isEmpty() ? QString() : QStringLiteral("\n")) +
               QStringLiteral("(The provider's answer went on past %1 MiB: its first %1 MiB was kept, and "
                              "the rest was not read.)")
                   .arg(errorBodyBytes / (1024 * 1024));
    }
    if (const auto answer = AgentRunnerJson::parseObject(body.toUtf8())) {
        const nlohmann::json* error = AgentRunnerJson::objectMember(*answer, "error");
        for (const auto& message : {error ? AgentRunnerJson::string(*error, "message") : std::nullopt,
                                    AgentRunnerJson::string(*answer, "message")}) {
            if (message && !message->trimmed().isEmpty())
                return message->trimmed();
        }
    }
    return body.trimmed();
}

// Why a request that failed before any answer (the network layer said
// `error`) never left this computer: it had no descriptor left for a
// connection, as this process counts them. None otherwise.
std::optional<QString> localShortage(const QString& error) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    qulonglong open = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir) {
        while (const dirent* entry = ::readdir(dir))
            open += entry->d_name[0] != '.';
        ::closedir(dir);
    } else if (errno == EMFILE || errno == ENFILE) {
        open = limit.rlim_cur;
    } else {
        return std::nullopt;
    }
    const bool descriptors = open * 10 >= qulonglong(limit.rlim_cur) * 9;
    if (!descriptors && !error.contains(QLatin1String("Out of resources")))
        return std::nullopt;
    const QString count =
        QStringLiteral("%1 of its limit of %2 files open").arg(open).arg(qulonglong(limit.rlim_cur));
    if (descriptors)
        return QStringLiteral("the app had no file descriptor left to open the connection (") + count +
               QStringLiteral("; ") + error +
               QStringLiteral(
                   "). Close what holds files open, or raise the limit of open files (ulimit -n), and "
                   "send again.");
    return QStringLiteral("this computer lacked the resources to open the connection (") + error +
           QStringLiteral("; ") + count + QStringLiteral("). Close other programs and send again.");
}

} // namespace

ChatCompletionsError::ChatCompletionsError(Kind kind, QString provider, int status, QString body,
                                           QString message, bool local, bool cut)
    : std::runtime_error([&] {
          if (local)
              return (QStringLiteral("Could not reach ") + provider + QStringLiteral(": ") + message)
                  .toStdString();
          if (kind == Kind::Transport)
              return (provider + QStringLiteral(" transport error: ") + message).toStdString();
          QString text =
              provider + QStringLiteral(" API error (") + QString::number(status) + QLatin1Char(')');
          const QString said = errorBodyText(body, cut);
          if (!said.isEmpty())
              text += QStringLiteral(": ") + said;
          return text.toStdString();
      }()),
      m_kind(kind), m_provider(std::move(provider)), m_status(status), m_body(std::move(body)),
      m_message(std::move(message)) {}

ChatCompletionsError ChatCompletionsError::http(ZorvanProvider provider, int status, const QString& body,
                                                bool cut) {
    return ChatCompletionsError(Kind::Http, ZorvanProviders::displayName(provider), status, body, {}, false,
                                cut);
}

ChatCompletionsError ChatCompletionsError::local(ZorvanProvider provider, const QString& message) {
    return ChatCompletionsError(Kind::Transport, ZorvanProviders::displayName(provider), 0, {}, message,
                                true);
}

ChatCompletionsError ChatCompletionsError::transport(ZorvanProvider provider, const QString& message) {
    return ChatCompletionsError(Kind::Transport, ZorvanProviders::displayName(provider), 0, {}, message);
}

ChatCompletionsClient::ChatCompletionsClient(ZorvanProvider provider, QString apiKey,
                                             std::chrono::milliseconds timeout)
    : m_provider(provider), m_apiKey(std::move(apiKey)), m_timeout(timeout),
      m_session(std::make_shared<Session>()) {
    Z_TRACE();
}

ChatCompletionsClient::~ChatCompletionsClient() = default;

QString ChatCompletionsClient::generatedToolCallId() {
    Z_TRACE_FREE();
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString id;
    while (id.size() < 9) {
        // 248 = 4 × 62: values above it would favour the first letters.
        const quint32 byte = QRandomGenerator::system()->generate() & 0xFF;
        if (byte < 248)
            id.append(QLatin1Char(alphabet[byte % 62]));
    }
    return id;
}

void ChatCompletionsClient::invalidate() {
    Z_TRACE();
    m_session->invalidated = true;
    const auto replies = m_session->replies;
    for (const QPointer<QNetworkReply>& reply : replies)
        if (reply && !reply->isFinished())
            reply->abort();
}

QCoro::Task<ChatTurn> ChatCompletionsClient::streamTurn(QString model, QString systemPrompt,
                                                        nlohmann::json messages, nlohmann::json tools,
                                                        std::optional<double> temperature,
                                                        std::function<void(const QString&)> onText) {
    Z_TRACE();
    // The session is shared with this call, so it outlives a client that is
    // let go while the call runs.
    const std::shared_ptr<Session> session = m_session;
    const ZorvanProvider provider = m_provider;
    const std::chrono::milliseconds timeout = m_timeout;

    nlohmann::json allMessages = nlohmann::json::array({{{"role", "system"}, {"content", systemPrompt}}});
    if (messages.is_array())
        for (auto& message : messages)
            allMessages.push_back(std::move(message));
    nlohmann::json body{{"model", model}, {"stream", true}, {"messages", std::move(allMessages)}};
    if (tools.is_array() && !tools.empty()) {
        body["tools"] = std::move(tools);
        body["tool_choice"] = "auto";
    }
    if (temperature)
        body["temperature"] = *temperature;
    const QByteArray payload =
        QByteArray::fromStdString(body.dump()); // a writer failure throws before sending

    if (session->invalidated)
        throw ChatCompletionsError::transport(provider, kCancelled);
    const QUrl url = ZorvanProviders::endpoint(provider);
    if (!Endpoints::isAllowed(url))
        throw ChatCompletionsError::transport(
            provider, QStringLiteral("Refusing to send the API key to ") +
                          url.toDisplayString(QUrl::RemoveUserInfo) +
                          QStringLiteral(" (HTTPS, or plain HTTP to this computer only)."));

    QNetworkRequest request(url);
    // The key must not follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "text/event-stream");
    if (provider == ZorvanProvider::OpenRouter)
        request.setRawHeader("X-Title", "Zorvan");

    QNetworkReply* reply = Http::manager().post(request, payload);
    // Qt holds at most this much unread: a huge event waits in the socket.
    reply->setReadBufferSize(readChunk);
    // The provider's silence: the head, the body of an error, and events
    // restart it; comment lines and blank lines do not.
    auto silent = std::make_shared<bool>(false);
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(timeout);
    QObject::connect(idle, &QTimer::timeout, reply, [reply, silent] {
        *silent = true;
        reply->abort();
    });
    const auto restartIdle = [idle] { idle->start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, restartIdle);
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, restartIdle);
    QObject::connect(reply, &QNetworkReply::redirected, idle, restartIdle);
    QObject::connect(reply, &QNetworkReply::finished, idle, &QTimer::stop);
    idle->start();
    session->replies.append(reply);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) {
        if (!r->isFinished())
            r->abort();
        r->deleteLater();
    });
    QTimer::singleShot(resourceTimeoutMs, reply, [reply] { reply->abort(); });
    const auto forget = qScopeGuard([session, reply] { session->replies.removeAll(reply); });

    while (!headArrived(reply) && !reply->isFinished()) {
        auto news = replyNews(reply);
        co_await std::move(news);
    }

    if (!headArrived(reply)) {
        if (*silent)
            throw ChatCompletionsError::transport(provider, silenceText(timeout));
        if (reply->error() != QNetworkReply::NoError) {
            if (const std::optional<QString> lacking = localShortage(reply->errorString()))
                throw ChatCompletionsError::local(provider, *lacking);
            throw ChatCompletionsError::transport(provider, reply->errorString());
        }
        throw ChatCompletionsError::transport(provider, QStringLiteral("No HTTP response"));
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        // Read up to errorBodyBytes: an answer of any size (one that echoes
        // the request) is not kept whole in memory.
        QObject::connect(reply, &QNetworkReply::readyRead, idle, restartIdle);
        QByteArray collected;
        bool cut = false;
        for (;;) {
            collected += reply->read(errorBodyBytes + 1 - collected.size());
            if (collected.size() > errorBodyBytes) {
                collected.truncate(errorBodyBytes);
                cut = true;
                reply->abort();
                break;
            }
            if (reply->isFinished() && reply->bytesAvailable() == 0)
                break;
            auto news = replyNews(reply);
            co_await std::move(news);
        }
        if (*silent)
            throw ChatStreamError(silenceText(timeout).toStdString());
        if (!cut && Http::transportError(reply))
            throw streamError(reply, timeout);
        if (cut)
            collected.truncate(wholeCharactersEnd(collected));
        LineBuffer body(LineBuffer::Breaks::anyLineBreak, errorBodyBytes + 1);
        body.append(collected);
        QString text;
        while (auto line = body.takeLine())
            text += QString::fromUtf8(*line) + QLatin1Char('\n');
        if (auto last = body.takeFinalLine())
            text += QString::fromUtf8(*last) + QLatin1Char('\n');
        throw ChatCompletionsError::http(provider, status, text, cut);
    }

    TurnState state;
    // The buffer's own limit lies above ours, so no line is dropped unseen.
    LineBuffer events(LineBuffer::Breaks::anyLineBreak, 2 * lineLimit + readChunk);
    bool done = false;
    for (;;) {
        const bool ended = reply->isFinished();
        // Read in pieces, so a line too long is seen before it is whole.
        while (!done && reply->isOpen() && reply->bytesAvailable() > 0) {
            events.append(reply->read(readChunk));
            while (auto line = events.takeLine()) {
                const LineOutcome outcome = handleLine(*line, state, onText);
                if (outcome == LineOutcome::Event)
                    idle->start();
                if (outcome == LineOutcome::Done) {
                    done = true;
                    break;
                }
            }
            if (!done && events.pendingSize() > lineLimit) {
                state.turn.cutOff = tooLongText();
                done = true;
            }
        }
        // A stream that ends cleanly may leave its last line without a break.
        if (!done && ended && reply->error() == QNetworkReply::NoError) {
            if (auto last = events.takeFinalLine())
                done = handleLine(*last, state, onText) == LineOutcome::Done;
        }
        if (done)
            co_return finish(state);
        if (ended) {
            if (reply->error() != QNetworkReply::NoError) {
                // A stop is not an answer cut off: it ends the turn unseen.
                if (session->invalidated ||
                    (reply->error() == QNetworkReply::OperationCanceledError && !*silent))
                    throw streamError(reply, timeout);
                state.turn.cutOff =
                    *silent ? brokeOffText(silenceReason(timeout))
                            : brokeOffText(Http::transportError(reply).value_or(reply->errorString()));
            } else if (!state.turn.finishReason) {
                state.turn.cutOff = endedEarlyText();
            }
            co_return finish(state);
        }
        auto news = replyNews(reply);
        co_await std::move(news);
    }
}
