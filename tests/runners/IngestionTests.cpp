/*
 * Feeds output lines of Claude Code and pi, both recorded and written by hand, to the two
 * ingestion classes and compares the transcript calls that result, as text and in order. A
 * RecordingTranscript notes the calls in a shared TranscriptLog. An ingestion object carries state
 * from line to line, such as usage, the context window and the turn's error, so tests use a new
 * object or call resetTurn() where a clean start matters. Claude Code's figures are settled by its
 * result line, while a pi turn is closed by finalizeTurnUsage(), which the pi helper calls after
 * the last line.
 */
#include "RecordingTranscript.h"
#include "TestSupport.h"
#include "runners/ClaudeCodeIngestion.h"
#include "runners/PiIngestion.h"

#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

namespace {

const PersistentIdentifier conversation{QStringLiteral("Conversation"), 7};

// Empty lines are removed because the line end that closes the file would otherwise give one more
// entry. A file that cannot be opened is recorded as a test failure and gives an empty list; an
// ASSERT could not be used in a function that returns a value.
QList<QByteArray> linesOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

QList<QByteArray> fixtureLines(const QString& name) {
    return linesOf(TestSupport::testData(QStringLiteral("agents/") + name));
}

// One table row: the lines go to an ingestion object of their own, and calls is the complete
// expected list, so an extra call fails as much as a missing one. The name appears when the
// comparison fails.
struct Case {
    const char* name;
    QList<QByteArray> lines;
    QStringList calls;
};

// The log is new for each call, so the result holds only what these lines caused. The ingestion
// object is the caller's, and its state goes on from one call to the next.
QStringList ingestClaude(const QList<QByteArray>& lines, ClaudeCodeIngestion& ingestion) {
    auto log = std::make_shared<TranscriptLog>();
    RecordingTranscript transcript(log);
    for (const QByteArray& line : lines)
        TestSupport::await(ingestion.ingestClaudeLine(line, conversation, transcript));
    return log->calls;
}

// Each call stands for one whole turn, since it ends with finalizeTurnUsage(). That is why the
// expected lists for turns with usage close with an entry that has no message id.
QStringList ingestPi(const QList<QByteArray>& lines, PiIngestion& ingestion) {
    auto log = std::make_shared<TranscriptLog>();
    RecordingTranscript transcript(log);
    for (const QByteArray& line : lines)
        TestSupport::await(ingestion.ingestPiLine(line, conversation, transcript));
    TestSupport::await(ingestion.finalizeTurnUsage(conversation, transcript));
    return log->calls;
}

QString s(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

TEST(ClaudeCodeIngestion, RecordedToolTurn) {
    TestSupport::LogCapture logs;
    ClaudeCodeIngestion ingestion;
    const QStringList calls =
        ingestClaude(fixtureLines(QStringLiteral("claude-print-tool-turn.jsonl")), ingestion);
    // The "in" figure already includes the cache tokens read and written, and total is in plus
    // out: 155 + 1 = 156, and at the end 155 + 13 = 168. The window is announced before the last
    // usage, so that entry is the first to show a max.
    EXPECT_EQ(
        calls,
        (QStringList{
            s(R"(tool Bash call=toolu_40f51399e4fa40a6b036 input={"command":"echo hi-from-tool","description":"echo"} raw={"id":"toolu_40f51399e4fa40a6b036","input":{"command":"echo hi-from-tool","description":"echo"},"name":"Bash","type":"tool_use"})"),
            s("usage id=msg_9f159e2a30a949489b29 in=155 out=1 read=30 write=5 used=156 total=156 max=-"),
            s("complete toolu_40f51399e4fa40a6b036 output=hi-from-tool"),
            s(R"(message All done: the tool said hi. model=claude-sonnet-5-5 id=msg_0da9e296bb824109981a raw={"text":"All done: the tool said hi.","type":"text"})"),
            s("usage id=msg_0da9e296bb824109981a in=155 out=1 read=30 write=5 used=156 total=156 max=-"),
            s("window 1000000"),
            // The result's 14 output tokens less the 1 the first message reported.
            s("usage id=msg_0da9e296bb824109981a in=155 out=13 read=30 write=5 used=168 total=168 "
              "max=1000000"),
        }));
    // The window outlives the result line that brought it, so that usage arriving later can be
    // measured against it.
    EXPECT_EQ(ingestion.lastKnownContextWindow(), 1000000);
    EXPECT_TRUE(logs.contains(QStringLiteral("system line subtype=init")));
    EXPECT_TRUE(logs.contains(QStringLiteral("usage total=156")));
}

TEST(ClaudeCodeIngestion, RecordedFailedToolAndCompaction) {
    ClaudeCodeIngestion ingestion;
    // Both recordings go through one ingestion object, one after the other, as two turns of the
    // same conversation would.
    QStringList calls =
        ingestClaude(linesOf(TestSupport::testData(QStringLiteral("runners/claude-tool-error.jsonl"))) +
                         linesOf(TestSupport::testData(QStringLiteral("runners/claude-compact.jsonl"))),
                     ingestion);
    // The CLI retried a request whose failure it could not name.
    ASSERT_EQ(calls.size(), 10);
    EXPECT_TRUE(calls.takeFirst().startsWith(
        s("failure A request to the model failed; Claude Code is retrying it, up to 10 times. raw=")));
    // takeFirst() has shortened the list, so the nine calls left count from 0: the turn with the
    // failed tool is 0 to 6, the compaction 7 and the last window 8.
    EXPECT_EQ(
        calls.mid(0, 7),
        (QStringList{
            s(R"(tool Bash call=toolu_fail01 input={"command":"echo oops >&2; exit 3","description":"run it"} raw={"id":"toolu_fail01","input":{"command":"echo oops >&2; exit 3","description":"run it"},"name":"Bash","type":"tool_use"})"),
            s("usage id=msg_1_1 in=120 out=1 read=0 write=0 used=121 total=121 max=-"),
            s("complete toolu_fail01 output=Exit code 3\\noops failed"),
            s(R"(message The command failed with exit code 3. model=claude-sonnet-5-5 id=msg_2_1 raw={"text":"The command failed with exit code 3.","type":"text"})"),
            s("usage id=msg_2_1 in=160 out=1 read=0 write=0 used=161 total=161 max=-"),
            s("window 1000000"),
            s("usage id=msg_2_1 in=160 out=19 read=0 write=0 used=179 total=179 max=1000000"),
        }));
    // The compaction stores the whole line; the replayed summary (a user line with string content) stores
    // nothing.
    EXPECT_TRUE(calls.at(7).startsWith(
        s(R"(compaction Context compacted (manual) raw={"type":"system","subtype":"compact_boundary",)")));
    // With the size checked above, this is the last call: no usage follows the window after the
    // compaction.
    EXPECT_EQ(calls.at(8), s("window 1000000"));
}

TEST(ClaudeCodeIngestion, TodaysCliTakesOutputTokensFromTheResultLine) {
    // Claude Code 2.1.349: each assistant line carries its message's usage as
    // it began (1 output token); the result line has the turn's real count.
    ClaudeCodeIngestion ingestion;
    // The first message arrives as two lines, one with its text and one with its tool call, and
    // both carry the same usage. Its output token must be counted once for the message and not
    // once for each line: 36 - 1 = 35, where counting lines would give 34. The total then becomes
    // 12411 + 35 = 12446.
    EXPECT_EQ(
        ingestClaude(fixtureLines(QStringLiteral("claude-2.1.349-tool-turn.jsonl")), ingestion),
        (QStringList{
            s(R"(message I'll run that. model=claude-sonnet-5-5 id=msg_30f2776db97b4ea2b84b raw={"text":"I'll run that.","type":"text"})"),
            s("usage id=msg_30f2776db97b4ea2b84b in=12329 out=1 read=7397 write=1232 used=12330 total=12330 "
              "max=-"),
            s(R"(tool Bash call=toolu_ea22f166ecfe4dae893c input={"command":"echo hello > out.txt && ls","description":"Run the command"} raw={"id":"toolu_ea22f166ecfe4dae893c","input":{"command":"echo hello > out.txt && ls","description":"Run the command"},"name":"Bash","type":"tool_use"})"),
            s("usage id=msg_30f2776db97b4ea2b84b in=12329 out=1 read=7397 write=1232 used=12330 total=12330 "
              "max=-"),
            s("complete toolu_ea22f166ecfe4dae893c output=out.txt"),
            s("message Done: the command ran. It printed:\nout.txt model=claude-sonnet-5-5 "
              "id=msg_b5b492b9b42b4ff78ddb raw=") +
                s(R"({"text":"Done: the command ran. It printed:\nout.txt","type":"text"})"),
            s("usage id=msg_b5b492b9b42b4ff78ddb in=12411 out=1 read=7446 write=1241 used=12412 total=12412 "
              "max=-"),
            s("window 1000000"),
            // The turn's 36 output tokens, less the first message's 1: the
            // split between the two is nowhere in the stream.
            s("usage id=msg_b5b492b9b42b4ff78ddb in=12411 out=35 read=7446 write=1241 used=12446 total=12446 "
              "max=1000000"),
        }));

    // With a single message in the turn there is nothing to subtract, so the message takes the
    // result's whole output: 12323 + 20 = 12343 and 12453 + 20 = 12473.
    const struct {
        const char* file;
        const char* lastCall;
    } singleMessageTurns[] = {
        {"claude-2.1.349-text-turn.jsonl", "usage id=msg_c4721bfe383d44e3b65a in=12323 out=20 read=7393 "
                                           "write=1232 used=12343 total=12343 max=1000000"},
        // A resumed session's result counts this run alone in "usage" (its
        // "modelUsage" is the session's).
        {"claude-2.1.349-resumed-turn.jsonl", "usage id=msg_5a0860bb85da46daba16 in=12453 out=20 read=7471 "
                                              "write=1245 used=12473 total=12473 max=1000000"},
    };
    for (const auto& turn : singleMessageTurns) {
        // A new object for each recording keeps the window and the counts of one from reaching the
        // other.
        ClaudeCodeIngestion fresh;
        const QStringList calls = ingestClaude(fixtureLines(QLatin1String(turn.file)), fresh);
        ASSERT_FALSE(calls.isEmpty()) << turn.file;
        EXPECT_EQ(calls.last(), QLatin1String(turn.lastCall)) << turn.file;
        EXPECT_EQ(calls.filter(QStringLiteral("message ")).size(), 1) << turn.file;
    }
}

// The result's output is used only if its input and cache counts equal the sums over the messages
// seen in the turn. Otherwise the difference could belong to a request that never appeared, and
// putting it on the last message would be wrong.
TEST(ClaudeCodeIngestion, ResultLineOutputOnlyWhereItCountsTheTurnsMessages) {
    const QByteArray m1 =
        R"({"type":"assistant","message":{"id":"m1","content":[],"usage":{"input_tokens":10,"output_tokens":1,"cache_read_input_tokens":100}}})";
    const QByteArray m2 =
        R"({"type":"assistant","message":{"id":"m2","content":[],"usage":{"input_tokens":20,"output_tokens":1,"cache_read_input_tokens":200}}})";
    // The 110 is the 10 input tokens plus the 100 read from the cache.
    const QString m1Usage = s("usage id=m1 in=110 out=1 read=100 write=0 used=111 total=111 max=-");
    const QString m2Usage = s("usage id=m2 in=220 out=1 read=200 write=0 used=221 total=221 max=-");
    // In the first case 10 + 20 = 30 and 100 + 200 = 300 match the result, so m2 gets 50 - 1 = 49.
    // In the second, 20 and 200 do not match the 10 and 100 of m1. In the fourth, the bare result
    // already closes the turn; the next result would match m1 if m1 were still remembered. In the
    // last, the two largest 64-bit values would wrap around to -2, exactly what the result claims,
    // so a sum that overflows must count as no match.
    const Case cases[] = {
        {"two messages: the last takes what the first did not report",
         {m1, m2,
          R"({"type":"result","usage":{"input_tokens":30,"output_tokens":50,"cache_read_input_tokens":300}})"},
         {m1Usage, m2Usage, s("usage id=m2 in=220 out=49 read=200 write=0 used=269 total=269 max=-")}},
        {"a request counted but never shown (a retry): the lines' figures stay",
         {m1,
          R"({"type":"result","usage":{"input_tokens":20,"output_tokens":50,"cache_read_input_tokens":200}})"},
         {m1Usage}},
        {"lines whose counts are already final (an older CLI): nothing more",
         {m1,
          R"({"type":"result","usage":{"input_tokens":10,"output_tokens":1,"cache_read_input_tokens":100}})"},
         {m1Usage}},
        {"no usage on the result, or a second result with no messages of its own",
         {m1, R"({"type":"result"})",
          R"({"type":"result","usage":{"input_tokens":10,"output_tokens":9,"cache_read_input_tokens":100}})"},
         {m1Usage}},
        {"counts whose sum does not fit",
         {R"({"type":"assistant","message":{"id":"a","content":[],"usage":{"input_tokens":9223372036854775807}}})",
          R"({"type":"assistant","message":{"id":"b","content":[],"usage":{"input_tokens":9223372036854775807}}})",
          R"({"type":"result","usage":{"input_tokens":-2,"output_tokens":5}})"},
         {s("usage id=a in=9223372036854775807 out=0 read=0 write=0 used=9223372036854775807 "
            "total=9223372036854775807 max=-"),
          s("usage id=b in=9223372036854775807 out=0 read=0 write=0 used=9223372036854775807 "
            "total=9223372036854775807 max=-")}},
    };
    for (const Case& c : cases) {
        ClaudeCodeIngestion ingestion;
        EXPECT_EQ(ingestClaude(c.lines, ingestion), c.calls) << c.name;
    }

    // A turn that ended without its result (the CLI died) leaves nothing for the next one's.
    ClaudeCodeIngestion ingestion;
    ingestClaude({m1}, ingestion);
    // Without the reset m1 would still be counted, the sums would be 30 and 300 against the
    // result's 20 and 200, and m2 would stay at 1 output token. After it m2 stands alone and takes
    // all 7.
    ingestion.resetTurn();
    EXPECT_EQ(
        ingestClaude(
            {m2,
             R"({"type":"result","usage":{"input_tokens":20,"output_tokens":7,"cache_read_input_tokens":200}})"},
            ingestion),
        (QStringList{m2Usage, s("usage id=m2 in=220 out=7 read=200 write=0 used=227 total=227 max=-")}));
}

// The last usage each message and the conversation were given.
struct StoredUsage {
    QMap<QString, QString> byMessage;
    QString conversation;
};

// Reduces a list of calls to the state a store would end up with: a later usage replaces an
// earlier one for the same message, and the conversation takes whichever usage came last.
StoredUsage storedUsage(const QStringList& calls) {
    StoredUsage stored;
    for (const QString& call : calls) {
        if (!call.startsWith(QStringLiteral("usage id=")))
            continue;
        // Cuts the entry at its spaces. From "usage id=m1 in=10 out=31 read=0 write=0" and so on,
        // field 1 without its "id=" gives "m1", and fields 2 to 4 give "in=10 out=31 read=0". The
        // write, total and max figures are not compared.
        const QString id = call.section(QLatin1Char(' '), 1, 1).mid(3);
        const QString figures = call.section(QLatin1Char(' '), 2, 4);
        stored.byMessage[id] = figures;
        stored.conversation = figures;
    }
    return stored;
}

TEST(ClaudeCodeIngestion, EachMessageKeepsTheOutputTheCliToldForIt) {
    // Claude Code 2.1.351 with the API's own events (recorded against
    // tests/data/agents/claude-standin.py): a message's assistant lines carry
    // one output token, the end of the message its real count. Stored: what
    // the stand-in reported for each request, in and out (cache included).
    const struct {
        const char* file;
        QMap<QString, QString> byMessage;
        const char* conversation;
    } turns[] = {
        {"claude-2.1.351-partial-text-turn.jsonl",
         {{QStringLiteral("msg_standin_001"), QStringLiteral("in=120 out=25 read=0")}},
         "in=120 out=25 read=0"},
        // A text and a tool call in one message, the tool's result, then the answer.
        {"claude-2.1.351-partial-tool-turn.jsonl",
         {{QStringLiteral("msg_standin_002"), QStringLiteral("in=250 out=31 read=50")},
          {QStringLiteral("msg_standin_003"), QStringLiteral("in=310 out=17 read=50")}},
         "in=310 out=17 read=50"},
    };
    // Only the last figures are checked here, because a message may be given provisional usage
    // several times before its end is known.
    for (const auto& turn : turns) {
        ClaudeCodeIngestion ingestion;
        const QStringList calls = ingestClaude(fixtureLines(QLatin1String(turn.file)), ingestion);
        const StoredUsage stored = storedUsage(calls);
        EXPECT_EQ(stored.byMessage, turn.byMessage) << turn.file << "\n"
                                                    << calls.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(stored.conversation, QLatin1String(turn.conversation)) << turn.file;
        EXPECT_EQ(calls.filter(QStringLiteral("failure ")), QStringList()) << turn.file;
    }

    // Where one message's end is missing (a cut stream), the result's output
    // less what the others told is that message's; the conversation keeps
    // its last message's figures.
    const QByteArray start1 =
        R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m1","usage":{"input_tokens":10,"output_tokens":1}}}})";
    const QByteArray line1 =
        R"({"type":"assistant","message":{"id":"m1","content":[],"usage":{"input_tokens":10,"output_tokens":1}}})";
    const QByteArray start2 =
        R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m2","usage":{"input_tokens":20,"output_tokens":1}}}})";
    const QByteArray line2 =
        R"({"type":"assistant","message":{"id":"m2","content":[],"usage":{"input_tokens":20,"output_tokens":1}}})";
    const QByteArray end2 =
        R"({"type":"stream_event","event":{"type":"message_delta","usage":{"output_tokens":9}}})";
    const QByteArray result = R"({"type":"result","usage":{"input_tokens":30,"output_tokens":40}})";
    ClaudeCodeIngestion cut;
    // There is no end for m1. The input matches, 10 + 20 = 30, so the result's 40 output tokens
    // less the 9 that m2 reported leave 31 for m1, the message whose end is missing, although it
    // is not the last one.
    const StoredUsage stored = storedUsage(ingestClaude({start1, line1, start2, line2, end2, result}, cut));
    EXPECT_EQ(stored.byMessage.value(QStringLiteral("m1")), QStringLiteral("in=10 out=31 read=0"));
    EXPECT_EQ(stored.byMessage.value(QStringLiteral("m2")), QStringLiteral("in=20 out=9 read=0"));
    // The helper takes the last usage call as the conversation's, so the correction of m1 must not
    // be the final call: the figures of m2 have to come after it.
    EXPECT_EQ(stored.conversation, QStringLiteral("in=20 out=9 read=0"));

    // A subagent's message streams under its tool call: its end is its own,
    // not the main message's around it.
    const QByteArray subStart =
        R"({"type":"stream_event","parent_tool_use_id":"t1","event":{"type":"message_start","message":{"id":"s1","usage":{"input_tokens":5,"output_tokens":1}}}})";
    const QByteArray subEnd =
        R"({"type":"stream_event","parent_tool_use_id":"t1","event":{"type":"message_delta","usage":{"output_tokens":4}}})";
    const QByteArray end1 =
        R"({"type":"stream_event","event":{"type":"message_delta","usage":{"output_tokens":6}}})";
    ClaudeCodeIngestion nested;
    const StoredUsage nestedUsage =
        storedUsage(ingestClaude({start1, line1, subStart, subEnd, end1}, nested));
    EXPECT_EQ(nestedUsage.byMessage.value(QStringLiteral("s1")), QStringLiteral("in=5 out=4 read=0"));
    EXPECT_EQ(nestedUsage.byMessage.value(QStringLiteral("m1")), QStringLiteral("in=10 out=6 read=0"));
}

TEST(ClaudeCodeIngestion, TheCliRetryingAFailedRequestIsShownOnce) {
    // Claude Code 2.1.351 against a stand-in that answered 500 three times.
    ClaudeCodeIngestion ingestion;
    const QStringList calls =
        ingestClaude(fixtureLines(QStringLiteral("claude-2.1.351-partial-retry-turn.jsonl")), ingestion);
    // The retry lines of one failing request are folded into a single entry, which quotes the
    // first of them.
    const QStringList failures = calls.filter(QStringLiteral("failure "));
    ASSERT_EQ(failures.size(), 1) << calls.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(failures.front().startsWith(
        QStringLiteral("failure A request to the model failed (status 500, server_error); Claude Code is "
                       "retrying it, up to 10 times. raw={\"type\":\"system\",\"subtype\":\"api_retry\"")))
        << failures.front().toStdString();
    // Before the answer, which keeps its own counts; the turn did not fail.
    EXPECT_LT(calls.indexOf(failures.front()),
              calls.indexOf(calls.filter(QStringLiteral("message ")).value(0)));
    EXPECT_EQ(storedUsage(calls).conversation, QStringLiteral("in=120 out=25 read=0"));
    // A request that failed and then succeeded must not mark the whole turn as failed.
    EXPECT_EQ(ingestion.takeTurnError(), std::nullopt);

    // A retry after an answer is a new one; so is one in the next turn.
    const QByteArray retry =
        R"({"type":"system","subtype":"api_retry","attempt":2,"error":"overloaded_error"})";
    const QByteArray answer = R"({"type":"assistant","message":{"id":"a","content":[]}})";
    ClaudeCodeIngestion again;
    // The first two retries count as one. The answer ends that run, although its content is empty,
    // so the third retry is reported again: two entries in all.
    EXPECT_EQ(ingestClaude({retry, retry, answer, retry}, again).filter(QStringLiteral("failure ")).size(),
              2);
    // The turn above ended on a retry that had been reported, so without the reset the next one
    // would be taken for its continuation and dropped.
    again.resetTurn();
    const QStringList next = ingestClaude({retry}, again);
    ASSERT_EQ(next.size(), 1);
    // This line has neither a status nor a limit on the attempts, so the text names only the error
    // and leaves out "up to".
    EXPECT_TRUE(next.front().startsWith(QStringLiteral(
        "failure A request to the model failed (overloaded_error); Claude Code is retrying it. raw=")));
}

TEST(ClaudeCodeIngestion, AnApiErrorIsTheTurnsErrorAndNoMessage) {
    // Claude Code 2.1.349 after a 500, and after a connection cut mid-answer
    // (its partial text is kept; the result counts requests never shown).
    ClaudeCodeIngestion ingestion;
    const QStringList failed =
        ingestClaude(fixtureLines(QStringLiteral("claude-2.1.349-api-500.jsonl")), ingestion);
    // The single call is the retry notice. The error text that the CLI wrote in the place of an
    // answer is not stored as a message; it comes back from takeTurnError() below.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(
        failed.front().startsWith(s("failure A request to the model failed (status 500, server_error); "
                                    "Claude Code is retrying it, up to 1 time. raw=")));
    EXPECT_TRUE(ingestion.takeTurnError().value_or(QString()).startsWith(
        QStringLiteral("API Error: 500 Internal server error (stand-in).")));

    // The first call is passed over with mid(1). The partial text is stored like any other
    // message, but its usage stays at the 1 output token of its line: no corrected usage follows
    // the window.
    EXPECT_EQ(
        ingestClaude(fixtureLines(QStringLiteral("claude-2.1.349-dropped-connection.jsonl")), ingestion)
            .mid(1),
        (QStringList{
            s(R"(message I was about to model=claude-sonnet-5-5 id=msg_cut_msg_40f349f44b934dd2b357 raw={"citations":null,"text":"I was about to","type":"text"})"),
            s("usage id=msg_cut_msg_40f349f44b934dd2b357 in=12325 out=1 read=7395 write=1232 used=12326 "
              "total=12326 max=-"),
            s("window 1000000"),
        }));
    EXPECT_EQ(
        ingestion.takeTurnError(),
        s("API Error: Connection dropped (ECONNRESET). Check the gateway set in ANTHROPIC_BASE_URL, then "
          "try again."));

    // The error line alone (the CLI ended before its result): still the turn's error.
    ClaudeCodeIngestion cut;
    // The is_api_error_message flag decides here. The line looks like an ordinary answer with a
    // text block, yet neither a message nor a usage may be stored for it.
    EXPECT_EQ(
        ingestClaude(
            {R"({"type":"assistant","is_api_error_message":true,"error":"unknown","message":{"id":"x","model":"<synthetic>","content":[{"type":"text","text":"API Error: gone"}],"usage":{"input_tokens":0}}})"},
            cut),
        QStringList());
    EXPECT_EQ(cut.takeTurnError(), s("API Error: gone"));
}

TEST(ClaudeCodeIngestion, LinesAndBlocks) {
    // An output of "-" means none: an empty result array gives that, while an empty string gives
    // an output that is empty. Several texts in a result are joined with a line end, and the image
    // between them is passed over. In the last case the larger window, 200000, wins over 1000, and
    // the empty modelUsage does not clear it. The later usage adds up to 150000 + 60000 = 210000;
    // total keeps that sum, and used is capped at 200000.
    const Case cases[] = {
        {"not JSON, an array, no type, no message",
         {"not json", "[1,2]", R"({"message":{}})", R"({"type":"assistant","message":"x"})"},
         {}},
        {"empty text block",
         {R"({"type":"assistant","message":{"content":[{"type":"text"}]}})"},
         {s(R"(message  model=- id=- raw={"type":"text"})")}},
        {"zero usage applies nothing",
         {R"({"type":"assistant","message":{"id":"m","content":[{"type":"text","text":"a"}],"usage":{"input_tokens":0,"output_tokens":0}}})"},
         {s(R"(message a model=- id=m raw={"text":"a","type":"text"})")}},
        {"no content, no usage either",
         {R"({"type":"assistant","message":{"id":"m","usage":{"input_tokens":5}}})"},
         {}},
        {"tool_use without id is skipped, a string input gives no input, other blocks go on",
         {R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read","input":{}},{"type":"thinking","thinking":"hm"},{"type":"tool_use","id":"t1","name":"Bash","input":"ls"}]}})"},
         {s(R"(tool Bash call=t1 input=- raw={"id":"t1","input":"ls","name":"Bash","type":"tool_use"})")}},
        {"tool results: joined texts, empty array, error flag, no call id",
         {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a","content":[{"type":"text","text":"one"},{"type":"image","source":{}},{"type":"text","text":"two"}]},{"type":"tool_result","tool_use_id":"b","content":[],"is_error":true},{"type":"tool_result","content":"x"},{"type":"tool_result","tool_use_id":"c","content":""}]}})"},
         {s("complete a output=one\\ntwo"), s("complete b output=- failed"), s("complete c output=")}},
        {"user content as a string", {R"({"type":"user","message":{"role":"user","content":"hello"}})"}, {}},
        {"compaction with and without a trigger",
         {R"({"type":"system","subtype":"compact_boundary"})",
          R"({"type":"system","subtype":"compact_boundary","compact_metadata":{"trigger":"auto","pre_tokens":1}})"},
         {s(R"(compaction Context compacted raw={"type":"system","subtype":"compact_boundary"})"),
          s(R"(compaction Context compacted (auto) raw={"type":"system","subtype":"compact_boundary","compact_metadata":{"trigger":"auto","pre_tokens":1}})")}},
        {"the largest window is kept and caps later usage",
         {R"({"type":"result","modelUsage":{"a":{"contextWindow":200000},"b":{"contextWindow":1000}}})",
          R"({"type":"result","modelUsage":{}})",
          R"({"type":"assistant","message":{"id":"m","content":[],"usage":{"input_tokens":150000,"output_tokens":60000}}})"},
         {s("window 200000"),
          s("usage id=m in=150000 out=60000 read=0 write=0 used=200000 total=210000 max=200000")}},
    };
    for (const Case& c : cases) {
        // Window, usage and the turn's error would otherwise leak from one case into the next.
        ClaudeCodeIngestion ingestion;
        EXPECT_EQ(ingestClaude(c.lines, ingestion), c.calls) << c.name;
    }
}

TEST(ClaudeCodeIngestion, LogsAndStoreFailures) {
    TestSupport::LogCapture logs;
    ClaudeCodeIngestion ingestion;
    // Each line lacks the very field its log entry is about: the usage, the context window and the
    // subtype. The gaps are logged, and none of them raises an error.
    ingestClaude(
        {R"({"type":"assistant","message":{"content":[]}})", R"({"type":"result"})", R"({"type":"system"})"},
        ingestion);
    EXPECT_TRUE(logs.contains(QStringLiteral("no usage in assistant message id=nil")));
    EXPECT_TRUE(logs.contains(QStringLiteral("result line without a context window")));
    EXPECT_TRUE(logs.contains(QStringLiteral("system line subtype=nil")));

    // A store error ends the line: later blocks and the line's usage are not written.
    auto log = std::make_shared<TranscriptLog>();
    // The recording transcript now fails on a message call. The text block comes first in the
    // line, so the tool call and the usage behind it must not be reached; the empty list also
    // shows that the failed call itself was not recorded.
    log->failOn = QStringLiteral("message");
    RecordingTranscript transcript(log);
    EXPECT_THROW(
        TestSupport::await(ingestion.ingestClaudeLine(
            R"({"type":"assistant","message":{"id":"m","content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"x"}],"usage":{"output_tokens":3}}})",
            conversation, transcript)),
        std::runtime_error);
    EXPECT_TRUE(log->calls.isEmpty());
}

