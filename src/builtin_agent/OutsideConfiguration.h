#pragma once

// Git's and ssh's configuration as the app's processes outside the sandbox
// read it wherever they run: git's system and global files with every
// include, a conditional one (`includeIf`) read as if it applied (it does
// in some repository), and the variables of the login environment that
// configure it (GIT_CONFIG_COUNT's and GIT_CONFIG_PARAMETERS' settings,
// includes among them); ssh's user and system files with what their `Include`
// lines name (globs searched). What each names as a program to run is
// taken as the shell that runs it would: `~/`, `$HOME` and `${VAR}`
// expanded with the login environment. Read by the sandbox itself, without
// running git, and without blocking on what it reads.

#include "builtin_agent/LoginEnvironment.h"

#include <QString>
#include <QStringList>

struct OutsideConfiguration {
    QStringList gitFiles;    // every file git's configuration is read from, also where missing
    QStringList gitPrograms; // absolute paths in commands it runs, a hooks folder
    QStringList sshFiles;    // every file ssh's configuration is read from, also where missing
    QStringList sshFolders;  // folders an `Include` searches with a glob
    QStringList sshPrograms; // absolute paths in commands it runs, libraries it loads

    static OutsideConfiguration of(const LoginEnvironment& login);
};

// The absolute paths a command line names, as the shell that runs it
// expands them: `~/`, `$NAME` and `${NAME}` with the login environment's
// values (ssh's `%d`, the home folder, too). Words that name no absolute
// path (a program found on PATH, an option) give none.
QStringList pathsInCommand(const QString& command, const LoginEnvironment& login);
