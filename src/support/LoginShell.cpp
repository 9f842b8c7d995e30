#include "support/LoginShell.h"

#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/ProcessTree.h"
#include "support/ProjectFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LoginShell {

namespace {

// How long a shell's start-up files may take (tests shorten it).
std::atomic<int> startUpTimeoutMs{10000};

// fish has a syntax of its own; the rest speak POSIX sh.
enum class Kind { posix, fish };

Kind kindOf(const QString& shell) {
    return QFileInfo(shell).fileName().startsWith(QLatin1String("fish")) ? Kind::fish : Kind::posix;
}

// fish's single quotes: backslash escapes a quote and itself.
QString fishQuote(const QString& value) {
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString quoteFor(Kind kind, const QString& value) {
    return kind == Kind::fish ? fishQuote(value) : quote(value);
}

// `cd` as the shell's own, whatever a start-up file named cd (a function,
// an alias), told apart as the shell runs (a "sh" may be any of them):
// zsh's runs no chpwd hooks with -q; dash has no `builtin`, zsh's `command`
// runs no builtin.
constexpr auto kPosixChangeFolder =
    "if [ -n \"${ZSH_VERSION-}\" ]; then zorvan_cd() { builtin cd -q \"$@\"; }; "
    "elif [ -n \"${BASH_VERSION-}\" ]; then zorvan_cd() { builtin cd \"$@\"; }; "
    "else zorvan_cd() { command cd \"$@\"; }; fi; ";

// What a whole shell argument may hold (Linux takes 128 KiB), less room for
// the rest of the script.
constexpr qsizetype kMaxProjectsText = 64 * 1024;

// The folders commands may have written, as the cleaning compares them:
// quoted for the shell, the root as "" (every path is "/" and more). Where
// so many would not fit one argument, only those with no other of the list
// above them, and then their parents, stand in for them: more is dropped
// from PATH, never less (though a nested one reached through a bind mount
// of its own then counts by its path alone).
QStringList projectWords(Kind kind, QStringList folders) {
    std::sort(folders.begin(), folders.end());
    for (bool outermostOnly = false;; outermostOnly = true) {
        QStringList kept;
        for (const QString& folder : std::as_const(folders))
            if (!outermostOnly || kept.isEmpty() || !ProjectFolders::within(folder, kept.constLast()))
                kept << folder;
        QStringList words;
        qsizetype size = 0;
        for (const QString& folder : std::as_const(kept)) {
            words << quoteFor(kind, folder == QLatin1String("/") ? QString() : folder);
            size += words.constLast().size() + 1;
        }
        if (size <= kMaxProjectsText)
            return words;
        if (outermostOnly) {
            Z_LOG_ERROR(QStringLiteral("too many project folders to name to a login shell: their parent "
                                       "folders stand in for them in its PATH"));
            for (QString& folder : kept)
                folder = QFileInfo(folder).path();
        }
        folders = kept;
        std::sort(folders.begin(), folders.end());
    }
}

// The cleaning, then `folder` entered where one is given.
QString posixCleaning(const QString& folder) {
    const QStringList projects = projectWords(Kind::posix, ProjectFolders::all());
    // Compared by what they are (a stat) only where they answer: a folder on
    // a mount that stopped answering would hold the shell for good (a folder
    // on the way that is the same lies on that mount, and would hold it too).
    const QStringList looked = projectWords(Kind::posix, ProjectFolders::answering());
    // Entry by entry, in the shell's own words (bash, zsh, dash, ksh): each
    // absolute one entered (-P: links resolved) as far as it exists, so its
    // real location is the folder reached and the rest as written. That is
    // what enters PATH: a link changed later redirects nothing. An entry
    // that lies in a folder commands may have written, by its path or by
    // what a folder on its way is (-ef: the same device and inode, as a
    // bind mount shows it), is dropped.
    QString text =
        QLatin1String(kPosixChangeFolder) +
        QStringLiteral("zorvan_here=$PWD; zorvan_rest=\"$PATH:\"; zorvan_path=; "
                       "while [ -n \"$zorvan_rest\" ]; do zorvan_entry=${zorvan_rest%%:*}; "
                       "zorvan_rest=${zorvan_rest#*:}; "
                       "case $zorvan_entry in /*) ;; '~/'*) case $HOME in /*) "
                       "zorvan_entry=$HOME/${zorvan_entry#'~/'};; *) continue;; esac;; *) continue;; esac; "
                       "zorvan_at=$zorvan_entry; zorvan_below=; "
                       "while [ \"$zorvan_at\" != / ] && ! CD -P -- \"$zorvan_at\" 2>/dev/null; do "
                       "zorvan_below=/${zorvan_at##*/}$zorvan_below; zorvan_at=${zorvan_at%/*}; "
                       "zorvan_at=${zorvan_at:-/}; done; "
                       "[ \"$zorvan_at\" = / ] && CD -P -- /; "
                       "zorvan_real=${PWD%/}$zorvan_below; zorvan_real=${zorvan_real:-/}; ");
    if (!projects.isEmpty()) {
        text += QStringLiteral("zorvan_keep=1; for zorvan_project in ") + projects.join(QLatin1Char(' ')) +
                QStringLiteral("; do case ${zorvan_real%/}/ in \"$zorvan_project\"/*) zorvan_keep=;; esac; "
                               "done; ");
        if (!looked.isEmpty())
            text +=
                QStringLiteral("zorvan_up=$PWD; while [ -n \"$zorvan_keep\" ]; do for zorvan_project in ") +
                looked.join(QLatin1Char(' ')) +
                QStringLiteral("; do [ \"$zorvan_up\" -ef \"${zorvan_project:-/}\" ] && zorvan_keep=; "
                               "done; [ \"$zorvan_up\" = / ] && break; zorvan_up=${zorvan_up%/*}; "
                               "zorvan_up=${zorvan_up:-/}; done; ");
        text += QStringLiteral("[ -z \"$zorvan_keep\" ] && continue; ");
    }
    text += QStringLiteral("case :$zorvan_path: in *:\"$zorvan_real\":*) continue;; esac; "
                           "zorvan_path=${zorvan_path:+$zorvan_path:}$zorvan_real; done; "
                           "CD -- \"$zorvan_here\" 2>/dev/null; PATH=$zorvan_path; export PATH; "
                           "unset zorvan_here zorvan_rest zorvan_path zorvan_entry zorvan_at zorvan_below "
                           "zorvan_real zorvan_keep zorvan_project zorvan_up; ");
    if (!folder.isEmpty())
        text += QStringLiteral("CD -- ") + quote(folder) + QStringLiteral(" || exit 1; ");
    text += QStringLiteral("unset -f zorvan_cd\n");
    text.replace(QLatin1String("CD "), QLatin1String("zorvan_cd "));
    return text;
}

QString fishCleaning(const QString& folder) {
    const QStringList projects = projectWords(Kind::fish, ProjectFolders::all());
    const QStringList looked = projectWords(Kind::fish, ProjectFolders::answering());
    // As posixCleaning(): fish's realpath reads links without entering anything.
    QString text = QStringLiteral(
        "set -l zorvan_path; for zorvan_entry in $PATH; switch $zorvan_entry; case '/*'; case '~/*'; "
        "string match -q -- '/*' $HOME; or continue; "
        "set zorvan_entry $HOME/(string sub -s 3 -- $zorvan_entry); case '*'; continue; end; "
        "set -l zorvan_at $zorvan_entry; set -l zorvan_below; "
        "while not builtin realpath -- $zorvan_at >/dev/null 2>&1; and test $zorvan_at != /; "
        "set zorvan_below /(string replace -r '^.*/' '' -- $zorvan_at)\"$zorvan_below\"; "
        "set zorvan_at (string replace -r '/[^/]*$' '' -- $zorvan_at); "
        "test -n \"$zorvan_at\"; or set zorvan_at /; end; "
        "set -l zorvan_up (builtin realpath -- $zorvan_at 2>/dev/null; or echo /); "
        "set -l zorvan_real (string replace -r '/$' '' -- $zorvan_up)\"$zorvan_below\"; "
        "test -n \"$zorvan_real\"; or set zorvan_real /; ");
    if (!projects.isEmpty()) {
        text += QStringLiteral("set -l zorvan_keep 1; set -l zorvan_slash (string replace -r '/$' '' -- "
                               "$zorvan_real)/; for zorvan_project in ") +
                projects.join(QLatin1Char(' ')) +
                QStringLiteral("; if test (string sub -l (string length -- $zorvan_project/) -- "
                               "$zorvan_slash) = $zorvan_project/; set zorvan_keep; end; end; ");
        if (!looked.isEmpty())
            text += QStringLiteral("while test -n \"$zorvan_keep\"; for zorvan_project in ") +
                    looked.join(QLatin1Char(' ')) +
                    QStringLiteral("; test -n \"$zorvan_project\"; or set zorvan_project /; "
                                   "test $zorvan_up -ef $zorvan_project; and set zorvan_keep; end; "
                                   "test $zorvan_up = /; and break; "
                                   "set zorvan_up (string replace -r '/[^/]*$' '' -- $zorvan_up); "
                                   "test -n \"$zorvan_up\"; or set zorvan_up /; end; ");
        text += QStringLiteral("test -n \"$zorvan_keep\"; or continue; ");
    }
    text += QStringLiteral("contains -- $zorvan_real $zorvan_path; and continue; "
                           "set -a zorvan_path $zorvan_real; end; set -gx PATH $zorvan_path\n");
    if (!folder.isEmpty())
        text += QStringLiteral("builtin cd -- ") + fishQuote(folder) + QStringLiteral("; or exit 1\n");
    return text;
}

// First of all in every interactive shell of ours: no history kept from
// here on (bash writes its history at exit or on `history -a`, zsh at exit
// or as it reads a line), not even by a start-up file's trap or hook, and
// what the start-up files started is told from what runs after them. The
// script itself, given with -c, is never in any history.
constexpr auto kQuietOpening =
    "unset ZORVAN_START_UP HISTFILE; SAVEHIST=0; [ -n \"${BASH_VERSION-}\" ] && set +o history; "
    "PS1= PS2= PROMPT= RPROMPT=; ";

// After a one-shot script: the shell ends what still runs as its child (its
// orphans come to it where it adopts them) and stays in its own session and
// process group, as a terminal's hang-up would: a server that detached (a
// session of its own: a tmux server, an editor daemon, an agent its profile
// started) is the user's and stays, and so does a job that ignores the
// hang-up (nohup). SIGHUP and SIGTERM, then SIGKILL after two seconds for
// what is still there. Children listed by the kernel, and still unreaped, so
// no id names another process. The status is the script's, left by a
// subshell: a login bash's own `exit` would say "logout".
constexpr auto kEndChildren =
    "\nzorvan_status=$?; "
    "zorvan_keep() { zorvan_pid=$1; zorvan_stat=; read -r zorvan_stat 2>/dev/null < /proc/$zorvan_pid/stat; "
    "zorvan_stat=${zorvan_stat##*)}; eval \"set -- $zorvan_stat\"; "
    "[ \"${3-}\" = $$ ] && [ \"${4-}\" = $$ ] || return 0; "
    "zorvan_mask=; while read -r zorvan_name zorvan_value; do [ \"$zorvan_name\" = SigIgn: ] && "
    "{ zorvan_mask=$zorvan_value; break; }; done "
    "2>/dev/null < /proc/$zorvan_pid/status; "
    "case $zorvan_mask in *[13579bdfBDF]) return 0;; esac; zorvan_kids=\"$zorvan_kids $zorvan_pid\"; }; "
    "zorvan_left() { zorvan_kids=; zorvan_all=; read -r zorvan_all 2>/dev/null < /proc/$$/task/$$/children; "
    "eval \"for zorvan_kid in $zorvan_all; do zorvan_keep \\$zorvan_kid; done\"; [ -n \"$zorvan_kids\" ]; }; "
    "if zorvan_left; then "
    "eval \"for zorvan_kid in $zorvan_kids; do kill -HUP \\$zorvan_kid; kill -TERM \\$zorvan_kid; done\" "
    "2>/dev/null; "
    "zorvan_wait=0; while [ $zorvan_wait -lt 20 ] && zorvan_left; do sleep 0.1; "
    "zorvan_wait=$((zorvan_wait + 1)); done; "
    "zorvan_left && eval \"for zorvan_kid in $zorvan_kids; do kill -KILL \\$zorvan_kid; "
    "done\" 2>/dev/null; fi; (exit $zorvan_status)\n";

bool isName(const QString& name) {
    if (name.isEmpty() || name.front().isDigit())
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
    });
}

