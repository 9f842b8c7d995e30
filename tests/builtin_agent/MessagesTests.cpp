#include "builtin_agent/ZorvanMessage.h"
#include "support/LineBuffer.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(ZorvanMessage, RequestMessageEncoding) {
    const ZorvanToolCall withArguments{QStringLiteral("c1"), QStringLiteral("read_file"),
                                       QStringLiteral("{not json")};
    const ZorvanToolCall withoutArguments{QStringLiteral("c2"), QStringLiteral("list_directory"), QString()};
    struct Case {
        const char* name;
        ZorvanMessage message;
        json expected;
    };
    const std::vector<Case> cases{
        {"user", ZorvanMessage::user(QStringLiteral("hi")), {{"role", "user"}, {"content", "hi"}}},
        {"text only: no tool_calls member",
         ZorvanMessage::assistant(QStringLiteral("done")),
         {{"role", "assistant"}, {"content", "done"}}},
        {"empty text with two calls",
         ZorvanMessage::assistant(QString(), {withArguments, withoutArguments}),
         {{"role", "assistant"},
          {"content", ""},
          {"tool_calls",
           {{{"id", "c1"},
             {"type", "function"},
             {"function", {{"name", "read_file"}, {"arguments", "{not json"}}}},
            {{"id", "c2"},
             {"type", "function"},
             {"function", {{"name", "list_directory"}, {"arguments", "{}"}}}}}}}},
        {"empty success",
         ZorvanMessage::toolResult(QStringLiteral("c1"), QStringLiteral("bash"), QString(), false),
         {{"role", "tool"}, {"tool_call_id", "c1"}, {"name", "bash"}, {"content", "(no output)"}}},
        {"empty failure",
         ZorvanMessage::toolResult(QStringLiteral("c1"), QStringLiteral("bash"), QString(), true),
         {{"role", "tool"}, {"tool_call_id", "c1"}, {"name", "bash"}, {"content", "[tool error] "}}},
        {"failure with text",
         ZorvanMessage::toolResult(QStringLiteral("c1"), QStringLiteral("bash"), QStringLiteral("boom"),
                                   true),
         {{"role", "tool"}, {"tool_call_id", "c1"}, {"name", "bash"}, {"content", "[tool error] boom"}}},
        {"blank success stays blank",
         ZorvanMessage::toolResult(QStringLiteral("c1"), QStringLiteral("bash"), QStringLiteral("  "), false),
         {{"role", "tool"}, {"tool_call_id", "c1"}, {"name", "bash"}, {"content", "  "}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message.requestMessages(), json::array({c.expected})) << c.name;
}

// The event stream's line rule, as the chat client reads it.
TEST(EventStreamLines, TerminatorsSplitAcrossPieces) {
    struct Case {
        const char* name;
        std::vector<QByteArray> pieces;
        std::vector<QByteArray> lines;
    };
    const std::vector<Case> cases{
        {"CR LF split between pieces", {"a\r", "\nb\r\n"}, {"a", "b"}},
        {"lone CR and LF", {"a\rb\nc"}, {"a", "b", "c"}},
        {"blank lines kept", {"a\r\n\r\nb"}, {"a", "", "b"}},
        {"CR at the very end", {"a\r"}, {"a"}},
        {"line spread over pieces", {"da", "ta: x", "y\n"}, {"data: xy"}},
    };
    for (const Case& c : cases) {
        LineBuffer buffer(LineBuffer::Breaks::anyLineBreak);
        std::vector<QByteArray> lines;
        for (const QByteArray& piece : c.pieces) {
            buffer.append(piece);
            while (auto line = buffer.takeLine())
                lines.push_back(*line);
        }
        if (auto line = buffer.takeFinalLine())
            lines.push_back(*line);
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}
