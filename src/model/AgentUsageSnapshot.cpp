/*
 * Hashes a whole snapshot by chaining each field's hash in as the next one's seed.
 */
#include "model/AgentUsageSnapshot.h"

#include <QHashFunctions>

namespace {
// Equality tells an absent label from an empty one, so presence is hashed too; value_or alone
// would merge them.
size_t hashLabel(const std::optional<QString>& label, size_t seed) {
    return qHashMulti(seed, label.has_value(), label.value_or(QString()));
}
} // namespace

size_t qHash(const AgentUsageSnapshot& snapshot, size_t seed) {
    seed = hashLabel(snapshot.accountLabel, seed);
    seed = hashLabel(snapshot.planLabel, seed);
    seed = hashLabel(snapshot.workspaceLabel, seed);
    seed = qHashRange(snapshot.lanes.begin(), snapshot.lanes.end(), seed);
    seed = snapshot.spend ? qHash(*snapshot.spend, qHash(true, seed)) : qHash(false, seed);
    return qHash(snapshot.fetchedAt.toMSecsSinceEpoch(), seed);
}
