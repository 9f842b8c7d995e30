#pragma once

// Opens a folder's repository through libgit2 only where the agents'
// sandbox keeps its git folder out of their reach: one that a `.git` folder
// or `.git` file at or above the folder names, as git finds it walking up
// (so linked worktrees and submodules, whose `.git` is a file, open too).
// A bare repository, or a folder that is itself a git folder (made so by
// writing HEAD, config, objects and refs into it) or lies inside one, is
// refused: its hooks and configuration are anyone's to write.

#include <git2.h>

namespace GitProtectedRepository {

// The repository of `folder` as git_repository_open_ext finds it with
// `flags`, or null when there is none or it is not one a `.git` entry names.
// The caller frees it.
git_repository* open(const char* folder, unsigned int flags = 0);

// Whether `repo`, opened for `folder`, is such a repository.
bool isProtected(git_repository* repo, const char* folder);

} // namespace GitProtectedRepository
