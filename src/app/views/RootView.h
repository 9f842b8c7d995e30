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

private:
    void applyColumnVisibility();

    WindowState* m_windowState = nullptr;
    SidebarView* m_sidebar = nullptr;
    QWidget* m_content = nullptr;
    QSplitter* m_splitter = nullptr;
    ProjectImporter* m_importer = nullptr;
    GitChangesOverlay* m_gitOverlay = nullptr;
    CommandPaletteOverlay* m_paletteOverlay = nullptr;
};
