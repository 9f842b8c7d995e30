#pragma once

// Git's and ssh's configuration as the app's processes outside the sandbox
// read it wherever they run: git's system and global files with every
// include, a conditional one (`includeIf`) read as if it applied (it does
// in some repository), and the variables of the login environment that
// configure it (GIT_CONFIG_COUNT's and GIT_CONFIG_PARAMETERS' settings,
// includes among them); ssh's user and system files with what their `Include`
// lines name (globs searched). A path git's configuration names is placed
// as git places it: `~/` in the login environment's home, `~name/` in that
// user's home from the password database, `%(prefix)/` where the gits on
// the login shell's PATH are installed. What each names as a program to
// run is taken as the shell that runs it would: `~/`, `~name/`, `$HOME` and
// `${VAR}` expanded with the login environment. Read by the sandbox itself,
// without running git, and without blocking on what it reads.

#include "sandbox/LoginEnvironment.h"

#include <QString>
#include <QStringList>

#include <optional>

struct OutsideConfiguration {
    QStringList gitFiles;    // every file git's configuration is read from, also where missing
    QStringList gitPrograms; // absolute paths in commands it runs, a hooks folder
    // Includes named in a form that cannot be placed (an unknown user's
    // `~name/`, `%(prefix)/` where no git is found), as written: such a file
    // may lie anywhere.
    QStringList gitUnplaced;
    QStringList sshFiles;    // every file ssh's configuration is read from, also where missing
    QStringList sshFolders;  // folders an `Include` searches with a glob
    QStringList sshPrograms; // absolute paths in commands it runs, libraries it loads

    static OutsideConfiguration of(const LoginEnvironment& login);
};

// The absolute paths a command line names, as the shell that runs it
// expands them: `~/`, `~name/` (through the password database), `$NAME` and
// `${NAME}` with the login environment's values (ssh's `%d`, the home
// folder, too). Words that name no absolute path (a program found on PATH,
// an option) give none.
QStringList pathsInCommand(const QString& command, const LoginEnvironment& login);

// Where git places a path its configuration names (an include): `~` and
// `~/…` in `home`, `~name/…` in that user's home from the password
// database, `%(prefix)/…` below each of `prefixes` (the folders the gits
// that may run are installed in), a relative one below `base`. None where
// it cannot be placed; no paths for an empty value.
std::optional<QStringList> placedAsGitDoes(const QString& value, const QString& base, const QString& home,
                                           const QStringList& prefixes);

// The folders the gits on `path` (a PATH's folders) are installed in, as
// `%(prefix)` names them: the folder above each one's bin/, links resolved.
QStringList gitPrefixes(const QStringList& path);
