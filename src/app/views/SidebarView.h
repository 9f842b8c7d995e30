#pragma once

// The sidebar column: the section list, with the sidebar widgets and the
// background-activity view kept below it, 250 to 400 wide; and the "Toggle
// Sidebar" action (Ctrl+Shift+S), which the window's toolbar carries so it
// stays reachable while the sidebar is hidden. Presses within 0.3 s of the
// last effective toggle are ignored. A press while the window is too narrow
// for the sidebar beside the other columns asks for it (sidebarWanted()).

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class WindowState;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    // Builds the foot below the list (the sidebar widgets and the
    // background-activity view); the sidebar subsystem installs it. None
    // leaves the foot empty.
    using FootFactory = std::function<QWidget*(WindowState&)>;
    static void setFoot(FootFactory factory);

    explicit SidebarView(WindowState& window, QWidget* parent = nullptr);

    QAction* toggleAction() const { return m_toggle; }
    // The button's action at `now`.
    void toggle(const QDateTime& now);
    // Asked for, but hidden: the window is too narrow for it beside the
    // other columns (RootView).
    void setCollapsedForRoom(bool collapsed) { m_collapsedForRoom = collapsed; }

Q_SIGNALS:
    // A press that asks for the sidebar to show.
    void sidebarWanted();
    // A row of the sidebar was clicked or activated, the one already chosen too.
    void rowChosen();

private:
    WindowState& m_window;
    QAction* m_toggle = nullptr;
    std::optional<QDateTime> m_lastSidebarChange;
    bool m_collapsedForRoom = false;
};
