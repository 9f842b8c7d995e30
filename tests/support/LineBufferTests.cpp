/*
 * Checks how LineBuffer cuts a stream of bytes into lines, whatever the sizes of the pieces they
 * arrive in, and how it drops lines over its limit. Bytes go in through append(), takeLine() is
 * called until it has no complete line left, and takeFinalLine() hands over an unterminated rest
 * once the input has ended.
 */
#include "TestSupport.h"
#include "support/LineBuffer.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Feeds `input` in pieces of `piece` bytes and collects every line, the final
// unterminated one included.
QList<QByteArray> lines(LineBuffer& buffer, const QByteArray& input, qsizetype piece) {
    QList<QByteArray> result;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        buffer.append(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at)));
        // One piece can complete several lines, so the buffer is drained before the next piece
        // goes in.
        while (std::optional<QByteArray> line = buffer.takeLine())
            result << *line;
    }
    if (std::optional<QByteArray> last = buffer.takeFinalLine())
        result << *last;
    return result;
}

using Lines = QList<QByteArray>;

} // namespace

// In pieces of one byte, "\r\n" arrives in two appends and must still count as one break. With
// anyLineBreak, "a\r\r\nb\n\n" gives "a", "", "b", "": the first "\r" ends "a", and the "\r\n"
// after it ends an empty line. With lineFeed, a "\r" is removed only directly before "\n".
TEST(LineBuffer, LineEndingsInEveryPieceSize) {
    const struct {
        LineBuffer::Breaks breaks;
        QByteArray input;
        Lines expected;
    } cases[] = {
        {LineBuffer::Breaks::lineFeed, "a\nbb\n\nccc", {"a", "bb", "", "ccc"}},
        {LineBuffer::Breaks::lineFeed, "a\r\nb\r\n", {"a", "b"}},
        {LineBuffer::Breaks::lineFeed, "a\rb\n", {"a\rb"}},
        {LineBuffer::Breaks::anyLineBreak, "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {LineBuffer::Breaks::anyLineBreak, "a\r\r\nb\n\n", {"a", "", "b", ""}},
        {LineBuffer::Breaks::anyLineBreak, "data: x\r", {"data: x"}},
    };
    for (const auto& c : cases) {
        for (qsizetype piece : {1, 2, 3, 1000}) {
            LineBuffer buffer(c.breaks);
            EXPECT_EQ(lines(buffer, c.input, piece), c.expected) << c.input.toStdString() << " in " << piece;
            EXPECT_EQ(buffer.pendingSize(), 0);
        }
    }
}

TEST(LineBuffer, PartialLineWaitsForItsBreak) {
    LineBuffer buffer;
    buffer.append("{\"id\":");
    EXPECT_EQ(buffer.takeLine(), std::nullopt);
    EXPECT_EQ(buffer.pendingSize(), 6);
    buffer.append("1}\n{");
    EXPECT_EQ(buffer.takeLine(), QByteArray("{\"id\":1}"));
    EXPECT_EQ(buffer.takeLine(), std::nullopt);
    // Only the "{" after the break is still waiting.
    EXPECT_EQ(buffer.pendingSize(), 1);
}

TEST(LineBuffer, LinesOverTheLimitAreDroppedAndLogged) {
    TestSupport::LogCapture log;
    for (auto breaks : {LineBuffer::Breaks::lineFeed, LineBuffer::Breaks::anyLineBreak}) {
        // Over the limit in one piece, over it across pieces, and a final
        // unterminated line over it.
        LineBuffer buffer(breaks, 8);
        // With a limit of 8, "12345678" is just short enough to be kept, while the nine y's are
        // dropped.
        const QByteArray input = "short\n" + QByteArray(20, 'x') + "\nok\n" + QByteArray(9, 'y') +
                                 "\n12345678\n" + QByteArray(30, 'z');
        EXPECT_EQ(lines(buffer, input, 1000), (Lines{"short", "ok", "12345678"}));
        LineBuffer pieces(breaks, 8);
        EXPECT_EQ(lines(pieces, input, 3), (Lines{"short", "ok", "12345678"}));
        EXPECT_LE(pieces.pendingSize(), 0);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("dropped a line")));
}

TEST(LineBuffer, LineFarOverTheLimitKeepsMemoryBounded) {
    TestSupport::LogCapture log;
    LineBuffer buffer(LineBuffer::Breaks::lineFeed, 1024 * 1024);
    const QByteArray piece(64 * 1024, 'a');
    for (int i = 0; i < 100 * 16; ++i) { // 100 MB without a break
        buffer.append(piece);
        EXPECT_EQ(buffer.takeLine(), std::nullopt);
        // The allowance of one piece covers bytes just appended, before the excess is discarded.
        ASSERT_LE(buffer.pendingSize(), 1024 * 1024 + piece.size());
    }
    buffer.append("tail\nnext\n");
    // "tail" still belongs to the overlong line and is dropped with it, so "next" comes first.
    EXPECT_EQ(buffer.takeLine(), QByteArray("next"));
    EXPECT_EQ(buffer.takeLine(), std::nullopt);
    // One dropped line is logged once, although it arrived in 1,600 pieces.
    EXPECT_EQ(log.texts().filter(QStringLiteral("dropped a line")).size(), 1);
}
