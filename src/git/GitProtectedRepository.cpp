#include "git/GitProtectedRepository.h"

#include "support/UntrustedRepositories.h"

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
    const int fd = ::open(dotGit.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    // git refuses a longer one; so does this.
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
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
    git_repository* repo = nullptr;
    if (git_repository_open_ext(&repo, folder, flags, nullptr) != 0 || !repo)
        return nullptr;
    if (!isProtected(repo, folder)) {
        git_repository_free(repo);
        return nullptr;
    }
    return repo;
}

std::optional<Untrusted> untrusted(const QString& folder) {
    const auto real = [](const QString& path) {
        const QString resolved = QFileInfo(path).canonicalFilePath();
        return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
    };
    for (QString at = real(folder); !at.isEmpty();) {
        const QString dotGit = (at == QLatin1String("/") ? QString() : at) + QStringLiteral("/.git");
        const QFileInfo entry(dotGit);
        QString gitDir;
        if (entry.isDir())
            gitDir = real(dotGit);
        else if (entry.isFile())
            gitDir = real(UntrustedRepositories::gitFolderNamedBy(dotGit));
        // As git finds it: a folder without HEAD (a stand-in) is none.
        if (!gitDir.isEmpty() && QFileInfo::exists(gitDir + QStringLiteral("/HEAD"))) {
            QString common = gitDir;
            if (QFile file(gitDir + QStringLiteral("/commondir")); file.open(QIODevice::ReadOnly)) {
                const QString named = QFile::decodeName(file.read(4096).trimmed());
                if (!named.isEmpty())
                    common =
                        real(named.startsWith(QLatin1Char('/')) ? named : gitDir + QLatin1Char('/') + named);
            }
            if (UntrustedRepositories::holds(dotGit) || UntrustedRepositories::holds(gitDir) ||
                UntrustedRepositories::holds(common))
                return Untrusted{gitDir, at};
            return std::nullopt;
        }
        if (at == QLatin1String("/"))
            break;
        at = QFileInfo(at).path();
    }
    return std::nullopt;
}

} // namespace GitProtectedRepository
