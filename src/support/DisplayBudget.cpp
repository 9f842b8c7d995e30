#include "support/DisplayBudget.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace DisplayBudget {

namespace {
bool isHeavy(QChar c) {
    const char16_t u = c.unicode();
    return c.isSurrogate() || u == 0x200D || (u >= 0xFE00 && u <= 0xFE0F) || c.isMark();
}

bool isRegionalIndicatorAt(QStringView text, qsizetype i) {
    if (i < 0 || i + 1 >= text.size() || !text[i].isHighSurrogate() || !text[i + 1].isLowSurrogate())
        return false;
    const char32_t c = QChar::surrogateToUcs4(text[i], text[i + 1]);
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// What decides whether a character boundary lies at a position is at most a
// few characters after it; a margin past the position covers them.
constexpr qsizetype lookAhead = 8;
// What decides it before the position reaches back over one character's
// extenders and joiners; a window this long covers any sane one. Only a run
// of flags (regional indicators pair up from the run's start) reaches
// further, so the window reaches back over such a run whole.
constexpr qsizetype lookBehind = 1024;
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
    if (i >= text.size() || i == 0)
        return i;
    // Read from the text's start, so the boundaries are exact; what is read
    // is no longer than the budget.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme,
                                   text.first(std::min(text.size(), i + lookAhead)));
    characters.setPosition(i);
    if (characters.isAtBoundary())
        return i;
    const qsizetype end = characters.toPreviousBoundary();
    if (end > 0)
        return end;
    // The first character alone passes the budget (a letter under a stack of
    // marks): it is cut within, at a code point, rather than shown as nothing.
    return text[i].isLowSurrogate() ? i - 1 : i;
}

qsizetype tailStart(QStringView text, qsizetype budget) {
    qsizetype weight = 0;
    qsizetype j = text.size();
    for (; j > 0; --j) {
        weight += isHeavy(text[j - 1]) ? heavyCharacterWeight : 1;
        if (weight > budget)
            break;
    }
    if (j == 0 || j == text.size())
        return j;
    qsizetype from = std::max<qsizetype>(0, j - lookBehind);
    if (from > 0 && text[from].isLowSurrogate())
        --from;
    while (isRegionalIndicatorAt(text, from - 2))
        from -= 2;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text.sliced(from));
    characters.setPosition(j - from);
    if (characters.isAtBoundary())
        return j;
    const qsizetype next = characters.toNextBoundary();
    if (next >= 0 && from + next < text.size())
        return from + next;
    // The last character alone passes the budget: cut within it, as above.
    return text[j].isLowSurrogate() ? j + 1 : j;
}

Cut headAndTail(QStringView text, qsizetype budget) {
    if (shownLength(text, budget) == text.size())
        return {text.size(), text.size()};
    Cut cut{shownLength(text, budget / 2), tailStart(text, budget - budget / 2)};
    // A line's end in the last quarter of the head, or in the first quarter
    // of the tail, makes the cut there: a log is read by lines. Both sides of
    // a line feed are character boundaries, but for a carriage return before it.
    const QStringView head = text.first(cut.head);
    const qsizetype headBreak = head.lastIndexOf(QLatin1Char('\n'));
    if (headBreak > 0 && headBreak >= cut.head - cut.head / 4)
        cut.head = text[headBreak - 1] == QLatin1Char('\r') ? headBreak - 1 : headBreak;
    const qsizetype tailBreak = text.indexOf(QLatin1Char('\n'), cut.tail);
    if (tailBreak >= 0 && tailBreak + 1 < text.size() && tailBreak - cut.tail <= (text.size() - cut.tail) / 4)
        cut.tail = tailBreak + 1;
    cut.tail = std::max(cut.tail, cut.head);
    return cut;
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

QString notShownLine(QStringView text, Cut cut) {
    const qsizetype head = std::clamp<qsizetype>(cut.head, 0, text.size());
    return notShownLine(characterCount(text.sliced(head, std::clamp(cut.tail, head, text.size()) - head)));
}

} // namespace DisplayBudget
