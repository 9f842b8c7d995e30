#include "git/GitSettingsFiles.h"

#include "git/GitIndexFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <git2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace GitSettingsFiles {

namespace {

constexpr std::string_view kIgnore = ".gitignore";
constexpr std::string_view kAttributes = ".gitattributes";

// An owned descriptor.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString joined(const QString& workTree, const std::string& relative) {
    return relative.empty() ? workTree : workTree + QLatin1Char('/') + QFile::decodeName(relative.c_str());
}

std::string child(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + '/' + std::string(name);
}

// The lines libgit2 keeps of `fd`'s first `size` bytes: those that hold
// anything. Counted only as far as the bound.
qint64 linesOf(int fd, qint64 size) {
    std::vector<char> buffer(size_t(std::min<qint64>(size, 1 << 16)));
    qint64 lines = 0;
    char previous = '\n';
    for (qint64 done = 0; done < size && lines <= maxLines;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[size_t(i)] == '\n' && previous != '\n')
                ++lines;
            previous = buffer[size_t(i)];
        }
        done += got;
    }
    return previous == '\n' ? lines : lines + 1;
}

// A file too large to read at `path` below `folder`; a file that is no
// file is left to the read, which takes it as empty (see GitReadWatch).
std::optional<Finding> tooLarge(int folder, const std::string& path, const QString& shown) {
    std::optional<Finding> found = judge(folder, path, shown);
    return found && found->kind == Finding::tooLarge ? found : std::nullopt;
}

// The settings files of the folder `relative` (open as `folder`) too large to read.
std::optional<Finding> judgeFolder(int folder, const QString& workTree, const std::string& relative) {
    for (const std::string_view name : {kIgnore, kAttributes})
        if (std::optional<Finding> found =
                tooLarge(folder, std::string(name), joined(workTree, child(relative, name))))
            return found;
    return std::nullopt;
}

// Every folder below `relative` (open as `folder`) libgit2 enters: their
// settings files, in the order libgit2 meets them (a folder's own before
// what its ignore lines say of the folders in it).
std::optional<Finding> walkBelow(int top, const QString& workTree, const std::string& relative,
                                 const Enters& enters) {
    std::vector<std::string> pending{relative};
    while (!pending.empty()) {
        const std::string at = std::move(pending.back());
        pending.pop_back();
        const int fd =
            ::openat(top, at.empty() ? "." : at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(dir, ::closedir);
        // Its own settings first: what they say decides where libgit2 goes below.
        if (std::optional<Finding> found = judgeFolder(::dirfd(dir), workTree, at))
            return found;
        std::vector<std::string> folders;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." || name == ".git")
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            struct stat info {};
            if (entry->d_type == DT_UNKNOWN)
                isFolder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(info.st_mode);
            // A folder holding a repository of its own is not entered.
            if (isFolder && ::fstatat(::dirfd(dir), (std::string(name) + "/.git").c_str(), &info,
                                      AT_SYMLINK_NOFOLLOW) != 0)
                folders.emplace_back(name);
        }
        for (const std::string& name : folders) {
            std::string below = child(at, name);
            if (enters(below + '/'))
                pending.push_back(std::move(below));
        }
    }
    return std::nullopt;
}

QString sizeText(qint64 bytes) {
    return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

// "… holds 2.0 GiB, past what …" or "… holds more than 100,000 lines, past what …".
QString howLarge(const Finding& found) {
    const QLocale english(QLocale::English);
    // Lines are counted no further than the bound.
    const QString held = found.lines > maxLines ? QStringLiteral("more than ") + english.toString(maxLines) +
                                                      QStringLiteral(" lines")
                                                : sizeText(found.bytes);
    return QStringLiteral("%1 holds %2, past what is read here of git's ignore, attribute and module files "
                          "(%3 and %4 lines at most)")
        .arg(found.path, held, sizeText(maxBytes), english.toString(maxLines));
}

} // namespace

bool isSettingsName(std::string_view name) {
    return name == kIgnore || name == kAttributes;
}

bool isSettingsPath(std::string_view path) {
    const size_t slash = path.rfind('/');
    return isSettingsName(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<Finding> judge(int folder, const std::string& name, const QString& path) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, 0) != 0 || S_ISDIR(info.st_mode))
        return std::nullopt;
    if (!S_ISREG(info.st_mode))
        return Finding{Finding::notAFile, path};
    if (info.st_size > maxBytes)
        return Finding{Finding::tooLarge, path, qint64(info.st_size)};
    // Fewer bytes than twice the lines cannot hold too many lines.
    if (info.st_size <= 2 * maxLines)
        return std::nullopt;
    const Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const qint64 lines = linesOf(file.get(), std::min<qint64>(info.st_size, maxBytes));
    if (lines > maxLines)
        return Finding{Finding::tooLarge, path, qint64(info.st_size), lines};
    return std::nullopt;
}