TEST(PiIngestion, RecordedToolTurn) {
    PiIngestion ingestion;
    const QStringList calls = ingestPi(fixtureLines(QStringLiteral("pi-json-tool-turn.jsonl")), ingestion);
    const QString usage = s("in=100 out=9 read=0 write=0 used=109 total=109 max=-");
    // A tool's result is completed twice with the same output, since both the tool_execution_end
    // event and the message with the role toolResult lead to a complete call. Whatever stores
    // these calls has to accept the repeat.
    EXPECT_EQ(
        calls,
        (QStringList{
            s(R"(tool bash call=call_03b7f8d4d input={"command":"echo hi-from-pi-tool"} raw={"arguments":{"command":"echo hi-from-pi-tool"},"id":"call_03b7f8d4d","name":"bash","type":"toolCall"})"),
            s("usage id=chatcmpl-773ecf2bd8ff ") + usage,
            s("complete call_03b7f8d4d output=hi-from-pi-tool\\n"),
            s("complete call_03b7f8d4d output=hi-from-pi-tool\\n"),
            s(R"(message pi finished the job. model=fake-model id=chatcmpl-9c9ee325221f raw={"text":"pi finished the job.","type":"text"})"),
            s("usage id=chatcmpl-9c9ee325221f ") + usage,
            s("usage id=- ") + usage, // the end of the turn: the conversation's figures only
        }));
    // The helper has already closed the turn, and closing it clears the snapshot, so these figures
    // cannot be written again for a later turn.
    EXPECT_EQ(ingestion.lastTurnUsageSnapshot(), std::nullopt);
}

