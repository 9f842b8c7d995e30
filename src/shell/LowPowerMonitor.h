#pragma once

// Whether the computer saves power: the "power-saver" profile of
// power-profiles-daemon when it runs on the system bus, else off. Follows
// the daemon's profile changes.

#include <QDBusConnection>
#include <QObject>

class LowPowerMonitor : public QObject {
    Q_OBJECT
public:
    explicit LowPowerMonitor(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    bool isLowPowerModeEnabled() const { return m_enabled; }
    // The daemon's active profile, as it reported it.
    void setProfile(const QString& profile);

Q_SIGNALS:
    void lowPowerModeChanged(bool enabled);

private Q_SLOTS:
    void propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    void read();

    QDBusConnection m_bus;
    bool m_enabled = false;
};
