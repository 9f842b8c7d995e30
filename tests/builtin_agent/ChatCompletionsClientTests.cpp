/*
 * Runs ChatCompletionsClient against an HTTP server inside the test process and checks both ends
 * of the exchange: the request that arrived, and the turn or error the caller gets. The fixture
 * sends both providers' endpoints to that server through the settings, so a test first queues a
 * response or sets a handler and then runs a turn. A provider that breaks off or falls silent in
 * mid-stream gives a returned turn with cutOff set, while error statuses, failed connections and
 * invalidated clients end in an exception.
 */
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "builtin_agent/ChatCompletionsClient.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"

#include <QDir>
#include <QTimer>

#include <sys/resource.h>

#include <gtest/gtest.h>

using nlohmann::json;
using Server = LocalHttpServer;

namespace {

// Points both providers at a local server for the test's length.
class ChatClientTest : public ::testing::Test {
protected:
    void SetUp() override { pointAt(server.url().toString()); }
    // The addresses are kept in the settings, not in the fixture, so without this they would still
    // be there for later tests, pointing at a server that is gone.
    void TearDown() override {
        AppSettings settings;
        settings.remove(QLatin1String(Endpoints::mistral));
        settings.remove(QLatin1String(Endpoints::openRouter));
    }
    // Can be called again within a test to move the endpoints; do it before building the client
    // that is meant to use the new address.
    static void pointAt(const QString& base) {
        AppSettings settings;
        settings.setValue(QLatin1String(Endpoints::mistral), base);
        settings.setValue(QLatin1String(Endpoints::openRouter), base);
        settings.sync();
    }

    // Runs one turn to its end with a fixed model, system prompt and user message. The request
    // checks below compare against these values ("m-1", "sys", "hi"), so change them together.
    ChatTurn stream(ChatCompletionsClient& client, json tools = json::array(),
                    QStringList* fragments = nullptr, std::optional<double> temperature = std::nullopt) {
        return TestSupport::await(client.streamTurn(QStringLiteral("m-1"), QStringLiteral("sys"),
                                                    json::array({{{"role", "user"}, {"content", "hi"}}}),
                                                    std::move(tools), temperature,
                                                    [fragments](const QString& text) {
                                                        // The callback is passed even when the test wants no
                                                        // fragments, hence the null check.
                                                        if (fragments)
                                                            fragments->append(text);
                                                    }));
    }

    // The error a turn fails with, as its text.
    template <typename E> std::optional<E> failure(ChatCompletionsClient& client) {
        // Catches E alone: an exception of another type leaves this method and fails the test, and
        // a turn that succeeds gives nullopt. Callers therefore assert that there is an error
        // before they look into it.
        try {
            stream(client);
        } catch (const E& error) {
            return error;
        }
        return std::nullopt;
    }

    // A new fixture object is made for each test, so the list of received requests starts empty
    // every time.
    Server server;
};

// An event stream as the providers write it: CR LF line ends, a comment
// line, the usage in a last event with no choices.
QByteArray realisticStream() {
    return ": OPENROUTER PROCESSING\r\n\r\n"
           "data: "
           "{\"id\":\"gen-1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":"
           "\"Hel\"},"
           "\"finish_reason\":null}]}\r\n\r\n"
           "event: message\r\n"
           "data:{\"id\":\"gen-2\",\"choices\":[{\"delta\":{\"content\":\"lo \u00e9t\u00e9\"}}]}\r\n\r\n"
           "data: not json\r\n\r\n"
           "DATA: {\"choices\":[{\"delta\":{\"content\":\"SHOUT\"}}]}\r\n\r\n"
           "data: \t {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"stop\"}]}  \r\n\r\n"
           "data: {\"id\":\"gen-3\",\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":2,"
           "\"total_tokens\":12}}\r\n\r\n"
           "data: [DONE]\r\n\r\n"
           "data: {\"choices\":[{\"delta\":{\"content\":\"after done\"}}]}\r\n\r\n";
}

} // namespace