// fish: what it left is ended by its caller's process group alone.
QString endChildren(const QString& shell) {
    return kindOf(shell) == Kind::fish ? QStringLiteral("\n") : QLatin1String(kEndChildren);
}

} // namespace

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

QString startFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.startsWith(QLatin1Char('/'))) {
        const QString folder = QDir::cleanPath(data) + QStringLiteral("/login-shell");
        QDir().mkpath(folder);
        const QByteArray encoded = QFile::encodeName(folder);
        struct stat info {};
        // Ours and nobody else's to write; and no project's.
        if (::lstat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 0777) != 0700)
            ::chmod(encoded.constData(), 0700);
        if (::lstat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 0077) == 0 && !ProjectFolders::holds(ProjectFolders::realLocation(folder)))
            return folder;
    }
    return QStringLiteral("/");
}

QString pathCleaning(const QString& shell) {
    return kindOf(shell) == Kind::fish ? fishCleaning({}) : posixCleaning({});
}

QString setUp(const QString& folder, const QString& shell) {
    // Without a project: back in a folder of our choosing, wherever a
    // start-up file went.
    const QString target = folder.isEmpty() ? startFolder() : folder;
    return kindOf(shell) == Kind::fish ? fishCleaning(target) : posixCleaning(target);
}

Session::Session(const QString& folder, const QString& opening, const QString& shell, bool interactive)
    : m_fish(kindOf(shell) == Kind::fish), m_token(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_end(QByteArrayLiteral("__ZORVAN_RUN_") + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) +
            "__") {
    const QStringList login = interactive ? QStringList{QStringLiteral("-l"), QStringLiteral("-i")}
                                          : QStringList{QStringLiteral("-l")};
    if (m_fish) {
        m_arguments = login;
        m_firstInput = (QStringLiteral("set -e ") + startUpVariable() + QLatin1Char('\n') +
                        setUp(folder, shell) + opening + QLatin1Char('\n'))
                           .toUtf8();
        return;
    }
    // Each command comes as its lines, then a line of the end marker (which
    // no command holds: it is made here, and given as $1); it runs with
    // standard input at end of file, so nothing it runs reads the next.
    // Its start-up files read the null device; the input the app writes to
    // is taken back only now (ChildProcess::Input::afterStartUp).
    const QString held = QString::number(ChildProcess::heldInput);
    m_arguments = login;
    // A start-up file that took that descriptor for a file of its own
    // would give the shell that file for its commands: it says so, and ends.
    m_arguments << QStringLiteral("-c")
                << QStringLiteral("[ -p /dev/fd/") + held +
                       QStringLiteral(" ] || { echo \"your start-up files took file descriptor ") + held +
                       QStringLiteral(
                           ", which Zorvan gives the shell its commands on\" >&2; exit 1; }; exec 0<&") +
                       held + QLatin1Char(' ') + held + QStringLiteral("<&-; ") +
                       QLatin1String(kQuietOpening) + setUp(folder, shell) + opening +
                       QStringLiteral("\nzorvan_end=$1; set --; zorvan_nl='\n'; zorvan_text=; "
                                      "while IFS= read -r zorvan_line; do "
                                      "if [ \"$zorvan_line\" = \"$zorvan_end\" ]; then "
                                      "eval \"$zorvan_text\" </dev/null; zorvan_text=; "
                                      "else zorvan_text=$zorvan_text$zorvan_line$zorvan_nl; fi; done\n")
                << QStringLiteral("zorvan") << QString::fromLatin1(m_end);
}

