#pragma once

// Entity names of the stored objects that a window's selection can hold,
// as the object store names them in persistent identifiers.

namespace StoredEntities {
inline constexpr auto project = "Project";
inline constexpr auto conversation = "Conversation";
inline constexpr auto githubIntegration = "GithubIntegration";
inline constexpr auto linearIntegration = "LinearIntegration";
inline constexpr auto githubPullRequest = "GithubPullRequest";
inline constexpr auto linearIssue = "LinearIssue";
// The pinned view family: the base and its two kinds.
inline constexpr auto pinnedItem = "PinnedItem";
inline constexpr auto githubPullRequestsPinnedItem = "GithubPullRequestsPinnedItem";
inline constexpr auto linearIssuesPinnedItem = "LinearIssuesPinnedItem";
} // namespace StoredEntities
