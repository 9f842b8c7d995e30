#pragma once

// What to pin to the sidebar: a filtered view of a GitHub account's pull
// requests, or a Linear account's issues of one team (or all) in a sort
// order. Names the account by its persistent identifier only.

#include "model/GithubContentFilter.h"
#include "model/LinearIssuesSortOrder.h"
#include "support/PersistentIdentifier.h"

#include <optional>
#include <variant>

struct PinnedItemSpec {
    struct GithubPulls {
        PersistentIdentifier integrationID;
        GithubContentFilter filter;
    };
    struct LinearIssues {
        PersistentIdentifier integrationID;
        std::optional<QString> teamKey; // none: every team
        std::optional<QString> teamName;
        LinearIssuesSortOrder sortOrder = LinearIssuesSortOrder::lastUpdated;
    };

    static PinnedItemSpec githubPulls(PersistentIdentifier integrationID, GithubContentFilter filter) {
        return {GithubPulls{std::move(integrationID), std::move(filter)}};
    }
    static PinnedItemSpec linearIssues(PersistentIdentifier integrationID, std::optional<QString> teamKey,
                                       std::optional<QString> teamName, LinearIssuesSortOrder sortOrder) {
        return {LinearIssues{std::move(integrationID), std::move(teamKey), std::move(teamName), sortOrder}};
    }

    std::variant<GithubPulls, LinearIssues> value;
};
