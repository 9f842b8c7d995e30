#pragma once

// Opens a folder's repository through libgit2 only where the agents'
// sandbox keeps its git folder out of their reach: one that a `.git` folder
// or `.git` file at or above the folder names, as git finds it walking up
// (so linked worktrees and submodules, whose `.git` is a file, open too).
// A bare repository, or a folder that is itself a git folder (made so by
// writing HEAD, config, objects and refs into it) or lies inside one, is
// refused: its hooks and configuration are anyone's to write.

#include <git2.h>

#include <QString>

#include <optional>

namespace GitProtectedRepository {

// The repository of `folder` as git_repository_open_ext finds it with
// `flags`, or null when there is none or it is not one a `.git` entry names.
// The caller frees it.
git_repository* open(const char* folder, unsigned int flags = 0);

// Whether `repo`, opened for `folder`, is such a repository.
bool isProtected(git_repository* repo, const char* folder);

// The repository the app's own git command line runs in for `folder`,
// judged where it lies at the moment of asking (nothing recorded earlier
// counts): git is then told exactly this one, so that nothing a call makes
// meanwhile is found in its place.
struct Judged {
    QString gitDir;    // where it really lies
    QString commonDir; // likewise: the git folder itself, but for a linked worktree
    QString workTree;  // the folder whose `.git` names it
    // A folder commands may have written (a project folder, or one that
    // was: ProjectFolders), as it lies on the git folder's way: the git
    // folder lies there and is not that folder's own repository as the
    // sandbox keeps it (the `.git` at its top as a whole, or the git folder
    // its `.git` file names with its common folder: their modules and
    // worktrees' records). Or the git folder itself, wherever it lies:
    // what git would run or read settings from there changed while a
    // call of the built-in agent could write (`written` says which and
    // when), or could not be read. Empty: none. Nothing planted there may
    // run.
    QString writableFrom;
    QString written; // why the git folder itself counts as a call's, for the user
    // Whether git takes it for the user's own without asking its
    // safe.directory setting: the working tree, the git folder and a `.git`
    // file belong to the user git runs as.
    bool owned = true;
};

struct Judgement {
    std::optional<Judged> repository;
    QString refusal; // without a repository: why, for the user
};

// The repository git finds for `folder` as it discovers it (the first
// `.git` folder or file at or above it that names a git folder, on the
// folder's file system), where the panel's git may run: never a bare
// repository, a folder that is its own git folder or one inside a git folder.
Judgement judge(const QString& folder);

} // namespace GitProtectedRepository
