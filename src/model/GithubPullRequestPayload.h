#pragma once

// One pull request as the GitHub client decodes it from a search or a
// lookup. Equality compares every field; the hash is that of `id` (GitHub's
// node identifier) alone, so two states of one pull request hash alike.

#include "model/GithubCheckState.h"
#include "model/GithubPullReference.h"
#include "model/GithubReviewDecision.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

struct GithubPullRequestPayload {
    QString id;
    qint64 number = 0;
    QString title;
    QString url;
    bool isDraft = false;
    bool merged = false;
    bool closed = false;
    QString repositoryName; // owner, "/", name
    std::optional<QString> authorLogin;
    std::optional<GithubReviewDecision> reviewDecision;
    // The status-check rollup state of the last commit.
    std::optional<GithubCheckState> checkState;
    // The reference a lookup asked for, when the pull request came from one:
    // GitHub answers for a renamed repository under its new name.
    std::optional<GithubPullReference> requestedAs;

    friend bool operator==(const GithubPullRequestPayload&, const GithubPullRequestPayload&) = default;
};

inline size_t qHash(const GithubPullRequestPayload& payload, size_t seed = 0) {
    return qHash(payload.id, seed);
}
