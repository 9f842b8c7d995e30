#include "model/MessageSegmenter.h"

#include "support/Log.h"

#include <utility>

namespace {

const QString fence = QStringLiteral("```");

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isBlankLine(QStringView line) {
    for (QChar c : line)
        if (!isSpaceOrTab(c))
            return false;
    return true;
}

// Absent when the line is no fence line; otherwise the language word
// (lower-cased), or empty when the fence names none.
std::optional<QString> infoString(QStringView line) {
    qsizetype start = 0;
    while (start < line.size() && isSpaceOrTab(line[start]))
        ++start;
    QStringView rest = line.mid(start);
    if (!rest.startsWith(fence))
        return std::nullopt;
    QStringView info = rest.mid(3);
    auto trimmable = [](QChar c) { return c.category() == QChar::Separator_Space || c == QLatin1Char('\t'); };
    while (!info.isEmpty() && trimmable(info.front()))
        info = info.mid(1);
    while (!info.isEmpty() && trimmable(info.back()))
        info.chop(1);
    const auto words = info.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    return words.front().toString().toLower();
}

// The lines from `from` to `to` (offsets into the text) as one text joined by
// line feeds: a CR LF ending counts as a line feed.
QString joinedLines(QStringView text, qsizetype from, qsizetype to) {
    if (to <= from)
        return QString();
    QStringView part = text.mid(from, to - from);
    if (!part.contains(u'\r'))
        return part.toString();
    QString joined = part.toString();
    joined.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return joined;
}

// One pass over the lines that hands each segment to `take` with the offset
// just past its material (past the line feed ending its last line, or its
// closing fence line); `take` returns false to stop. Each segment is a range
// of the text: the work is linear in the text, whatever it holds.
template <typename Take> void scan(QStringView text, Take take) {
    // The pending lines: where the first began, and where the first and last
    // non-blank of them begin and end (-1: none is).
    qsizetype pendingStart = 0;
    qsizetype firstFilled = -1;
    qsizetype lastFilledEnd = -1;
    qsizetype lastFilledNext = -1; // past the line feed of the last non-blank line
    qint64 next = 0;
    std::optional<QString> language;
    bool inCode = false;

    auto flushProse = [&] {
        if (firstFilled < 0)
            return true;
        return take(MessageSegment::prose(next++, joinedLines(text, firstFilled, lastFilledEnd)),
                    lastFilledNext);
    };
    // `end`: past the closing fence line (or the text's end when none came).
    auto flushCode = [&](qsizetype end) {
        const QString source = firstFilled < 0 ? QString() : joinedLines(text, pendingStart, lastFilledEnd);
        return take(MessageSegment::code(next++, std::exchange(language, std::nullopt), source), end);
    };

    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        const bool lastLine = end < 0;
        if (lastLine)
            end = text.size();
        const qsizetype after = lastLine ? end : end + 1;
        QStringView line = text.mid(start, end - start);
        if (!lastLine && line.endsWith(u'\r'))
            line.chop(1); // a CR LF ends a line like a lone LF does
        const std::optional<QString> info = infoString(line);
        if (!info) {
            if (!isBlankLine(line)) {
                if (firstFilled < 0)
                    firstFilled = start;
                lastFilledEnd = start + line.size();
                lastFilledNext = after;
            }
        } else {
            const bool more = inCode ? flushCode(after) : flushProse();
            if (!more)
                return;
            if (!inCode)
                language = info->isEmpty() ? std::nullopt : info;
            inCode = !inCode;
            pendingStart = after;
            firstFilled = lastFilledEnd = lastFilledNext = -1;
        }
        if (lastLine)
            break;
        start = after;
    }
    if (inCode)
        flushCode(text.size());
    else
        flushProse();
}

} // namespace

namespace MessageSegmenter {

std::vector<MessageSegment> segments(const QString& text) {
    Z_TRACE_FREE();
    std::vector<MessageSegment> result;
    scan(text, [&](MessageSegment&& segment, qsizetype) {
        result.push_back(std::move(segment));
        return true;
    });
    return result;
}

qsizetype lengthOfSegments(QStringView text, qsizetype count) {
    Z_TRACE_FREE();
    if (count <= 0)
        return 0;
    qsizetype length = text.size();
    qsizetype seen = 0;
    scan(text, [&](MessageSegment&&, qsizetype end) {
        if (++seen < count)
            return true;
        length = end;
        return false;
    });
    return length;
}

} // namespace MessageSegmenter
