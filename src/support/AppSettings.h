#pragma once

// The application's identity and its settings file.
//
// The identifier "io.quintell.zorvan" names the data folder
// (~/.local/share/io.quintell.zorvan) and the settings folder
// (~/.config/io.quintell.zorvan); settings live in its "settings.conf" (INI).

#include <QSettings>
#include <QString>

namespace AppIdentity {
inline constexpr auto identifier = "io.quintell.zorvan";
inline constexpr auto displayName = "Zorvan";
// Sets the application's names; call right after creating the application.
void apply();
} // namespace AppIdentity

// QSettings over the application's settings file. Construct where needed.
class AppSettings : public QSettings {
public:
    AppSettings();
    static QString filePath();
};
