#pragma once

// The sidebar column: the section list, with the sidebar widgets and the
// background-activity view kept below it, 250 to 400 wide; and the "Toggle
// Sidebar" action (Ctrl+Shift+S), which the window's toolbar carries so it
// stays reachable while the sidebar is hidden. Presses within 0.3 s of the
// last effective toggle are ignored. A press while the window is too narrow
// for the sidebar beside the other columns asks for it (sidebarWanted()).
// The toggle is checked while the sidebar shows; where the window has room
// for only one of the sidebar and the list, its tooltip says which a press
// shows, and a note beside it says when the sidebar stands in the list's
// place.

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
    // Says that the sidebar stands in the list's place, for the toolbar
    // beside the toggle; visible only then.
    QAction* placementNote() const { return m_note; }
    // The button's action at `now`.
    void toggle(const QDateTime& now);

    // Where the window's columns leave the sidebar (RootView).
    enum class Placement {
        shown,   // beside the list, or with no list asked for
        hidden,  // as asked
        forRoom, // hidden though asked for: the window is too narrow for it beside the list
        forList, // shown in the list's place: the window has room for only one of them
    };
    // `roomForOne`: the window has room for the sidebar or the list, not both.
    void setPlacement(Placement placement, bool roomForOne = false);
    Placement placement() const { return m_placement; }

Q_SIGNALS:
    // A press that asks for the sidebar to show.
    void sidebarWanted();
    // A row of the sidebar was clicked or activated, the one already chosen too.
    void rowChosen();

private:
    WindowState& m_window;
    QAction* m_toggle = nullptr;
    QAction* m_note = nullptr;
    std::optional<QDateTime> m_lastSidebarChange;
    Placement m_placement = Placement::shown;
    bool m_roomForOne = false;
};
