#pragma once

// The toolbar button of a conversation page: the folder's inserted and
// deleted lines, or a branch symbol when there is nothing to count. A click
// or the configured shortcut opens the git panel for the folder or closes it;
// each time it comes on screen it reads the folder's stat afresh. It follows
// every update of the store's stats.

#include <QPointer>
#include <QToolButton>
#include <QUrl>

#include <QCoro/QCoroTask>

class ConfigStore;
class GitStore;
class QLabel;
class QShortcut;
class WindowState;

class GitChangesToolbarItem : public QToolButton {
    Q_OBJECT
public:
    GitChangesToolbarItem(QUrl projectPath, GitStore* gitStore, WindowState* windowState, ConfigStore* config,
                          QWidget* parent = nullptr);

    const QUrl& projectPath() const { return m_projectPath; }
    // A page that shows another project's conversation hands the new folder.
    void setProjectPath(const QUrl& path);
    QShortcut* shortcut() const { return m_shortcut; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateLabel();
    void updateShortcut();
    void toggle();
    QCoro::Task<> refresh();

    QUrl m_projectPath;
    QPointer<GitStore> m_gitStore;
    QPointer<WindowState> m_windowState;
    QPointer<ConfigStore> m_config;
    QLabel* m_insertions = nullptr;
    QLabel* m_deletions = nullptr;
    QShortcut* m_shortcut = nullptr;
};
