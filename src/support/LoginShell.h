#pragma once

// The user's login shell, in which agent executables, git and the GitHub CLI
// are found.
//
// Whatever the shell runs for the app finds programs only in absolute
// folders of its PATH: an empty or relative entry ("", ".", "./node_modules/.bin")
// names the working folder (a project, which an agent writes), so each is
// dropped from PATH before the command runs (a "~/…" entry is taken as the
// folder it names in the home folder).

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace LoginShell {

// $SHELL, else the user's shell from the password database, else /bin/sh.
QString path();

// Single-quotes a value for a POSIX shell ('\'' for every quote inside).
QString quote(const QString& value);

// The shell text that leaves only absolute entries in PATH (exported), for
// `shell` (fish has a syntax of its own); ends in a line break, so a
// command may follow it in a script or on the shell's standard input.
QString pathCleaning(const QString& shell = path());

// Arguments that run `script` in a login shell (`shell`, by default the
// user's) with `positional` as $1, $2…, PATH cleaned first (above). Values
// from outside belong in `positional`, never pasted into the script.
QStringList arguments(const QString& script, const QStringList& positional = {});
QStringList argumentsFor(const QString& shell, const QString& script, const QStringList& positional = {});

// `value` (a PATH) with only its absolute entries, a "~/…" one in `home`.
QString cleanPath(const QString& value, const QString& home);

// `base` with its PATH cleaned (above): for programs the app starts itself
// in a project folder.
QProcessEnvironment cleanEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

} // namespace LoginShell
