/*
 * Reads a colour text strictly: trims it, drops the number signs, requires six characters and
 * splits the value into three components.
 */
#include "panes/LinearColor.h"

namespace {

// Line breaks are not in this category, so a text that ends in one is refused.
bool isTrimmed(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

std::optional<LinearColor> LinearColor::fromHexString(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmed(text[start]))
        ++start;
    while (end > start && isTrimmed(text[end - 1]))
        --end;
    QString digits = text.mid(start, end - start);
    digits.remove(QLatin1Char('#'));
    if (digits.size() != 6)
        return std::nullopt;

    quint32 value = 0;
    qsizetype first = 0;
    bool negative = false;
    // The sign uses up one of the six places: "+12345" reads as 0x012345.
    if (digits[0] == QLatin1Char('+')) {
        first = 1;
    } else if (digits[0] == QLatin1Char('-')) {
        first = 1;
        negative = true;
    }
    for (qsizetype i = first; i < digits.size(); ++i) {
        const int digit = hexDigit(digits[i]);
        if (digit < 0)
            return std::nullopt;
        // Six digits fill 24 bits at most, so this cannot overflow.
        value = value * 16 + quint32(digit);
    }
    // An unsigned reading takes "-" only for zero.
    if (negative && value != 0)
        return std::nullopt;
    // "#5e6ad2" gives 94, 106 and 210, each divided by 255.
    return LinearColor{((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}
