#include "support/LoginShell.h"

#include <pwd.h>
#include <unistd.h>

namespace LoginShell {

QString path() {
    const QString env = qEnvironmentVariable("SHELL");
    if (!env.isEmpty())
        return env;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell && entry->pw_shell[0] != '\0')
        return QString::fromLocal8Bit(entry->pw_shell);
    return QStringLiteral("/bin/sh");
}

QString quote(const QString& value) {
    QString escaped = value;
    escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QStringList arguments(const QString& script, const QStringList& positional) {
    // "-l -c script name args…": the name fills $0 and the rest $1…
    QStringList args{QStringLiteral("-l"), QStringLiteral("-c"), script, QStringLiteral("zorvan")};
    args += positional;
    return args;
}

} // namespace LoginShell
