/*
 * Derives a window's background material from the options and the power state, and reports the
 * opacity to paint with. Each option or power signal runs update(), which recomputes the material,
 * repaints the window and emits changed(). Whether the display can composite is a separate
 * condition, combined with the material only in opacity().
 */
#include "app/views/WindowBackground.h"

#include "shell/ConfigStore.h"
#include "shell/LowPowerMonitor.h"
#include "support/Log.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

WindowBackground::WindowBackground(ConfigStore& config, LowPowerMonitor& power, QWidget* window)
    : QObject(window), m_config(config), m_power(power), m_window(window) {
    Z_TRACE();
    // Determined once, for the life of this object; update() changes the material but never this
    // flag.
    m_translucent = translucencyAvailable();
    if (m_translucent)
        window->setAttribute(Qt::WA_TranslucentBackground);
    connect(&config, &ConfigStore::useTranslucentWindowChanged, this, &WindowBackground::update);
    connect(&config, &ConfigStore::translucentWindowBackgroundChanged, this, &WindowBackground::update);
    connect(&config, &ConfigStore::disableTranslucencyInLowPowerModeChanged, this, &WindowBackground::update);
    connect(&power, &LowPowerMonitor::lowPowerModeChanged, this, &WindowBackground::update);
    update();
}

void WindowBackground::update() {
    Z_TRACE();
    const bool translucent = m_config.useTranslucentWindow();
    const bool followsPower = translucent && m_config.disableTranslucencyInLowPowerMode();
    // The power state is asked for only when it can change the background:
    // the system bus is not joined for the others.
    m_material =
        SettingsAppearance::windowMaterial(translucent, m_config.translucentWindowBackground(), followsPower,
                                           followsPower && m_power.isLowPowerModeEnabled());
    if (m_window)
        m_window->update();
    Q_EMIT changed();
}

double WindowBackground::opacity() const {
    return m_material && m_translucent ? opacity(*m_material) : 1.0;
}

double WindowBackground::opacity(SettingsAppearanceWindowTranslucentBackground material) {
    static const double opacities[] = {0.62, 0.72, 0.8, 0.88, 0.94};
    // Indexed by the enumerator's value, so value 0 gives 0.62. The table must keep the
    // enumeration's order and have an entry for each enumerator.
    return opacities[int(material)];
}

bool WindowBackground::translucencyAvailable() {
    auto platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    if (platform != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    // The connection belongs to Qt and must not be closed here.
    xcb_connection_t* connection = x11->connection();
    // Gives "_NET_WM_CM_S0", the selection for screen 0.
    QByteArray name = "_NET_WM_CM_S" + QByteArray::number(0);
    // The 0 has the server create the atom if it does not exist; the selection then simply has no
    // owner.
    auto atomCookie = xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData());
    auto* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    if (!atom)
        return false;
    auto ownerCookie = xcb_get_selection_owner(connection, atom->atom);
    std::free(atom);
    auto* owner = xcb_get_selection_owner_reply(connection, ownerCookie, nullptr);
    bool composited = owner && owner->owner != XCB_NONE;
    // Replies from xcb are the caller's to free. A failed request gives null, which counts as not
    // composited and which free() accepts.
    std::free(owner);
    return composited;
}
