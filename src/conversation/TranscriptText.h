#pragma once

// Texts the conversation screen derives from stored values.

#include <QString>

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

} // namespace TranscriptText
