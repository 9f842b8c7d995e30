#pragma once

// Presents the git panel over a window's content while the window's
// navigation state names a folder (PanelOverlay: a dimmed backdrop that
// closes the panel when clicked, the panel on an opaque card): the panel
// centred at 90 % of the content's size, never smaller than 800 by 500
// unless the content is (a window on a small screen: then all of it),
// growing from 0.97 as it fades in. A change from one folder to another
// hands over a panel for the new folder without the transition.

#include "shell/views/PanelOverlay.h"

#include <QPointer>

class ConfigStore;
class LowPowerMonitor;
class GitChangesPanel;
class GitStore;
class WindowState;

class GitChangesOverlay : public PanelOverlay {
    Q_OBJECT
public:
    static constexpr double startScale = 0.97;

    // Covers `content` and follows its size.
    GitChangesOverlay(QWidget* content, GitStore* gitStore, WindowState* windowState, ConfigStore* config);

    // The panel of the folder the window state names; none while it names none
    // (a panel still fading out is no longer this).
    GitChangesPanel* panel() const;
    static QSize panelSize(const QSize& content);

protected:
    QRect frameFor(const QWidget* panel) const override;
    bool translucent() const override;

private:
    void pathDidChange();

    QPointer<GitStore> m_gitStore;
    QPointer<WindowState> m_windowState;
    QPointer<ConfigStore> m_config;
    LowPowerMonitor* m_power = nullptr;
};