TEST_F(ChatClientTest, StreamsTextInOddSplitsWithRequestAsSent) {
    // Pieces of 7 and 3 bytes cut lines, CR LF pairs and the two-byte é.
    server.enqueue(Server::Response::chunked(200, Server::split(realisticStream(), {7, 3, 13}, 1)));
    ChatCompletionsClient client(ZorvanProvider::OpenRouter, QStringLiteral("sk-or"));
    QStringList fragments;
    const json tools = json::array({{{"type", "function"}, {"function", {{"name", "bash"}}}}});
    const ChatTurn turn = stream(client, tools, &fragments);

    // "SHOUT" is missing because field names are matched by case, and "after done" because nothing
    // behind [DONE] is read. The malformed event is passed over without ending the turn.
    EXPECT_EQ(turn.text, QStringLiteral("Hello \u00e9t\u00e9"));
    // Two fragments, though three accepted events carry a content: the empty one does not reach
    // the callback. Fragments follow events, not the network pieces, so the accented letters
    // arrive whole.
    EXPECT_EQ(fragments, (QStringList{QStringLiteral("Hel"), QStringLiteral("lo \u00e9t\u00e9")}));
    EXPECT_EQ(turn.finishReason, QStringLiteral("stop"));
    // The first id wins; gen-2 and gen-3 come later and do not replace it.
    EXPECT_EQ(turn.responseId, QStringLiteral("gen-1"));
    ASSERT_TRUE(turn.usage);
    // The usage comes after the event with the finish reason, in one whose choices are empty, so
    // the client has to go on reading past "stop" and must not skip an event for having no
    // choices.
    EXPECT_EQ((*turn.usage)["total_tokens"], 12);
    EXPECT_TRUE(turn.toolCalls.isEmpty());

    ASSERT_EQ(server.requests().size(), 1);
    const Server::Request& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-or");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("X-Title"), "Zorvan");
    const json body = json::parse(request.body.toStdString());
    EXPECT_EQ(body["model"], "m-1");
    EXPECT_EQ(body["stream"], true);
    // The system prompt is sent as the first message, ahead of the array the caller passed.
    EXPECT_EQ(body["messages"],
              json::parse(R"([{"role":"system","content":"sys"},{"role":"user","content":"hi"}])"));
    EXPECT_EQ(body["tools"], tools);
    EXPECT_EQ(body["tool_choice"], "auto");
    // With no temperature given the key is left out altogether, not sent as null.
    EXPECT_FALSE(body.contains("temperature"));
}

TEST_F(ChatClientTest, MistralRequestWithoutToolsOrTitle) {
    server.enqueue(Server::Response::chunked(200, {{"data: [DONE]\n\n", 0}}));
    ChatCompletionsClient client(ZorvanProvider::Mistral, QStringLiteral("k"));
    const ChatTurn turn = stream(client, json::array(), nullptr, 0.5);
    // A stream that holds nothing but [DONE] is a valid empty turn: no error, and the finish
    // reason and usage stay unset.
    EXPECT_TRUE(turn.text.isEmpty());
    EXPECT_EQ(turn.finishReason, std::nullopt);
    EXPECT_EQ(turn.usage, std::nullopt);

    const Server::Request& request = server.requests().at(0);
    // The base address is the same for both providers here, so the differing path, /v1 against
    // /api/v1, comes from the client's choice of provider.
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_FALSE(request.hasHeader("X-Title"));
    const json body = json::parse(request.body.toStdString());
    // An empty tools array drops tool_choice along with tools.
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("tool_choice"));
    // 0.5 has an exact binary form, so comparing for equality is sound after the trip through JSON
    // text.
    EXPECT_EQ(body["temperature"], 0.5);
}

