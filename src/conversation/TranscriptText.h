#pragma once

// Texts the conversation screen derives from stored values.

#include "support/DisplayBudget.h"

#include <QString>
#include <QStringView>

#include <vector>

class ToolInvocation;

namespace TranscriptText {

// The toolbar's title line: line feeds removed, double spaces halved in one
// pass, cut to 50 characters (never inside a character).
QString titleLine(const QString& displayTitle);

struct ToolGroupCounts {
    int total = 0;
    int failed = 0;
    int running = 0; // neither completed nor failed, unknown statuses included
};
ToolGroupCounts countCalls(const std::vector<ToolInvocation*>& calls);
// "3 tool calls — 1 failed", "1 tool call — 1 running", "0 tool calls".
QString toolGroupSummary(const ToolGroupCounts& counts);
// The status symbol's name: "exclamationmark.triangle", "chevron.right.dotted.chevron.right", "checkmark".
QString toolGroupSymbol(const ToolGroupCounts& counts);
QString toolCallSymbol(const QString& statusRawValue);

// The display budget's measures, named here too for the transcript's callers.
using DisplayBudget::displayWeight;
using DisplayBudget::heavyCharacterWeight;
using DisplayBudget::shownLength;

// A line that does not wrap (code) gets a line separator (U+2028) after
// every `longLine` code units, at a character boundary: Qt breaks the shown
// line there, and a copy of the selection leaves them out again.
inline constexpr qsizetype longLine = 1000;
inline constexpr QChar lineSeparator{0x2028};
QString withLineBreaks(QStringView text);
// The shown lines of a text: line feeds and those separators.
qsizetype shownLineCount(QStringView text);

} // namespace TranscriptText
