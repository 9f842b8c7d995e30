/*
 * Pages through a pull-request search and keeps the cursor, status and last loaded filter that
 * belong to it. refresh starts over and calls fetch for up to three pages, then refreshStale;
 * loadMore fetches one page more, and retry picks between the two by whether a cursor is left. The
 * service is given the pages to sync, while pulls reads rows from the store. Each refresh and each
 * new filter raises m_generation, and a coroutine that finds another number after an await drops
 * its answer.
 */
#include "panes/GithubContentPullsState.h"

#include "integrations/GithubService.h"
#include "model/GithubPullListOrder.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "support/ErrorText.h"
#include "support/GithubHost.h"
#include "support/Log.h"

#include <QPointer>

#include <exception>

GithubContentPullsState::Account GithubContentPullsState::Account::of(const GithubIntegration& integration) {
    return {integration.id(), GithubHost::text(integration.host()), integration.username()};
}

// Folds five check states into three icons: failure and error look alike, as do pending and
// expected. No state gives no icon.
std::optional<GithubContentPullsState::CheckIcon>
GithubContentPullsState::checkIcon(std::optional<GithubCheckState> state) {
    if (!state)
        return std::nullopt;
    switch (*state) {
    case GithubCheckState::success:
        return CheckIcon{QStringLiteral("checkmark.circle.fill"), CheckIcon::Tone::green,
                         QStringLiteral("Checks passed")};
    case GithubCheckState::failure:
    case GithubCheckState::error:
        return CheckIcon{QStringLiteral("xmark.circle.fill"), CheckIcon::Tone::red,
                         QStringLiteral("Checks failed")};
    case GithubCheckState::pending:
    case GithubCheckState::expected:
        return CheckIcon{QStringLiteral("clock.fill"), CheckIcon::Tone::orange,
                         QStringLiteral("Checks pending")};
    }
    return std::nullopt;
}

GithubContentPullsState::GithubContentPullsState(std::shared_ptr<Persistence> container, Account account,
                                                 GithubContentFilter filter, QObject* parent)
    : QObject(parent), m_container(std::move(container)), m_account(std::move(account)),
      m_filter(std::move(filter)) {
    Z_TRACE();
}

void GithubContentPullsState::setFilter(GithubContentFilter filter) {
    if (filter == m_filter)
        return;
    Z_TRACE();
    m_filter = std::move(filter);
    // Overtakes requests under way, but starts none; loading for the new filter needs a call to
    // refresh.
    ++m_generation;
    Q_EMIT changed();
}

// A failure counts without a cursor too, as after a failed first page, where retry starts over.
bool GithubContentPullsState::showsLoadMoreRow() const {
    return m_status.kind == Status::Kind::failure || m_nextCursor.has_value() ||
           m_status.kind == Status::Kind::loadingMore;
}

std::vector<GithubPullRequest*> GithubContentPullsState::pulls(ModelContext& context) const {
    std::vector<GithubPullRequest*> rows = context.fetch<GithubPullRequest>(
        m_filter.pullsPredicate(m_account.integrationID, m_account.username));
    GithubPullListOrder::sort(rows);
    return rows;
}

void GithubContentPullsState::setStatus(Status status) {
    if (status == m_status)
        return;
    m_status = std::move(status);
    Q_EMIT changed();
}