TEST_F(ChatClientTest, ToolCallFragmentsAreAssembledByIndex) {
    const QByteArray events =
        // index 1 first; its name is later replaced, an empty name keeps it
        "data: "
        "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\",\"function\":{\"name\":"
        "\"list\",\"arguments\":\"\"}}]}}]}\n\n"
        "data: "
        "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_a\",\"function\":{\"name\":"
        "\"read_file\",\"arguments\":\"{\\\"pa\"}}]}}]}\n\n"
        "data: "
        "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"name\":\"list_directory\"}}]}"
        "}]}\n\n"
        "data: "
        "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"\",\"arguments\":"
        "\"th\\\":\"}}]}}]}\n\n"
        "data: "
        "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"\\\"a\\\"}\"}}]"
        "}}]}\n\n"
        // no id: one is made up; no name ever: dropped; a non-object element voids its array
        "data: "
        "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":5,\"function\":{\"name\":\"bash\","
        "\"arguments\":"
        "{\"x\":1}}}]}}]}\n\n"
        "data: "
        "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":3,\"function\":{\"arguments\":\"{}\"}}]}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":4,\"function\":{\"name\":\"x\"}}, "
        "7]}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n";
    // Pieces of 50 bytes are shorter than any of these events, so each call fragment has to be put
    // together from several reads before it can be parsed.
    server.enqueue(Server::Response::chunked(200, Server::split(events, {50}, 1)));
    ChatCompletionsClient client(ZorvanProvider::Mistral, QStringLiteral("k"));
    const ChatTurn turn = stream(client);

    // Indexes 0, 1 and 5 are left. Index 3 never gets a name, and index 4 shares its array with
    // the number 7, which discards the whole array.
    ASSERT_EQ(turn.toolCalls.size(), 3);
    // Calls are ordered by index, not by arrival: index 1 came first but stands second. Arguments
    // are appended piece by piece, {"pa then th": then "a"}, giving {"path":"a"}, whereas a later
    // non-empty name replaces the earlier one.
    EXPECT_EQ(turn.toolCalls[0], (ZorvanToolCall{QStringLiteral("call_a"), QStringLiteral("read_file"),
                                                 QStringLiteral("{\"path\":\"a\"}")}));
    EXPECT_EQ(turn.toolCalls[1],
              (ZorvanToolCall{QStringLiteral("call_b"), QStringLiteral("list_directory"), QString()}));
    EXPECT_EQ(turn.toolCalls[2].name, QStringLiteral("bash"));
    // The arguments came as a JSON object where a string is expected, so they are ignored and the
    // call is kept with empty arguments.
    EXPECT_EQ(turn.toolCalls[2].argumentsJSON, QString());
    // The made-up id has the same length as those checked in GeneratedToolCallIds below.
    EXPECT_EQ(turn.toolCalls[2].id.size(), 9);
    EXPECT_EQ(turn.finishReason, QStringLiteral("tool_calls"));
}

TEST_F(ChatClientTest, StreamEndingWithoutDoneFinishesTheTurn) {
    Server::Response response =
        Server::Response::chunked(200, {{"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}", 0}});
    response.framing = Server::Response::Framing::UntilClose; // the last line has no terminator either
    server.enqueue(response);
    ChatCompletionsClient client(ZorvanProvider::Mistral, QStringLiteral("k"));
    // The event counts although neither a line end nor a blank line follows it: what is left in
    // the buffer when the connection closes is still processed.
    EXPECT_EQ(stream(client).text, QStringLiteral("x"));
}

// An error answer reads as the provider's own message, whole (a 3 KB one
// to its last word, emoji sequences whole); a body without one reads
// whole, trimmed. An answer past 1 MiB is read that far, and says so.
TEST_F(ChatClientTest, HttpErrorsCarryStatusAndTheProvidersMessage) {
    // One answer and the complete text expected for it, provider name and status included.
    struct Case {
        int status;
        QByteArray body;
        ZorvanProvider provider;
        QString description;
    };
    const QByteArray page = "<html>\n<body>" + QByteArray(300, 'x') + "</body>\n</html>";
    // 180 times 17 characters plus 13 make 3073, which the assertion below the table keeps above
    // 3000 if the wording is changed.
    const QByteArray longMessage = QByteArray("Invalid request: ").repeated(180) + "see the logs.";
    // One visible character made of four emoji and three joiners, 25 bytes in UTF-8 and 11 units
    // in UTF-16.
    const QByteArray family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                              "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
    // The 1990 letters shift the emoji so that a cut at 2000 falls inside a character in either
    // encoding: 10 bytes on is within the second emoji, and 10 UTF-16 units on splits the
    // surrogate pair of the fourth.
    const QByteArray joined = R"({"message":")" + QByteArray(1990, 'j') + family.repeated(1000) + R"("})";
    // The less obvious cases: an error object without a message shows the whole body, a blank body
    // leaves no colon after the status, 201 is an error even with a well-formed stream in it, and
    // CR LF inside a body becomes a single line break.
    const std::vector<Case> cases{
        {500, R"({"error": {"message": "upstream exploded", "code": 500}})", ZorvanProvider::OpenRouter,
         QStringLiteral("OpenRouter API error (500): upstream exploded")},
        {401, "{\"message\":\"Unauthorized\"}\r\n", ZorvanProvider::Mistral,
         QStringLiteral("Mistral API error (401): Unauthorized")},
        {400, R"({"error": {"code": 400}, "detail": "bad"})", ZorvanProvider::Mistral,
         QStringLiteral("Mistral API error (400): {\"error\": {\"code\": 400}, \"detail\": \"bad\"}")},
        {500, "  \n", ZorvanProvider::OpenRouter, QStringLiteral("OpenRouter API error (500)")},
        {500, "", ZorvanProvider::Mistral, QStringLiteral("Mistral API error (500)")},
        {201, "data: [DONE]\n\n", ZorvanProvider::Mistral,
         QStringLiteral("Mistral API error (201): data: [DONE]")},
        {429, "line one\r\nline two", ZorvanProvider::Mistral,
         QStringLiteral("Mistral API error (429): line one\nline two")},
        {502, page, ZorvanProvider::Mistral,
         QStringLiteral("Mistral API error (502): ") + QString::fromLatin1(page)},
        {400, R"({"error":{"message":")" + longMessage + R"("}})", ZorvanProvider::Mistral,
         QStringLiteral("Mistral API error (400): ") + QString::fromLatin1(longMessage)},
        {400, joined, ZorvanProvider::OpenRouter,
         QStringLiteral("OpenRouter API error (400): ") + QString(1990, QLatin1Char('j')) +
             QString::fromUtf8(family.repeated(1000))},
    };
    ASSERT_GT(longMessage.size(), 3000);
    for (const Case& c : cases) {
        server.enqueue(Server::Response::json(c.status, c.body));
        ChatCompletionsClient client(c.provider, QStringLiteral("k"));
        const auto error = failure<ChatCompletionsError>(client);
        ASSERT_TRUE(error) << c.status;
        EXPECT_EQ(error->kind(), ChatCompletionsError::Kind::Http);
        EXPECT_EQ(error->status(), c.status);
        EXPECT_EQ(error->description(), c.description);
    }
}

