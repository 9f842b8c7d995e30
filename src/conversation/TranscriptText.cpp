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
    line.remove(QLatin1Char('\n'));
    line.replace(QStringLiteral("  "), QStringLiteral(" "));
    // Cut at a grapheme boundary so no character is split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    int count = 0;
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
    if (counts.failed > 0)
        text += QStringLiteral(" — %1 failed").arg(counts.failed);
    else if (counts.running > 0)
        text += QStringLiteral(" — %1 running").arg(counts.running);
    return text;
}

QString toolGroupSymbol(const ToolGroupCounts& counts) {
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

} // namespace TranscriptText
