#pragma once

// The content of a main window once the store is open: its own navigation
// state, the sidebar, content and detail columns side by side, the window's
// toolbar with the sidebar toggle, and the project picker. It connects the
// state to the configuration store and the store's main context, restores
// the last selection, and opens a conversation or an integration's content
// whenever another part of the application asks every window to.
//
// The git changes panel is presented over all of it while the window state
// names a folder, and the command palette over the split view while the
// window state has it presented.
//
// The columns the window state asks for show as far as the width holds
// them: the root needs only the detail column's width, and a narrower root
// collapses the sidebar, or the content column, rather than grow its window
// past its screen. With room for one of the two, the content column shows,
// unless the sidebar was just asked for or nothing is chosen in it yet.

#include <QWidget>

#include <memory>

class CommandPaletteOverlay;
class ConfigStore;
class GitChangesOverlay;
class GitStore;
class Persistence;
class ProjectImporter;
class QSplitter;
class SidebarView;
class WindowState;

class RootView : public QWidget {
    Q_OBJECT
public:
    // Without a git store there is no git changes panel.
    RootView(ConfigStore& config, std::shared_ptr<Persistence> container, GitStore* gitStore = nullptr,
             QWidget* parent = nullptr);
    ~RootView() override;

    WindowState& windowState() const { return *m_windowState; }
    SidebarView& sidebar() const { return *m_sidebar; }
    ProjectImporter& projectImporter() const { return *m_importer; }
    GitChangesOverlay* gitChangesOverlay() const { return m_gitOverlay; }
    CommandPaletteOverlay* commandPaletteOverlay() const { return m_paletteOverlay; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColumnVisibility();

    WindowState* m_windowState = nullptr;
    SidebarView* m_sidebar = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_detail = nullptr;
    QSplitter* m_splitter = nullptr;
    // Where only one of sidebar and content column fits: the sidebar, once
    // it is asked for, until something is chosen in it.
    bool m_preferSidebar = false;
    ProjectImporter* m_importer = nullptr;
    GitChangesOverlay* m_gitOverlay = nullptr;
    CommandPaletteOverlay* m_paletteOverlay = nullptr;
};