// An error answer past 1 MiB is read that far and reads as text: the
// provider's message as far as it was read, escapes decoded (never the JSON
// around it), with no character or escape cut in two, and words that say
// the first 1 MiB was kept and the rest not read. Where the answer holds no
// message, the part read shows as it is.
TEST_F(ChatClientTest, AnErrorAnswerPastAMebibyteReadsAsTheTextItHeld) {
    const QString kept = QStringLiteral(
        "\n(The provider's answer went on past 1 MiB: its first 1 MiB was kept, and the rest was not read.)");
    // 3.4 MB of numbered lines, Hebrew in them, as JSON writes them: each
    // letter an escape, each line break "\n".
    QString message;
    QByteArray escaped;
    // Builds the message twice in step, as the text a reader should see and as the JSON that
    // carries it. The five-digit line number makes each line different, so a line lost or repeated
    // in decoding shows up in the comparison.
    for (int line = 0; escaped.size() < 3400 * 1000; ++line) {
        const QString number = QStringLiteral("%1").arg(line, 5, 10, QLatin1Char('0'));
        message += number + QStringLiteral(" \u05E9\u05DC\u05D5\u05DD and \U0001F44D\U0001F3FD\n");
        // A raw string, so the backslashes go into the body as they are and the compiler does not
        // turn the escapes into letters.
        escaped += number.toLatin1() + R"( \u05e9\u05dc\u05d5\u05dd and \ud83d\udc4d\ud83c\udffd\n)";
    }
    const QByteArray pretty =
        "{\n  \"error\": {\n    \"message\": \"" + escaped + "\",\n    \"code\": 400\n  }\n}";
    const QByteArray head = R"({"error":{"message":")";
    const qsizetype mebibyte = 1024 * 1024;
    // Bodies whose first MiB ends where `at` bytes of `text` (after `lead`) do.
    const auto cutAt = [&](const QByteArray& lead, const QByteArray& text, qsizetype at) {
        return lead + QByteArray(mebibyte - lead.size() - at, 'p') + text + QByteArray(2 * mebibyte, 'q');
    };
    // check gets the description without the provider prefix and the closing remark. In the
    // surrogate case the first half arrives complete but alone, and is to be dropped; in the
    // three-byte case two of the bytes arrive. Both must end in "pabc", with nothing after it.
    const struct {
        const char* name;
        QByteArray body;
        std::function<void(const QString& said)> check;
    } cases[] = {
        {"the message cut, escapes and line breaks decoded", pretty,
         [&](const QString& said) {
             EXPECT_FALSE(said.contains(QLatin1String("\\u"))) << "no escape shows";
             EXPECT_FALSE(said.contains(QLatin1String("\"error\""))) << "no wrapper shows";
             // A line takes 61 bytes escaped and 20 UTF-16 units decoded, so 1 MiB holds about
             // 17,000 lines or 340,000 units; the bound leaves ample room for the wrapper.
             EXPECT_GT(said.size(), 100000);
             EXPECT_TRUE(message.startsWith(said))
                 << "exactly what was read of it: " << said.right(60).toStdString();
         }},
        {"cut inside an escape", cutAt(head, "abc\\u05e9\\u05dc", 10),
         [&](const QString& said) { EXPECT_TRUE(said.endsWith(QStringLiteral("abc\u05E9"))); }},
        {"cut inside a surrogate pair", cutAt(head, "abc\\ud83d\\udc4d", 10),
         [&](const QString& said) { EXPECT_TRUE(said.endsWith(QStringLiteral("pabc"))); }},
        {"cut inside a letter of three bytes", cutAt(head, "abc\xE2\x9C\x94", 5),
         [&](const QString& said) { EXPECT_TRUE(said.endsWith(QStringLiteral("pabc"))); }},
        {"the message whole, the answer cut after it",
         R"({"error":{"message":"Input too long","param":")" + QByteArray(3 * mebibyte, 'x') + R"("}})",
         [&](const QString& said) { EXPECT_EQ(said, QStringLiteral("Input too long")); }},
        {"a top-level message", R"({"message":")" + QByteArray(3 * mebibyte, 'm') + R"("})",
         [&](const QString& said) { EXPECT_EQ(said, QString(mebibyte - 12, QLatin1Char('m'))); }},
        {"no message: the part read as it is", "<html>" + QByteArray(3 * mebibyte, 'h'),
         [&](const QString& said) {
             // "<html>" takes 6 bytes of the MiB. In the case before, the opening {"message":"
             // takes 12, hence its mebibyte - 12.
             EXPECT_EQ(said, QStringLiteral("<html>") + QString(mebibyte - 6, QLatin1Char('h')));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(Server::Response::json(400, c.body));
        ChatCompletionsClient client(ZorvanProvider::Mistral, QStringLiteral("k"));
        const auto error = failure<ChatCompletionsError>(client);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ChatCompletionsError::Kind::Http);
        const QString description = error->description();
        const QString prefix = QStringLiteral("Mistral API error (400): ");
        ASSERT_TRUE(description.startsWith(prefix)) << description.left(80).toStdString();
        ASSERT_TRUE(description.endsWith(kept)) << description.right(120).toStdString();
        // Decoding a character of which just some bytes arrived would leave U+FFFD in the text.
        EXPECT_FALSE(description.contains(QChar::ReplacementCharacter));
        // Takes out the middle part; the two assertions above make sure that prefix and closing
        // remark are really there to be cut off.
        c.check(description.sliced(prefix.size(), description.size() - prefix.size() - kept.size()));
    }
}