std::vector<QString> userFilesNamed(const QString& excludes, const QString& attributes,
                                    const QString& xdgConfigHome, const QString& home,
                                    const QString& workTree) {
    std::vector<QString> files;
    for (const auto& [value, name] : {std::pair{excludes, "ignore"}, std::pair{attributes, "attributes"}}) {
        QString path = value;
        if (path.isEmpty())
            path = !xdgConfigHome.isEmpty() ? xdgConfigHome + QStringLiteral("/git/") + QLatin1String(name)
                   : !home.isEmpty()        ? home + QStringLiteral("/.config/git/") + QLatin1String(name)
                                            : QString();
        else if (!path.startsWith(QLatin1Char('/')))
            path = workTree + QLatin1Char('/') + path;
        if (path.startsWith(QLatin1Char('/')))
            files.push_back(QDir::cleanPath(path));
    }
    return files;
}

std::vector<QString> userFilesOf(git_repository* repo) {
    // The folders libgit2 took at its start for `level`.
    const auto searched = [](int level) {
        git_buf paths = GIT_BUF_INIT;
        QStringList found;
        if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &paths) == 0 && paths.ptr)
            found =
                QFile::decodeName(paths.ptr).split(QLatin1Char(GIT_PATH_LIST_SEPARATOR), Qt::SkipEmptyParts);
        git_buf_dispose(&paths);
        return found;
    };
    QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (xdg.isEmpty())
        xdg = QDir::homePath() + QStringLiteral("/.config");
    git_config* config = nullptr;
    if (git_repository_config_snapshot(&config, repo) != 0)
        config = nullptr;
    std::vector<QString> files;
    const auto add = [&files](const QString& path) {
        const QString clean = QDir::cleanPath(path);
        if (clean.startsWith(QLatin1Char('/')) && std::find(files.begin(), files.end(), clean) == files.end())
            files.push_back(clean);
    };
    for (const auto& [key, name] :
         {std::pair{"core.excludesfile", "ignore"}, std::pair{"core.attributesfile", "attributes"}}) {
        git_config_entry* entry = nullptr;
        if (config && git_config_get_entry(&entry, config, key) == 0 && entry && entry->value) {
            // As libgit2 takes the value: "~/" in the folders it took as the
            // home folder (and as the home folder is now), any other relative
            // path in the process's working folder.
            const QString value = QFile::decodeName(entry->value);
            if (value.startsWith(QLatin1String("~/"))) {
                for (const QString& folder : searched(GIT_CONFIG_LEVEL_GLOBAL))
                    add(folder + value.mid(1));
                add(QDir::homePath() + value.mid(1));
            } else if (!value.isEmpty()) {
                add(value.startsWith(QLatin1Char('/')) ? value
                                                       : QDir::currentPath() + QLatin1Char('/') + value);
            }
        } else {
            // Unset: the file of that name in git's folder of the user's configuration.
            for (const QString& folder : searched(GIT_CONFIG_LEVEL_XDG))
                add(folder + QLatin1Char('/') + QLatin1String(name));
            add(xdg + QStringLiteral("/git/") + QLatin1String(name));
        }
        // A key not set leaves libgit2's error text in the thread, which a pool thread keeps.
        git_error_clear();
        git_config_entry_free(entry);
    }
    git_config_free(config);
    return files;
}

