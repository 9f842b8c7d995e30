#pragma once

// Whether the computer saves power: the "power-saver" profile of
// power-profiles-daemon when it runs on the system bus, else off. Follows
// the daemon's profile changes from the first read on: the bus is joined
// only once someone asks (most windows never do), and until the daemon's
// answer arrives the computer is taken as not saving power.

#include <QDBusConnection>
#include <QObject>

#include <optional>

class LowPowerMonitor : public QObject {
    Q_OBJECT
public:
    // Over the system bus, joined at the first read.
    explicit LowPowerMonitor(QObject* parent = nullptr);
    explicit LowPowerMonitor(QDBusConnection bus, QObject* parent = nullptr);

    // The first read starts following the daemon.
    bool isLowPowerModeEnabled();
    // The daemon's active profile, as it reported it.
    void setProfile(const QString& profile);

Q_SIGNALS:
    void lowPowerModeChanged(bool enabled);

private Q_SLOTS:
    void propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    void follow();
    void read();

    std::optional<QDBusConnection> m_bus;
    bool m_following = false;
    bool m_enabled = false;
};