TEST_F(ChatClientTest, TransportErrorsAndRefusedEndpoints) {
    // Nothing listens: the connection is refused.
    quint16 closedPort = 0;
    {
        // A server is started just to learn a port number and destroyed at once, so that nothing
        // of this test listens there any more.
        Server gone;
        closedPort = gone.port();
    }
    pointAt(QStringLiteral("http://127.0.0.1:") + QString::number(closedPort));
    ChatCompletionsClient refused(ZorvanProvider::Mistral, QStringLiteral("k"));
    auto error = failure<ChatCompletionsError>(refused);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ChatCompletionsError::Kind::Transport);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("Mistral transport error: ")))
        << error->description().toStdString();

    // An answer that is not HTTP.
    pointAt(server.url().toString());
    // These bytes go out in place of an HTTP status line. The connection itself succeeds, so this
    // reaches the client's error path by another way than the refused port does.
    server.setHandler([](const Server::Request&) { return Server::Response::raw("SSH-2.0-OpenSSH\r\n"); });
    ChatCompletionsClient garbled(ZorvanProvider::OpenRouter, QStringLiteral("k"));
    error = failure<ChatCompletionsError>(garbled);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("OpenRouter transport error: ")))
        << error->description().toStdString();
    const auto requestsBefore = server.requests().size();

    // Plain HTTP to another machine never gets the key.
    pointAt(QStringLiteral("http://example.com"));
    ChatCompletionsClient insecure(ZorvanProvider::Mistral, QStringLiteral("k"));
    error = failure<ChatCompletionsError>(insecure);
    ASSERT_TRUE(error);
    // An endpoint the client refuses to use is reported with the same kind as a failed connection.
    EXPECT_EQ(error->kind(), ChatCompletionsError::Kind::Transport);
    EXPECT_EQ(server.requests().size(), requestsBefore);

    // No descriptor left for the connection: the app's own limit, said as
    // such, not as the provider's failure (the closed port: a stand-in
    // server in this process could not accept under the lowered limit).
    pointAt(QStringLiteral("http://127.0.0.1:") + QString::number(closedPort));
    // Built before the limit is lowered, so that whatever it opens while being constructed is
    // already counted below.
    ChatCompletionsClient starved(ZorvanProvider::Mistral, QStringLiteral("k"));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The listing counts its own descriptor, closed once it returns.
    const rlim_t open =
        rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size()) - 1;
    // The limit bounds descriptor numbers: with a soft limit of n, a new one must be below n, so
    // with 0 to n - 1 in use none can be opened, while those already open go on working. The hard
    // limit is left as it was, because an unprivileged process could not raise it again
    // afterwards.
    const rlimit lowered{open, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    error = failure<ChatCompletionsError>(starved);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Checked once the old limit is back: a failing ASSERT returns at once, and leaving any
    // earlier would keep the rest of the test process without descriptors.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ChatCompletionsError::Kind::Transport);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral(
        "Could not reach Mistral: the app had no file descriptor left to open the connection")))
        << error->description().toStdString();
}