ChildProcess::Input Session::input() const {
    // fish is sent its opening on that input, so it reads it from the start.
    return m_fish ? ChildProcess::Input::direct : ChildProcess::Input::afterStartUp;
}

QByteArray Session::command(const QString& text) const {
    QByteArray bytes = text.toUtf8();
    if (m_fish)
        return bytes;
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    return bytes + m_end + '\n';
}

QProcessEnvironment Session::environment(QProcessEnvironment base) const {
    base.insert(startUpVariable(), m_token);
    return base;
}

QString Session::startUpVariable() {
    return QStringLiteral("ZORVAN_START_UP");
}

quint64 ticksSinceBoot() {
    return ProcessTree::now();
}

namespace {

// What stays in the process group and session `group` leads, but the leader.
QList<ProcessTree::Process> staying(pid_t group, QList<pid_t>* parents) {
    return ProcessTree::inGroupOf(group, parents);
}

// A terminal's hang-up for `processes`: SIGHUP and SIGTERM to each that does
// not ignore SIGHUP (nohup: it outlives a terminal too), SIGKILL after
// `graceMs` to what still runs. Returns the processes signalled.
QList<ProcessTree::Member> hangUpEach(const QList<ProcessTree::Process>& processes, int graceMs) {
    QList<ProcessTree::Member> ended;
    for (const ProcessTree::Process& process : processes)
        if (!ProcessTree::ignoresHangUp(process.member.pid)) {
            ProcessTree::signal(process.member, SIGHUP);
            ProcessTree::signal(process.member, SIGTERM);
            ended << process.member;
        }
    if (ended.isEmpty())
        return ended;
    Z_LOG_DEBUG(QStringLiteral("ended what a shell's start-up left in its session: ") +
                QString::number(ended.size()) + QStringLiteral(" processes"));
    auto killLater = [ended] {
        for (const ProcessTree::Member& process : ended)
            ProcessTree::signal(process, SIGKILL);
    };
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(graceMs, app, killLater);
    else
        killLater();
    return ended;
}

} // namespace