TEST(PiIngestion, RecordedFailedToolRetryAndCompaction) {
    TestSupport::LogCapture logs;
    PiIngestion ingestion;
    const QString usage1 = s("in=120 out=7 read=0 write=0 used=127 total=127 max=-");
    const QString usage2 = s("in=150 out=8 read=0 write=0 used=158 total=158 max=-");
    // As in the plain tool turn, the result is completed twice, here with the failed flag both
    // times. The closing entry repeats the figures of the last message, usage2, and is not a sum
    // over the turn.
    EXPECT_EQ(
        ingestPi(linesOf(TestSupport::testData(QStringLiteral("runners/pi-tool-error.jsonl"))), ingestion),
        (QStringList{
            s(R"(tool bash call=call_fail1 input={"command":"echo oops >&2; exit 3"} raw={"arguments":{"command":"echo oops >&2; exit 3"},"id":"call_fail1","name":"bash","type":"toolCall"})"),
            s("usage id=chatcmpl-2 ") + usage1,
            s("complete call_fail1 output=oops\\n\\n\\nCommand exited with code 3 failed"),
            s("complete call_fail1 output=oops\\n\\n\\nCommand exited with code 3 failed"),
            s(R"(message The command failed with exit 3. model=fake-model id=chatcmpl-3 raw={"text":"The command failed with exit 3.","type":"text"})"),
            s("usage id=chatcmpl-3 ") + usage2,
            s("usage id=- ") + usage2,
        }));

    // The failed first request leaves an empty errored message: nothing is stored for it.
    const QString usage3 = s("in=10000 out=10 read=0 write=0 used=10010 total=10010 max=-");
    // The same object goes on without a reset. The closing entry shows usage3 and nothing left
    // from usage2. It also comes after the compaction, because the figures are held until the turn
    // is closed.
    EXPECT_EQ(
        ingestPi(linesOf(TestSupport::testData(QStringLiteral("runners/pi-retry-compaction.jsonl"))),
                 ingestion),
        (QStringList{
            s(R"(message Here is a long answer. model=fake-model id=chatcmpl-2 raw={"text":"Here is a long answer.","type":"text"})"),
            s("usage id=chatcmpl-2 ") + usage3,
            s(R"(compaction Context compacted (threshold) raw={"type":"compaction_start","reason":"threshold"})"),
            s("usage id=- ") + usage3,
        }));
    // The retry shows up in the log alone; the list above has no failure entry for it.
    EXPECT_TRUE(logs.contains(QStringLiteral("auto_retry attempt=1/3 err=500 upstream overloaded")));
}

