#include "git/GitProtectedRepository.h"

#include "sandbox/WrittenRepositories.h"
#include "support/ProjectFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The longest `.git` file git reads.
constexpr size_t kMaxGitFileBytes = 4096;

// `path` with every link resolved; empty when it does not exist.
std::string realPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Whether `inner` is `outer` or lies below it (both resolved).
bool atOrBelow(const std::string& inner, const std::string& outer) {
    if (outer == "/")
        return true;
    return inner.compare(0, outer.size(), outer) == 0 &&
           (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// The git folder a `.git` file in `holder` names ("gitdir: <path>", a
// relative path taken from `holder`), resolved; empty when it names none.
std::string gitFileTarget(const std::string& dotGit, const std::string& holder) {
    // Not blocking on a FIFO put in its place; only a file is read.
    const int fd = ::open(dotGit.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat info {};
    // git refuses a longer one; so does this.
    char buffer[kMaxGitFileBytes];
    const ssize_t got = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? read(fd, buffer, sizeof buffer) : -1;
    close(fd);
    constexpr std::string_view prefix = "gitdir: ";
    if (got <= 0 || size_t(got) == sizeof buffer)
        return {};
    std::string_view text(buffer, size_t(got));
    if (!text.starts_with(prefix))
        return {};
    text.remove_prefix(prefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.empty())
        return {};
    std::string target(text);
    if (target.front() != '/')
        target = holder + '/' + target;
    return realPath(target);
}

bool isFolder(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The common git folder of the git folder `gitDir` (its `commondir` file,
// relative to it), where it really lies; `gitDir` itself without one.
QString commonFolderOf(const QString& gitDir) {
    const int fd = ::open(QFile::encodeName(gitDir + QStringLiteral("/commondir")).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return gitDir;
    struct stat info {};
    char buffer[4096];
    const ssize_t got = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    const QString named = got > 0 ? QFile::decodeName(QByteArray(buffer, int(got)).trimmed()) : QString();
    if (named.isEmpty())
        return gitDir;
    return ProjectFolders::realLocation(
        named.startsWith(QLatin1Char('/')) ? named : gitDir + QLatin1Char('/') + named);
}

// Whether git takes `path` for a git folder: HEAD in it, objects and refs in
// its common folder.
bool looksLikeGitFolder(const QString& path) {
    struct stat head {};
    if (::lstat(QFile::encodeName(path + QStringLiteral("/HEAD")).constData(), &head) != 0 ||
        !(S_ISREG(head.st_mode) || S_ISLNK(head.st_mode)))
        return false;
    const QString common = commonFolderOf(path);
    return isFolder(common + QStringLiteral("/objects")) && isFolder(common + QStringLiteral("/refs"));
}

// Whether `path` belongs to the user git runs as (root running for a user
// through sudo counts as that user), as git's safe.directory check asks it.
bool ownedByUser(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    const uid_t user = ::geteuid();
    if (info.st_uid == user)
        return true;
    bool ok = false;
    const qlonglong sudo = qEnvironmentVariable("SUDO_UID").toLongLong(&ok);
    return user == 0 && ok && sudo >= 0 && info.st_uid == uid_t(sudo);
}

// Whether the real location `path` belongs to the repository of the project
// folder `project` as the sandbox keeps it: the `.git` at its top as a
// whole, or the git folder its `.git` file names and that one's common
// folder (with their modules and worktrees' records).
bool isProjectsOwn(const QString& project, const QString& path) {
    const QString dotGit = (project == QLatin1String("/") ? QString() : project) + QStringLiteral("/.git");
    struct stat entry {};
    if (::stat(QFile::encodeName(dotGit).constData(), &entry) != 0)
        return false;
    if (S_ISDIR(entry.st_mode))
        return ProjectFolders::within(path, ProjectFolders::realLocation(dotGit));
    if (!S_ISREG(entry.st_mode))
        return false;
    const QString named = QString::fromStdString(
        gitFileTarget(QFile::encodeName(dotGit).toStdString(), QFile::encodeName(project).toStdString()));
    return !named.isEmpty() &&
           (ProjectFolders::within(path, named) || ProjectFolders::within(path, commonFolderOf(named)));
}

// The repository whose git folder `gitDir` (real) the `.git` entry `dotGit`
// in `workTree` names; none when it is no git folder.
std::optional<GitProtectedRepository::Judged> judged(const QString& gitDir, const QString& workTree,
                                                     const QString& dotGit) {
    if (gitDir.isEmpty() || !looksLikeGitFolder(gitDir))
        return std::nullopt;
    GitProtectedRepository::Judged found;
    found.gitDir = gitDir;
    found.commonDir = commonFolderOf(gitDir);
    found.workTree = workTree;
    found.owned = ownedByUser(workTree) && ownedByUser(gitDir) && ownedByUser(dotGit);
    // Every folder on its way that commands may have written, as it lies
    // now (a project folder, or one that was: by its path or by what it is,
    // renamed or reached through a bind mount).
    for (const QString& part : {found.gitDir, found.commonDir})
        for (const QString& folder : ProjectFolders::placesHolding(part))
            if (!isProjectsOwn(folder, part)) {
                found.writableFrom = folder;
                return found;
            }
    // Wherever it lies now: what git would run or read settings from,
    // changed while a call could write, may be a call's.
    if (std::optional<QString> why =
            WrittenRepositories::evidence({dotGit, found.gitDir, found.commonDir, workTree})) {
        found.writableFrom = found.gitDir;
        found.written = std::move(*why);
    }
    return found;
}

// Whether the first `.git` at or above `folder` (as libgit2 looks for it)
// is a folder, or a file no longer than git reads: libgit2 reads a `.git`
// file whole, and waits for good on one that is a FIFO.
bool dotGitReadable(const char* folder) {
    const std::string start = realPath(folder);
    struct stat first {};
    if (start.empty() || ::stat(start.c_str(), &first) != 0)
        return true; // libgit2 finds nothing there either
    for (std::string at = start;;) {
        const std::string dotGit = (at == "/" ? std::string() : at) + "/.git";
        struct stat entry {};
        if (::stat(dotGit.c_str(), &entry) == 0)
            return S_ISDIR(entry.st_mode) ||
                   (S_ISREG(entry.st_mode) && entry.st_size < off_t(kMaxGitFileBytes));
        if (at == "/")
            return true;
        const size_t slash = at.rfind('/');
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
        struct stat above {};
        if (::stat(at.c_str(), &above) != 0 || above.st_dev != first.st_dev)
            return true;
    }
}

} // namespace

namespace GitProtectedRepository {

bool isProtected(git_repository* repo, const char* folder) {
    if (!repo || git_repository_is_bare(repo))
        return false;
    const char* path = git_repository_path(repo);
    const char* common = git_repository_commondir(repo);
    if (!path || !common)
        return false;
    const std::string gitDir = realPath(path);
    const std::string commonDir = realPath(common);
    const std::string project = realPath(folder);
    if (gitDir.empty() || commonDir.empty() || project.empty())
        return false;
    // A project inside a git folder (the folder itself opened as a project)
    // writes that repository's hooks and configuration.
    if (atOrBelow(project, gitDir) || atOrBelow(project, commonDir))
        return false;
    for (std::string at = project;;) {
        const std::string dotGit = (at == "/" ? std::string() : at) + "/.git";
        struct stat entry {};
        if (stat(dotGit.c_str(), &entry) == 0) {
            const std::string named = S_ISDIR(entry.st_mode)   ? realPath(dotGit)
                                      : S_ISREG(entry.st_mode) ? gitFileTarget(dotGit, at)
                                                               : std::string();
            if (named == gitDir)
                return true;
        }
        if (at == "/")
            return false;
        const size_t slash = at.rfind('/');
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
}

git_repository* open(const char* folder, unsigned int flags) {
    if (!dotGitReadable(folder))
        return nullptr;
    git_repository* repo = nullptr;
    if (git_repository_open_ext(&repo, folder, flags, nullptr) != 0 || !repo)
        return nullptr;
    if (!isProtected(repo, folder)) {
        git_repository_free(repo);
        return nullptr;
    }
    return repo;
}

Judgement judge(const QString& folder) {
    const QString start = ProjectFolders::realLocation(folder);
    const auto refused = [](const QString& why) { return Judgement{std::nullopt, why}; };
    if (start.split(QLatin1Char('/')).contains(QLatin1String(".git")))
        return refused(
            QStringLiteral("%1 lies inside a git folder: open the folder that holds the repository as "
                           "the project")
                .arg(start));
    // git stops at the folder's file system unless told otherwise, and
    // never goes up into a folder GIT_CEILING_DIRECTORIES names.
    const bool acrossFileSystems = !qEnvironmentVariableIsEmpty("GIT_DISCOVERY_ACROSS_FILESYSTEM");
    QStringList ceilings;
    for (const QString& ceiling : qEnvironmentVariable("GIT_CEILING_DIRECTORIES").split(QLatin1Char(':')))
        if (ceiling.startsWith(QLatin1Char('/')))
            ceilings << ProjectFolders::realLocation(ceiling);
    struct stat first {};
    if (::stat(QFile::encodeName(start).constData(), &first) != 0 || !S_ISDIR(first.st_mode))
        return refused(QStringLiteral("%1 is not a folder").arg(start));
    for (QString at = start;;) {
        const QString dotGit = (at == QLatin1String("/") ? QString() : at) + QStringLiteral("/.git");
        struct stat entry {};
        if (::stat(QFile::encodeName(dotGit).constData(), &entry) == 0) {
            if (S_ISDIR(entry.st_mode)) {
                if (const std::optional<Judged> found =
                        judged(ProjectFolders::realLocation(dotGit), at, dotGit))
                    return {found, {}};
                // Not a git folder (an empty stand-in): git looks further up.
            } else if (S_ISREG(entry.st_mode)) {
                const QString named = QString::fromStdString(gitFileTarget(
                    QFile::encodeName(dotGit).toStdString(), QFile::encodeName(at).toStdString()));
                if (named.isEmpty())
                    return refused(QStringLiteral("%1 names no git folder: git cannot use it").arg(dotGit));
                if (const std::optional<Judged> found = judged(named, at, dotGit))
                    return {found, {}};
                return refused(QStringLiteral("%1 names %2, which is not a git folder").arg(dotGit, named));
            }
        }
        if (looksLikeGitFolder(at))
            return refused(
                QStringLiteral("%1 is a git folder of its own, with no working tree: the panel's git "
                               "cannot use a bare repository; open the folder that holds its "
                               "working tree as the project")
                    .arg(at));
        if (at == QLatin1String("/"))
            break;
        const QString parent = QFileInfo(at).path();
        if (ceilings.contains(parent))
            break;
        struct stat above {};
        if (!acrossFileSystems &&
            (::stat(QFile::encodeName(parent).constData(), &above) != 0 || above.st_dev != first.st_dev))
            break;
        at = parent;
    }
    return refused(
        QStringLiteral("%1 is not in a git repository: no .git folder or file at or above it names "
                       "one")
            .arg(start));
}

} // namespace GitProtectedRepository
