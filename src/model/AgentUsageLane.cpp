/*
 * Converts lane kinds to and from their stored text and hashes lanes over the same fields that
 * equality compares.
 */
#include "model/AgentUsageLane.h"

#include <QHashFunctions>

QString AgentUsageLane::rawValue(Kind kind) {
    return kind == Kind::budget ? QStringLiteral("budget") : QStringLiteral("quota");
}

std::optional<AgentUsageLane::Kind> AgentUsageLane::kindFromRaw(const QString& raw) {
    if (raw == QLatin1String("quota"))
        return Kind::quota;
    if (raw == QLatin1String("budget"))
        return Kind::budget;
    return std::nullopt;
}

size_t qHash(const AgentUsageLane& lane, size_t seed) {
    // An absent reset date hashes as 0, like the epoch itself; the has_value flag passed beside it
    // tells them apart.
    const qint64 resets = lane.resetsAt ? lane.resetsAt->toMSecsSinceEpoch() : 0;
    return qHashMulti(seed, lane.id, lane.title, lane.usedPercent, lane.resetsAt.has_value(), resets,
                      AgentUsageLane::rawValue(lane.kind), lane.isSession);
}
