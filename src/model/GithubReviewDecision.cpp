/*
 * Converts review decisions to and from GitHub's text, with the switch as the single source of
 * both directions.
 */
#include "model/GithubReviewDecision.h"

namespace GithubReviewDecisions {

QString rawValue(GithubReviewDecision decision) {
    switch (decision) {
    case GithubReviewDecision::approved:
        return QStringLiteral("APPROVED");
    case GithubReviewDecision::changesRequested:
        return QStringLiteral("CHANGES_REQUESTED");
    case GithubReviewDecision::reviewRequired:
        return QStringLiteral("REVIEW_REQUIRED");
    }
    return {};
}

std::optional<GithubReviewDecision> fromRaw(const QString& raw) {
    // Searches by rawValue, so a new decision needs an entry in `all` as well as a case above.
    for (GithubReviewDecision decision : all)
        if (rawValue(decision) == raw)
            return decision;
    return std::nullopt;
}

} // namespace GithubReviewDecisions
