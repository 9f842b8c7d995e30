/*
 * Gets the environment by running the user's shell with a small script and parsing what it prints,
 * then keeps the result for the life of the process. current() first makes a key from the start-up
 * files' metadata, then joins a read under way, reuses the kept result if the key still matches,
 * or starts a read of its own. Each of these ways ends in cleaned(), so PATH is judged at the time
 * of the call and not of the read. The shared state has no lock: it relies on being touched from
 * the main thread only, and on the order in which current() sets and clears it around its awaits.
 */
#include "support/ShellEnvironment.h"

#include "support/Awaiters.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"
#include "support/OffThread.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What tells that the start-up files may set something else now: each one's
// identity and change time (any write changes it), and the shell itself.
QByteArray startUpKey() {
    // A relative ZDOTDIR is passed over, as what it names would depend on the working folder.
    QStringList folders{QDir::homePath()};
    if (const QString zdotdir = qEnvironmentVariable("ZDOTDIR"); zdotdir.startsWith(QLatin1Char('/')))
        folders << zdotdir;
    QStringList files{QStringLiteral("/etc/profile"),      QStringLiteral("/etc/profile.d"),
                      QStringLiteral("/etc/bash.bashrc"),  QStringLiteral("/etc/zsh/zshenv"),
                      QStringLiteral("/etc/zsh/zprofile"), QStringLiteral("/etc/zsh/zshrc"),
                      QStringLiteral("/etc/zsh/zlogin"),   QStringLiteral("/etc/environment")};
    for (const QString& folder : std::as_const(folders))
        for (const char* name : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".zshenv",
                                 ".zprofile", ".zshrc", ".zlogin", ".config/fish/config.fish"})
            files << folder + QLatin1Char('/') + QLatin1String(name);
    // A NUL ends the shell's path and each file's part, so neighbouring parts cannot run together
    // into the same key.
    QByteArray key = QFile::encodeName(LoginShell::path()) + '\0';
    for (const QString& file : std::as_const(files)) {
        struct stat info {};
        key += QFile::encodeName(file);
        // A missing file adds its name alone, so creating or deleting one changes the key too.
        // stat() follows links, so for a linked dotfile it is the target's change that counts.
        if (::stat(QFile::encodeName(file).constData(), &info) == 0)
            key += ' ' + QByteArray::number(quint64(info.st_dev)) + ' ' +
                   QByteArray::number(quint64(info.st_ino)) + ' ' + QByteArray::number(qint64(info.st_size)) +
                   ' ' + QByteArray::number(qint64(info.st_ctim.tv_sec)) + '.' +
                   QByteArray::number(qint64(info.st_ctim.tv_nsec)) + ' ' +
                   QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
                   QByteArray::number(qint64(info.st_mtim.tv_nsec));
        key += '\0';
    }
    return key;
}

// What the shell's own variables say of it alone.
bool isShellsOwn(const QString& name) {
    return name == QLatin1String("_") || name == QLatin1String("PWD") || name == QLatin1String("OLDPWD") ||
           name == QLatin1String("SHLVL") || name == LoginShell::Session::startUpVariable();
}

// Either `variables` is set and `problem` is empty, or `variables` is unset and `problem` says
// why. Callers test `variables`.
struct Outcome {
    std::optional<QProcessEnvironment> variables;
    QString problem;
};

