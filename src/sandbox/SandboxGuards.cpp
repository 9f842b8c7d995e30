#include "sandbox/SandboxGuards.h"

#include "sandbox/LoginEnvironment.h"
#include "sandbox/OutsideReaders.h"

#include "support/AppSettings.h"
#include "support/CodexHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SandboxGuards {

namespace {

using ProtectedPaths::depth;
using ProtectedPaths::existing;

// The stand-ins bubblewrap made for calls of this process, by path: their
// kind, and how many running calls use each (0: to be removed).
struct StandIn {
    int kind;
    int users;
};

struct StandIns {
    std::mutex lock;
    QHash<QString, StandIn> map;
};

// Never destroyed: a call's preparation given up on may still use it
// while the process exits.
StandIns& standIns() {
    static auto* s = new StandIns;
    return *s;
}

// The runtime folders the session's sockets live in: $XDG_RUNTIME_DIR, and
// the login's own folder where the variable names another.
QStringList runtimeFolders() {
    QStringList folders;
    appendUnique(folders, qEnvironmentVariable("XDG_RUNTIME_DIR"));
    appendUnique(folders, QStringLiteral("/run/user/") + QString::number(::getuid()));
    return folders;
}

// The agents' sign-in files that the app itself knows (plan usage reads
// Codex's): each shows as an empty file.
QStringList credentialFiles() {
    const QString home = QDir::homePath();
    QString cursorConfig = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (cursorConfig.isEmpty())
        cursorConfig = home + QStringLiteral("/.config");
    QStringList files;
    for (const QString& path :
         {codexHome() + QStringLiteral("/auth.json"), home + QStringLiteral("/.claude/.credentials.json"),
          home + QStringLiteral("/.pi/agent/auth.json"),
          cursorConfig + QStringLiteral("/cursor/auth.json")}) {
        const QString file = existing(path);
        if (!file.isEmpty() && QFileInfo(file).isFile())
            appendUnique(files, file);
    }
    return files;
}

// The mount points bubblewrap makes for stand-ins stay on the host while a
// call runs. Each process keeps a record of them in the app's data folder
// (which commands cannot see), written before bubblewrap makes them: what a
// process killed mid-call left is removed at the next start.
QString recordFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

const QString& recordPrefix() {
    static const QString prefix = QStringLiteral("sandbox-stand-ins-");
    return prefix;
}

// Whether the folder `path` itself opens (a link put there is no folder)
// and holds nothing; where `seen` is given, it must still be the one whose
// stat data that is, so a name swapped since is judged as what it is now.
bool emptyFolderAt(const QByteArray& path, const struct stat* seen = nullptr) {
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat now {};
    DIR* dir = nullptr;
    if (!seen || (::fstat(fd, &now) == 0 && now.st_dev == seen->st_dev && now.st_ino == seen->st_ino))
        dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    ::closedir(dir);
    return empty;
}

// The user's folders whose modes a removal changed, given back as it ends
// (deepest first); each held by descriptor (O_PATH), its mode changed
// through the descriptor's own name.
class ModesBack {
public:
    ModesBack() = default;
    ModesBack(const ModesBack&) = delete;
    ModesBack& operator=(const ModesBack&) = delete;
    ~ModesBack() {
        for (auto it = m_changed.rbegin(); it != m_changed.rend(); ++it) {
            ::chmod(name(it->first).constData(), it->second);
            ::close(it->first);
        }
    }
    // Adds `bits` to the folder `fd` where it lacks them and is the user's
    // (root needs none); false where it lacks them still.
    bool grant(int fd, mode_t bits) {
        struct stat info {};
        if (::geteuid() == 0 || ::fstat(fd, &info) != 0 || (info.st_mode & bits) == bits)
            return true;
        if (info.st_uid != ::geteuid())
            return false;
        const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (held < 0 || ::chmod(name(held).constData(), (info.st_mode & 07777) | bits) != 0) {
            if (held >= 0)
                ::close(held);
            return false;
        }
        m_changed.emplace_back(held, info.st_mode & 07777);
        return true;
    }

private:
    static QByteArray name(int fd) { return "/proc/self/fd/" + QByteArray::number(fd); }
    std::vector<std::pair<int, mode_t>> m_changed;
};

// The folder `path` (canonical), opened (O_PATH) one component after the
// other, each of the user's folders on the way that a call left without
// search permission given it (`modes` gives it back); -1 where it does not open.
int openWalking(const QString& path, ModesBack& modes) {
    int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (at < 0)
            return -1;
        const QByteArray name = QFile::encodeName(part);
        int next = ::openat(at, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == EACCES && modes.grant(at, S_IXUSR))
            next = ::openat(at, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    return at;
}

// Removes `path` where it is still exactly a stand-in of `kind`: an empty
// folder, or an empty file. A call may leave the folder that holds it, or
// one on its way, without write or search permission (`chmod 555 .`;
// bubblewrap, in its own user namespace, makes a stand-in in such a folder
// of the user's too): the user's folders are given what the removal needs,
// and their modes back after it.
void removeStandIn(const QString& path, int kind) {
    ModesBack modes;
    const QString parent = QFileInfo(path).path();
    int folder = ::open(QFile::encodeName(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 && errno == EACCES)
        folder = openWalking(parent, modes);
    if (folder < 0)
        return;
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    struct stat info {};
    if (modes.grant(folder, S_IWUSR | S_IXUSR) &&
        ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (kind == Mount::standInFolder && S_ISDIR(info.st_mode))
            ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
        else if (kind == Mount::standInFile && S_ISREG(info.st_mode) && info.st_size == 0)
            ::unlinkat(folder, name.constData(), 0);
    }
    ::close(folder);
}

// This process's record as the stand-ins now are; called with the lock held.
void writeRecord(const QHash<QString, StandIn>& standIns) {
    const QString folder = recordFolder();
    if (folder.isEmpty())
        return;
    const QString path = folder + QLatin1Char('/') + recordPrefix() + QString::number(::getpid());
    if (standIns.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QByteArray text;
    for (auto it = standIns.cbegin(); it != standIns.cend(); ++it)
        text += QByteArray::number(it->kind) + ' ' + QFile::encodeName(it.key()) + '\n';
    QDir().mkpath(folder);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size())
        file.commit();
}

} // namespace

void removeLeftStandIns() {
    const QString folder = recordFolder();
    if (folder.isEmpty())
        return;
    const QStringList records = QDir(folder).entryList({recordPrefix() + QLatin1Char('*')}, QDir::Files);
    for (const QString& name : records) {
        bool number = false;
        const pid_t pid = pid_t(name.mid(recordPrefix().size()).toLongLong(&number));
        // A running process keeps its own (this one has written none yet).
        if (!number || (pid != ::getpid() && (::kill(pid, 0) == 0 || errno != ESRCH)))
            continue;
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        std::vector<std::pair<QString, int>> left;
        for (const QByteArray& line : file.read(4 * 1024 * 1024).split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0 && line.at(space + 1) == '/')
                left.emplace_back(QFile::decodeName(line.mid(space + 1)), line.left(space).toInt());
        }
        // Deepest first: a stand-in folder may hold another's mount point.
        std::sort(left.begin(), left.end(),
                  [](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
        for (const auto& [path, kind] : left)
            removeStandIn(path, kind);
        file.remove();
    }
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
    // The session's sockets (bus, keyring, display, audio, agents) and files.
    for (const QString& folder : runtimeFolders())
        appendUnique(folders, existing(folder));
    folders.removeIf([](const QString& path) { return !QFileInfo(path).isDir(); });
    return folders;
}

Guards of(const QString& project) {
    Guards guards;
    for (const QString& folder : hiddenFolders())
        guards.mounts.push_back({folder, Mount::empty});
    for (const QString& file : credentialFiles())
        guards.mounts.push_back({file, Mount::emptyFile});
    if (project.isEmpty())
        return guards;
    guards.readOnly = OutsideReaders::readOnlyReason(project);
    if (guards.readOnly) {
        if (BeneathPath::Walk opened = BeneathPath::openRoot(project); opened.folder.valid())
            guards.project = std::make_shared<const BeneathPath::Descriptor>(std::move(opened.folder));
        return guards;
    }
    ProtectedPaths::Rules rules = ProtectedPaths::of(project);
    guards.readOnly = std::move(rules.readOnly);
    guards.project = std::move(rules.project);
    for (ProtectedPaths::Path& path : rules.paths) {
        static constexpr Mount::Kind kinds[] = {Mount::pinned, Mount::readOnly, Mount::standInFolder,
                                                Mount::standInFile};
        guards.mounts.push_back({path.path, kinds[path.kind], std::move(path.descriptor), path.device});
    }
    return guards;
}

// An empty read-only file of the app's own, the source of every empty file
// in the sandbox (where it cannot be made, the empty device).
QString emptyFile() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString path = folder + QStringLiteral("/sandbox-empty-file");
    struct stat info {};
    const QByteArray encoded = QFile::encodeName(path);
    if (::lstat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        return path;
    QDir().mkpath(folder);
    ::unlink(encoded.constData());
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0)
        return QStringLiteral("/dev/null");
    ::close(fd);
    return path;
}

// An empty, read-only folder to bind over a stand-in: a bind costs the call
// less than a fresh tmpfs made read-only.
QString emptyFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString path = folder + QStringLiteral("/sandbox-empty-folder");
    const QByteArray encoded = QFile::encodeName(path);
    const auto isEmpty = [&encoded] { return emptyFolderAt(encoded); };
    struct stat info {};
    if (::lstat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode) && isEmpty())
        return path;
    QDir().mkpath(folder);
    ::rmdir(encoded.constData());
    ::unlink(encoded.constData());
    if (::mkdir(encoded.constData(), 0555) != 0 && !isEmpty())
        return QString();
    return path;
}