TEST(PiIngestion, TodaysCliRecordings) {
    // pi 0.73.1 against the stand-in provider, which counted 1384 prompt
    // tokens (830 of them cached) and 20 completion tokens for the text turn.
    PiIngestion ingestion;
    // Unlike the Claude Code figures, "in" leaves the cached tokens out here: 1384 - 830 = 554.
    // The total therefore adds all three, 554 + 830 + 20 = 1404.
    const QString textUsage = s("in=554 out=20 read=830 write=0 used=1404 total=1404 max=-");
    EXPECT_EQ(
        ingestPi(fixtureLines(QStringLiteral("pi-0.73.1-text-turn.jsonl")), ingestion),
        (QStringList{
            s(R"(message Hello from the stand-in model. This is a short text answer to your prompt. model=fake-model id=chatcmpl-a086d27064ef43c78928 raw={"text":"Hello from the stand-in model. This is a short text answer to your prompt.","type":"text"})"),
            s("usage id=chatcmpl-a086d27064ef43c78928 ") + textUsage,
            s("usage id=- ") + textUsage,
        }));
    EXPECT_EQ(ingestion.takeTurnError(), std::nullopt);

    // The helper closes the usage of a turn but does not reset the object, so this is done by hand
    // before the next recording.
    ingestion.resetTurn();
    // The last message's figures alone, 583 + 874 + 12 = 1469. The tool call's message before it
    // reported 1401, and the two are not added up.
    const QString finalUsage = s("in=583 out=12 read=874 write=0 used=1469 total=1469 max=-");
    EXPECT_EQ(
        ingestPi(fixtureLines(QStringLiteral("pi-0.73.1-tool-turn.jsonl")), ingestion),
        (QStringList{
            s(R"(tool bash call=call_1e06e65cfc1e486da004 input={"command":"echo hello > out.txt && ls"} raw={"arguments":{"command":"echo hello > out.txt && ls"},"id":"call_1e06e65cfc1e486da004","name":"bash","type":"toolCall"})"),
            s("usage id=chatcmpl-11e3818433de43f18f79 in=556 out=12 read=833 write=0 used=1401 total=1401 "
              "max=-"),
            s("complete call_1e06e65cfc1e486da004 output=out.txt\\n"),
            s("complete call_1e06e65cfc1e486da004 output=out.txt\\n"),
            s("message Done: the command ran. It printed:\nout.txt model=fake-model "
              "id=chatcmpl-ea8634f4605746ada3a9 raw=") +
                s(R"({"text":"Done: the command ran. It printed:\nout.txt","type":"text"})"),
            s("usage id=chatcmpl-ea8634f4605746ada3a9 ") + finalUsage,
            s("usage id=- ") + finalUsage,
        }));
    EXPECT_EQ(ingestion.takeTurnError(), std::nullopt);
}

