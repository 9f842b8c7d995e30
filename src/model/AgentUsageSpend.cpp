/*
 * Hashes spend, feeding in whether a cap exists beside its amount.
 */
#include "model/AgentUsageSpend.h"

#include <QHashFunctions>

size_t qHash(const AgentUsageSpend& spend, size_t seed) {
    return qHashMulti(seed, spend.used, spend.limit.has_value(), spend.limit.value_or(0), spend.currencyCode);
}
