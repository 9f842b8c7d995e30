#pragma once

// The user's login shell, in which agent executables, git and the GitHub CLI
// are found.
//
// Every login shell the app starts starts in startFolder(), a folder no
// call can write (set it as the process's working directory): what its
// start-up files find relative to where they run ("./node_modules/.bin",
// "$PWD/bin", a `tty` or `mesg` run by name) is never a project's. After
// them, PATH keeps only its absolute entries (a "~/…" one in the home
// folder) that do not lie, where they really lie (links resolved), in a
// folder commands may have written (ProjectFolders: by path, or by what a
// folder on the way is, as a bind mount shows it), each as that real
// location, once: no program the shell runs next is found in a project,
// and a link changed later redirects nothing. Only then is the project
// folder entered.
//
// What a start-up file itself runs after adding a project's folder to PATH
// stays the user's own configuration, as in the user's terminal.
//
// Before the store has opened the project folders are not known and only
// empty and relative entries are dropped; every login shell of the app but
// the sandbox's environment read (which waits, ProjectFolders::waitUntilKnown)
// starts once the store is open, for a project or from the store's data.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <utility>

namespace LoginShell {

// $SHELL, else the user's shell from the password database, else /bin/sh.
QString path();

// Single-quotes a value for a POSIX shell ('\'' for every quote inside).
QString quote(const QString& value);

// The working directory of every login shell the app starts: an empty
// folder of the app's own (in its data folder, which no call can write),
// or "/" where that cannot be made or lies in a project folder.
QString startFolder();

// The shell text (for `shell`; fish has a syntax of its own) that cleans
// PATH as above; ends in a line break, so a command may follow it in a
// script or on the shell's standard input. No program is looked up while
// PATH is made, and the shell is back in the folder it was in.
QString pathCleaning(const QString& shell = path());

// pathCleaning(), then entering `folder` (none when empty): what a shell
// that reads its commands from its input is sent first. A folder that
// cannot be entered ends the shell.
QString setUp(const QString& folder, const QString& shell = path());

// What a shell that reads its commands from its input is sent first, at
// the head of its first line: from there on it keeps no history (bash and
// zsh: HISTFILE unset and SAVEHIST 0, so neither its exit nor a start-up
// file's `history -a` writes the user's file; bash records nothing more),
// and prints no prompt or echoed input. Ends in "; ": the line goes on.
QString quietStart(const QString& shell = path());

// The environment of such a shell: `base` with HISTIGNORE and
// HISTORY_IGNORE "*", so that no line it is sent is kept, not even the
// first, which zsh writes out as soon as it is read where a start-up file
// set INC_APPEND_HISTORY or SHARE_HISTORY. quietStart() takes them out
// again where no start-up file set its own.
QProcessEnvironment quietEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

// Shell text that sets each variable to its value, or unsets it where the
// value is null; ends in a line break. For what must hold whatever the
// start-up files set.
QString assignments(const QList<std::pair<QString, QString>>& variables, const QString& shell = path());

// Arguments that run `script` in a login shell (`shell`, by default the
// user's) with `positional` as $1, $2…, after setUp() of `folder` (none:
// it stays in startFolder()). Values from outside belong in `positional`,
// never pasted into the script.
QStringList arguments(const QString& script, const QStringList& positional = {});
QStringList argumentsFor(const QString& shell, const QString& script, const QStringList& positional = {});
QStringList argumentsIn(const QString& folder, const QString& script, const QStringList& positional = {},
                        const QString& shell = path());

// Arguments that run `script` as the agents run, in an interactive login
// shell (`-l -i`: what the user's interactive start-up files set, API keys
// among them, holds for it), with `positional` as $1, $2…, after setUp()
// (it stays in startFolder()). Before the script the shell writes the
// startedMarker() line on both outputs: what an output holds before it is
// the shell's own start-up (its "no job control in this shell"), not the
// program's.
QStringList interactiveArguments(const QString& script, const QStringList& positional = {});
QByteArray startedMarker();
// What `output` holds after its startedMarker() line; all of it where there
// is none (the shell ended before the script).
QByteArray afterStart(const QByteArray& output);

// `value` (a PATH) cleaned as above, a "~/…" entry taken in `home`, each
// kept entry as its real location. Reads the file system.
QString cleanPath(const QString& value, const QString& home);

// `base` with its PATH cleaned (above): for programs the app starts itself.
QProcessEnvironment cleanEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

} // namespace LoginShell
