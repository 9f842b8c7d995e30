#pragma once

// The unstaged changes of a working copy's submodules, found without
// libgit2's submodule machinery. libgit2 1.5 builds a map of the submodules
// for every diff of the index against the working tree that meets one,
// matching each .gitmodules entry against a regular expression, and with
// PCRE2 leaks about 20 KB for each entry the expression passes over; its
// cache of that map has to be rebuilt whenever the index changes, leaking
// again. So those diffs leave submodules out (leaveOut()) and the reader adds
// what libgit2 would have listed: a submodule whose checkout is at another
// commit than the index records, or whose own working tree is dirty, is
// modified ("Subproject commit <id>[-dirty]" against the index's commit, one
// line each side); one whose folder is gone libgit2 still lists as deleted
// itself, without looking it up. The `ignore` setting of a submodule
// (.gitmodules, overridden by the repository's configuration) holds as in
// git; an uninitialised submodule (an empty folder) is unchanged. Submodules
// of a submodule are not looked into.
//
//   GitSubmoduleChanges::leaveOut(options);        // before git_diff_index_to_workdir
//   for (const GitSubmoduleChange& change : GitSubmoduleChanges::unstaged(repo, index, paths)) { … }

#include <QtGlobal>

#include <optional>
#include <string>
#include <vector>

#include <git2/diff.h>
#include <git2/strarray.h>
#include <git2/types.h>

struct GitDiffHunk;

struct GitSubmoduleChange {
    std::string path;
    std::string oldLine; // "Subproject commit <the index's id>"
    std::string newLine; // "Subproject commit <the checked-out id>[-dirty]"

    // As libgit2's patch of the change counts them: one line each side.
    static constexpr qint64 insertions = 1;
    static constexpr qint64 deletions = 1;
    // The one hunk libgit2's patch of the change shows.
    GitDiffHunk hunk(qint64 index) const;
};

namespace GitSubmoduleChanges {

// Makes a diff of the index against the working tree pass over submodules.
void leaveOut(git_diff_options& options);
// The changed submodules of the working tree of `repo` against `index`, in
// path order: those at or below one of the literal `paths` (null: all).
std::vector<GitSubmoduleChange> unstaged(git_repository* repo, git_index* index, const git_strarray* paths);
// The change of the submodule at `path` (its folder, no trailing slash) of
// `repo`'s own index; none when it is no submodule or unchanged.
std::optional<GitSubmoduleChange> unstagedAt(git_repository* repo, const std::string& path);

} // namespace GitSubmoduleChanges
