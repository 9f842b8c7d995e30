#include "builtin_agent/CommandSandbox.h"

#include "support/ChildProcess.h"
#include "support/Log.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace CommandSandbox {

namespace {

enum class Probe { untried, works, fails };

struct State {
    std::mutex lock;
    QString programOverride;
    Probe probe = Probe::untried;
    bool loggedAbstractBus = false;
};

State& state() {
    static State s;
    return s;
}

// The canonical form of an existing path, or none.
QString existing(const QString& path) {
    if (path.isEmpty())
        return {};
    return QFileInfo(path).canonicalFilePath();
}

void appendUnique(QStringList& list, const QString& path) {
    if (!path.isEmpty() && !list.contains(path))
        list.append(path);
}

// The runtime folders the session's sockets live in: $XDG_RUNTIME_DIR, and
// the login's own folder where the variable names another.
QStringList runtimeFolders() {
    QStringList folders;
    appendUnique(folders, qEnvironmentVariable("XDG_RUNTIME_DIR"));
    appendUnique(folders, QStringLiteral("/run/user/") + QString::number(::getuid()));
    return folders;
}

// The socket paths of the app's session-bus address ("unix:path=…;…").
// An abstract socket has no path to hide; it stays reachable, logged once.
QStringList busAddressPaths() {
    QStringList paths;
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    for (const QString& entry : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!entry.startsWith(QLatin1String("unix:")))
            continue;
        for (const QString& pair : entry.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (pair.startsWith(QLatin1String("path=")))
                paths.append(QUrl::fromPercentEncoding(pair.mid(5).toUtf8()));
            if (pair.startsWith(QLatin1String("abstract="))) {
                std::lock_guard guard(state().lock);
                if (!std::exchange(state().loggedAbstractBus, true))
                    Z_LOG_ERROR_CAT(QStringLiteral("ZorvanTools"),
                                    QStringLiteral("the session bus listens on an abstract socket, which the "
                                                   "commands' sandbox cannot hide"));
            }
        }
    }
    return paths;
}

QString configuredProgram() {
    std::lock_guard guard(state().lock);
    if (!state().programOverride.isEmpty())
        return state().programOverride;
    return QStandardPaths::findExecutable(QStringLiteral("bwrap"));
}

// Whether a process of `group` is alive (a zombie is not: nobody may reap
// the sandbox's init once its bubblewrap has gone).
bool hasLivingMember(pid_t group) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.read(512);
        // "pid (name) state parent group …": the name may hold spaces and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X")
            return true;
    }
    return false;
}

// The first line bubblewrap wrote, for the log.
QString firstLine(const QByteArray& output) {
    const QString text = QString::fromLocal8Bit(output).trimmed();
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

QString program() {
    return configuredProgram();
}

QStringList hiddenSockets() {
    QStringList sockets;
    for (const QString& folder : runtimeFolders())
        appendUnique(sockets, existing(folder + QStringLiteral("/bus")));
    for (const QString& path : busAddressPaths())
        appendUnique(sockets, existing(path));
    return sockets;
}

QStringList hiddenFolders() {
    QStringList folders;
    for (const QString& folder : runtimeFolders())
        appendUnique(folders, existing(folder + QStringLiteral("/keyring")));
    appendUnique(folders, existing(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                   QStringLiteral("/keyrings")));
    appendUnique(folders, existing(QDir::homePath() + QStringLiteral("/.local/share/keyrings")));
    // Folders, not files: a socket found where a folder is expected is no keyring.
    folders.removeIf([](const QString& path) { return !QFileInfo(path).isDir(); });
    return folders;
}

QStringList arguments(const QString& workingDirectory, const QStringList& command) {
    // The filesystem as the user has it (devices included), then what is
    // taken out of it: a socket is covered by an empty device (connecting is
    // refused), a folder by an empty one.
    QStringList args{QStringLiteral("--dev-bind"),       QStringLiteral("/"),      QStringLiteral("/"),
                     QStringLiteral("--unshare-pid"),    QStringLiteral("--proc"), QStringLiteral("/proc"),
                     QStringLiteral("--die-with-parent")};
    for (const QString& socket : hiddenSockets())
        args << QStringLiteral("--ro-bind") << QStringLiteral("/dev/null") << socket;
    for (const QString& folder : hiddenFolders())
        args << QStringLiteral("--tmpfs") << folder;
    args << QStringLiteral("--chdir") << workingDirectory << QStringLiteral("--");
    return args + command;
}

QCoro::Task<bool> available() {
    {
        std::lock_guard guard(state().lock);
        if (state().probe != Probe::untried)
            co_return state().probe == Probe::works;
    }
    const QString bwrap = program();
    QString failure;
    if (bwrap.isEmpty() || !QFileInfo(bwrap).isExecutable()) {
        failure = QStringLiteral("bubblewrap (bwrap) is not installed");
    } else {
        ChildProcess::Options options;
        options.program = bwrap;
        options.arguments = arguments(QDir::rootPath(), {QStringLiteral("true")});
        options.mergeChannels = true;
        const ChildProcess::Result result = co_await ChildProcess::run(std::move(options));
        if (!result.succeeded())
            failure = result.failedToStart
                          ? result.startError
                          : QStringLiteral("bubblewrap could not start: ") + firstLine(result.standardOutput);
    }
    std::lock_guard guard(state().lock);
    // Two first calls may both have tried; only the first to finish logs.
    if (state().probe == Probe::untried) {
        state().probe = failure.isEmpty() ? Probe::works : Probe::fails;
        if (!failure.isEmpty())
            Z_LOG_ERROR_CAT(QStringLiteral("ZorvanTools"),
                            QStringLiteral("the built-in agent's commands run without a sandbox (") +
                                failure +
                                QStringLiteral("): they can reach the session bus, the keyring and the "
                                               "app's processes"));
    }
    co_return state().probe == Probe::works;
}

QCoro::Task<> ended(pid_t group) {
    if (group <= 0)
        co_return;
    // The init outlives every process of its namespace, and its death ends
    // them all: it is killed at once, and the call waits for the end (bounded,
    // for a process stuck in the kernel).
    ::kill(-group, SIGKILL);
    using namespace std::chrono_literals;
    for (auto waited = 0ms; hasLivingMember(group) && waited < 10s; waited += 5ms)
        co_await QCoro::sleepFor(5ms);
}

void setProgramForTesting(const QString& path) {
    std::lock_guard guard(state().lock);
    state().programOverride = path;
    state().probe = Probe::untried;
}

} // namespace CommandSandbox
