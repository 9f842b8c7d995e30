#pragma once

// How a usage account's credentials are obtained, stored by raw text.

#include <QString>

#include <array>
#include <optional>

enum class AgentUsageSource {
    cli,   // the sign-in an agent's command-line tool keeps on this computer
    web,   // a web session captured in the app's own sign-in window
    manual // a token added by hand (no option makes one, no fetcher serves one)
};

namespace AgentUsageSources {

inline constexpr std::array<AgentUsageSource, 3> all = {AgentUsageSource::cli, AgentUsageSource::web,
                                                        AgentUsageSource::manual};

QString rawValue(AgentUsageSource source);
// Exactly "cli", "web" or "manual"; anything else is no source.
std::optional<AgentUsageSource> fromRaw(const QString& raw);

} // namespace AgentUsageSources
