#pragma once

// The pull-request list of one GitHub account under one filter: a summary
// row with the filter's description, one row per cached pull request that
// matches (check icon, title, "#number" and the repository), and a last row
// that pages: a thin line that loads the next page when it comes into view,
// or "Loading…" while a page is on its way. The failure of the last page
// shows under the summary, above the rows that stay; a click retries. The list follows the store; its
// selection is the window's detail selection. While it is on screen it loads the filter's first pages and
// refreshes stale rows (see GithubContentPullsState).
//
// Shown by the GitHub pane and by a pinned GitHub view.

#include "panes/GithubContentPullsState.h"
#include "shell/views/LiveQueryListModel.h"

#include <QListView>

#include <memory>

class Persistence;
class ViewTask;
class WindowState;

class GithubContentPullsSection : public QListView {
    Q_OBJECT
public:
    enum class Kind { summary, failure, pull, loadMore };
    enum Role : int {
        KindRole = LiveQueryListModel::FirstCustomRole, // Kind, as int
        SelectionRole,                                  // DetailViewType of a pull row
        NumberRole,                                     // "#42"
        RepositoryRole,                                 // the repository name, or empty when not shown
        CheckSymbolRole,                                // the check icon's symbol, or empty
        CheckToneRole,                                  // CheckIcon::Tone, as int
        StatusKindRole,                                 // the load-more row's Status::Kind, as int
    };

    GithubContentPullsSection(std::shared_ptr<Persistence> container, WindowState& window,
                              GithubContentPullsState::Account account, GithubContentFilter filter,
                              QWidget* parent = nullptr);
    // For the account stored under `integrationID`; null when there is none.
    static GithubContentPullsSection* make(std::shared_ptr<Persistence> container, WindowState& window,
                                           const PersistentIdentifier& integrationID,
                                           GithubContentFilter filter, QWidget* parent = nullptr);

    GithubContentPullsState& state() const { return *m_state; }
    LiveQueryListModel& rows() const { return *m_model; }
    ViewTask& task() const { return *m_task; }
    // A new filter: the rows follow it and its first pages load.
    void setFilter(GithubContentFilter filter);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QList<LiveQueryListModel::Row> fetchRows(ModelContext& context) const;
    // Runs the load-more row's appearance when it has just come into view.
    void checkLoadMoreAppeared();
    void rowClicked(const QModelIndex& index);

    std::shared_ptr<Persistence> m_container;
    GithubContentPullsState* m_state = nullptr;
    LiveQueryListModel* m_model = nullptr;
    ViewTask* m_task = nullptr;
    bool m_loadMoreVisible = false;
};
