#pragma once

// The GraphQL documents the GitHub client sends and the reading of their
// answers. Both documents select a pull request's fields through the one
// fragment `PullFields`.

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

// The answer envelope: `data` is read first (a malformed one fails even
// beside errors), then the messages of `errors`.
template <typename Data> struct Response {
    std::optional<Data> data;
    std::optional<QStringList> errorMessages;
};

struct SearchPage {
    bool hasNextPage = false;
    std::optional<QString> endCursor;
    QList<GithubPullRequestPayload> nodes;
};

// Throw DecodeError. The aliased answer's pull requests come in the order of
// the members as read, not of the aliases; null aliases and null
// `pullRequest`s are skipped.
Response<SearchPage> decodeSearch(const JsonReader& root);
Response<QList<GithubPullRequestPayload>> decodeAliasedPullRequests(const JsonReader& root);

} // namespace GithubGraphQL
