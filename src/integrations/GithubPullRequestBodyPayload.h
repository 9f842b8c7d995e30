#pragma once

// The description of one pull request, from GitHub's single pull-request answer.

#include <QString>

#include <optional>

struct GithubPullRequestBodyPayload {
    std::optional<QString> body; // none when the pull request has no description

    friend bool operator==(const GithubPullRequestBodyPayload&,
                           const GithubPullRequestBodyPayload&) = default;
};
