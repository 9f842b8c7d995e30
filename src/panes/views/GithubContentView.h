#pragma once

// A GitHub account's pane in the content column: a picker of what it shows
// (" Pull Requests ", " Issues ", " Actions ", kept on the account), the
// Filter button while pull requests show, and the pull-request list under
// the pane's filter. The filter lives as long as the pane and changes only
// through the filter sheet; the list's selection is the window's detail.

#include "model/GithubContentFilter.h"
#include "model/GithubIntegrationSelectedContent.h"
#include "panes/GithubContentPullsState.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class GithubContentFilterView;
class GithubContentPullsSection;
class Persistence;
class QComboBox;
class QListView;
class QToolButton;
class WindowState;

class GithubContentView : public QWidget {
    Q_OBJECT
public:
    // Null when `integrationID` names no GitHub account.
    static GithubContentView* make(std::shared_ptr<Persistence> container, WindowState& window,
                                   const PersistentIdentifier& integrationID, QWidget* parent = nullptr);

    GithubIntegrationSelectedContent content() const { return m_content; }
    const GithubContentFilter& filter() const { return m_filter; }
    void setContent(GithubIntegrationSelectedContent content);
    void setFilter(const GithubContentFilter& filter);
    GithubContentPullsSection& section() const { return *m_section; }
    // The sheet while it is open.
    GithubContentFilterView* filterSheet() const;
    // Opens the filter sheet (the Filter button's action).
    void showFilter();

private:
    GithubContentView(std::shared_ptr<Persistence> container, WindowState& window,
                      GithubContentPullsState::Account account, GithubIntegrationSelectedContent content,
                      QWidget* parent);
    void showContent();

    std::shared_ptr<Persistence> m_container;
    GithubContentPullsState::Account m_account;
    GithubIntegrationSelectedContent m_content;
    GithubContentFilter m_filter;
    QComboBox* m_picker = nullptr;
    QToolButton* m_filterButton = nullptr;
    GithubContentPullsSection* m_section = nullptr;
    QListView* m_emptyList = nullptr;
    QPointer<GithubContentFilterView> m_sheet;
};
