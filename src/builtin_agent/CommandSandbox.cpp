#include "builtin_agent/CommandSandbox.h"

#include "support/AppSettings.h"
#include "support/Log.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace CommandSandbox {

namespace {

struct State {
    std::mutex lock;
    QString programOverride;
    bool withoutDisableUserns = false; // this bubblewrap lacks --disable-userns
};

State& state() {
    static State s;
    return s;
}

const QString& notInstalledText() {
    static const QString text =
        QStringLiteral("Commands are not run: bubblewrap is not installed (install the bubblewrap package).");
    return text;
}

const QString& namespacesRefusedText() {
    static const QString text = QStringLiteral(
        "Commands are not run: the kernel does not allow unprivileged user namespaces, which the sandbox "
        "needs (allow them: sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces above 0, "
        "or on Ubuntu kernel.apparmor_restrict_unprivileged_userns=0).");
    return text;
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

// Whether `path` is `folder` or lies below it.
bool within(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/"))
        return true;
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

int depth(const QString& path) {
    return path == QLatin1String("/") ? 0 : int(path.count(QLatin1Char('/')));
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

// Bubblewrap's own line in its output ("bwrap: …"), else the first line.
QString bubblewrapLine(const QByteArray& output) {
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("bwrap:")))
            return line.trimmed();
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

// A mount of the sandbox below the read-only root.
struct Mount {
    enum Kind { empty, writable, covered };
    QString path;
    Kind kind;
};

} // namespace

QString program() {
    {
        std::lock_guard guard(state().lock);
        if (!state().programOverride.isEmpty())
            return state().programOverride;
    }
    return QStandardPaths::findExecutable(QStringLiteral("bwrap"));
}

std::optional<QString> refusalBeforeStart() {
    const QString bwrap = program();
    const QFileInfo info(bwrap);
    if (bwrap.isEmpty() || !info.isFile() || !info.isExecutable())
        return notInstalledText();
    return std::nullopt;
}

QString refusalFor(const QByteArray& output) {
    const QString line = bubblewrapLine(output);
    // What bubblewrap says where the kernel refuses it a user namespace:
    // none allowed unprivileged (Debian's switch), none left (the limit at
    // 0), or one without rights (Ubuntu's AppArmor restriction).
    static const char* const refusals[] = {"new namespace", "uid map",  "gid map",       "setgroups",
                                           "_namespaces",   "loopback", "user namespace"};
    for (const char* refusal : refusals)
        if (line.contains(QLatin1String(refusal), Qt::CaseInsensitive))
            return namespacesRefusedText();
    return QStringLiteral("Commands are not run: bubblewrap could not set up the sandbox (") +
           (line.isEmpty() ? QStringLiteral("no message") : line) +
           QStringLiteral("); check that bubblewrap runs on this system.");
}

bool dropsUnknownOption(const QByteArray& output) {
    if (!bubblewrapLine(output).contains(QLatin1String("--disable-userns")))
        return false;
    std::lock_guard guard(state().lock);
    return !std::exchange(state().withoutDisableUserns, true);
}

QStringList hiddenFolders() {
    QStringList folders;
    // The app's own (created when missing: no command may plant one first
    // where the project folder holds it), the settings file's, the old key file's.
    for (const auto location : {QStandardPaths::AppConfigLocation, QStandardPaths::AppDataLocation,
                                QStandardPaths::CacheLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty())
            QDir().mkpath(path);
        appendUnique(folders, existing(path));
    }
    appendUnique(folders, existing(QFileInfo(AppSettings::filePath()).path()));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    appendUnique(folders, existing(data + QStringLiteral("/Zorvan")));
    // The keyrings' files: the Secret Service's (GNOME Keyring, KWallet),
    // and GnuPG's, which holds the keys of pass.
    const QString home = QDir::homePath();
    for (const QString& path :
         {data + QStringLiteral("/keyrings"), data + QStringLiteral("/kwalletd"),
          home + QStringLiteral("/.local/share/keyrings"), home + QStringLiteral("/.local/share/kwalletd"),
          home + QStringLiteral("/.kde/share/apps/kwallet"),
          home + QStringLiteral("/.kde4/share/apps/kwallet"), home + QStringLiteral("/.gnupg"),
          qEnvironmentVariable("GNUPGHOME"), home + QStringLiteral("/.password-store"),
          qEnvironmentVariable("PASSWORD_STORE_DIR")})
        appendUnique(folders, existing(path));
    // The session's sockets (bus, keyring, display, audio, agents).
    for (const QString& folder : runtimeFolders())
        appendUnique(folders, existing(folder));
    // Folders, not files: a socket found where a folder is expected is covered as a socket.
    folders.removeIf([](const QString& path) { return !QFileInfo(path).isDir(); });
    return folders;
}

QStringList coveredSockets() {
    // Every socket bound to a path in this network namespace, whoever
    // listens: "Num RefCount Protocol Flags Type St Inode Path" (abstract
    // names begin with "@"; the network namespace closes those).
    QStringList sockets;
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return sockets;
    // (Read whole: the file's size reads as 0.)
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // The path is what follows the seventh field (it may hold spaces).
        qsizetype at = 0;
        for (int field = 0; field < 7 && at < line.size(); ++field) {
            while (at < line.size() && line.at(at) == ' ')
                ++at;
            while (at < line.size() && line.at(at) != ' ')
                ++at;
        }
        if (at + 1 >= line.size() || line.at(at + 1) != '/')
            continue;
        at += 1;
        const QString path = QFile::decodeName(line.mid(at));
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        appendUnique(sockets, existing(path));
    }
    return sockets;
}

QStringList arguments(const QString& workingDirectory, const QStringList& command, int statusFd) {
    std::vector<Mount> mounts{{QStringLiteral("/tmp"), Mount::empty}};
    const QString project = existing(workingDirectory);
    if (!project.isEmpty())
        mounts.push_back({project, Mount::writable});
    for (const QString& folder : hiddenFolders())
        mounts.push_back({folder, Mount::empty});
    for (const QString& socket : coveredSockets())
        mounts.push_back({socket, Mount::covered});
    // A deeper mount goes over a shallower one: a hidden folder inside the
    // project folder stays hidden, a project inside a hidden folder shows.
    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const Mount& a, const Mount& b) { return depth(a.path) < depth(b.path); });

    QStringList args{QStringLiteral("--ro-bind"), QStringLiteral("/"),    QStringLiteral("/"),
                     QStringLiteral("--dev"),     QStringLiteral("/dev"), QStringLiteral("--proc"),
                     QStringLiteral("/proc")};
    std::vector<Mount> made;
    for (const Mount& mount : mounts) {
        if (within(mount.path, QStringLiteral("/dev")) || within(mount.path, QStringLiteral("/proc")))
            continue;
        // What an empty folder already hides needs nothing more (nor does
        // the same folder twice).
        const Mount* below = nullptr;
        for (const Mount& other : made)
            if (within(mount.path, other.path) && (!below || depth(other.path) >= depth(below->path)))
                below = &other;
        if (mount.kind != Mount::writable && below && below->kind == Mount::empty)
            continue;
        if (below && below->path == mount.path && below->kind == mount.kind)
            continue;
        switch (mount.kind) {
        case Mount::empty:
            args << QStringLiteral("--tmpfs") << mount.path;
            break;
        case Mount::writable:
            args << QStringLiteral("--bind") << mount.path << mount.path;
            break;
        case Mount::covered:
            // An empty device in its place: connecting is refused.
            args << QStringLiteral("--ro-bind") << QStringLiteral("/dev/null") << mount.path;
            break;
        }
        made.push_back(mount);
    }

    args << QStringLiteral("--unshare-user");
    {
        std::lock_guard guard(state().lock);
        if (!state().withoutDisableUserns)
            args << QStringLiteral("--disable-userns");
    }
    args << QStringLiteral("--unshare-pid") << QStringLiteral("--unshare-net")
         << QStringLiteral("--unshare-ipc") << QStringLiteral("--unshare-uts")
         << QStringLiteral("--unshare-cgroup-try") << QStringLiteral("--cap-drop") << QStringLiteral("ALL")
         << QStringLiteral("--new-session") << QStringLiteral("--die-with-parent");
    if (statusFd >= 0)
        args << QStringLiteral("--json-status-fd") << QString::number(statusFd);
    args << QStringLiteral("--chdir") << workingDirectory << QStringLiteral("--");
    return args + command;
}

