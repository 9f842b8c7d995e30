/*
 * Turns stored values into the words, symbol names and broken lines that the transcript shows.
 * countCalls sums up a group's calls, and its counts serve both the summary and the group's
 * symbol. withLineBreaks and shownLineCount belong together: the first puts separators into long
 * lines, the second counts them as line ends, so a height can be worked out from the text.
 */
#include "conversation/TranscriptText.h"

#include "model/ToolInvocation.h"
#include "support/Log.h"

#include <QTextBoundaryFinder>

namespace TranscriptText {

namespace {
const QString warning = QStringLiteral("exclamationmark.triangle");
const QString running = QStringLiteral("chevron.right.dotted.chevron.right");
const QString check = QStringLiteral("checkmark");
} // namespace

QString titleLine(const QString& displayTitle) {
    Z_TRACE_FREE();
    QString line = displayTitle;
    // Line feeds go first, so that spaces on both sides of one meet and are halved too: "a",
    // space, line feed, space, "b" ends as "a b". Four spaces in a row become two.
    line.remove(QLatin1Char('\n'));
    line.replace(QStringLiteral("  "), QStringLiteral(" "));
    // Cut at a grapheme boundary so no character is split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    int count = 0;
    // The first call gives the end of the first character, so the 50th boundary ends the 50th. An
    // empty or shorter title runs out of boundaries and is returned whole.
    while (finder.toNextBoundary() != -1)
        if (++count == 50)
            return line.left(finder.position());
    return line;
}

ToolGroupCounts countCalls(const std::vector<ToolInvocation*>& calls) {
    ToolGroupCounts counts;
    counts.total = int(calls.size());
    for (const ToolInvocation* call : calls) {
        const QString status = call->statusRawValue();
        if (status == QLatin1String("failed"))
            ++counts.failed;
        else if (status != QLatin1String("completed"))
            ++counts.running;
    }
    return counts;
}

QString toolGroupSummary(const ToolGroupCounts& counts) {
    QString text = QString::number(counts.total) +
                   (counts.total == 1 ? QStringLiteral(" tool call") : QStringLiteral(" tool calls"));
    // Only one state is named and failure wins: 5 calls with 1 failed and 2 running read "5 tool
    // calls — 1 failed".
    if (counts.failed > 0)
        text += QStringLiteral(" — %1 failed").arg(counts.failed);
    else if (counts.running > 0)
        text += QStringLiteral(" — %1 running").arg(counts.running);
    return text;
}

QString toolGroupSymbol(const ToolGroupCounts& counts) {
    // Same order as the summary, so the two agree; a group without calls gets the check mark.
    return counts.failed > 0 ? warning : counts.running > 0 ? running : check;
}

QString toolCallSymbol(const QString& statusRawValue) {
    Z_TRACE_FREE();
    if (statusRawValue == QLatin1String("completed"))
        return check;
    if (statusRawValue == QLatin1String("failed"))
        return warning;
    return running;
}

namespace {
// A break before `c` would split a character or its marks from their base.
bool joinsPrevious(QChar previous, QChar c) {
    // U+200D joins the characters on both its sides, so a break is refused before it and after it.
    // U+FE00 to U+FE0F choose the form of the character before them.
    const char16_t u = c.unicode();
    return c.isLowSurrogate() || c.isMark() || u == 0x200D || (u >= 0xFE00 && u <= 0xFE0F) ||
           previous.unicode() == 0x200D;
}
} // namespace

QString withLineBreaks(QStringView text) {
    // Checked first: most code has no such line and is returned as it is.
    qsizetype run = 0;
    bool found = false;
    for (const QChar c : text) {
        // Counts code units since the last line feed; a line of exactly `longLine` units is not
        // yet long.
        run = c == QLatin1Char('\n') ? 0 : run + 1;
        if (run > longLine) {
            found = true;
            break;
        }
    }
    if (!found)
        return text.toString();
    QString out;
    // Room for the separators as well: one line of 2500 units gets 2 and reserves 2503.
    out.reserve(text.size() + text.size() / longLine + 1);
    run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // In a plain line the separator goes before the unit at index 1000. If that unit joins the
        // one before, the break waits for the next free place, or until the run reaches 2000, but
        // still never splits a surrogate pair. Reading text[i - 1] is in range, since a run this
        // long has units before it.
        if (c == QLatin1Char('\n')) {
            run = 0;
        } else if (run >= longLine && (!joinsPrevious(text[i - 1], c) ||
                                       // a stack of marks longer than a line breaks anyway
                                       (run >= 2 * longLine && !c.isLowSurrogate()))) {
            out += lineSeparator;
            run = 0;
        }
        if (c != QLatin1Char('\n'))
            ++run;
        out += c;
    }
    return out;
}

qsizetype shownLineCount(QStringView text) {
    // Starts at 1: an empty text takes one line, and a final line feed opens an empty last one.
    qsizetype lines = 1;
    for (const QChar c : text)
        if (c == QLatin1Char('\n') || c == lineSeparator)
            ++lines;
    return lines;
}

} // namespace TranscriptText
