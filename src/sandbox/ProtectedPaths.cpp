#include "sandbox/ProtectedPaths.h"

#include "sandbox/ExitGate.h"
#include "sandbox/GitConfigText.h"
#include "sandbox/SandboxGuards.h"
#include "support/ProjectFolders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace ProtectedPaths {

bool within(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/"))
        return true;
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

QString existing(const QString& path) {
    if (path.isEmpty())
        return {};
    return QFileInfo(path).canonicalFilePath();
}

int depth(const QString& path) {
    return path == QLatin1String("/") ? 0 : int(path.count(QLatin1Char('/')));
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

namespace {

// Bounds on what one call protects: beyond them the project is read-only.
constexpr int maxPaths = 4096;
constexpr int maxRepositories = 1024; // the repository, its worktrees and submodules
constexpr int maxSubmoduleDepth = 32;
constexpr int maxIncludeDepth = 10; // git's own limit
constexpr qint64 maxConfigBytes = 1024 * 1024;
// What is kept of files read on earlier calls: a repository's few for each
// of its submodules and worktrees.
constexpr int maxCachedFiles = 4 * maxRepositories;
// Listings kept, one for each project last listed.
constexpr int maxCachedListings = 16;
// A listing's looks again, shared among threads. Measured here, before a
// command: a look (a stat) takes 2 to 3 µs and starting and joining a
// thread about 0.1 ms, so a thread takes 256 looks or more; 2,000 looks took
// 6 ms alone, 4.3 ms on two threads, 3.1 on four and 3.3 on eight (waking
// idle cores costs too).
constexpr std::size_t looksPerThread = 256;
constexpr std::size_t maxLookThreads = 4;
// Kept paths from which they are opened beside the looks (see `listedOnce`):
// an opening takes some 6 µs, a thread's start 0.1 ms.
constexpr std::size_t opensBesideLooks = 32;

// The agent CLIs' project settings: hooks, MCP servers, extensions.
const char* const agentSettings[] = {".claude", ".mcp.json", ".codex", ".pi", ".cursor"};

// Whether `now` is still the file `was` described: the same file, of the
// same size, changed at the same moments.
bool sameFile(const struct stat& was, const struct stat& now) {
    return was.st_dev == now.st_dev && was.st_ino == now.st_ino && was.st_size == now.st_size &&
           was.st_mtim.tv_sec == now.st_mtim.tv_sec && was.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
           was.st_ctim.tv_sec == now.st_ctim.tv_sec && was.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

// Whether a file changed at `changed` may change again unseen: its times
// keep the file system's tick, so a write within the same tick leaves them
// as they were. A file that has not changed for a few seconds is read once.
std::atomic<int> settledAfter = 3; // seconds

bool racy(const timespec& changed) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - changed.tv_sec < settledAfter;
}

// Whether a command could write in the folder `path`: it may now, or it is
// the user's, whose commands may make it writable (chmod) whatever its mode
// now. Not on a file system mounted read-only, where nobody can.
bool commandsCouldWrite(const QByteArray& path) {
    if (::access(path.constData(), W_OK) == 0)
        return true;
    if (errno != EACCES)
        return false;
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// What a listing found at each place it looked, so that a later one can
// tell, with one look at each, that it would find the same: a listing is
// made of these looks alone (its files' contents are their identities'),
// and a project of many submodules costs far more to list than to look at
// again. Kept only where no file or folder it read changed in the last
// seconds (a file system's times keep their tick: a change within the same
// tick shows nothing).
class Sight {
public:
    // `path` as lstat finds it (a link not followed).
    void entry(const QString& path, const struct stat* found) { add(path, Look::entry, found); }
    // The file `path` as stat finds it (links followed), whose content was read.
    void file(const QString& path, const struct stat* found) { add(path, Look::file, found); }
    // The folder `path` (links followed), whose names were read.
    void folder(const QString& path, const struct stat* found) { add(path, Look::folder, found); }
    // Whether the folder `path` may be written.
    void writable(const QString& path, bool answer) {
        m_looks.push_back({QFile::encodeName(path), Look::writable, answer, Found()});
    }

    bool racy() const { return m_racy; }
    // Whether every look finds now what it found then. A project of many
    // submodules takes thousands of looks, each a system call, before every
    // command: past `looksPerThread`, they are shared among a few threads.
    bool unchanged() const {
        const auto same = [](const Look& look) {
            if (look.kind == Look::writable)
                return commandsCouldWrite(look.path) == look.exists;
            struct stat now {};
            const bool exists = (look.kind == Look::entry ? ::lstat(look.path.constData(), &now)
                                                          : ::stat(look.path.constData(), &now)) == 0;
            // A stand-in of a call since is the missing name it was.
            if (exists && !look.exists && look.kind == Look::entry)
                return SandboxGuards::isStandIn(QFile::decodeName(look.path), now);
            return exists == look.exists && (!exists || look.found.same(look.kind == Look::entry, now));
        };
        const std::size_t parts = std::clamp<std::size_t>(
            m_looks.size() / looksPerThread, 1,
            std::max<std::size_t>(
                1, std::min<std::size_t>(maxLookThreads, std::thread::hardware_concurrency())));
        std::atomic<bool> changed = false;
        const auto look = [&](std::size_t part) {
            const std::size_t end = m_looks.size() * (part + 1) / parts;
            for (std::size_t at = m_looks.size() * part / parts;
                 at < end && !changed.load(std::memory_order_relaxed); ++at)
                if (!same(m_looks[at]))
                    changed = true;
        };
        // Threads of their own, not a pool's: a look held up by a mount
        // that does not answer holds up this listing alone.
        std::vector<std::thread> others;
        for (std::size_t part = 1; part < parts; ++part) {
            try {
                others.emplace_back(look, part);
            } catch (const std::system_error&) {
                look(part); // no thread to be had: looked at here
            }
        }
        look(0);
        for (std::thread& other : others)
            other.join();
        return !changed;
    }

private:
    // What of a look's stat data the listing depends on (kept small: a
    // project of many submodules takes thousands of looks).
    struct Found {
        mode_t type = 0;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};

        explicit Found(const struct stat* found = nullptr) {
            if (!found)
                return;
            type = found->st_mode & S_IFMT;
            device = found->st_dev;
            inode = found->st_ino;
            size = found->st_size;
            modified = found->st_mtim;
            changed = found->st_ctim;
        }
        // An entry's kind and identity (what a folder holds, or a file, is
        // looked at on its own), a link's target too, and the content of a
        // file read or of a folder whose names were read (size and times).
        bool same(bool entry, const struct stat& now) const {
            if (type != (now.st_mode & S_IFMT) || device != now.st_dev || inode != now.st_ino)
                return false;
            if (entry && type != S_IFLNK)
                return true;
            return size == now.st_size && modified.tv_sec == now.st_mtim.tv_sec &&
                   modified.tv_nsec == now.st_mtim.tv_nsec && changed.tv_sec == now.st_ctim.tv_sec &&
                   changed.tv_nsec == now.st_ctim.tv_nsec;
        }
    };
    struct Look {
        enum Kind : quint8 { entry, file, folder, writable };
        QByteArray path;
        Kind kind;
        bool exists;
        Found found;
    };

    void add(const QString& path, Look::Kind kind, const struct stat* found) {
        m_looks.push_back({QFile::encodeName(path), kind, found != nullptr, Found(found)});
        // An entry is looked at for its kind (a link also for where it
        // leads, which no write changes in place): only what was read may
        // change unseen within a tick.
        if (found && kind != Look::entry)
            m_racy = m_racy || ProtectedPaths::racy(found->st_ctim) || ProtectedPaths::racy(found->st_mtim);
    }

    std::vector<Look> m_looks;
    bool m_racy = false;
};

// What git reads in the project, read without blocking: a FIFO (or
// anything but a file) a command put under such a name reads as nothing.
// A project of many submodules has a `.git` file and a configuration for
// each, read on every call: what is unchanged since it was read comes from
// memory, for one stat.
QByteArray readSmall(const QString& path, qint64 limit = maxConfigBytes, Sight* sight = nullptr) {
    struct Cached {
        struct stat disk;
        QByteArray bytes;
    };
    static std::mutex lock;
    static auto* cache = new QHash<QString, Cached>; // never destroyed: a preparation may outlive the exit
    const QByteArray encoded = QFile::encodeName(path);
    struct stat disk {};
    const bool found = ::stat(encoded.constData(), &disk) == 0;
    if (sight)
        sight->file(path, found ? &disk : nullptr);
    if (!found || !S_ISREG(disk.st_mode))
        return {};
    {
        std::lock_guard guard(lock);
        if (const auto found = cache->constFind(path);
            found != cache->cend() && sameFile(found->disk, disk) && found->bytes.size() <= limit)
            return found->bytes;
    }
    // Read by a descriptor judged anew, whatever the name meanwhile became;
    // kept by what that descriptor is.
    struct stat read {};
    const std::optional<QByteArray> bytes = BeneathPath::readRegularFile(path, limit, &read);
    if (sight && (!bytes || !sameFile(read, disk)))
        sight->file(path, nullptr); // changed as it was read: the next listing reads again
    if (!bytes)
        return {};
    if (!racy(read.st_ctim) && bytes->size() == read.st_size) {
        std::lock_guard guard(lock);
        if (cache->size() >= maxCachedFiles)
            cache->clear();
        cache->insert(path, Cached{read, *bytes});
    }
    return *bytes;
}

// An index is read whole (a file of tens of millions of entries is its bound).
QByteArray readAll(const QString& path) {
    return BeneathPath::readRegularFile(path, qint64(1) << 31).value_or(QByteArray());
}

quint32 bigEndian32(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// The paths of the gitlinks (submodules) among the entries of the index
// file `bytes` (versions 2 to 4); `shared` gets the name of the shared index
// a split index names. False when the file is not one git wrote.
bool gitlinksIn(const QByteArray& bytes, int hashSize, std::vector<QByteArray>& out, QByteArray& shared) {
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    if (size < 12 || std::memcmp(data, "DIRC", 4) != 0)
        return false;
    const quint32 version = bigEndian32(data + 4);
    if (version < 2 || version > 4)
        return false;
    const quint32 count = bigEndian32(data + 8);
    qsizetype at = 12;
    QByteArray previous;
    for (quint32 e = 0; e < count; ++e) {
        const qsizetype fixed = 40 + hashSize + 2;
        if (at + fixed > size)
            return false;
        const quint32 mode = bigEndian32(data + at + 24);
        const auto flags = quint16(uchar(data[at + 40 + hashSize]) << 8 | uchar(data[at + 41 + hashSize]));
        qsizetype p = at + fixed;
        if (flags & 0x4000) {
            if (version < 3)
                return false;
            p += 2;
        }
        if (p >= size)
            return false;
        QByteArray path;
        if (version == 4) {
            // The number of bytes to drop from the previous path, then the rest.
            quint64 strip = uchar(data[p]) & 127;
            while (uchar(data[p++]) & 128) {
                if (p >= size || strip > quint64(size))
                    return false;
                strip = ((strip + 1) << 7) | (uchar(data[p]) & 127);
            }
            const char* end = static_cast<const char*>(std::memchr(data + p, 0, size_t(size - p)));
            if (!end || strip > quint64(previous.size()))
                return false;
            path = previous.left(previous.size() - qsizetype(strip)) + QByteArray(data + p, end - (data + p));
            at = end - data + 1;
        } else {
            const char* end = static_cast<const char*>(std::memchr(data + p, 0, size_t(size - p)));
            if (!end)
                return false;
            path = QByteArray(data + p, end - (data + p));
            at += ((end - data) - at + 8) & ~qsizetype(7);
        }
        if ((mode & 0170000) == 0160000 && !path.isEmpty())
            out.push_back(path);
        previous = std::move(path);
    }
    // Extensions: a split index names the shared index that holds the rest.
    while (at + 8 <= size - hashSize) {
        const quint32 length = bigEndian32(data + at + 4);
        if (std::memcmp(data + at, "link", 4) == 0 && length >= quint32(hashSize) &&
            at + 8 + hashSize <= size)
            shared = QByteArray(data + at + 8, hashSize).toHex();
        at += 8 + qsizetype(length);
    }
    return true;
}

// The gitlinks of the index at `path` (and of the shared index it names),
// kept while the file is unchanged: a big index is read once, not per call.
std::optional<std::vector<QByteArray>> gitlinks(const QString& path, int hashSize, Sight* sight) {
    struct Cached {
        struct stat disk;
        std::vector<QByteArray> links;
    };
    static std::mutex lock;
    static auto* cache = new QHash<QString, Cached>; // never destroyed: a preparation may outlive the exit
    struct stat disk {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &disk) == 0;
    if (sight)
        sight->file(path, exists ? &disk : nullptr);
    if (!exists)
        return std::vector<QByteArray>{};
    {
        std::lock_guard guard(lock);
        if (const auto found = cache->constFind(path); found != cache->cend() && sameFile(found->disk, disk))
            return found->links;
    }
    std::vector<QByteArray> links;
    QByteArray shared;
    if (!gitlinksIn(readAll(path), hashSize, links, shared))
        return std::nullopt;
    if (!shared.isEmpty()) {
        QByteArray none;
        const QString sharedPath =
            parentOf(path) + QStringLiteral("/sharedindex.") + QString::fromLatin1(shared);
        if (!gitlinksIn(readAll(sharedPath), hashSize, links, none))
            return std::nullopt;
    }
    std::lock_guard guard(lock);
    // One for the repository and each of its submodules and worktrees.
    if (cache->size() >= maxRepositories)
        cache->clear();
    cache->insert(path, Cached{disk, links});
    return links;
}

// The names of the folders in `folder` (none where it is missing, as a
// repository's list of worktrees mostly is).
QStringList foldersIn(const QString& folder, Sight* sight) {
    QStringList names;
    struct stat listed {};
    const bool exists = ::stat(QFile::encodeName(folder).constData(), &listed) == 0;
    if (sight)
        sight->folder(folder, exists ? &listed : nullptr);
    DIR* dir = exists ? ::opendir(QFile::encodeName(folder).constData()) : nullptr;
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat info {};
        // A link counts where it leads, as a listing of folders takes it.
        if (entry->d_type == DT_DIR ||
            ((entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) &&
             ::fstatat(::dirfd(dir), name, &info, 0) == 0 && S_ISDIR(info.st_mode)))
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    return names;
}

// A path written in git's configuration, made absolute: "~/" is the home
// folder, a relative path lies below `base`.
QString configPath(const QByteArray& value, const QString& base) {
    QString path = QFile::decodeName(value);
    if (path.isEmpty() || path.startsWith(QLatin1String("%(")))
        return {};
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    if (path.startsWith(QLatin1Char('~')))
        return {}; // another user's home: not ours to write anyway
    return path.startsWith(QLatin1Char('/')) ? path : base + QLatin1Char('/') + path;
}

// What the sandbox takes from a git configuration file, in order.
enum class Setting { include, hooksPath, objectFormat };
using Settings = std::vector<std::pair<Setting, QByteArray>>;

// The settings of `text`, the configuration file `file`: parsed once for
// each text a file has (a project of many submodules reads one for each,
// on every call).
Settings settingsIn(const QString& file, const QByteArray& text) {
    struct Parsed {
        QByteArray text;
        Settings settings;
    };
    static std::mutex lock;
    static auto* cache = new QHash<QString, Parsed>; // never destroyed: a preparation may outlive the exit
    {
        std::lock_guard guard(lock);
        if (const auto found = cache->constFind(file); found != cache->cend() && found->text == text)
            return found->settings;
    }
    Settings settings;
    GitConfigText::forEachEntry(text, [&settings](const GitConfigText::Entry& entry) {
        if ((entry.section == "include" || entry.section == "includeif") && entry.key == "path")
            settings.emplace_back(Setting::include, entry.value);
        else if (entry.section == "core" && entry.key == "hookspath")
            settings.emplace_back(Setting::hooksPath, entry.value);
        else if (entry.section == "extensions" && entry.key == "objectformat")
            settings.emplace_back(Setting::objectFormat, entry.value);
    });
    std::lock_guard guard(lock);
    if (cache->size() >= maxCachedFiles)
        cache->clear();
    cache->insert(file, Parsed{text, settings});
    return settings;
}

class Protector {
public:
    // `sight`, when given, learns every look the listing takes.
    explicit Protector(QString project, Sight* sight = nullptr)
        : m_project(std::move(project)), m_sight(sight) {}

    // Keeps `raw` (absolute) as it is: followed as the kernel would, a link
    // outside the project followed, one inside it refused (a command could
    // replace it); what it reaches inside the project read-only with every
    // folder on the way pinned, or, where it is missing, a stand-in at its
    // first missing component. A path that holds the project makes the
    // whole project read-only.
    void protect(const QString& raw, Path::Kind standIn = Path::standInFolder) {
        if (m_readOnly || raw.isEmpty())
            return;
        QString current;
        QStringList parts;
        const bool dotDot = raw.contains(QLatin1String("/..")) || raw.contains(QLatin1String("../"));
        if (!dotDot && within(raw, m_project) && raw != m_project) {
            current = m_project; // known real: walked from there
            parts = raw.mid(m_project.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        } else {
            parts = raw.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        }
        int links = 0;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QString part = parts.at(i);
            if (part == QLatin1String("."))
                continue;
            if (part == QLatin1String("..")) {
                current = current.left(std::max<qsizetype>(0, current.lastIndexOf(QLatin1Char('/'))));
                continue;
            }
            const QString next = current + QLatin1Char('/') + part;
            const QByteArray encoded = QFile::encodeName(next);
            struct stat info {};
            if (!lstatOnce(next, info)) {
                // Missing, and so is everything below: a stand-in where a
                // command could make it.
                // (A folder where more is missing below: nothing is read from it.)
                if (within(next, m_project) && writable(parentOf(next)))
                    add(next, i + 1 == parts.size() ? standIn : Path::standInFolder);
                return;
            }
            if (S_ISLNK(info.st_mode)) {
                if (within(next, m_project)) {
                    refuse(QDir(m_project).relativeFilePath(next) +
                           QStringLiteral(" is a link, which a command could replace with one of its own; "
                                          "make it the folder or file it names, or open another folder as "
                                          "the project, to let the agent write there"));
                    return;
                }
                if (++links > 40 || !ProjectFolders::followLink(encoded, parts, i, current))
                    return;
                i = -1;
                continue;
            }
            current = next;
            if (!S_ISDIR(info.st_mode) && i + 1 < parts.size() && parts.at(i + 1) != QLatin1String(".."))
                return; // nothing lies below a file
        }
        if (current.isEmpty())
            current = QStringLiteral("/");
        if (within(m_project, current))
            refuse(QStringLiteral("the project lies in ") + current +
                   QStringLiteral(", which git or an agent CLI outside the sandbox takes commands from "
                                  "(a git folder, git's hooks or configuration, an agent's settings); open "
                                  "the working tree as the project to let the agent write there"));
        else if (within(current, m_project))
            add(current, Path::readOnly);
    }

    void refuse(QString why) {
        if (!m_readOnly)
            m_readOnly = std::move(why);
    }

    // `path`'s own stat data (a link not followed) into `info`; false where
    // nothing is there. Read once a listing: a repository's submodules all
    // walk the same folders (what changes meanwhile, holding the listing's
    // descriptors finds).
    bool lstatOnce(const QString& path, struct stat& info) {
        auto found = m_lstat.find(path);
        if (found == m_lstat.end()) {
            std::optional<struct stat> now;
            // A stand-in an earlier call left (removed a moment after it)
            // is the missing name it holds the place of.
            if (::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
                !SandboxGuards::isStandIn(path, info))
                now = info;
            if (m_sight)
                m_sight->entry(path, now ? &*now : nullptr);
            found = m_lstat.insert(path, now);
        }
        if (*found)
            info = **found;
        return found->has_value();
    }

    bool writable(const QString& folder) {
        const bool answer = commandsCouldWrite(QFile::encodeName(folder));
        if (m_sight)
            m_sight->writable(folder, answer);
        return answer;
    }

    QByteArray read(const QString& path, qint64 limit = maxConfigBytes) {
        return readSmall(path, limit, m_sight);
    }

    // The repository whose working tree is `worktree`, the worktrees it
    // lists inside the project, and its submodules at any depth.
    void guardRepository(const QString& worktree, int level) {
        if (m_readOnly || m_guarded.contains(worktree))
            return;
        if (ExitGate::closing())
            return refuse(QStringLiteral("the app is quitting"));
        m_guarded.insert(worktree);
        if (++m_repositories > maxRepositories)
            return refuse(QStringLiteral("the project's repository has more submodules and worktrees than "
                                         "the sandbox keeps apart; open a folder inside it as the project "
                                         "to let the agent write there"));
        const QString dotGit = worktree + QStringLiteral("/.git");
        struct stat info {};
        if (level > 0 && !lstatOnce(dotGit, info)) {
            // A submodule not checked out: its folder kept as it is (empty,
            // as git expects it), or where that is missing too, an empty one.
            if (lstatOnce(worktree, info) && S_ISDIR(info.st_mode))
                add(worktree, Path::readOnly);
            else
                protect(dotGit);
            return;
        }
        protect(dotGit);
        if (m_readOnly || !lstatOnce(dotGit, info))
            return;
        QString gitDir = dotGit;
        if (S_ISREG(info.st_mode)) {
            // "gitdir: <path>": a worktree's, a submodule's, a separate git folder.
            const QByteArray line = read(dotGit, 4096).split('\n').value(0).trimmed();
            if (!line.startsWith("gitdir:"))
                return;
            // Cleaned as written: the folders from the project to `.git`
            // were just found to be folders, no link among them, and the
            // project is where it really lies (a submodule's "../.git/…"
            // then needs no walk from the root).
            gitDir = QDir::cleanPath(configPath(line.mid(7).trimmed(), worktree));
            protect(gitDir);
        } else if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) {
            return;
        }
        QString commonDir = gitDir;
        if (const QByteArray common = read(gitDir + QStringLiteral("/commondir"), 4096).trimmed();
            !common.isEmpty()) {
            commonDir = configPath(common, gitDir);
            protect(commonDir);
        }
        int hashSize = 20;
        for (const QString& config :
             {commonDir + QStringLiteral("/config"), gitDir + QStringLiteral("/config.worktree")})
            scanConfig(config, worktree, 0, &hashSize);

        // The linked worktrees the repository lists: each one's `.git` file
        // names its git folder, and a rewritten one another.
        const QString listed = commonDir + QStringLiteral("/worktrees");
        for (const QString& name : foldersIn(listed, m_sight)) {
            const QString file = listed + QLatin1Char('/') + name + QStringLiteral("/gitdir");
            const QString named = QDir::cleanPath(configPath(read(file, 4096).trimmed(), parentOf(file)));
            if (named.endsWith(QLatin1String("/.git")) && within(named, m_project))
                guardRepository(parentOf(named), level);
        }

        // Submodules: the index's gitlinks, and what .gitmodules names.
        const auto links = gitlinks(gitDir + QStringLiteral("/index"), hashSize, m_sight);
        if (!links)
            return refuse(QStringLiteral("the repository's index could not be read to find its submodules; "
                                         "open a folder inside it as the project to let the agent write "
                                         "there"));
        std::vector<QByteArray> paths = *links;
        GitConfigText::forEachEntry(read(worktree + QStringLiteral("/.gitmodules")),
                                    [&paths](const GitConfigText::Entry& entry) {
                                        if (entry.section == "submodule" && entry.key == "path")
                                            paths.push_back(entry.value);
                                    });
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        for (const QByteArray& path : paths) {
            const QString submodule = QDir::cleanPath(worktree + QLatin1Char('/') + QFile::decodeName(path));
            if (!within(submodule, m_project) || submodule == m_project || submodule == worktree)
                continue;
            if (level + 1 > maxSubmoduleDepth)
                return refuse(QStringLiteral("the repository's submodules nest deeper than the sandbox "
                                             "keeps apart; open a folder inside it as the project to let "
                                             "the agent write there"));
            guardRepository(submodule, level + 1);
        }
    }

    // The working trees kept: the repositories found.
    const QSet<QString>& guarded() const { return m_guarded; }

    // Git configuration `file`: the files it includes and the hooks folder
    // it names, where they lie in the project; `hashSize` from its object
    // format.
    void scanConfig(const QString& file, const QString& worktree, int level, int* hashSize = nullptr) {
        if (m_readOnly || level > maxIncludeDepth)
            return;
        const QByteArray text = read(file);
        if (text.isEmpty())
            return;
        const QString base = parentOf(file);
        QStringList includes;
        for (const auto& [kind, value] : settingsIn(file, text)) {
            if (kind == Setting::include)
                includes << configPath(value, base);
            else if (kind == Setting::hooksPath)
                protect(configPath(value, worktree));
            else if (hashSize)
                *hashSize = value.toLower() == "sha256" ? 32 : 20;
        }
        for (const QString& include : includes) {
            if (include.isEmpty())
                continue;
            protect(include, Path::standInFile);
            scanConfig(include, worktree, level + 1);
        }
    }

    Rules finish() {
        Rules rules;
        rules.readOnly = m_readOnly;
        if (m_readOnly)
            return rules;
        // What a read-only path holds needs nothing more (and a writable
        // bind there would open it again).
        for (auto it = m_paths.cbegin(); it != m_paths.cend(); ++it) {
            bool covered = false;
            for (QString folder = parentOf(it.key());
                 within(folder, m_project) && folder != m_project && !covered; folder = parentOf(folder))
                if (const auto found = m_paths.constFind(folder); found != m_paths.cend())
                    covered = *found != Path::pinned;
            if (!covered)
                rules.paths.push_back({it.key(), *it});
        }
        if (rules.paths.size() > std::size_t(maxPaths)) {
            rules.paths.clear();
            rules.readOnly = QStringLiteral("the project holds more protected paths than the sandbox keeps "
                                            "apart; open a folder inside it as the project to let the agent "
                                            "write there");
            return rules;
        }
        // Each path's depth counted once, not at every comparison.
        std::vector<std::pair<int, Path>> ordered;
        ordered.reserve(rules.paths.size());
        for (Path& path : rules.paths)
            ordered.emplace_back(depth(path.path), std::move(path));
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second.path < b.second.path;
        });
        for (std::size_t i = 0; i < ordered.size(); ++i)
            rules.paths[i] = std::move(ordered[i].second);
        return rules;
    }

private:
    // `path` (inside the project) as `kind`, and every folder between the
    // project and it pinned.
    void add(const QString& path, Path::Kind kind) {
        for (QString folder = parentOf(path); folder != m_project && within(folder, m_project);
             folder = parentOf(folder))
            if (!m_paths.contains(folder))
                m_paths.insert(folder, Path::pinned);
        auto found = m_paths.find(path);
        if (found == m_paths.end())
            m_paths.insert(path, kind);
        else if (*found == Path::pinned)
            *found = kind;
    }

    QString m_project;
    QHash<QString, Path::Kind> m_paths;
    std::optional<QString> m_readOnly;
    QSet<QString> m_guarded; // working trees already kept
    int m_repositories = 0;
    QHash<QString, std::optional<struct stat>> m_lstat;
    Sight* m_sight = nullptr;
};

} // namespace

