/*
 * Names the application to Qt and derives the settings path from those names, so apply() must run
 * before the first AppSettings.
 */
#include "support/AppSettings.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace AppIdentity {
void apply() {
    // Left empty, since an organization name would add a folder level to AppConfigLocation.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setOrganizationDomain(QLatin1String(identifier));
    QCoreApplication::setApplicationName(QLatin1String(identifier));
}
} // namespace AppIdentity

AppSettings::AppSettings() : QSettings(filePath(), QSettings::IniFormat) {}

QString AppSettings::filePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/settings.conf");
}
