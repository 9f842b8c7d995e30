#pragma once

// The content column of a Linear account: its assigned issues
// (LinearContentIssuesSection) under a toolbar with the team filter, the
// sort menu and the pin button. The team and the order live as long as the
// pane: a new pane starts with every team, last updated first.

#include "model/LinearIssuesSortOrder.h"
#include "panes/LinearTeamFilterState.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class LinearContentIssuesSection;
class LinearIssuesFilterView;
class Persistence;
class PinViewButton;
class QActionGroup;
class QToolButton;
class WindowState;

class LinearContentView : public QWidget {
    Q_OBJECT
public:
    LinearContentView(std::shared_ptr<Persistence> container, WindowState& window,
                      const PersistentIdentifier& integration, QWidget* parent = nullptr);

    LinearContentIssuesSection& section() const { return *m_section; }
    const std::optional<LinearTeamChoice>& selectedTeam() const { return m_selectedTeam; }
    LinearIssuesSortOrder sortOrder() const { return m_sortOrder; }
    void setSelectedTeam(const std::optional<LinearTeamChoice>& team);
    void setSortOrder(LinearIssuesSortOrder order);

    // Opens the team sheet (modal, not waited for); the sheet that shows, if any.
    LinearIssuesFilterView* showFilter();
    LinearIssuesFilterView* filterSheet() const;

private:
    void updateSpec();

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_integration;
    std::optional<LinearTeamChoice> m_selectedTeam;
    LinearIssuesSortOrder m_sortOrder = LinearIssuesSortOrder::lastUpdated;
    LinearContentIssuesSection* m_section = nullptr;
    PinViewButton* m_pin = nullptr;
    QActionGroup* m_sortActions = nullptr;
    QPointer<LinearIssuesFilterView> m_sheet;
};
