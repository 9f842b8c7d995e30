#pragma once

// The content of a main window once the store is open: its own navigation
// state, the sidebar, content and detail columns side by side, the window's
// toolbar with the sidebar toggle, and the project picker. It connects the
// state to the configuration store and the store's main context, restores
// the last selection, and opens a conversation or an integration's content
// whenever another part of the application asks every window to.
//
// Places of the command palette and the git-changes panel overlays (commands
// and git subsystems): they attach here, bound to the window state.

#include <QWidget>

#include <memory>

class ConfigStore;
class Persistence;
class ProjectImporter;
class QSplitter;
class SidebarView;
class WindowState;

class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(ConfigStore& config, std::shared_ptr<Persistence> container, QWidget* parent = nullptr);
    ~RootView() override;

    WindowState& windowState() const { return *m_windowState; }
    SidebarView& sidebar() const { return *m_sidebar; }
    ProjectImporter& projectImporter() const { return *m_importer; }

private:
    void applyColumnVisibility();

    WindowState* m_windowState = nullptr;
    SidebarView* m_sidebar = nullptr;
    QWidget* m_content = nullptr;
    QSplitter* m_splitter = nullptr;
    ProjectImporter* m_importer = nullptr;
};
