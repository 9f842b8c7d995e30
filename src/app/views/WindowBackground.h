#pragma once

// A main window's background from the appearance options: the window colour
// at the chosen material's opacity, or opaque when translucency is off (or
// off in Low Power Mode while the computer saves power). It follows changes
// of the options and of the power profile at once. See-through windows need
// a compositing window manager; without one the window stays opaque.

#include "shell/SettingsAppearance.h"

#include <QObject>
#include <QPointer>

#include <optional>

class ConfigStore;
class LowPowerMonitor;
class QWidget;

class WindowBackground : public QObject {
    Q_OBJECT
public:
    // Call before the window is shown: see-through needs to be asked for
    // before its native window exists.
    WindowBackground(ConfigStore& config, LowPowerMonitor& power, QWidget* window);

    // The material now chosen; none for the standard opaque background.
    std::optional<SettingsAppearanceWindowTranslucentBackground> material() const { return m_material; }
    // The window colour's opacity to paint with, 1 when opaque or when the
    // display cannot show see-through windows.
    double opacity() const;

    static double opacity(SettingsAppearanceWindowTranslucentBackground material);
    // Whether the display composites windows (always on Wayland; on X11 when
    // a compositing manager owns the _NET_WM_CM selection).
    static bool translucencyAvailable();

Q_SIGNALS:
    void changed();

private:
    void update();

    ConfigStore& m_config;
    LowPowerMonitor& m_power;
    QPointer<QWidget> m_window;
    std::optional<SettingsAppearanceWindowTranslucentBackground> m_material;
    bool m_translucent = false;
};