TEST(PiIngestion, AnEmptyAnswerThatCountedNothingIsAnError) {
    // pi 0.73.1 whose connection dropped before the answer: an empty message
    // with no usage, "stop", and exit 0.
    PiIngestion ingestion;
    // With no text and no tokens there is nothing to store, and closing the turn adds no usage
    // either. The exit status would not reveal the problem, so the turn's error is the only sign
    // of it.
    EXPECT_EQ(ingestPi(fixtureLines(QStringLiteral("pi-0.73.1-dropped-connection.jsonl")), ingestion),
              QStringList());
    EXPECT_EQ(ingestion.takeTurnError(),
              s("The model's answer was empty and counted no tokens: the connection to the provider may have "
                "dropped. Send the prompt again."));

    // No false alarms: an empty answer the provider counted, one followed by
    // a real answer, an answer of tool calls alone.
    const QList<QByteArray> fine[] = {
        {R"({"type":"message_end","message":{"role":"assistant","content":[],"stopReason":"stop","usage":{"input":5,"output":1}}})"},
        {R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":""}]}})",
         R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"here"}]}})"},
        {R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"toolCall","id":"c","name":"bash"}]}})"},
    };
    for (const QList<QByteArray>& lines : fine) {
        PiIngestion other;
        ingestPi(lines, other);
        EXPECT_EQ(other.takeTurnError(), std::nullopt) << lines.front().toStdString();
    }
}

