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

#include "support/ChildProcess.h"
#include "support/ProcessTree.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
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

// An interactive login shell (`-l -i`: what the user's interactive start-up
// files set, API keys among them, holds in it) that then runs commands
// written to its standard input, and writes no history whatever those files
// set (HISTORY_IGNORE, INC_APPEND_HISTORY, SHARE_HISTORY, a `history -a`
// DEBUG trap): its opening is the `-c` script itself, run once the start-up
// files have, and every command reaches it through a loop of that script as
// text it evaluates, never as a line the shell reads as typed input (which
// its history, a hook or a trap records). The opening keeps no history from
// there on (HISTFILE unset, SAVEHIST 0), runs setUp(folder) and then
// `opening`. The start-up files read end of file from standard input: the
// shell is started with input() and takes its input back in the opening.
// fish, which keeps no history of what a pipe gives it, is sent the opening
// as its first input instead. Not `interactive`: a login shell alone (`-l`),
// for start-up files that replace or end an interactive one.
class Session {
public:
    Session(const QString& folder, const QString& opening, const QString& shell = path(),
            bool interactive = true);

    const QStringList& arguments() const { return m_arguments; }
    // How the shell is to be given its standard input (ChildProcess::prepare).
    ChildProcess::Input input() const;
    // What to write to the shell before any command (empty but for fish).
    const QByteArray& firstInput() const { return m_firstInput; }
    // What to write so that the shell runs `text` (any number of lines),
    // with its standard input at end of file.
    QByteArray command(const QString& text) const;

    // The environment variable the shell's start-up runs with and the
    // opening unsets: what the start-up files started carries it, in
    // /proc/<pid>/environ, whenever it started.
    static QString startUpVariable();
    // Its value for this shell.
    const QString& startUpToken() const { return m_token; }
    // `base` with it: the shell's environment.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    bool m_fish = false;
    QString m_token;
    QByteArray m_end;
    QStringList m_arguments;
    QByteArray m_firstInput;
};

// Ends what the start-up files of a Session's shell left running and that
// stays in the shell's own session and process group, as a terminal's
// hang-up would (a `.bashrc` job, what runs below it): the processes there
// that carry the session's start-up token, started before `openedAt` (in
// clock ticks since boot, as /proc counts them; none: the shell never got
// ready, so all of them), or run below one of those. What detached (a tmux
// server, an editor daemon, an agent its profile started in a session of
// its own) is the user's and stays, and so does what the user later put in
// it, and a job that ignores the hang-up (nohup). SIGHUP and SIGTERM now,
// SIGKILL after `graceMs` to what still runs; returns the processes
// signalled.
QList<ProcessTree::Member> endStartUpProcesses(const ProcessTree::Member& shell, const QString& token,
                                               std::optional<quint64> openedAt, int graceMs);
// A terminal's hang-up for what stays in the process group and session that
// `group` leads (or led: they outlive their leader), the leader itself
// aside: what ignores SIGHUP (nohup) stays, and so does what left them; the
// rest gets SIGHUP and SIGTERM, then SIGKILL after `graceMs`. For a shell of
// the app's whose start-up files ran and nothing else of a turn's did.
QList<ProcessTree::Member> hangUp(pid_t group, int graceMs);
// Now, in clock ticks since boot, as /proc gives process start times.
quint64 ticksSinceBoot();

// How long a shell's start-up files may take before the app gives up on the
// shell (they may wait for input, or start another shell in its place): 10 s.
std::chrono::milliseconds startUpTimeout();
// For tests, which shorten it.
void setStartUpTimeout(std::chrono::milliseconds timeout);
// What the app says of a shell whose start-up files did not let its script
// run: they did not finish within `bound` (`timedOut`), or ended the shell
// first (`ending`: "exited with status 1"); with the end of what they
// `printed`, and what to do.
QString startUpFailure(bool timedOut, const QString& ending, const QByteArray& printed,
                       std::chrono::milliseconds bound = startUpTimeout());

// Shell text that sets each variable to its value, or unsets it where the
// value is null; ends in a line break. For what must hold whatever the
// start-up files set.
QString assignments(const QList<std::pair<QString, QString>>& variables, const QString& shell = path());

// Arguments that run `script` in a login shell (`shell`, by default the
// user's) with `positional` as $1, $2…, after setUp() of `folder` (none:
// it stays in startFolder()). Values from outside belong in `positional`,
// never pasted into the script. Once the script is done (an `exec` in it
// skips this), the shell ends what still runs as its child: a shell started
// to adopt orphans (ChildProcess::Orphans::adopt) thus leaves nothing
// behind, neither what its start-up files started (an ssh-agent) nor what
// the call did; its exit status is the script's.
QStringList arguments(const QString& script, const QStringList& positional = {});
QStringList argumentsFor(const QString& shell, const QString& script, const QStringList& positional = {});
QStringList argumentsIn(const QString& folder, const QString& script, const QStringList& positional = {},
                        const QString& shell = path());
// As argumentsIn(), the shell first printing the startedMarker() line on
// standard output once its start-up files are done (for
// ChildProcess::Options::startedMarker): an exit before that line is theirs
// (an `exit` for shells that are not interactive), never the script's.
QStringList argumentsAfterStartUp(const QString& folder, const QString& script,
                                  const QStringList& positional = {}, const QString& shell = path());

// Arguments that run `script` as the agents run, in an interactive login
// shell (`-l -i`: what the user's interactive start-up files set, API keys
// among them, holds for it), with `positional` as $1, $2…, after setUp()
// (it stays in startFolder()), and with no history kept (as Session). Before
// the script the shell writes the startedMarker() line on both outputs: what
// an output holds before it is the shell's own start-up (its "no job
// control in this shell"), not the program's. Ends what it left as
// arguments() does.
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
