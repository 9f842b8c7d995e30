#pragma once

// The list of a Linear account's assigned issues, as the Linear pane and a
// pinned Linear view show it: a caption row, a status row under it, and the
// issues from the store in the chosen order. The status row says "loading"
// or "empty" while nothing is listed, and a failed sync also above stored
// issues, which stay. The list follows the store; the section syncs the
// account's issues while it is shown (LinearIssuesSectionState). Its
// selection is the window's detail selection, both ways.

#include "model/LinearIssuesSortOrder.h"
#include "panes/LinearIssuesSectionState.h"
#include "shell/views/LiveQueryListModel.h"

#include <QListView>

#include <memory>

class Persistence;
class ViewTask;
class WindowState;

class LinearContentIssuesSection : public QListView {
    Q_OBJECT
public:
    enum class Kind { caption, issue, status };
    enum Role : int {
        KindRole = LiveQueryListModel::FirstCustomRole, // Kind, as int
        SelectionRole,                                  // DetailViewType (issues)
        IdentifierTextRole,                             // the issue's identifier ("ENG-12")
        ProjectRole,                                    // project name; none: invalid
        StateSymbolRole,                                // symbol name of the state type
        StateColorRole,                                 // QColor; invalid: secondary
        PriorityLabelRole,                              // badge text; none: invalid
        StatusKindRole,                                 // LinearIssuesSectionState::Status::Kind, as int
    };

    LinearContentIssuesSection(std::shared_ptr<Persistence> container, WindowState& window,
                               const PersistentIdentifier& integration, QWidget* parent = nullptr);

    LinearIssuesSectionState& state() const { return *m_state; }
    LiveQueryListModel& rows() const { return *m_model; }

    void setTeam(const std::optional<QString>& key, const std::optional<QString>& name) {
        m_state->setTeam(key, name);
    }
    void setSortOrder(LinearIssuesSortOrder order) { m_state->setSortOrder(order); }

    ViewTask& task() const { return *m_task; }

private:
    QList<LiveQueryListModel::Row> fetch(ModelContext& context) const;

    LinearIssuesSectionState* m_state = nullptr;
    LiveQueryListModel* m_model = nullptr;
    ViewTask* m_task = nullptr;
};