QList<ProcessTree::Member> endStartUpProcesses(const ProcessTree::Member& shell, const QString& token,
                                               std::optional<quint64> openedAt, int graceMs) {
    const QByteArray entry = (Session::startUpVariable() + QLatin1Char('=') + token).toUtf8();
    QList<pid_t> parents;
    const QList<ProcessTree::Process> inSession = ProcessTree::member(shell.pid) == shell
                                                      ? staying(shell.pid, &parents)
                                                      : QList<ProcessTree::Process>();
    // The start-up's: what carries its token, what started before the shell
    // was ready (or all, where it never was), and what runs below those.
    QSet<pid_t> startUp;
    for (const ProcessTree::Process& process : inSession) {
        const std::optional<QByteArray> environment = ProcessTree::environment(process.member.pid);
        if (!openedAt || process.member.startTime < *openedAt ||
            (environment &&
             (environment->startsWith(entry + '\0') || environment->contains('\0' + entry + '\0'))))
            startUp.insert(process.member.pid);
    }
    for (bool more = true; more;) {
        more = false;
        for (qsizetype i = 0; i < inSession.size(); ++i)
            if (!startUp.contains(inSession[i].member.pid) && startUp.contains(parents[i])) {
                startUp.insert(inSession[i].member.pid);
                more = true;
            }
    }
    QList<ProcessTree::Process> chosen;
    for (const ProcessTree::Process& process : inSession)
        if (startUp.contains(process.member.pid))
            chosen << process;
    return hangUpEach(chosen, graceMs);
}

