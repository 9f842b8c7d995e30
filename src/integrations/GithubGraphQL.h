#pragma once

// The GraphQL documents the GitHub client sends and the reading of their
// answers. Both documents select a pull request's fields through the one
// fragment `PullFields`.

#include "integrations/GraphQLResponse.h"
#include "model/GithubPullRequestPayload.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class JsonReader;

namespace GithubGraphQL {

// The fragment, 239 bytes, without a final line feed.
const QString& pullFieldsFragment();
// One search page of 30 pull requests by `$q`, after `$after`; 443 bytes.
const QString& searchQuery();
// Looks up `count` pull requests by owner `$oI`, name `$nI` and number
// `$pI`, under the aliases `aI` (I from 0).
QString pullRequestsByReferenceQuery(int count);

struct SearchPage {
    bool hasNextPage = false;
    std::optional<QString> endCursor;
    QList<GithubPullRequestPayload> nodes;
};

// Throw DecodeError. A search page skips null nodes (GitHub may list one
// where a pull request could not be read). The aliased answer's pull
// requests come in the order of the members as read, not of the aliases;
// null aliases and null `pullRequest`s are skipped. Each pull request of
// the aliased answer carries, as `requestedAs`, the reference its alias
// asked for (`asked`, in alias order), so that one GitHub answers under a
// new repository name is still the row it was asked for.
GraphQLResponse<SearchPage> decodeSearch(const JsonReader& root);
GraphQLResponse<QList<GithubPullRequestPayload>>
decodeAliasedPullRequests(const JsonReader& root, const QList<GithubPullReference>& asked = {});

} // namespace GithubGraphQL