TEST(PiIngestion, EventsAndBlocks) {
    const QString usage5 = s("in=5 out=0 read=0 write=0 used=5 total=5 max=-");
    const QString usage9 = s("in=9 out=0 read=0 write=0 used=9 total=9 max=-");
    // A turn_end line carries an assistant message too but stores nothing; only message_end does.
    // An empty text block is dropped, where the Claude Code side stores it. A numeric id becomes
    // the text "7" in both the call and its completion, so the two still match. The errored r2
    // leaves the closing figure at 5. In the case after it, the later message has no id: its 9
    // goes to the conversation only, and r1 keeps its 5. Without usage there is no closing entry
    // at all.
    const Case cases[] = {
        {"not JSON, an array, other kinds and roles",
         {"{", "[]",
          R"({"type":"turn_end","message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})",
          R"({"type":"message_end","message":{"role":"user","content":[{"type":"text","text":"x"}]}})"},
         {}},
        {"an empty text block stores nothing; the event id stands in for responseId",
         {R"({"type":"message_end","id":"ev1","message":{"role":"assistant","model":"m","content":[{"type":"text","text":""},{"type":"text","text":"hi"}]}})"},
         {s(R"(message hi model=m id=ev1 raw={"text":"hi","type":"text"})")}},
        {"numeric call identifiers",
         {R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"toolCall","id":7,"name":"read","arguments":"x"}]}})",
          R"({"type":"tool_execution_end","toolCallId":7,"result":"done","isError":true})"},
         {s(R"(tool read call=7 input=- raw={"arguments":"x","id":7,"name":"read","type":"toolCall"})"),
          s("complete 7 output=done failed")}},
        {"tool result texts",
         {R"({"type":"tool_execution_end","toolCallId":"a","result":{"content":[{"type":"text","text":"one"},{"type":"text","text":"two"}]}})",
          R"({"type":"tool_execution_end","toolCallId":"b","result":{"text":"plain"}})",
          R"({"type":"message_end","message":{"role":"toolResult","toolCallId":"c","content":[]}})",
          R"({"type":"message_end","message":{"role":"toolResult","content":"no id"}})"},
         {s("complete a output=one\\ntwo"), s("complete b output=plain"), s("complete c output=-")}},
        {"an errored empty message is ignored and leaves the turn's usage alone",
         {R"({"type":"message_end","message":{"role":"assistant","responseId":"r1","content":[],"stopReason":"stop","usage":{"input":5}}})",
          R"({"type":"message_end","message":{"role":"assistant","responseId":"r2","content":[],"stopReason":"error","usage":{"input":9}}})"},
         {s("usage id=r1 ") + usage5, s("usage id=- ") + usage5}},
        {"the end of the turn never moves a later message's figures onto an earlier one",
         {R"({"type":"message_end","message":{"role":"assistant","responseId":"r1","content":[],"usage":{"input":5}}})",
          R"({"type":"message_end","message":{"role":"assistant","content":[],"usage":{"input":9}}})"},
         {s("usage id=r1 ") + usage5, s("usage id=- ") + usage9, s("usage id=- ") + usage9}},
        {"a turn without usage",
         {R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})"},
         {s(R"(message x model=- id=- raw={"text":"x","type":"text"})")}},
        {"compaction with and without a reason",
         {R"({"type":"compaction_start"})", R"({"type":"compaction_start","reason":"threshold"})"},
         {s(R"(compaction Context compacted raw={"type":"compaction_start"})"),
          s(R"(compaction Context compacted (threshold) raw={"type":"compaction_start","reason":"threshold"})")}},
    };
    for (const Case& c : cases) {
        PiIngestion ingestion;
        EXPECT_EQ(ingestPi(c.lines, ingestion), c.calls) << c.name;
    }
}