QList<ProcessTree::Member> hangUp(pid_t group, int graceMs) {
    return hangUpEach(staying(group, nullptr), graceMs);
}

std::chrono::milliseconds startUpTimeout() {
    return std::chrono::milliseconds(startUpTimeoutMs.load());
}

void setStartUpTimeout(std::chrono::milliseconds timeout) {
    startUpTimeoutMs.store(int(timeout.count()));
}

QString startUpFailure(bool timedOut, const QString& ending, const QByteArray& printed,
                       std::chrono::milliseconds bound) {
    QString text;
    if (timedOut) {
        text = QStringLiteral("Your shell's start-up files did not finish in ") +
               QString::number(double(bound.count()) / 1000.0) +
               QStringLiteral(" s: they may wait for input or start another shell.");
    } else {
        text = QStringLiteral("Your shell's start-up files ended the shell before it was ready") +
               (ending.isEmpty() ? QString() : QStringLiteral(" (it ") + ending + QLatin1Char(')')) +
               QStringLiteral(": they may exit, or start another program in its place.");
    }
    text += QStringLiteral(" Let them do that only where a terminal is attached ([ -t 0 ] tells).");
    // Their own words, as they end (where the failure shows), each character
    // whole and no control character but line breaks and tabs; not what an
    // interactive bash says of itself without a terminal.
    static const QRegularExpression shellsOwn(
        QStringLiteral(
            "^[^\\s:]+: (cannot set terminal process group \\(-?\\d+\\): [^\\n]*|no job control in "
            "this shell)\\n?"),
        QRegularExpression::MultilineOption);
    QString said = QString::fromUtf8(printed);
    said.remove(shellsOwn);
    said = said.trimmed();
    constexpr qsizetype kQuoted = 1000;
    if (said.size() > kQuoted) {
        qsizetype from = said.size() - kQuoted;
        if (said.at(from).isLowSurrogate())
            ++from;
        said = QStringLiteral("…") + said.sliced(from);
    }
    for (QChar& c : said)
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
            c = QChar::ReplacementCharacter;
    if (!said.isEmpty())
        text += QStringLiteral(" They printed: “") + said + QStringLiteral("”");
    return text;
}

