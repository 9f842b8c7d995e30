#pragma once

// Fetches GitHub data for one account and writes it into the store: a page
// of a pull-request search, a refresh of cached pull requests no search has
// brought back lately, one pull request's description and changed files for
// the detail cache, and a page of the user's repositories.
//
//   GithubService service(persistence);
//   auto page = co_await service.syncPullRequests(host, user, filter, std::nullopt, account);
//   // page.newTitles: pull requests new to a scope that held some already
//
// Keeps nothing but the store between calls: every operation makes its own
// client and store actors, and does not touch the service once started, so
// callers may make one per use and drop it at once. Client, keychain and
// store errors reach the caller unchanged; when a request fails nothing is
// stored.

#include "model/GithubContentFilter.h"
#include "model/Persistence.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class GithubService {
public:
    struct PullRequestSync {
        std::optional<QString> nextCursor; // none on the last page
        QStringList newTitles;             // only ever filled for a first page
    };

    explicit GithubService(std::shared_ptr<Persistence> container);

    // One page of the filter's search (`after`: the previous page's cursor,
    // none for the first page), stored for the account.
    QCoro::Task<PullRequestSync> syncPullRequests(QString host, QString username, GithubContentFilter filter,
                                                  std::optional<QString> after,
                                                  PersistentIdentifier integrationID) const;
    // Looks up again, by reference, at most `limit` of the account's rows in
    // the filter's scope that were synced before `syncedBefore`, oldest
    // first. Rows GitHub no longer returns are stamped as synced too, so they
    // stop heading the list. Returns how many pull requests came back; with
    // nothing stale, 0 and no request.
    QCoro::Task<qint64> refreshStalePullRequests(QString host, QString username, GithubContentFilter filter,
                                                 PersistentIdentifier integrationID, QDateTime syncedBefore,
                                                 qint64 limit) const;
    // The description and changed files of repositoryName ("owner/name") #number,
    // kept in the detail cache under `pullURL`. A name that is not owner and
    // name does nothing.
    QCoro::Task<> fetchPullRequestDetail(QString host, QString username, QString repositoryName,
                                         qint64 number, QString pullURL) const;
    // One page (from 1) of the user's repositories, most recently pushed
    // first, merged into the account's; returns the next page, none after the last.
    QCoro::Task<std::optional<int>> syncRepositories(QString host, QString username, int page,
                                                     PersistentIdentifier integrationID) const;

private:
    std::shared_ptr<Persistence> m_container;
};