TEST(PiIngestion, RetriesAreOnlyLoggedAndStoreFailuresClearTheTurn) {
    TestSupport::LogCapture logs;
    PiIngestion ingestion;
    // Values missing from a retry line are logged as -1 and "?", so a bare line neither throws nor
    // is lost. The transcript receives nothing for either line.
    EXPECT_TRUE(
        ingestPi({R"({"type":"auto_retry_start"})",
                  R"({"type":"auto_retry_start","attempt":2,"maxAttempts":3,"errorMessage":"overloaded"})"},
                 ingestion)
            .isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("auto_retry attempt=-1/-1 err=?")));
    EXPECT_TRUE(logs.contains(QStringLiteral("auto_retry attempt=2/3 err=overloaded")));

    // The helper is not used here because the failure has to be switched on between the line and
    // the close. The line's own usage must still succeed, so that a snapshot exists when
    // finalizeTurnUsage() tries to write it.
    auto log = std::make_shared<TranscriptLog>();
    RecordingTranscript transcript(log);
    TestSupport::await(ingestion.ingestPiLine(
        R"({"type":"message_end","message":{"role":"assistant","content":[],"usage":{"input":5}}})",
        conversation, transcript));
    log->failOn = QStringLiteral("usage");
    EXPECT_THROW(TestSupport::await(ingestion.finalizeTurnUsage(conversation, transcript)),
                 std::runtime_error);
    // The snapshot is cleared even though the write threw; kept, it would be written as the
    // figures of the next turn.
    EXPECT_EQ(ingestion.lastTurnUsageSnapshot(), std::nullopt);
}

