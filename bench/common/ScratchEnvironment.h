#pragma once

// Scratch HOME and XDG folders under `root` for the processes a bench starts
// (and itself), so no run reads or writes the user's own settings or store.

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>

inline void setScratchEnvironment(const QString& root) {
    for (const char* name : {"home", "config", "data", "cache", "state", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(name));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto set = [&root](const char* variable, const char* folder) {
        setenv(variable, QFile::encodeName(root + QLatin1Char('/') + QLatin1String(folder)).constData(), 1);
    };
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "config");
    set("XDG_DATA_HOME", "data");
    set("XDG_CACHE_HOME", "cache");
    set("XDG_STATE_HOME", "state");
    set("XDG_RUNTIME_DIR", "runtime");
    unsetenv("QT_LOGGING_RULES");
}
