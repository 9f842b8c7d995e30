#include "TestSupport.h"
#include "runners/JsonRpcLines.h"

#include <gtest/gtest.h>

TEST(JsonRpcLines, EncodesOneCompactLine) {
    const QByteArray line = JsonRpcLines::encode(
        {{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"text", "a\nb"}}}});
    EXPECT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1); // the line feed inside the text is escaped
    EXPECT_FALSE(line.contains(' '));
    EXPECT_FALSE(line.contains('\r'));
    EXPECT_EQ(JsonRpcLines::parseObject(line.chopped(1)).value()["params"]["text"], "a\nb");
    EXPECT_THROW(JsonRpcLines::encode(std::string("\xff")), nlohmann::json::exception);
}

TEST(JsonRpcLines, CutsLinesAcrossChunks) {
    JsonRpcLines lines;
    lines.append(R"({"id":1,"res)");
    EXPECT_FALSE(lines.takeLine());
    lines.append("ult\":{}}\n\n{\"id\":2}\n{\"id\"");
    EXPECT_EQ(lines.takeLine(), QByteArray(R"({"id":1,"result":{}})"));
    EXPECT_EQ(lines.takeLine(), QByteArray()); // empty lines are handed on
    EXPECT_EQ(lines.takeLine(), QByteArray(R"({"id":2})"));
    EXPECT_FALSE(lines.takeLine());
    EXPECT_EQ(lines.pendingSize(), 5);
    lines.append(":3}\n");
    EXPECT_EQ(lines.takeLine(), QByteArray(R"({"id":3})"));
}

TEST(JsonRpcLines, OnlyObjectsParse) {
    for (const char* line : {"", "log line", "[1,2]", "\"text\"", "{\"id\":1", "{\"id\":1}\r"})
        EXPECT_EQ(JsonRpcLines::parseObject(QByteArray(line)).has_value(), QByteArray(line).endsWith("}\r"))
            << line;
}

TEST(JsonRpcLines, NestingDeeperThanTheLimitIsMalformed) {
    TestSupport::LogCapture log;
    const auto nested = [](int levels) {
        return QByteArray("{\"a\":") + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + "}";
    };
    EXPECT_TRUE(JsonRpcLines::parseObject(nested(512)).has_value());
    EXPECT_FALSE(log.contains(QStringLiteral("nested deeper")));
    EXPECT_FALSE(JsonRpcLines::parseObject(nested(513)).has_value());
    EXPECT_FALSE(JsonRpcLines::parseObject(nested(100000)).has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("JSON nested deeper than 512 levels skipped")));
}