std::optional<Mount::Kind> standInAt(const QString& path) {
    std::lock_guard guard(standIns().lock);
    if (const auto found = standIns().map.constFind(path); found != standIns().map.cend())
        return Mount::Kind(found->kind);
    return std::nullopt;
}

bool isStandIn(const QString& path, const struct stat& found) {
    const std::optional<Mount::Kind> kind = standInAt(path);
    if (kind == Mount::standInFile)
        return S_ISREG(found.st_mode) && found.st_size == 0;
    return kind == Mount::standInFolder && S_ISDIR(found.st_mode) &&
           emptyFolderAt(QFile::encodeName(path), &found);
}

void useStandIns(const std::vector<Mount>& made) {
    std::lock_guard guard(standIns().lock);
    bool added = false;
    for (const Mount& standIn : made) {
        auto found = standIns().map.find(standIn.path);
        if (found == standIns().map.end()) {
            found = standIns().map.insert(standIn.path, StandIn{standIn.kind, 0});
            added = true;
        }
        ++found->users;
    }
    // On disk before bubblewrap makes them.
    if (added)
        writeRecord(standIns().map);
}

bool releaseStandIns(const QStringList& paths) {
    bool unused = false;
    std::lock_guard guard(standIns().lock);
    for (const QString& path : paths)
        if (const auto found = standIns().map.find(path); found != standIns().map.end())
            unused = --found->users <= 0 || unused;
    return unused;
}

// Removes the mount points that bubblewrap left for stand-ins no call uses
// any more, where they are still what it made: an empty folder, or an empty
// file.
void removeUnusedStandIns() {
    std::vector<std::pair<QString, int>> unused;
    {
        std::lock_guard guard(standIns().lock);
        for (auto it = standIns().map.begin(); it != standIns().map.end();)
            if (it->users <= 0) {
                unused.emplace_back(it.key(), it->kind);
                it = standIns().map.erase(it);
            } else {
                ++it;
            }
        if (unused.empty())
            return;
        // Deepest first: a stand-in folder may hold another's mount point.
        std::sort(unused.begin(), unused.end(),
                  [](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
        for (const auto& [path, kind] : unused)
            removeStandIn(path, kind);
        writeRecord(standIns().map);
    }
}

} // namespace SandboxGuards