namespace {

const QString& changedText() {
    static const QString text = QStringLiteral(
        "the project changed while the sandbox listed what to keep from commands (a folder moved, or "
        "replaced by a link, as it was read: perhaps by another command running at the same time); run "
        "the command again");
    return text;
}

// Opens what `rules` keep beneath the project's descriptor: each path from
// the descriptor of the folder that holds it (the project's, or a pinned
// folder's above it), following no link, and judges what was opened: a
// pinned path must be a folder, a kept one anything but a link, a stand-in
// still missing. Those descriptors are what the sandbox binds. False when
// the project changed since it was listed; `rules.readOnly` is set where
// the answer is final (a link, too many to hold open).
bool hold(Rules& rules, const QString& project) {
    QHash<QString, std::shared_ptr<const BeneathPath::Descriptor>> held;
    held.insert(project, rules.project);
    for (Path& path : rules.paths) {
        const QString parent = parentOf(path.path);
        std::shared_ptr<const BeneathPath::Descriptor> folder = held.value(parent);
        const QString relative = path.path.mid(project.size() + 1);
        const auto link = [&rules, &project](const QString& at) {
            rules.readOnly = QDir(project).relativeFilePath(at) +
                             QStringLiteral(" is a link, which a command could replace with one of its own; "
                                            "make it the folder or file it names, or open another folder as "
                                            "the project, to let the agent write there");
            return false;
        };
        if (!folder) {
            QStringList components = relative.split(QLatin1Char('/'));
            components.removeLast();
            BeneathPath::Walk walked = BeneathPath::walk(rules.project->get(), components, false);
            if (walked.error == ELOOP)
                return link(project + QLatin1Char('/') + components.mid(0, walked.depth + 1).join('/'));
            if (walked.error != 0)
                return false;
            folder = std::make_shared<const BeneathPath::Descriptor>(std::move(walked.folder));
        }
        const QByteArray name = QFile::encodeName(path.path.mid(parent.size() + 1));
        struct stat status {};
        if (path.kind == Path::standInFolder || path.kind == Path::standInFile) {
            if (::fstatat(folder->get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                    ? !SandboxGuards::isStandIn(path.path, status)
                    : errno != ENOENT)
                return false;
            continue;
        }
        const int fd = ::openat(folder->get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                rules.readOnly = QStringLiteral(
                    "the project holds more protected paths than the sandbox can hold open; open a folder "
                    "inside it as the project to let the agent write there");
            return false;
        }
        auto descriptor = std::make_shared<const BeneathPath::Descriptor>(fd);
        if (::fstat(fd, &status) != 0)
            return false;
        if (S_ISLNK(status.st_mode))
            return link(path.path);
        if (path.kind == Path::pinned && !S_ISDIR(status.st_mode))
            return false;
        path.descriptor = descriptor;
        path.device = status.st_dev;
        if (S_ISDIR(status.st_mode))
            held.insert(path.path, std::move(descriptor));
    }
    return true;
}

// One listing of the rules, the project opened as `root`.
Rules listed(const QString& project, std::shared_ptr<const BeneathPath::Descriptor> root,
             QSet<QString>* repositories = nullptr, Sight* sight = nullptr) {
    Protector protector(project, sight);
    // The repository that holds the project: git finds it from there.
    QString repository;
    for (QString folder = project;; folder = parentOf(folder)) {
        // As git finds it: a `.git` folder without HEAD (a stand-in) is none.
        const QString dotGit = (folder == QLatin1String("/") ? QString() : folder) + QStringLiteral("/.git");
        struct stat info {};
        if (protector.lstatOnce(dotGit, info) &&
            (!S_ISDIR(info.st_mode) || protector.lstatOnce(dotGit + QStringLiteral("/HEAD"), info))) {
            repository = folder;
            break;
        }
        if (folder == QLatin1String("/"))
            break;
    }
    const QString worktree = repository.isEmpty() ? project : repository;
    // The user's and the system's configuration may include from the project too.
    QString xdgConfig = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (xdgConfig.isEmpty())
        xdgConfig = QDir::homePath() + QStringLiteral("/.config");
    for (const QString& config :
         {QStringLiteral("/etc/gitconfig"), xdgConfig + QStringLiteral("/git/config"),
          QDir::homePath() + QStringLiteral("/.gitconfig"), qEnvironmentVariable("GIT_CONFIG_GLOBAL")})
        if (!config.isEmpty())
            protector.scanConfig(config, worktree, 0);
    if (!repository.isEmpty())
        protector.guardRepository(repository, 0);
    if (repositories)
        *repositories = protector.guarded();
    // No repository is made in a project that has none.
    if (repository != project)
        protector.protect(project + QStringLiteral("/.git"));
    // (A missing one an empty folder, `.mcp.json` too: git lists an empty
    // file as new, never an empty folder.)
    for (const char* name : agentSettings)
        protector.protect(project + QLatin1Char('/') + QLatin1String(name));
    Rules rules = protector.finish();
    rules.project = std::move(root);
    return rules;
}

// The listing of `project` as `listed` makes it, taken from the last
// listing of the same project where every look it took finds the same now
// (see Sight); the environment that names git's configuration is part of
// what is looked at.
Rules listedOnce(const QString& project, std::shared_ptr<const BeneathPath::Descriptor> root,
                 std::optional<bool>& held) {
    struct Listing {
        Sight sight;
        std::vector<Path> paths; // without their descriptors
        std::optional<QString> readOnly;
    };
    static std::mutex lock;
    // Never destroyed, as the rest a preparation shares.
    static auto* listings = new QHash<QString, std::shared_ptr<const Listing>>;
    const QString key = project + QChar(0) + QDir::homePath() + QChar(0) +
                        qEnvironmentVariable("XDG_CONFIG_HOME") + QChar(0) +
                        qEnvironmentVariable("GIT_CONFIG_GLOBAL");
    std::shared_ptr<const Listing> last;
    {
        std::lock_guard guard(lock);
        last = listings->value(key);
    }
    if (last) {
        Rules rules;
        rules.paths = last->paths;
        rules.readOnly = last->readOnly;
        rules.project = root;
        // What it keeps is opened (`hold`) while its looks are taken again:
        // neither needs the other, and in a project of many submodules each
        // takes milliseconds. A change the looks find drops what was opened.
        std::optional<bool> opened;
        std::thread opening;
        if (!rules.readOnly && rules.paths.size() >= opensBesideLooks) {
            try {
                opening = std::thread([&] { opened = hold(rules, project); });
            } catch (const std::system_error&) {
                // opened after the looks
            }
        }
        const bool same = last->sight.unchanged();
        if (opening.joinable())
            opening.join();
        if (same) {
            held = opened;
            return rules;
        }
    }
    auto listing = std::make_shared<Listing>();
    Rules rules = listed(project, std::move(root), nullptr, &listing->sight);
    std::lock_guard guard(lock);
    if (listing->sight.racy()) {
        listings->remove(key);
        return rules;
    }
    listing->paths = rules.paths;
    listing->readOnly = rules.readOnly;
    if (listings->size() >= maxCachedListings)
        listings->clear();
    listings->insert(key, std::move(listing));
    return rules;
}

} // namespace

Rules of(const QString& project) {
    // A project with many repositories holds a descriptor for each kept
    // path: the soft limit of open files raised to what the system allows.
    static std::once_flag raised;
    std::call_once(raised, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    BeneathPath::Walk opened = BeneathPath::openRoot(project);
    if (!opened.folder.valid())
        return listed(project, nullptr);
    const auto root = std::make_shared<const BeneathPath::Descriptor>(std::move(opened.folder));
    // What changes between the listing and the opening is listed again; a
    // project that keeps changing is read-only to the call.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<bool> held; // where the listing opened them already
        Rules rules = attempt == 0 ? listedOnce(project, root, held) : listed(project, root);
        if (!held) {
            if (rules.readOnly)
                return rules;
            held = hold(rules, project);
        }
        if (*held)
            return rules;
        if (rules.readOnly) { // final: a link, or too many to hold
            rules.paths.clear();
            return rules;
        }
    }
    Rules rules;
    rules.project = root;
    rules.readOnly = changedText();
    return rules;
}

void setSettledAfterForTesting(std::chrono::seconds after) {
    settledAfter = int(after.count());
}

std::vector<QString> repositoriesIn(const QString& project) {
    QSet<QString> worktrees;
    listed(project, nullptr, &worktrees);
    std::vector<QString> found;
    for (const QString& worktree : std::as_const(worktrees)) {
        const QString dotGit = worktree + QStringLiteral("/.git");
        struct stat info {};
        if (within(dotGit, project) && ::lstat(QFile::encodeName(dotGit).constData(), &info) == 0)
            found.push_back(dotGit);
    }
    std::sort(found.begin(), found.end());
    return found;
}

QString realLocation(const QString& path) {
    QString current = QDir::cleanPath(path);
    for (int links = 0; links < 40; ++links) {
        if (const QString real = QFileInfo(current).canonicalFilePath(); !real.isEmpty())
            return real;
        if (current == QLatin1String("/"))
            return current;
        // Missing: a dangling link is followed; otherwise the real folder above holds the name.
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(current).constData(), target, sizeof target - 1);
        if (length > 0) {
            const QString named = QFile::decodeName(QByteArray(target, length));
            current = QDir::cleanPath(
                named.startsWith(QLatin1Char('/')) ? named : parentOf(current) + QLatin1Char('/') + named);
            continue;
        }
        const QString parent = realLocation(parentOf(current));
        return QDir::cleanPath(parent + QLatin1Char('/') +
                               current.mid(current.lastIndexOf(QLatin1Char('/')) + 1));
    }
    return current;
}

} // namespace ProtectedPaths
