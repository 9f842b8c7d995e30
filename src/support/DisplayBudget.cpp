#include "support/DisplayBudget.h"

#include <QLocale>

#include <algorithm>

namespace DisplayBudget {

namespace {
bool isHeavy(QChar c) {
    const char16_t u = c.unicode();
    return c.isSurrogate() || u == 0x200D || (u >= 0xFE00 && u <= 0xFE0F) || c.isMark();
}
} // namespace

qsizetype displayWeight(QStringView text) {
    qsizetype weight = 0;
    for (const QChar c : text)
        weight += isHeavy(c) ? heavyCharacterWeight : 1;
    return weight;
}

qsizetype shownLength(QStringView text, qsizetype budget) {
    qsizetype weight = 0;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        weight += isHeavy(text[i]) ? heavyCharacterWeight : 1;
        if (weight > budget)
            break;
    }
    if (i < text.size() && i > 0 && text[i - 1].isHighSurrogate())
        --i; // never inside a character
    return i;
}

qsizetype characterCount(QStringView text) {
    qsizetype pairs = 0;
    for (qsizetype i = 1; i < text.size(); ++i)
        if (text[i].isLowSurrogate() && text[i - 1].isHighSurrogate()) {
            ++pairs;
            ++i;
        }
    return text.size() - pairs;
}

QString notShownLine(qsizetype hidden) {
    return QStringLiteral("\u2026 ") + QLocale(QLocale::English).toString(qint64(hidden)) +
           (hidden == 1 ? QStringLiteral(" more character not shown")
                        : QStringLiteral(" more characters not shown")) +
           QStringLiteral(" (the whole message is kept).");
}

QString notShownLine(QStringView text, qsizetype shown) {
    return notShownLine(characterCount(text.sliced(std::clamp<qsizetype>(shown, 0, text.size()))));
}

} // namespace DisplayBudget
