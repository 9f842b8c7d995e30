#pragma once

// The sheet in which the GitHub pane's pull-request filter is edited: the
// "Filter" title over the content's name, a row of chips (one per facet with
// its choice; a tap brings the facet to the front), a search field and the
// list of the facet's choices (the account's repositories, refreshed from
// GitHub when the sheet opens). "Reset" restores the default filter in the
// sheet, "Cancel" closes it, "Done" applies the edited copy, and "Pin" (in
// Done's menu) also pins it to the sidebar. Modal; never writes the pane's
// filter but through `apply`.

#include "model/GithubContentFilter.h"
#include "model/GithubIntegrationSelectedContent.h"
#include "panes/GithubContentPullsState.h"

#include <QDialog>

#include <functional>
#include <memory>

class GithubContentFilterSheet;
class LiveQueryListModel;
class Persistence;
class QLabel;
class QLineEdit;
class QListView;
class QToolButton;
class QWidget;

class GithubContentFilterView : public QDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(const GithubContentFilter&)>;

    GithubContentFilterView(std::shared_ptr<Persistence> container, GithubContentPullsState::Account account,
                            GithubIntegrationSelectedContent content, GithubContentFilter filter, Apply apply,
                            QWidget* parent = nullptr);

    GithubContentFilterSheet& sheet() const { return *m_sheet; }
    QListView& list() const { return *m_list; }

    void done();
    void pin();

private:
    void rebuildChips();
    void showSheet();
    void showSelection();
    void reloadRepositories();

    std::shared_ptr<Persistence> m_container;
    GithubContentPullsState::Account m_account;
    Apply m_apply;
    GithubContentFilterSheet* m_sheet = nullptr;
    QWidget* m_chips = nullptr;
    QLineEdit* m_search = nullptr;
    QListView* m_list = nullptr;
    LiveQueryListModel* m_rows = nullptr;
    QLabel* m_empty = nullptr;
    bool m_showingSelection = false;
};