// The text so far is kept; the turn says it was cut off, and by what.
TEST_F(ChatClientTest, StreamCutOffMidwayKeepsTheTextAndSaysSo) {
    Server::Response response = Server::Response::text(
        200, "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n", "text/event-stream");
    // The event before the drop is complete, blank line included, so its text must survive the
    // broken connection.
    response.dropAfterBody = true;
    server.enqueue(response);
    ChatCompletionsClient client(ZorvanProvider::Mistral, QStringLiteral("k"));
    // Calls stream() directly, because this turn is to return normally; an exception here would
    // fail the test.
    const ChatTurn turn = stream(client);
    EXPECT_EQ(turn.text, QStringLiteral("x"));
    ASSERT_TRUE(turn.cutOff);
    EXPECT_TRUE(turn.cutOff->startsWith(QStringLiteral("The answer was cut off: ")))
        << turn.cutOff->toStdString();
}

TEST_F(ChatClientTest, InvalidateEndsARunningRequestAtOnce) {
    // While the stream is read.
    Server::Response open =
        Server::Response::chunked(200, {{"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n", 0}});
    // The connection stays open after the last chunk, so nothing but invalidate() ends this
    // request.
    open.holdOpen = true;
    server.enqueue(open);
    ChatCompletionsClient reading(ZorvanProvider::Mistral, QStringLiteral("k"));
    QStringList fragments;
    auto task = reading.streamTurn(QStringLiteral("m"), QStringLiteral("s"), json::array(), json::array(),
                                   std::nullopt, [&](const QString& text) {
                                       fragments << text;
                                       // Posted to the event loop, so that the client is
                                       // invalidated 20 ms later and not from within its own
                                       // callback.
                                       QTimer::singleShot(20, [&] { reading.invalidate(); });
                                   });
    // A cut made by the caller is thrown even though text has arrived, unlike one made by the
    // provider, which returns the turn with cutOff set.
    EXPECT_THROW(TestSupport::await(std::move(task)), ChatStreamError);
    EXPECT_EQ(fragments, QStringList{QStringLiteral("x")});

    // Before the answer's head arrives.
    server.setHandler([](const Server::Request&) {
        // Accepts the request, sends no byte and keeps the connection, which leaves the client
        // waiting for a status line.
        Server::Response silent = Server::Response::raw({});
        silent.holdOpen = true;
        return silent;
    });
    ChatCompletionsClient waiting(ZorvanProvider::Mistral, QStringLiteral("k"));
    // Set before the turn starts, since failure() does not return until the turn has ended; the
    // timer fires while it waits.
    QTimer::singleShot(50, [&] { waiting.invalidate(); });
    const auto error = failure<ChatCompletionsError>(waiting);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ChatCompletionsError::Kind::Transport);
    // An invalidated client makes no further request.
    const auto requestsBefore = server.requests().size();
    EXPECT_TRUE(failure<ChatCompletionsError>(waiting));
    EXPECT_EQ(server.requests().size(), requestsBefore);
    // Ends the connections that the two held responses kept open on the server's side.
    server.closeConnections();
}

