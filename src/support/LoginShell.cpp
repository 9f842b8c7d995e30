#include "support/LoginShell.h"

#include <QDir>
#include <QFileInfo>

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

QString pathCleaning(const QString& shell) {
    if (QFileInfo(shell).fileName() == QLatin1String("fish"))
        return QStringLiteral("set -gx PATH (string match -- '/*' $PATH)\n");
    // Entry by entry, in the shell's own words (bash, zsh, dash, ksh): no
    // program is looked up while PATH is being made.
    return QStringLiteral(
        "zorvan_rest=\"$PATH:\"; zorvan_path=; "
        "while [ -n \"$zorvan_rest\" ]; do zorvan_entry=${zorvan_rest%%:*}; zorvan_rest=${zorvan_rest#*:}; "
        "case $zorvan_entry in /*) zorvan_path=${zorvan_path:+$zorvan_path:}$zorvan_entry;; "
        "'~/'*) case $HOME in /*) zorvan_path=${zorvan_path:+$zorvan_path:}$HOME/${zorvan_entry#'~/'};; "
        "esac;; esac; done; "
        "PATH=$zorvan_path; export PATH; unset zorvan_rest zorvan_path zorvan_entry\n");
}

QStringList argumentsFor(const QString& shell, const QString& script, const QStringList& positional) {
    // "-l -c script name args…": the name fills $0 and the rest $1…
    QStringList args{QStringLiteral("-l"), QStringLiteral("-c"), pathCleaning(shell) + script,
                     QStringLiteral("zorvan")};
    args += positional;
    return args;
}

QStringList arguments(const QString& script, const QStringList& positional) {
    return argumentsFor(path(), script, positional);
}

QString cleanPath(const QString& value, const QString& home) {
    QStringList kept;
    for (const QString& entry : value.split(QLatin1Char(':'))) {
        if (entry.startsWith(QLatin1Char('/')))
            kept << entry;
        else if (entry.startsWith(QLatin1String("~/")) && home.startsWith(QLatin1Char('/')))
            kept << home + entry.mid(1);
    }
    return kept.join(QLatin1Char(':'));
}

QProcessEnvironment cleanEnvironment(QProcessEnvironment base) {
    if (base.contains(QStringLiteral("PATH")))
        base.insert(QStringLiteral("PATH"), cleanPath(base.value(QStringLiteral("PATH")),
                                                      base.value(QStringLiteral("HOME"), QDir::homePath())));
    return base;
}

} // namespace LoginShell
