#pragma once

// The sidebar's one list: the sections in order (pinned views, integrations,
// projects), one item view over one live model. Choosing a row writes its
// content selection into the window state; a change of the window's content
// made elsewhere moves or clears the list's selection without writing back.
// Pinned and project rows can be dragged within their section; a project's
// context menu removes it after a confirmation, a pinned view's renames it in
// place or unpins it. A context click opens the menu only: it neither selects
// the row nor changes the window's content. Ctrl+1 to Ctrl+9, shortcuts of the window, choose the
// pinned views at orders 0 to 8 (the first listed of an order). While a
// project runs, the list repaints on a timer for the spinner and the
// indicator.

#include "support/PersistentIdentifier.h"

#include <QHash>
#include <QList>
#include <QListView>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AgentRunnerStore;
class ConfigStore;
class LiveQueryListModel;
class Persistence;
class QMenu;
class QMessageBox;
class QShortcut;
class QTimer;
class SidebarPinnedSection;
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
    SidebarPinnedSection& pinnedSection() const { return *m_pinned; }
    // Whether the spinner and indicator timer runs.
    bool isAnimating() const;

    // The context menu's "Remove Project…": asks to remove the project of `row`.
    void requestRemoval(int row);
    // The confirmation while it shows.
    QMessageBox* removalConfirmation() const;

    // The context menu's "Rename…" of the pinned view at `row`: opens its name field.
    void startRename(int row);
    // The context menu's "Unpin" of the pinned view at `row`.
    void unpin(int row);
    // Ctrl+<order + 1>: chooses the first listed pinned view of `order` (0 to 8).
    void choosePinnedOrder(int order);

    // Where a drop at `position` (viewport coordinates) puts a row dragged
    // from `section`: an offset among that section's movable rows, or none
    // outside the section.
    std::optional<int> dropDestination(const QPoint& position,
                                       const QString& section = QStringLiteral("projects")) const;
    // The row's offset among the movable rows of its section.
    int sectionOffset(int row) const;
    // For tests: a row's context menu is given to `inspectMenu` instead of being shown.
    std::function<void(QMenu&)> inspectMenu;

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showWindowSelection();
    void rowClicked(const QModelIndex& index);
    void showMenu(QMenu& menu, const QPoint& at);
    void updateAnimation();
    void updateShortcuts();
    int movableRows(const QString& section) const;

    std::shared_ptr<Persistence> m_container;
    AgentRunnerStore& m_runs;
    ConfigStore& m_config;
    WindowState& m_window;
    SidebarProjectsSection* m_projects = nullptr;
    SidebarPinnedSection* m_pinned = nullptr;
    QList<QPointer<QShortcut>> m_positionShortcuts; // Ctrl+1 … Ctrl+9, on the window
    LiveQueryListModel* m_model = nullptr;
    QTimer* m_frames = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_showingWindowSelection = false;
    int m_dragRow = -1;
    QString m_dragSection;
    std::optional<int> m_dropLine; // viewport y of the drop marker
    QHash<PersistentIdentifier, qint64> m_runningSince;
};
