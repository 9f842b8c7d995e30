#pragma once

// The store actor of an account's cached pull requests: stores fetched
// pages (matched by repository, letter case aside, and number: one row per
// pull request and account, whatever its URL), finds the rows that
// no search has refreshed lately, and stamps the ones a re-fetch found
// unchanged.
//
//   GithubPullRequestModelActor actor(persistence);      // one per operation
//   QStringList fresh = co_await actor.store(page, {}, account, true, QDateTime::currentDateTimeUtc());
//   auto old = co_await actor.staleReferences(filter, account, cutoff, 20);
//
// An account identifier that no longer resolves is logged ("unknown
// integration <id>"); nothing is written and the result is empty.

#include "model/GithubContentFilter.h"
#include "model/GithubPullReference.h"
#include "model/GithubPullRequestPayload.h"
#include "model/StoreActor.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>

class GithubPullRequestModelActor : public StoreActor {
public:
    explicit GithubPullRequestModelActor(std::shared_ptr<Persistence> persistence);

    // One page of a search: `repositories` are the filter's (empty for the
    // search by the user's involvement, whose rows get `involvesMe`). Known
    // pull requests are rewritten (their URL too), new ones inserted;
    // nothing is deleted. On a first
    // page into a scope that already holds rows, returns the titles of the
    // pull requests new to that scope, in page order (each once).
    QCoro::Task<QStringList> store(QList<GithubPullRequestPayload> pulls, QSet<QString> repositories,
                                   PersistentIdentifier forIntegration, bool isFirstPage, QDateTime syncedAt);
    // The filter's rows of the account synced before `syncedBefore`, oldest
    // first, at most `limit` of them.
    QCoro::Task<QList<GithubPullReference>> staleReferences(GithubContentFilter filter,
                                                            PersistentIdentifier forIntegration,
                                                            QDateTime syncedBefore, qint64 limit);
    // The account's rows kept by an older version without GitHub's
    // identifier that carry the number of one of `pulls` under another
    // repository name: each may be an older copy of it from before a
    // rename, which only a lookup under its own name can tell (GitHub
    // answers an old name under the new one). Rows answered in `pulls`,
    // under their name or the one they were asked for, are not listed.
    QCoro::Task<QList<GithubPullReference>> possibleCopies(QList<GithubPullRequestPayload> pulls,
                                                           PersistentIdentifier forIntegration);
    // Sets `syncedAt` of the account's rows named by `references` (a
    // re-fetch that did not bring them back), so they stop heading the
    // stale list. Other rows are not touched.
    QCoro::Task<> markSynced(QList<GithubPullReference> references, PersistentIdentifier forIntegration,
                             QDateTime syncedAt);
};
