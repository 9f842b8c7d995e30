#pragma once

// The kinds of agent Zorvan can run, stored and exchanged by their raw value
// (the case name).

#include <QString>

#include <array>
#include <optional>

enum class AgentType { zorvan, codex, claude, pi, cursor };

namespace AgentTypes {

// Every kind, in case order.
inline constexpr std::array<AgentType, 5> all = {AgentType::zorvan, AgentType::codex, AgentType::claude,
                                                 AgentType::pi, AgentType::cursor};

QString rawValue(AgentType type);
// Exactly one of the five raw values, compared exactly; anything else is no kind.
std::optional<AgentType> fromRaw(const QString& raw);
QString displayName(AgentType type);
QString iconName(AgentType type);

} // namespace AgentTypes
