#pragma once

// What a GitHub account's pane shows, in the order of the pane's picker;
// stored by its case name.

#include <QString>

#include <array>
#include <optional>

enum class GithubIntegrationSelectedContent { pulls, issues, actions };

namespace GithubIntegrationSelectedContents {

inline constexpr std::array<GithubIntegrationSelectedContent, 3> all = {
    GithubIntegrationSelectedContent::pulls, GithubIntegrationSelectedContent::issues,
    GithubIntegrationSelectedContent::actions};

QString rawValue(GithubIntegrationSelectedContent content);
QString title(GithubIntegrationSelectedContent content);
// A stored value: "issues" and "actions" as such, any other text (compared
// exactly) is `pulls`, the default.
GithubIntegrationSelectedContent fromStored(const QString& raw);

} // namespace GithubIntegrationSelectedContents
