#pragma once

// The kinds of integration account, stored by their raw value.

#include <QString>

#include <array>
#include <optional>

enum class IntegrationType { github, linear };

namespace IntegrationTypes {

inline constexpr std::array<IntegrationType, 2> all = {IntegrationType::github, IntegrationType::linear};

QString rawValue(IntegrationType type);
// Exactly "github" or "linear"; any other text is no kind.
std::optional<IntegrationType> fromRaw(const QString& raw);

} // namespace IntegrationTypes
