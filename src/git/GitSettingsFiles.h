#pragma once

// The files git and libgit2 read whole, as settings, where a repository's
// working tree lies: the ignore and attribute files of its folders, its
// module file, and its git folder's own exclude and attribute files. Any
// command may write them in a project, so each is judged before git or
// libgit2 reads it: both read such a file whole (a sparse file of gigabytes
// costs the reading process gigabytes), and git waits for good on one that
// is no file (a FIFO where it opens it).
//
//   if (auto found = GitSettingsFiles::atTop(workTree, commonDir))
//       throw … GitSettingsFiles::commandRefusal(*found);

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class GitIndexFile;
struct git_repository;

namespace GitSettingsFiles {

// Past either a file is not read. Real projects' files stay far below (the
// largest met hold a few hundred KiB and some thousand lines); libgit2 keeps
// each line of an ignore or attribute file as a pattern of about 64 bytes
// beside its text (measured here: 4 MB of one-letter lines held 130 MB), so
// a file within both costs a reader a few MB at most.
constexpr qint64 maxBytes = qint64(4) * 1024 * 1024;
constexpr qint64 maxLines = 100'000;

struct Finding {
    enum Kind { notAFile, tooLarge };
    Kind kind = tooLarge;
    QString path;     // absolute, as it was found
    qint64 bytes = 0; // its size (tooLarge)
    qint64 lines = 0; // its lines, where they made it too large
    friend bool operator==(const Finding&, const Finding&) = default;
};

// Whether a working tree's folder holds settings under `name`: .gitignore
// and .gitattributes.
bool isSettingsName(std::string_view name);
// Whether the relative `path` names such a file.
bool isSettingsPath(std::string_view path);

// `name` in the folder `folder` (a descriptor), links followed: none where
// it is a file within the bounds, a folder, or missing. `path` names it.
std::optional<Finding> judge(int folder, const std::string& name, const QString& path);

// The user's own ignore and attribute files git reads for the repository
// of `workTree`, from what git's configuration gives there for
// core.excludesFile and core.attributesFile as git itself reads it
// (`git config --type=path`: conditional includes applied, `~name/`
// expanded; empty where unset: then the defaults in git's folder of the
// user's configuration, where `xdgConfigHome` and `home`, as git runs,
// say). A relative one lies in the working tree, where git runs. Absolute.
std::vector<QString> userFilesNamed(const QString& excludes, const QString& attributes,
                                    const QString& xdgConfigHome, const QString& home,
                                    const QString& workTree);
// The same as libgit2 reads them for `repo` (its configuration, with the
// includes it applies, and the folders it took at its start), and where the
// process's environment says now. Absolute.
std::vector<QString> userFilesOf(git_repository* repo);

// What every command of git's may read: .gitignore, .gitattributes and
// .gitmodules at the top of `workTree`, info/exclude and info/attributes in
// the git folder `commonDir`, and the user's own (`userFiles`). Without
// `notFiles`, only a file too large (but of the user's own).
std::optional<Finding> atTop(const QString& workTree, const QString& commonDir,
                             const std::vector<QString>& userFiles, bool notFiles = true);

// The settings files of each of `folders` (relative to `workTree`, "" the
// top), for git's commands, which read those of the folders they check out.
std::optional<Finding> inFolders(const QString& workTree, const std::vector<std::string>& folders);
// Every folder that holds an entry of `index` (the top included).
std::vector<std::string> foldersOf(const GitIndexFile& index);

// Whether libgit2 goes into the folder `relative` (ending in "/") of the
// working tree: not where an ignore line names it. Asked only once every
// settings file above it has been judged.
using Enters = std::function<bool(const std::string& relative)>;

// What a read of libgit2's reads where a stat pass found `listed` (paths
// relative to `workTree`, as GitStatPass lists them) against `index`: the
// settings files the index holds, those among the listed paths, and those
// anywhere below a listed folder libgit2 enters.
std::optional<Finding> forListed(const QString& workTree, const GitIndexFile& index,
                                 const std::vector<std::string>& listed, const Enters& enters);
// What libgit2 reads for the path `relative` alone: the settings files of
// the folders above it, and below it where it is a folder it enters.
std::optional<Finding> along(const QString& workTree, const std::string& relative, const Enters& enters);
// What a read of the whole working tree reads: every folder libgit2 enters.
std::optional<Finding> whole(const QString& workTree, const Enters& enters);

// The panel's notice for a read it refused.
QString readNotice(const Finding& found);
// The error text of a command refused before git ran.
QString commandRefusal(const Finding& found);

} // namespace GitSettingsFiles
