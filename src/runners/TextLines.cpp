/*
 * Cuts text into its non-empty lines in one pass.
 */
#include "runners/TextLines.h"

namespace TextLines {

namespace {
bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}
} // namespace

QStringList split(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    // Runs one past the last character, so the end of the text closes a line too. "a\r\nb" gives
    // "a" and "b": at the line feed `i` equals `start`.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i)))
            continue;
        if (i > start)
            lines << text.mid(start, i - start);
        start = i + 1;
    }
    return lines;
}

} // namespace TextLines
