#pragma once

// What a pull-request list knows beyond its rows: the search cursor after the
// last page, its status (loading, ready, a failed page, a further page on
// its way) and the filter whose first page last loaded. It asks
// GithubService for pages of the filter's search and for stale rows; the
// service stores them and the list, which follows the store, shows them.
//
//   GithubContentPullsState state(container, GithubContentPullsState::Account::of(*integration), filter);
//   auto loading = state.refresh(false, token); // up to three pages, then the stale rows
//   ...
//   auto more = state.loadMore();               // the next page, when the list's end shows
//
// Every page answer is judged against the refresh it belongs to: an answer
// that a newer refresh (or a new filter) has overtaken changes nothing, and
// an answer that arrives after its task was cancelled still records its
// cursor and never leaves the list loading.

#include "model/GithubCheckState.h"
#include "model/GithubContentFilter.h"
#include "support/CancelToken.h"
#include "support/PersistentIdentifier.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

class GithubIntegration;
class GithubPullRequest;
class ModelContext;
class Persistence;

class GithubContentPullsState : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { failure, loading, ready, loadingMore };
        Kind kind = Kind::loading;
        QString message; // failure only: the error's description
        static Status failure(QString message) { return {Kind::failure, std::move(message)}; }
        friend bool operator==(const Status&, const Status&) = default;
    };

    // The account as the requests name it.
    struct Account {
        PersistentIdentifier integrationID;
        QString host; // GithubHost::text of the account's address (its port kept)
        QString username;
        static Account of(const GithubIntegration& integration);
    };

    // The icon of a pull request's check state; none where nothing is shown.
    struct CheckIcon {
        enum class Tone { green, red, orange };
        QString symbol;
        Tone tone;
        QString help;
        friend bool operator==(const CheckIcon&, const CheckIcon&) = default;
    };
    static std::optional<CheckIcon> checkIcon(std::optional<GithubCheckState> state);

    // How old a cached row may be before a refresh looks it up again, and how
    // many such rows one refresh looks up.
    static constexpr int staleAfterSeconds = 900;
    static constexpr int staleLimit = 50;
    // Pages one refresh loads at most.
    static constexpr int pagesPerRefresh = 3;

    GithubContentPullsState(std::shared_ptr<Persistence> container, Account account,
                            GithubContentFilter filter, QObject* parent = nullptr);

    const Account& account() const { return m_account; }
    const GithubContentFilter& filter() const { return m_filter; }
    // A new filter; answers still on their way for the old one are dropped.
    void setFilter(GithubContentFilter filter);

    const Status& status() const { return m_status; }
    const std::optional<QString>& nextCursor() const { return m_nextCursor; }
    const std::optional<GithubContentFilter>& loadedFilter() const { return m_loadedFilter; }
    // Whether the list ends in its load-more row: a failure, a cursor, or a page on its way.
    bool showsLoadMoreRow() const;
    // Rows name their repository unless the filter names exactly one.
    bool showsRepositoryName() const { return m_filter.repositoryFullNames.size() != 1; }

    // The account's cached rows that match the filter, in list order.
    std::vector<GithubPullRequest*> pulls(ModelContext& context) const;

    // Loads from the first page: up to three pages, then the stale rows.
    // Without `force`, nothing when the filter's first page has loaded.
    QCoro::Task<> refresh(bool force, CancelToken token = {});
    // The page after `after` (none: the first); true when it loaded.
    QCoro::Task<bool> fetch(std::optional<QString> after, bool isFirstPage, CancelToken token = {});
    // The page after the cursor, unless there is none or a page is on its way.
    QCoro::Task<> loadMore();
    // Again what failed: a forced refresh without a cursor, else the next page.
    QCoro::Task<> retry();
    // Looks up rows last synced more than 900 s ago (at most 50); only logs.
    QCoro::Task<> refreshStale();

Q_SIGNALS:
    // The status, the cursor or the filter changed.
    void changed();

private:
    void setStatus(Status status);

    std::shared_ptr<Persistence> m_container;
    Account m_account;
    GithubContentFilter m_filter;
    Status m_status;
    std::optional<QString> m_nextCursor;
    std::optional<GithubContentFilter> m_loadedFilter;
    // Moves with each refresh and each new filter: page answers of an older one are dropped.
    quint64 m_generation = 0;
};
