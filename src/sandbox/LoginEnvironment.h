#pragma once

// What the user's login shell sets that decides what the app's processes
// outside the sandbox read and run: PATH (its absolute entries, as the
// start-up files leave it), the variables it exports, and zsh's ZDOTDIR.
//
// Read once a process (by the first call that needs it, or earlier at a
// quiet moment once the app is idle: no start waits for a login shell), and
// again when the start-up files change, for each project first judged, and after each call or file
// write (a folder the start-up files add to PATH only where it exists may
// exist now). The shell runs in a sandbox that only reads (no project, the
// file system read-only, no network, keyring or session bus): what its
// start-up files run, a program a call planted among them, acts on nothing.
// It starts outside every project and, once its start-up files have run,
// runs only the system's own programs by their paths.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class LoginEnvironment {
public:
    QStringList path;
    QProcessEnvironment variables;
    QString zdotdir;

    // HOME as the login shell sets it, else the app's.
    QString home() const;
    // A variable as the login shell sets it, else as the app has it.
    QString variable(const char* name) const;
    // The login shells' start-up files (bash's, zsh's where ZDOTDIR, also as
    // the shell itself sets it, says, sh's).
    QStringList startUpFiles() const;

    // The environment last read, read again first where it may have changed
    // (see above); `project`, when given, is one judged with it.
    static LoginEnvironment current(const QString& project = {});
    // Reads it again in the background; the next `current` waits for it.
    static void refresh();
    // Reads it in the background at a quiet moment (within half a minute),
    // unless it was read or is being read; a `current` meanwhile ends the
    // wait for that moment and waits for the read.
    static void readWhenIdle();
};

// Appends `path` unless it is empty or listed already.
void appendUnique(QStringList& list, const QString& path);
