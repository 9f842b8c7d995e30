#pragma once

// The sheet that narrows the Linear pane to one team: the account's stored
// teams with a search field, synced when the sheet opens. Done (or a double
// click on a team) chooses the highlighted team, Clear chooses none, Cancel
// keeps the pane's team; the choice reaches the pane through teamChosen
// before the sheet closes.

#include "panes/LinearTeamFilterState.h"
#include "shell/views/LiveQueryListModel.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class Persistence;

class LinearIssuesFilterView : public QDialog {
    Q_OBJECT
public:
    enum Role : int {
        KeyRole = LiveQueryListModel::FirstCustomRole, // the team's key
        ColorRole,                                     // QColor; invalid: secondary
        TeamRole,                                      // PersistentIdentifier
    };

    LinearIssuesFilterView(std::shared_ptr<Persistence> container, const PersistentIdentifier& integration,
                           const std::optional<LinearTeamChoice>& selectedTeam, QWidget* parent = nullptr);

    LinearTeamFilterState& state() const { return *m_state; }
    LiveQueryListModel& rows() const { return *m_model; }
    QListView& list() const { return *m_list; }

Q_SIGNALS:
    void teamChosen(const std::optional<LinearTeamChoice>& team);

private:
    QList<LiveQueryListModel::Row> fetch(ModelContext& context) const;
    std::optional<LinearTeamChoice> choiceAt(const QModelIndex& index) const;
    void showSelection();
    void updatePlaceholder();
    void choose(const std::optional<LinearTeamChoice>& team);

    LinearTeamFilterState* m_state = nullptr;
    LiveQueryListModel* m_model = nullptr;
    QLineEdit* m_search = nullptr;
    QListView* m_list = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderSymbol = nullptr;
    QLabel* m_placeholderTitle = nullptr;
    QLabel* m_placeholderText = nullptr;
};
