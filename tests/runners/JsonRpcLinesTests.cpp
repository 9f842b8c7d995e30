#include "TestSupport.h"
#include "runners/JsonRpcLines.h"

#include <ctime>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <malloc.h>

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

TEST(JsonRpcLines, LongLinesCostLinearTime) {
    // Every line's memory fresh from the system, for both sizes alike: the
    // allocator would otherwise hand the smaller line memory already touched.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    const QByteArray chunk(64 * 1024, 'x');
    // This thread's CPU time, so a busy machine does not count as cost.
    const auto cpuNanos = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    // The best of three runs of one line of `bytes`, fed as a pipe hands it over.
    const auto feed = [&](qsizetype bytes) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 3; ++run) {
            JsonRpcLines lines;
            const qint64 started = cpuNanos();
            for (qsizetype fed = 0; fed < bytes; fed += chunk.size()) {
                lines.append(chunk);
                EXPECT_FALSE(lines.takeLine().has_value());
            }
            lines.append("\n");
            const std::optional<QByteArray> line = lines.takeLine();
            best = std::min(best, cpuNanos() - started);
            EXPECT_TRUE(line.has_value() && line->size() >= bytes);
        }
        return best;
    };
    const qint64 ten = feed(10 * 1024 * 1024);
    const qint64 sixty = feed(60 * 1024 * 1024);
    // Linear is 6x; copying the line over again on each chunk would be 36x.
    EXPECT_LE(sixty, 14 * ten) << "10 MB: " << ten / 1000000 << " ms, 60 MB: " << sixty / 1000000 << " ms";
}

TEST(JsonRpcLines, OversizedLineIsDroppedAndReadingGoesOn) {
    TestSupport::LogCapture log;
    JsonRpcLines lines;
    lines.append("{\"n\":1}\n");
    EXPECT_EQ(lines.takeLine(), QByteArray("{\"n\":1}"));
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < 100; ++i) {
        lines.append(chunk);
        EXPECT_FALSE(lines.takeLine().has_value());
    }
    EXPECT_EQ(lines.droppedLines(), 1);
    EXPECT_LT(lines.pendingSize(), JsonRpcLines::maxLineBytes);
    EXPECT_TRUE(log.contains(QStringLiteral("dropped a line of more than 67108864 bytes")));
    lines.append(chunk + "\n{\"n\":2}\n");
    EXPECT_EQ(lines.takeLine(), QByteArray("{\"n\":2}"));
    EXPECT_FALSE(lines.takeLine().has_value());
}
