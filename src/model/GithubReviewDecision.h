#pragma once

// GitHub's review decision of a pull request; the raw value is GitHub's own
// text, which is also what the store keeps.

#include <QString>

#include <array>
#include <optional>

enum class GithubReviewDecision { approved, changesRequested, reviewRequired };

namespace GithubReviewDecisions {

inline constexpr std::array<GithubReviewDecision, 3> all = {GithubReviewDecision::approved,
                                                            GithubReviewDecision::changesRequested,
                                                            GithubReviewDecision::reviewRequired};

QString rawValue(GithubReviewDecision decision);
// Exact, case-sensitive; any other text is none.
std::optional<GithubReviewDecision> fromRaw(const QString& raw);

} // namespace GithubReviewDecisions
