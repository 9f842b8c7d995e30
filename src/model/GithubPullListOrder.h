#pragma once

// The order in which a GitHub account's pull requests are listed: by
// repository name as people read it (the current locale's collation,
// case-insensitive, digit runs by value: "repo9" before "repo10"; names it
// holds equal by code point), then the newest number first. The account's
// list and a pinned view's list both use it.

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

class GithubPullRequest;

namespace GithubPullListOrder {

// Whether repository name `a` comes before `b`.
bool repositoryBefore(const QString& a, const QString& b);
// Stable, so rows equal in both keys keep their order.
void sort(std::vector<GithubPullRequest*>& pulls);
// The place of each distinct name in repository order (0 first), for
// sorting many rows with the collator run once per name.
QHash<QString, int> repositoryRanks(const QList<QString>& names);

} // namespace GithubPullListOrder
