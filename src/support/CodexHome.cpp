/*
 * Resolves the Codex folder from the environment or the home folder, sending a configured value
 * through the tilde expansion; the folder itself is never looked at.
 */
#include "support/CodexHome.h"

#include "support/Log.h"

#include <QDir>

#include <pwd.h>

QString expandTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // In "~ann/x" the slash is at 4, so the name is the 3 characters after the tilde and the rest
    // keeps its slash; with no slash, -1 takes everything.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
    const passwd* entry = ::getpwnam(user.toLocal8Bit().constData());
    if (!entry || !entry->pw_dir)
        return path;
    return QString::fromLocal8Bit(entry->pw_dir) + rest;
}

QString codexHome() {
    Z_TRACE_FREE();
    const QString configured = qEnvironmentVariable("CODEX_HOME");
    if (!configured.isEmpty())
        return expandTilde(configured);
    return QDir::homePath() + QLatin1String("/.codex");
}