std::optional<Finding> atTop(const QString& workTree, const QString& commonDir,
                             const std::vector<QString>& userFiles, bool notFiles) {
    const QString info = QDir::cleanPath(commonDir + QStringLiteral("/info"));
    std::vector<std::pair<QString, std::vector<QByteArray>>> places = {
        {workTree, {".gitignore", ".gitattributes", ".gitmodules"}},
        {info, {"exclude", "attributes"}},
    };
    const size_t ownPlaces = places.size();
    // The user's own, wherever they lie (one a call can write in another
    // project is as much a call's as the project's own); one that is no
    // file is refused by the panel's reader too: it would hold up the read
    // of every repository.
    for (const QString& file : userFiles)
        places.push_back({QFileInfo(file).path(), {QFile::encodeName(QFileInfo(file).fileName())}});
    for (size_t i = 0; i < places.size(); ++i) {
        const auto& [place, names] = places[i];
        const Fd folder(::open(QFile::encodeName(place).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0)
            continue;
        for (const QByteArray& name : names) {
            std::optional<Finding> found =
                judge(folder.get(), name.toStdString(), place + QLatin1Char('/') + QFile::decodeName(name));
            if (found && (notFiles || i >= ownPlaces || found->kind == Finding::tooLarge))
                return found;
        }
    }
    return std::nullopt;
}

std::optional<Finding> inFolders(const QString& workTree, const std::vector<std::string>& folders) {
    const Fd top(::open(QFile::encodeName(workTree).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0)
        return std::nullopt;
    for (const std::string& folder : folders)
        for (const std::string_view name : {kIgnore, kAttributes}) {
            const std::string file = child(folder, name);
            if (std::optional<Finding> found = judge(top.get(), file, joined(workTree, file)))
                return found;
        }
    return std::nullopt;
}

std::vector<std::string> foldersOf(const GitIndexFile& index) {
    std::unordered_set<std::string_view> seen{std::string_view()};
    std::vector<std::string> folders{std::string()};
    for (size_t i = 0; i < index.size(); ++i) {
        const std::string_view path(index.path(i));
        for (size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1))
            if (seen.insert(path.substr(0, slash)).second)
                folders.emplace_back(path.substr(0, slash));
    }
    return folders;
}

std::optional<Finding> forListed(const QString& workTree, const GitIndexFile& index,
                                 const std::vector<std::string>& listed, const Enters& enters) {
    const Fd top(::open(QFile::encodeName(workTree).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0)
        return std::nullopt;
    // Where the stat pass saw nothing, every settings file is one the index holds.
    for (size_t i = 0; i < index.size(); ++i)
        if (isSettingsPath(index.path(i)))
            if (std::optional<Finding> found =
                    tooLarge(top.get(), index.path(i), joined(workTree, index.path(i))))
                return found;
    std::vector<const std::string*> folders;
    for (const std::string& path : listed) {
        if (isSettingsPath(path)) {
            if (std::optional<Finding> found = tooLarge(top.get(), path, joined(workTree, path)))
                return found;
            continue;
        }
        struct stat info {};
        if (::fstatat(top.get(), path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            folders.push_back(&path);
    }
    // The folders the index does not know, once every file above them is judged.
    for (const std::string* folder : folders) {
        struct stat info {};
        if (::fstatat(top.get(), (*folder + "/.git").c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
            !enters(*folder + '/'))
            continue;
        if (std::optional<Finding> found = walkBelow(top.get(), workTree, *folder, enters))
            return found;
    }
    return std::nullopt;
}

std::optional<Finding> along(const QString& workTree, const std::string& relative, const Enters& enters) {
    const Fd top(::open(QFile::encodeName(workTree).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0)
        return std::nullopt;
    std::string path = relative;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // The folders above it, the top first.
    for (size_t end = 0; end != std::string::npos; end = path.find('/', end + 1)) {
        if (std::optional<Finding> found = judgeFolder(top.get(), workTree, path.substr(0, end)))
            return found;
    }
    struct stat info {};
    if (path.empty() || ::fstatat(top.get(), path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || !enters(path + '/'))
        return std::nullopt;
    return walkBelow(top.get(), workTree, path, enters);
}

std::optional<Finding> whole(const QString& workTree, const Enters& enters) {
    const Fd top(::open(QFile::encodeName(workTree).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0)
        return std::nullopt;
    return walkBelow(top.get(), workTree, std::string(), enters);
}

QString readNotice(const Finding& found) {
    if (found.kind == Finding::notAFile)
        return QStringLiteral(
                   "%1 is not a file git can read (a FIFO or a device): remove it or make it a file.")
            .arg(found.path);
    return howLarge(found) +
           QStringLiteral(": the panel does not read this repository while it does, as git would read it "
                          "whole. Remove it or make it smaller.");
}

QString commandRefusal(const Finding& found) {
    if (found.kind == Finding::notAFile)
        return QStringLiteral(
                   "%1 is not a file but a FIFO or a device: git opens it as it runs here and would "
                   "wait on it for good, so git did not run. Remove it or make it a file to run "
                   "git here.")
            .arg(found.path);
    return howLarge(found) +
           QStringLiteral(": git would read it whole, so it did not run. Remove it or make it smaller to run "
                          "git here.");
}

} // namespace GitSettingsFiles
