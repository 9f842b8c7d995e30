/*
 * Keeps one flag, whether the active power profile is "power-saver", fed from D-Bus. The first
 * isLowPowerModeEnabled() subscribes to property changes and asks once for the current profile;
 * the answer and later changes both pass through setProfile(). Reads don't wait for the daemon, so
 * a caller that needs the state once it is known must also listen to lowPowerModeChanged.
 */
#include "shell/LowPowerMonitor.h"

#include "support/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
constexpr auto service = "net.hadess.PowerProfiles";
constexpr auto path = "/net/hadess/PowerProfiles";
constexpr auto interface = "net.hadess.PowerProfiles";
} // namespace

LowPowerMonitor::LowPowerMonitor(QObject* parent) : QObject(parent) {}

LowPowerMonitor::LowPowerMonitor(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

bool LowPowerMonitor::isLowPowerModeEnabled() {
    if (!m_following)
        follow();
    return m_enabled;
}

void LowPowerMonitor::follow() {
    Z_TRACE();
    // Set before the connection check, so joining is tried once: with no bus the flag keeps its
    // value and later reads return at once.
    m_following = true;
    if (!m_bus)
        m_bus = QDBusConnection::systemBus();
    if (!m_bus->isConnected())
        return;
    // Subscribed before the read, so a profile change while the answer is under way is not missed.
    m_bus->connect(QLatin1String(service), QLatin1String(path),
                   QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                   this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    read();
}

void LowPowerMonitor::read() {
    Z_TRACE();
    auto call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << QLatin1String(interface) << QStringLiteral("ActiveProfile");
    // Waits at most 5000 ms; a timeout ends as an error reply and leaves the flag alone.
    auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusVariant> reply = *w;
        w->deleteLater();
        // No daemon: the computer is taken as not saving power.
        if (!reply.isError())
            setProfile(reply.value().variant().toString());
    });
}

void LowPowerMonitor::propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                        const QStringList& /*invalidated*/) {
    Z_TRACE();
    if (interfaceName == QLatin1String(interface) && changed.contains(QStringLiteral("ActiveProfile")))
        setProfile(changed.value(QStringLiteral("ActiveProfile")).toString());
}

void LowPowerMonitor::setProfile(const QString& profile) {
    Z_TRACE_D(profile);
    bool enabled = profile == QLatin1String("power-saver");
    // Going from "balanced" to "performance" is false to false and emits nothing. The flag is
    // stored before the signal, so a slot that reads it back sees the new value.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Q_EMIT lowPowerModeChanged(enabled);
}
