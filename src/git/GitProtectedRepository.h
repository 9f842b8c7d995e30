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

// A repository the agent's commands or file tools made, or could write,
// during a call (the sandbox's record, UntrustedRepositories): its git
// folder and the top of its working tree (the folder holding the `.git`
// that names it).
struct Untrusted {
    QString gitDir;
    QString workTree;
};

// The repository git finds for `folder` (the first `.git` at or above it
// that is a git folder or names one) where the record holds its `.git`,
// its git folder or the common folder that names; none otherwise.
std::optional<Untrusted> untrusted(const QString& folder);

} // namespace GitProtectedRepository