TEST_F(ChatClientTest, SilentProviderFailsWithItsOwnText) {
    // Silent before the head, and silent in the middle of the stream.
    Server::Response noHead = Server::Response::raw({});
    noHead.holdOpen = true;
    server.enqueue(noHead);
    Server::Response stalled =
        Server::Response::chunked(200, {{"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n", 0}});
    stalled.holdOpen = true;
    server.enqueue(stalled);

    // The third argument is the longest silence allowed, and it appears as "1 s" in both texts.
    // The same client serves both turns: a timeout does not make it unusable, as invalidate()
    // does. The responses are handed out in the order they were queued.
    ChatCompletionsClient client(ZorvanProvider::Mistral, QStringLiteral("k"), std::chrono::seconds(1));
    const auto beforeHead = failure<ChatCompletionsError>(client);
    ASSERT_TRUE(beforeHead);
    EXPECT_EQ(beforeHead->description(),
              QStringLiteral("Mistral transport error: The provider did not answer for 1 s."));
    const ChatTurn midStream = stream(client);
    // The one event came in time and the silence began after it, so the turn is returned with its
    // text and not thrown away.
    EXPECT_EQ(midStream.text, QStringLiteral("x"));
    EXPECT_EQ(midStream.cutOff,
              QStringLiteral("The answer was cut off: the provider sent no complete event for 1 s."));
    server.closeConnections();
}

TEST_F(ChatClientTest, ProxyAuthenticationStatusIsAnApiError) {
    Server::Response response = Server::Response::text(407, "proxy says no");
    // With this header the answer looks like a proxy's demand for a login, which a network library
    // may handle on its own; the client must still report it by status, as kind Http and not
    // Transport.
    response.headers.append(qMakePair(QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"proxy\"")));
    server.enqueue(response);
    ChatCompletionsClient client(ZorvanProvider::OpenRouter, QStringLiteral("k"));
    const auto error = failure<ChatCompletionsError>(client);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ChatCompletionsError::Kind::Http);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("OpenRouter API error (407)")))
        << error->description().toStdString();
}

TEST_F(ChatClientTest, SameOriginRedirectKeepsTheFinalAnswer) {
    // Any other path is sent on to /moved, so the first request gets the redirect and the second
    // the stream. The handler stays in place for both, which is why it decides by target.
    server.setHandler([this](const Server::Request& request) {
        if (request.target != "/moved/v1/chat/completions") {
            Server::Response moved = Server::Response::text(307, "moved");
            moved.headers.append(
                qMakePair(QByteArray("Location"),
                          server.url(QStringLiteral("/moved/v1/chat/completions")).toEncoded()));
            return moved;
        }
        return Server::Response::chunked(
            200,
            {{"data: {\"choices\":[{\"delta\":{\"content\":\"whole answer\"}}]}\n\ndata: [DONE]\n\n", 0}});
    });
    ChatCompletionsClient client(ZorvanProvider::Mistral, QStringLiteral("k"));
    // The redirect has a body too, "moved", and none of it may end up in the answer.
    EXPECT_EQ(stream(client).text, QStringLiteral("whole answer"));
    ASSERT_EQ(server.requests().size(), 2);
    // 307 asks for the same method and body again, so the second request must be a POST carrying
    // the full JSON, with the key, as the origin has not changed.
    EXPECT_EQ(server.requests()[1].method, "POST");
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer k");
    EXPECT_EQ(json::parse(server.requests()[1].body.toStdString())["model"], "m-1");
}

TEST(ChatCompletionsClient, GeneratedToolCallIds) {
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = ChatCompletionsClient::generatedToolCallId();
        ASSERT_EQ(id.size(), 9);
        for (QChar c : id)
            ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
        seen.insert(id);
    }
    // With 62 characters in 9 places there are about 1.35e16 ids, and 200 ids form 19,900 pairs,
    // so a repeat among evenly drawn ids is practically ruled out and would point to a poor random
    // source.
    EXPECT_EQ(seen.size(), 200);
}
