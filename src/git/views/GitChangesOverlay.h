#pragma once

// Presents the git panel over a window's content while the window's
// navigation state names a folder: a dimmed backdrop that closes the panel
// when clicked, and the panel centred at 90 % of the content's size, never
// smaller than 800 by 500. A change from one folder to another hands the
// panel the new folder.

#include <QPointer>
#include <QWidget>

class ConfigStore;
class GitChangesPanel;
class GitStore;
class WindowState;

class GitChangesOverlay : public QWidget {
    Q_OBJECT
public:
    // Covers `content` and follows its size.
    GitChangesOverlay(QWidget* content, GitStore* gitStore, WindowState* windowState, ConfigStore* config);

    GitChangesPanel* panel() const { return m_panel; }
    static QSize panelSize(const QSize& content);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pathDidChange();
    void layoutPanel();

    QPointer<GitStore> m_gitStore;
    QPointer<WindowState> m_windowState;
    QPointer<ConfigStore> m_config;
    QPointer<GitChangesPanel> m_panel;
};
