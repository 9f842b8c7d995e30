#pragma once

// The sidebar's one list: the sections in order (the projects section for
// now), one item view over one live model. Choosing a row writes its content
// selection into the window state; a change of the window's content made
// elsewhere moves or clears the list's selection without writing back.
// Project rows can be dragged within their section; their context menu
// removes the project after a confirmation. While a project runs, the list
// repaints on a timer for the spinner and the indicator.

#include "support/PersistentIdentifier.h"

#include <QHash>
#include <QListView>
#include <QPointer>

#include <memory>
#include <optional>

class AgentRunnerStore;
class ConfigStore;
class LiveQueryListModel;
class Persistence;
class QMessageBox;
class QTimer;
class SidebarProjectsSection;
class WindowState;

class SidebarList : public QListView {
    Q_OBJECT
public:
    SidebarList(std::shared_ptr<Persistence> container, AgentRunnerStore& runs, ConfigStore& config,
                WindowState& window, QWidget* parent = nullptr);
    ~SidebarList() override;

    LiveQueryListModel& rows() const { return *m_model; }
    SidebarProjectsSection& projectsSection() const { return *m_projects; }
    // Whether the spinner and indicator timer runs.
    bool isAnimating() const;

    // The context menu's "Remove Project…": asks to remove the project of `row`.
    void requestRemoval(int row);
    // The confirmation while it shows.
    QMessageBox* removalConfirmation() const;

    // Where a drop at `position` (viewport coordinates) puts the dragged
    // project: an offset among the section's projects, or none outside it.
    std::optional<int> dropDestination(const QPoint& position) const;
    // The dragged project's offset among the section's projects.
    int projectOffset(int row) const;

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showWindowSelection();
    void rowClicked(const QModelIndex& index);
    void updateAnimation();

    std::shared_ptr<Persistence> m_container;
    AgentRunnerStore& m_runs;
    ConfigStore& m_config;
    WindowState& m_window;
    SidebarProjectsSection* m_projects = nullptr;
    LiveQueryListModel* m_model = nullptr;
    QTimer* m_frames = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_showingWindowSelection = false;
    int m_dragRow = -1;
    std::optional<int> m_dropLine; // viewport y of the drop marker
    QHash<PersistentIdentifier, qint64> m_runningSince;
};
