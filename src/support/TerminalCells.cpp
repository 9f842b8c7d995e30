/*
 * Sorts a grapheme cluster by its first code point, then by the variation selectors and skin tones
 * after it; cells() builds on isEmoji() and turns to Unicode's width tables only for what is not
 * emoji.
 */
#include "support/TerminalCells.h"

#include <QChar>

#include <unicode/uchar.h>

namespace TerminalCells {

namespace {

char32_t firstCodePoint(QStringView text) {
    if (text.size() >= 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text.isEmpty() ? 0 : text[0].unicode();
}

bool isSkinTone(char32_t c) {
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

} // namespace

bool isEmoji(QStringView cluster) {
    const char32_t first = firstCodePoint(cluster);
    // An empty cluster gives 0 here and so is not emoji.
    if (first < 0x80)
        return cluster.contains(QChar(0xFE0F)); // a keycap: "1" U+FE0F U+20E3
    bool selected = false;
    for (qsizetype i = 0; i < cluster.size(); ++i) {
        const char16_t unit = cluster[i].unicode();
        // Wins at once, even over an earlier U+FE0F or a character that is emoji by default.
        if (unit == 0xFE0E)
            return false;
        if (unit == 0xFE0F)
            selected = true;
        if (cluster[i].isHighSurrogate() && i + 1 < cluster.size() &&
            isSkinTone(QChar::surrogateToUcs4(cluster[i], cluster[i + 1])))
            selected = true;
    }
    return selected || u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI_PRESENTATION) ||
           u_hasBinaryProperty(UChar32(first), UCHAR_REGIONAL_INDICATOR);
}

int cells(QStringView cluster) {
    const char32_t first = firstCodePoint(cluster);
    // An empty cluster counts as U+0000, a control, and takes no cells.
    switch (QChar::category(first)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return 0;
    default:
        break;
    }
    // Must come before the width lookup: ❤ with U+FE0F takes two cells, though its own East Asian
    // width is not wide.
    if (isEmoji(cluster))
        return 2;
    const auto width = UEastAsianWidth(u_getIntPropertyValue(UChar32(first), UCHAR_EAST_ASIAN_WIDTH));
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

} // namespace TerminalCells
