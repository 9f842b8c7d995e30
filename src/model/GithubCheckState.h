#pragma once

// GitHub's status-check rollup state of a commit; the raw value is GitHub's
// own text, which is also what the store keeps.

#include <QString>

#include <array>
#include <optional>

enum class GithubCheckState { success, failure, pending, error, expected };

namespace GithubCheckStates {

inline constexpr std::array<GithubCheckState, 5> all = {GithubCheckState::success, GithubCheckState::failure,
                                                        GithubCheckState::pending, GithubCheckState::error,
                                                        GithubCheckState::expected};

QString rawValue(GithubCheckState state);
// Exact, case-sensitive; any other text is none.
std::optional<GithubCheckState> fromRaw(const QString& raw);

} // namespace GithubCheckStates
