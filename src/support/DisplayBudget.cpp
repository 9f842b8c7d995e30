#include "support/DisplayBudget.h"

#include "support/FontCoverage.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <atomic>

namespace DisplayBudget {

namespace {

// What laying text out costs Qt (bench_layout_cost measures it, per script,
// each drawn in its own font): ordinary text of every script costs about the
// same per code unit, 0.2 µs for Latin, Hebrew or precomposed Vietnamese to
// 0.6 µs for Chinese, marks and complex shaping (Devanagari, Thai, Arabic)
// included; each counts one. What costs tens to hundreds of times more
// counts more:
// - a character drawn by the colour emoji font, some 80 µs to lay out, and
//   every further part of an emoji sequence (a joined person, a skin tone,
//   the second letter of a flag, a tag): 32 a code unit, as the sequence's
//   glyph costs some 150 µs;
// - a mark past the first few on one letter: a stack of marks costs more per
//   mark the higher it grows (14 µs a mark under a stack of 16 Ki);
// - a character outside the first plane that is no emoji (a rare ideograph,
//   a mathematical letter): a fallback font draws it, some 9 µs;
// - a character no installed face draws (a script newer than the fonts, a
//   private-use icon): Qt searches the fallback faces for it at each layout,
//   some 30 times an ASCII letter's cost with a few hundred faces installed
//   and a few times with a few: what this machine measures. Which these are
//   is asked of this machine's fonts (FontCoverage), not listed.
constexpr qsizetype firstPictographWeight = 32;
constexpr qsizetype otherSupplementaryUnitWeight = 8;
// A letter carries this many marks at the cost of ordinary text: Hebrew with
// points and accents, Vietnamese decomposed, Thai and Devanagari need no more
// than four.
constexpr int ordinaryMarks = 8;

// Characters of the first plane that are drawn as emoji without a selector.
bool isEmojiPresentation(char32_t c) {
    if (c < 0x231A || c > 0x2B55)
        return false;
    static constexpr char32_t ranges[][2] = {
        {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
        {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
        {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
        {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
        {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
        {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}};
    for (const auto& range : ranges)
        if (c >= range[0] && c <= range[1])
            return true;
    return false;
}

bool isRegionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}
bool isSkinTone(char32_t c) {
    return c >= 0x1F3FB && c <= 0x1F3FF;
}
bool isTag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007F;
}
bool isPictograph(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF && !isRegionalIndicator(c) && !isSkinTone(c)) ||
           isEmojiPresentation(c);
}

// The code point that ends just before `i`, or 0 at the text's start.
char32_t codePointBefore(QStringView text, qsizetype i) {
    if (i <= 0)
        return 0;
    if (i >= 2 && text[i - 1].isLowSurrogate() && text[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[i - 2], text[i - 1]);
    return text[i - 1].unicode();
}
qsizetype codePointStartBefore(QStringView text, qsizetype i) {
    return i >= 2 && text[i - 1].isLowSurrogate() && text[i - 2].isHighSurrogate() ? i - 2 : i - 1;
}

// Whether the code point ending before `i` is part of an emoji: a
// pictograph, a skin tone, a presentation selector or a tag.
bool emojiBefore(QStringView text, qsizetype i) {
    const char32_t c = codePointBefore(text, i);
    return isPictograph(c) || isSkinTone(c) || c == 0xFE0F || isTag(c) || isRegionalIndicator(c);
}

bool isMark(char32_t c) {
    return QChar::isMark(c);
}

// Characters drawn with no glyph of their own (controls, joiners, selectors,
// separators of lines): no face needs to have them.
bool needsGlyph(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        break;
    }
    return !(c >= 0xFE00 && c <= 0xFE0F) && !(c >= 0xE0100 && c <= 0xE01EF) && c != 0x034F;
}

std::atomic<qsizetype (*)()> undrawnMeasure{nullptr};

enum class Cost { latin, ordinary, undrawn, heavy };
struct Unit {
    Cost cost;
    qsizetype weight;
};

// What the code unit at `i` costs: a pure function of the unit and the few
// before it, so a text weighs the same read from either end, in linear time.
Unit unitAt(QStringView text, qsizetype i) {
    const QChar unit = text[i];
    char32_t c = unit.unicode();
    if (unit.isHighSurrogate()) {
        if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
            return {Cost::heavy, heavyCharacterWeight}; // broken text: as costly as the worst
        c = QChar::surrogateToUcs4(unit, text[i + 1]);
    } else if (unit.isLowSurrogate()) {
        if (i == 0 || !text[i - 1].isHighSurrogate())
            return {Cost::heavy, heavyCharacterWeight};
        c = QChar::surrogateToUcs4(text[i - 1], unit);
    }
    if (c < 0x300)
        return {Cost::latin, 1};
    if (c == 0x200D) // a joiner: of an emoji sequence, or of Indic or Arabic letters
        return emojiBefore(text, i) ? Unit{Cost::heavy, heavyCharacterWeight} : Unit{Cost::ordinary, 1};
    if (c == 0xFE0F) // drawn as emoji
        return {Cost::heavy, heavyCharacterWeight};
    if (isPictograph(c)) {
        // One alone costs one glyph of the emoji font; one joined to the
        // emoji before it makes the sequence's glyph costlier.
        const qsizetype start = unit.isLowSurrogate() ? i - 1 : i;
        const bool joined =
            codePointBefore(text, start) == 0x200D && emojiBefore(text, codePointStartBefore(text, start));
        const qsizetype units = c > 0xFFFF ? 2 : 1;
        return {Cost::heavy, joined ? heavyCharacterWeight : firstPictographWeight / units};
    }
    if (isSkinTone(c) || isTag(c) || isRegionalIndicator(c))
        return {Cost::heavy, heavyCharacterWeight};
    if (needsGlyph(c) && !FontCoverage::isDrawn(c)) {
        const qsizetype weight = undrawnCharacterWeight();
        return {Cost::undrawn, c > 0xFFFF ? (weight + 1) / 2 : weight};
    }
    if (c > 0xFFFF)
        return {Cost::heavy, otherSupplementaryUnitWeight};
    if (isMark(c)) {
        // Ordinary while the letter carries no more than a few marks.
        qsizetype at = i;
        for (int before = 0; before < ordinaryMarks; ++before) {
            if (!isMark(codePointBefore(text, at)))
                return {Cost::ordinary, 1};
            at = codePointStartBefore(text, at);
        }
        return {Cost::heavy, heavyCharacterWeight};
    }
    return {Cost::ordinary, 1};
}

qsizetype unitWeight(QStringView text, qsizetype i) {
    return unitAt(text, i).weight;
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

qsizetype undrawnCharacterWeight() {
    const auto measure = undrawnMeasure.load(std::memory_order_acquire);
    const qsizetype measured = measure ? measure() : 0;
    return measured > 0 ? measured : heavyCharacterWeight;
}

void setUndrawnCharacterMeasure(qsizetype (*measure)()) {
    undrawnMeasure.store(measure, std::memory_order_release);
}

qsizetype displayWeight(QStringView text) {
    qsizetype weight = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        weight += unitWeight(text, i);
    return weight;
}

Makeup makeup(QStringView text) {
    Makeup parts;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const Unit unit = unitAt(text, i);
        switch (unit.cost) {
        case Cost::latin:
            ++parts.latin;
            break;
        case Cost::ordinary:
            ++parts.ordinary;
            break;
        case Cost::undrawn:
            ++parts.undrawn;
            break;
        case Cost::heavy:
            parts.heavyWeight += unit.weight;
            break;
        }
    }
    return parts;
}

qsizetype shownLength(QStringView text, qsizetype budget) {
    qsizetype weight = 0;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        weight += unitWeight(text, i);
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

qsizetype shownParagraphs(QStringView text, qsizetype budget) {
    const qsizetype fits = shownLength(text, budget);
    if (fits == text.size())
        return fits;
    // Both sides of a line feed are character boundaries, but for a carriage
    // return before it, which goes with its line's end.
    const qsizetype near = fits - fits / 4;
    const QStringView shown = text.first(fits);
    const auto lineEnd = [&](qsizetype feed) {
        return feed > 0 && text[feed - 1] == u'\r' ? feed - 1 : feed;
    };
    const qsizetype paragraph = shown.lastIndexOf(QStringLiteral("\n\n"));
    if (paragraph > 0 && paragraph >= near)
        return lineEnd(paragraph);
    const qsizetype line = shown.lastIndexOf(QLatin1Char('\n'));
    if (line > 0 && line >= near)
        return lineEnd(line);
    return fits;
}

qsizetype tailStart(QStringView text, qsizetype budget) {
    qsizetype weight = 0;
    qsizetype j = text.size();
    for (; j > 0; --j) {
        weight += unitWeight(text, j - 1);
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

namespace {
QString hiddenCount(qsizetype hidden) {
    return QStringLiteral("\u2026 ") + QLocale(QLocale::English).toString(qint64(hidden)) +
           (hidden == 1 ? QStringLiteral(" more character not shown")
                        : QStringLiteral(" more characters not shown"));
}
} // namespace

QString notShownLine(qsizetype hidden) {
    return hiddenCount(hidden) + QStringLiteral(" (the whole message is kept).");
}

QString notShownLine(QStringView text, qsizetype shown) {
    return notShownLine(characterCount(text.sliced(std::clamp<qsizetype>(shown, 0, text.size()))));
}

QString notShownLine(QStringView text, Cut cut) {
    const qsizetype head = std::clamp<qsizetype>(cut.head, 0, text.size());
    return hiddenCount(characterCount(text.sliced(head, std::clamp(cut.tail, head, text.size()) - head))) +
           QStringLiteral(" (Copy takes all of it).");
}

} // namespace DisplayBudget
