#pragma once

// The user's login shell, in which agent executables, git and the GitHub CLI
// are found.

#include <QString>
#include <QStringList>

namespace LoginShell {

// $SHELL, else the user's shell from the password database, else /bin/sh.
QString path();

// Single-quotes a value for a POSIX shell ('\'' for every quote inside).
QString quote(const QString& value);

// Arguments that run `script` in a login shell with `positional` as $1, $2…
// Values from outside belong in `positional`, never pasted into the script.
QStringList arguments(const QString& script, const QStringList& positional = {});

} // namespace LoginShell
