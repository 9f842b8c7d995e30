/*
 * Maps credential sources to their stored text and back; fromRaw searches the `all` array, so a
 * source missing there could be written but never read back.
 */
#include "model/AgentUsageSource.h"

namespace AgentUsageSources {

QString rawValue(AgentUsageSource source) {
    switch (source) {
    case AgentUsageSource::cli:
        return QStringLiteral("cli");
    case AgentUsageSource::web:
        return QStringLiteral("web");
    case AgentUsageSource::manual:
        return QStringLiteral("manual");
    }
    return {};
}

std::optional<AgentUsageSource> fromRaw(const QString& raw) {
    for (AgentUsageSource source : all)
        if (rawValue(source) == raw)
            return source;
    return std::nullopt;
}

} // namespace AgentUsageSources
