#pragma once

// Presents the git panel over a window's content while the window's
// navigation state names a folder: a dimmed backdrop that closes the panel
// when clicked, and the panel centred at 90 % of the content's size, never
// smaller than 800 by 500. The panel comes and goes scaling from 0.97 with a
// fade; a change from one folder to another hands over a panel for the new
// folder without the transition. A translucent panel shows the window behind
// it blurred, as a material would, not legible text under the diff.

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class ConfigStore;
class LowPowerMonitor;
class GitChangesPanel;
class GitStore;
class QVariantAnimation;
class WindowState;

class GitChangesOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int transitionMs = 200;
    static constexpr double startScale = 0.97;

    // Covers `content` and follows its size.
    GitChangesOverlay(QWidget* content, GitStore* gitStore, WindowState* windowState, ConfigStore* config);

    // The panel of the folder the window state names; none while it names none
    // (a panel still fading out is no longer this).
    GitChangesPanel* panel() const;
    // 0 hidden, 1 fully shown; in between while the transition runs.
    double presentation() const { return m_progress; }
    static QSize panelSize(const QSize& content);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pathDidChange();
    void layoutPanel();
    void animateTo(double target);
    void applyProgress(double progress);
    void transitionFinished();
    void takeBackdrop();

    QPointer<GitStore> m_gitStore;
    QPointer<WindowState> m_windowState;
    QPointer<ConfigStore> m_config;
    QPointer<GitChangesPanel> m_panel;
    QPointer<GitChangesPanel> m_leaving; // fading out after the path was cleared
    QVariantAnimation* m_transition = nullptr;
    double m_progress = 0;
    QPixmap m_backdrop; // the content as the panel opened, blurred
    LowPowerMonitor* m_power = nullptr;
};