QCoro::Task<> GithubContentPullsState::refresh(bool force, CancelToken token) {
    Z_TRACE_D(QStringLiteral("force: %1").arg(force));
    // An unset loaded filter equals no filter, so a list that never loaded always goes on to
    // fetch.
    if (!force && m_loadedFilter == m_filter)
        co_return;
    QPointer self(this);
    // Raised before fetch is called, because fetch takes the number it finds at its start as its
    // own.
    const quint64 generation = ++m_generation;
    const GithubContentFilter filter = m_filter;
    // Cached rows can be shown at once, so the status is then ready instead of loading. If the
    // count throws, it is treated as nothing cached.
    bool cached = false;
    try {
        cached = m_container->mainContext().count<GithubPullRequest>(
                     filter.pullsPredicate(m_account.integrationID, m_account.username)) > 0;
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("pull count failed: ") + ErrorText::describe(error));
    }
    m_nextCursor.reset();
    // Until the first page loads again, a new start of the task must fetch.
    m_loadedFilter.reset();
    m_status = cached ? Status{Status::Kind::ready} : Status{Status::Kind::loading};
    Q_EMIT changed();

    auto first = fetch(std::nullopt, true, token);
    const bool loaded = co_await std::move(first);
    // A failed first page ends here with m_loadedFilter still unset, so the next refresh fetches
    // even without force. fetch has set the status by then.
    if (!self || !loaded || generation != m_generation)
        co_return;
    m_loadedFilter = filter;
    int pages = 1;
    // The first page is counted already, so at most two more follow: pages goes from 1 to 2 to 3
    // and the loop ends. A failed page also ends it, but the stale rows are still looked up.
    while (pages < pagesPerRefresh && m_nextCursor && !token.isCancelled()) {
        setStatus({Status::Kind::loadingMore});
        auto next = fetch(m_nextCursor, false, token);
        const bool ok = co_await std::move(next);
        if (!self || generation != m_generation)
            co_return;
        if (!ok)
            break;
        ++pages;
    }
    if (token.isCancelled())
        co_return;
    auto stale = refreshStale();
    co_await std::move(stale);
}

QCoro::Task<bool> GithubContentPullsState::fetch(std::optional<QString> after, bool isFirstPage,
                                                 CancelToken token) {
    Z_TRACE_D(QStringLiteral("first page: %1").arg(isFirstPage));
    QPointer self(this);
    const quint64 generation = m_generation;
    GithubService service(m_container);
    try {
        auto sync = service.syncPullRequests(m_account.host, m_account.username, m_filter, after,
                                             m_account.integrationID);
        GithubService::PullRequestSync page = co_await std::move(sync);
        if (!self || generation != m_generation)
            co_return false;
        // Taken over even when the token was cancelled meanwhile. Cursor and status are set
        // directly and signalled once, since setStatus would stay silent if only the cursor had
        // changed.
        m_nextCursor = page.nextCursor;
        m_status = {Status::Kind::ready};
        Q_EMIT changed();
        co_return true;
    } catch (const std::exception& error) {
        if (!self || generation != m_generation)
            co_return false;
        // A cancelled task's failure is no one's to see; the list must not stay loading either.
        setStatus(token.isCancelled() ? Status{Status::Kind::ready}
                                      : Status::failure(ErrorText::describe(error)));
    }
    co_return false;
}

QCoro::Task<> GithubContentPullsState::loadMore() {
    if (!m_nextCursor)
        co_return;
    if (m_status.kind == Status::Kind::loading || m_status.kind == Status::Kind::loadingMore)
        co_return;
    Z_TRACE();
    // Set before the fetch, so a second call while this page is on its way returns above.
    setStatus({Status::Kind::loadingMore});
    auto next = fetch(m_nextCursor, false);
    co_await std::move(next);
}

QCoro::Task<> GithubContentPullsState::retry() {
    Z_TRACE();
    // refresh clears the cursor first, so a failed first page leaves none and everything is loaded
    // again. A failed later page leaves the cursor of the last good one, and loading resumes
    // there.
    if (!m_nextCursor) {
        auto again = refresh(true);
        co_await std::move(again);
    } else {
        auto more = loadMore();
        co_await std::move(more);
    }
}

// Touches no member after the await, so it needs no check that this object still exists. A failure
// leaves the status alone, as the pages themselves have loaded.
QCoro::Task<> GithubContentPullsState::refreshStale() {
    Z_TRACE();
    GithubService service(m_container);
    try {
        auto refreshing = service.refreshStalePullRequests(
            m_account.host, m_account.username, m_filter, m_account.integrationID,
            QDateTime::currentDateTimeUtc().addSecs(-staleAfterSeconds), staleLimit);
        const qint64 count = co_await std::move(refreshing);
        if (count > 0)
            Z_LOG_DEBUG(QStringLiteral("refreshed %1 stale pulls").arg(count));
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("stale pull refresh failed: ") + ErrorText::describe(error));
    }
}