QString assignments(const QList<std::pair<QString, QString>>& variables, const QString& shell) {
    const Kind kind = kindOf(shell);
    QString text;
    for (const auto& [name, value] : variables) {
        if (!isName(name))
            continue;
        if (kind == Kind::fish)
            text += value.isNull() ? QStringLiteral("set -e ") + name + QLatin1Char('\n')
                                   : QStringLiteral("set -gx ") + name + QLatin1Char(' ') + fishQuote(value) +
                                         QLatin1Char('\n');
        else
            text += value.isNull() ? QStringLiteral("unset ") + name + QLatin1Char('\n')
                                   : name + QLatin1Char('=') + quote(value) + QStringLiteral("; export ") +
                                         name + QLatin1Char('\n');
    }
    return text;
}

QStringList argumentsIn(const QString& folder, const QString& script, const QStringList& positional,
                        const QString& shell) {
    // "-l -c script name args…": the name fills $0 and the rest $1…
    QStringList args{QStringLiteral("-l"), QStringLiteral("-c"),
                     setUp(folder, shell) + script + endChildren(shell), QStringLiteral("zorvan")};
    args += positional;
    return args;
}

QStringList argumentsAfterStartUp(const QString& folder, const QString& script, const QStringList& positional,
                                  const QString& shell) {
    QStringList args{QStringLiteral("-l"), QStringLiteral("-c"),
                     QStringLiteral("printf '%s\\n' ") + QString::fromLatin1(startedMarker()) +
                         QStringLiteral("\n") + setUp(folder, shell) + script + endChildren(shell),
                     QStringLiteral("zorvan")};
    args += positional;
    return args;
}

QStringList argumentsFor(const QString& shell, const QString& script, const QStringList& positional) {
    return argumentsIn({}, script, positional, shell);
}

QStringList arguments(const QString& script, const QStringList& positional) {
    return argumentsIn({}, script, positional, path());
}

QByteArray startedMarker() {
    return QByteArrayLiteral("__ZORVAN_SHELL_STARTED__");
}

QStringList interactiveArguments(const QString& script, const QStringList& positional) {
    const QString marker = QString::fromLatin1(startedMarker());
    const QString shell = path();
    const bool fish = kindOf(shell) == Kind::fish;
    QStringList args{QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-c"),
                     (fish ? QString() : QLatin1String(kQuietOpening)) + setUp({}, shell) +
                         QStringLiteral("printf '%s\\n' ") + marker + QStringLiteral("; printf '%s\\n' ") +
                         marker + QStringLiteral(" >&2; ") + script + endChildren(shell),
                     QStringLiteral("zorvan")};
    args += positional;
    return args;
}

QByteArray afterStart(const QByteArray& output) {
    const QByteArray line = startedMarker() + '\n';
    const qsizetype at = output.startsWith(line) ? 0 : output.indexOf('\n' + line);
    if (at < 0)
        return output;
    return output.mid(at == 0 ? line.size() : at + 1 + line.size());
}

QString cleanPath(const QString& value, const QString& home) {
    QStringList kept;
    for (const QString& entry : value.split(QLatin1Char(':'))) {
        QString absolute;
        if (entry.startsWith(QLatin1Char('/')))
            absolute = entry;
        else if (entry.startsWith(QLatin1String("~/")) && home.startsWith(QLatin1Char('/')))
            absolute = home + entry.mid(1);
        if (absolute.isEmpty())
            continue;
        // As the shells do: where it really lies, once.
        const QString real = ProjectFolders::realLocation(absolute);
        if (!kept.contains(real) && !ProjectFolders::holds(real))
            kept << real;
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
