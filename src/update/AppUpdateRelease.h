#pragma once

// The update feed's record of the newest published build, and the version
// comparison that self-update uses wherever a build is compared.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

struct AppUpdateRelease {
    QString version;
    QString build;
    QUrl url;
    QString sha256;
    std::optional<qint64> size;
    std::optional<QString> minimumSystemVersion;
    std::optional<QDateTime> publishedAt;

    // The four required keys with values of their JSON type; optional keys
    // absent or null; other keys ignored. Throws feedMalformed otherwise.
    static AppUpdateRelease fromJson(const nlohmann::json& object);
    // The feed's answer body, parsed with a depth limit, then fromJson.
    static AppUpdateRelease decode(const QByteArray& body);
    // The same keys; the optional ones only when present.
    nlohmann::json toJson() const;

    // "version+build".
    QString id() const;
    // Whether a decoded record may be offered: version and build given and
    // no longer than maxVersionLength, an https URL, and a digest of 64
    // hexadecimal digits in either case.
    bool isValid() const;
    // Versions and builds are short; a longer text is no version.
    static constexpr qsizetype maxVersionLength = 40;
    bool isNewer(const QString& runningBuild) const;
    // Whether this system's version (os-release VERSION_ID) meets
    // minimumSystemVersion; an unknown system version meets any.
    bool runsOnCurrentSystem() const;
    bool runsOnSystem(const QString& systemVersion) const;

    // The leading decimal number of each non-empty dot-separated piece (0
    // when it has none or it is not a plain decimal integer).
    static QList<qint64> numericComponents(QStringView text);
    // 1 when a is newer, -1 when older, 0 when the components compare equal
    // (missing components count as 0).
    static int compareVersions(const QString& a, const QString& b);

    bool operator==(const AppUpdateRelease& other) const = default;
};