TEST(AgentLines, DeeplyNestedLinesAreSkippedAndTheTurnGoesOn) {
    TestSupport::LogCapture logs;
    // 100000 nested arrays, properly closed, so the line is valid JSON and only its depth, far
    // above the limit of 512, can be the reason for skipping it.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    ClaudeCodeIngestion claude;
    // Apart from its depth, the first line holds a complete tool call. That no tool entry appears
    // shows that the line is dropped as a whole and not stored with a shortened input, and the
    // second line is then read as usual.
    const QStringList claudeCalls = ingestClaude(
        {R"({"type":"assistant","message":{"id":"m1","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"x":)" +
             deep + "}}]}}",
         R"({"type":"assistant","message":{"id":"m2","content":[{"type":"text","text":"after"}]}})"},
        claude);
    ASSERT_EQ(claudeCalls.size(), 1);
    EXPECT_TRUE(claudeCalls.front().startsWith(QStringLiteral("message after")));

    PiIngestion pi;
    const QStringList piCalls = ingestPi(
        {R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"toolCall","id":"c1","name":"bash","arguments":{"x":)" +
             deep + "}}]}}",
         R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"after"}]}})"},
        pi);
    // The lines carry no usage, so closing the turn adds nothing and the message is the only call.
    ASSERT_EQ(piCalls.size(), 1);
    EXPECT_TRUE(piCalls.front().startsWith(QStringLiteral("message after")));
    EXPECT_TRUE(logs.contains(QStringLiteral("JSON nested deeper than 512 levels skipped")));
}
