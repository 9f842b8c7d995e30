#pragma once

// The environment the user's interactive login shell sets up (PATH, API keys,
// the agents' own settings), read once and kept while the start-up files
// that make it stay as they are. Programs the app starts by themselves (the
// Codex app server, a model probe) run with it rather than in a login shell
// of their own each: what the start-up files start and detach (an agent
// started once per login) is the user's and stays (LoginShell), so each start
// of theirs would leave one more.
//
// Read by the shell's own means (`env -0`, by its path, after the start-up
// files and with PATH cleaned as LoginShell cleans it), bounded by
// LoginShell::startUpTimeout(). Where the interactive shell's start-up files
// do not let it be read (they exit, wait, or start another shell or tmux in
// its place), a login shell that is not interactive is read instead, and
// the words say why.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <QCoro/QCoroTask>

struct ShellEnvironment {
    QProcessEnvironment variables; // empty where none could be read
    // Why the interactive shell's could not be read (LoginShell::startUpFailure);
    // empty where it was.
    QString problem;

    bool isRead() const { return !variables.isEmpty(); }
    // `program` as this PATH finds it (one holding a slash as it is); empty
    // where none is there. Reads the file system: not for the main thread.
    QString find(const QString& program) const;

    // What was read, read again first where a start-up file changed since;
    // PATH cleaned of the project folders as they stand now. Main thread.
    static QCoro::Task<ShellEnvironment> current();
    // Forgets what was read: the next current() reads anew (tests).
    static void forget();
};