// One read: the shell, interactive or not, prints a line of its own and then
// its environment, NUL-separated, by the system's own `env`.
QCoro::Task<Outcome> readOnce(bool interactive) {
    const QString env = QStandardPaths::findExecutable(QStringLiteral("env"),
                                                       {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (env.isEmpty())
        co_return Outcome{std::nullopt, QStringLiteral("The system's env program was not found.")};
    // Random for each read, so nothing the start-up files print can pass for it. It holds only
    // letters, digits and hyphens and so goes into the script unquoted. The newline printed before
    // it keeps it on a line of its own even after output that did not end in one.
    const QByteArray line = "zorvan-environment-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QString shell = LoginShell::path();
    // Not exec'd: the shell outlives it, to end what its start-up left in its
    // session (LoginShell).
    const QString script = QStringLiteral("printf '\\n%s\\n' ") + QString::fromLatin1(line) +
                           QStringLiteral("; ") + LoginShell::quote(env) + QStringLiteral(" -0");
    ChildProcess::Options options;
    options.program = shell;
    options.arguments = interactive ? LoginShell::interactiveArguments(script)
                                    : LoginShell::argumentsAfterStartUp({}, script, {}, shell);
    options.workingDirectory = LoginShell::startFolder();
    options.orphans = ChildProcess::Orphans::adopt;
    options.startedMarker = LoginShell::startedMarker();
    options.startUpTimeoutMs = int(LoginShell::startUpTimeout().count());
    // Ten seconds over the start-up limit, which leaves time to print the environment after a
    // start-up that used nearly all of its own.
    options.timeoutMs = options.startUpTimeoutMs + 10000;
    auto running = ChildProcess::run(std::move(options));
    const ChildProcess::Result result = co_await std::move(running);
    if (result.failedToStart)
        co_return Outcome{std::nullopt, QStringLiteral("Your shell ") + shell +
                                            QStringLiteral(" could not be started: ") + result.startError};
    // The marker decides, not the exit code: once it is found, what follows is parsed however the
    // shell ended.
    const qsizetype at = result.standardOutput.indexOf('\n' + line + '\n');
    if (!result.started || at < 0) {
        // After a time-out the exit code tells nothing about the start-up files, so it stays out
        // of the message.
        const QString ending = result.startUpTimedOut || result.timedOut
                                   ? QString()
                                   : ChildProcess::endText(result.exitCode, result.crashed);
        co_return Outcome{
            std::nullopt,
            LoginShell::startUpFailure(result.startUpTimedOut || result.timedOut, ending,
                                       result.startUpOutput + LoginShell::afterStart(result.standardError))};
    }
    QProcessEnvironment variables;
    // The 2 stands for the newlines around the marker: found at 10 with a marker of 55 bytes, the
    // environment starts at 67. Splitting at NUL keeps values that hold line breaks whole.
    for (const QByteArray& entry : result.standardOutput.mid(at + line.size() + 2).split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        // Drops the empty piece after the last NUL and anything without a name. The first equals
        // sign divides, so "A=b=c" gives A the value "b=c".
        if (equals <= 0)
            continue;
        const QString name = QFile::decodeName(entry.first(equals));
        if (!isShellsOwn(name))
            variables.insert(name, QFile::decodeName(entry.sliced(equals + 1)));
    }
    co_return Outcome{variables, {}};
}

// The last read and the callers waiting for the next. `key` belongs to `environment`, and an empty
// key means there is nothing to reuse. While `reading` is set one caller runs the shell and the
// others queue in `waiting`.
struct Kept {
    QByteArray key;
    ShellEnvironment environment;
    bool reading = false;
    std::vector<Awaiters::OneShot<ShellEnvironment>> waiting;
};

Kept& kept() {
    static Kept state; // main thread only
    return state;
}

// The environment as read, with PATH as it may be used now: a folder that
// became a project since is dropped from it.
QCoro::Task<ShellEnvironment> cleaned(ShellEnvironment read) {
    if (!read.isRead())
        co_return read;
    const QString path = read.variables.value(QStringLiteral("PATH"));
    const QString home = read.variables.value(QStringLiteral("HOME"), QDir::homePath());
    // Path and home are copied into the lambda, as the work may still be running after the wait
    // for it has ended.
    auto cleaning = Awaiters::offThreadWithin<QString>(
        [path, home] { return LoginShell::cleanPath(path, home); }, LoginShell::startUpTimeout());
    // Not within the bound (a folder on PATH on a mount that stopped
    // answering): as the shell cleaned it when it was read.
    if (const std::optional<QString> clean = co_await std::move(cleaning))
        read.variables.insert(QStringLiteral("PATH"), *clean);
    co_return read;
}

} // namespace

QString ShellEnvironment::find(const QString& program) const {
    if (program.contains(QLatin1Char('/')))
        return program;
    const QStringList folders =
        variables.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Given an empty list, findExecutable() would search the app's own PATH instead, so that case
    // is answered here.
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(program, folders);
}

QCoro::Task<ShellEnvironment> ShellEnvironment::current() {
    Z_TRACE_FREE();
    auto keying = Awaiters::offThreadWithin<QByteArray>(&startUpKey, LoginShell::startUpTimeout());
    // A home folder that does not answer: read anew (the read is bounded too).
    const QByteArray key = (co_await std::move(keying)).value_or(QUuid::createUuid().toByteArray());
    // Looked at only after the key's await, during which another caller may have changed it. From
    // here to `reading = true` nothing suspends, so two callers cannot both start a read.
    Kept& state = kept();
    // A caller that comes during a read takes its result without comparing keys.
    if (state.reading) {
        Awaiters::OneShot<ShellEnvironment> waiter;
        state.waiting.push_back(waiter);
        ShellEnvironment shared = co_await waiter;
        auto cleaning = cleaned(std::move(shared));
        co_return co_await std::move(cleaning);
    }
    // A failed read is kept like a good one: while the key stays the same, the shell is not
    // started again just to fail once more.
    if (!state.key.isEmpty() && state.key == key) {
        auto cleaning = cleaned(state.environment);
        co_return co_await std::move(cleaning);
    }

    state.reading = true;
    ShellEnvironment fresh;
    auto interactive = readOnce(true);
    Outcome outcome = co_await std::move(interactive);
    if (!outcome.variables) {
        // The interactive shell's problem stays in the result even if the plain login shell can be
        // read. The second failure is only logged.
        fresh.problem = outcome.problem;
        Z_LOG_ERROR(QStringLiteral("the interactive login shell's environment could not be read: ") +
                    outcome.problem);
        auto plain = readOnce(false);
        outcome = co_await std::move(plain);
        if (!outcome.variables)
            Z_LOG_ERROR(QStringLiteral("nor a login shell's: ") + outcome.problem);
    }
    fresh.variables = outcome.variables.value_or(QProcessEnvironment());
    // This key was taken before the read. If a start-up file changes while the shell runs, the
    // next call computes another key and reads again.
    state.key = key;
    state.environment = fresh;
    state.reading = false;
    // The flag is cleared and the list emptied before anyone is resolved, so a waiter that resumes
    // and calls current() again finds the state settled. Waiters get the environment as read and
    // clean PATH themselves.
    for (Awaiters::OneShot<ShellEnvironment>& waiter : std::exchange(state.waiting, {}))
        waiter.resolve(fresh);
    auto cleaning = cleaned(std::move(fresh));
    co_return co_await std::move(cleaning);
}

// Clears the key only; the old environment stays in place, unused, until the next read replaces
// it.
void ShellEnvironment::forget() {
    kept().key.clear();
}