QProcessEnvironment environment(QProcessEnvironment base) {
    // The ways to the session that the sandbox closes, and what would name them.
    static const char* const removed[] = {
        "DISPLAY",
        "WAYLAND_DISPLAY",
        "WAYLAND_SOCKET",
        "XAUTHORITY",
        "ICEAUTHORITY",
        "SESSION_MANAGER",
        "DBUS_SESSION_BUS_ADDRESS",
        "DBUS_SYSTEM_BUS_ADDRESS",
        "DBUS_STARTER_ADDRESS",
        "AT_SPI_BUS_ADDRESS",
        "SSH_AUTH_SOCK",
        "SSH_AGENT_PID",
        "GPG_AGENT_INFO",
        "GNOME_KEYRING_CONTROL",
        "GNOME_KEYRING_PID",
        "PULSE_SERVER",
        "PIPEWIRE_REMOTE",
        "KRB5CCNAME",
        "XDG_SESSION_COOKIE",
        "KDE_FULL_SESSION",
    };
    for (const char* name : removed)
        base.remove(QLatin1String(name));
    base.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    base.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("/tmp/.cache"));
    return base;
}

QCoro::Task<> ended(pid_t group, pid_t init) {
    if (group <= 0)
        co_return;
    // The init outlives every process of its namespace, and its death ends
    // them all: it is killed at once (with bubblewrap gone it dies anyway),
    // and the call waits for its end (bounded, for a process stuck in the
    // kernel), on the init itself where it is known, else on the group.
    ::kill(-group, SIGKILL);
    using namespace std::chrono_literals;
    const int process = init > 0 ? int(::syscall(SYS_pidfd_open, init, 0)) : -1;
    if (process >= 0) {
        pollfd exit{process, POLLIN, 0};
        for (auto waited = 0ms; ::poll(&exit, 1, 0) == 0 && waited < 10s; waited += 1ms)
            co_await QCoro::sleepFor(1ms);
        ::close(process);
        co_return;
    }
    if (init > 0 && errno == ESRCH)
        co_return; // already gone
    for (auto waited = 0ms; hasLivingMember(group) && waited < 10s; waited += 5ms)
        co_await QCoro::sleepFor(5ms);
}

void setProgramForTesting(const QString& path) {
    std::lock_guard guard(state().lock);
    state().programOverride = path;
    state().withoutDisableUserns = false;
}

} // namespace CommandSandbox
