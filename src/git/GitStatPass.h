#pragma once

// Finds what of the working tree may differ from the index by its stat data
// alone, as git's index refresh does, so that libgit2 has to look at those
// paths only. Walks the tree folder by folder through directory descriptors
// (relative names, no full path per file), compares each indexed file's mode,
// size, times, inode and owner with the index, and lists:
// - indexed files whose stat data differs, or that were changed no earlier
//   than the index file was written (racy: their stat data cannot tell);
// - indexed files missing on disk, or of another kind there;
// - names on disk that the index does not hold (untracked or ignored files
//   and folders, which libgit2 then classifies whole);
// - every entry the stat data cannot speak for (submodules, conflicts,
//   entries flagged intent-to-add, skip-worktree or assume-unchanged).
// Outside the listed paths libgit2's own scan would find nothing. No answer
// where the pass cannot be sure (a setting that changes how paths or modes
// match): the caller scans whole.
//
//   if (auto paths = GitStatPass::changedPaths(repo, *indexFile)) { /* diff only *paths */ }

#include <optional>
#include <string>
#include <vector>

#include <git2/types.h>

struct stat;

class GitIndexFile;

namespace GitStatPass {

// The literal paths (files and folders, in no particular order) outside of
// which the working tree of `repo` equals `index`, the repository's index
// file. Walks on `threads` threads; 0: more than one only where the tree is
// big enough to pay for them.
std::optional<std::vector<std::string>> changedPaths(git_repository* repo, const GitIndexFile& index,
                                                     int threads = 0);
// The same pass over the working tree at `workdir`, trusting the caller that
// it is the index's and that the repository's settings match paths plainly.
// `walked`, when given, gets the identity of the folder the pass walked (its
// device and inode, from the descriptor it read), so that a caller can tell
// it for the same folder whatever path names it: a path through a symbolic
// link, which libgit2 resolves, is the same working tree.
std::optional<std::vector<std::string>> changedPaths(const std::string& workdir, const GitIndexFile& index,
                                                     int threads = 0, struct stat* walked = nullptr);
// Whether no setting of `repo` makes libgit2 match paths or modes otherwise
// than byte for byte and bit for bit (ignoring case, no symbolic links, ...).
bool matchesPlainly(git_repository* repo);

} // namespace GitStatPass
