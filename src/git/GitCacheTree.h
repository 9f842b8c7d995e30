#pragma once

// What of the index can differ from HEAD, read from the cached trees git
// keeps in the index file: a folder whose cached tree is still valid and
// equals HEAD's folder holds no staged change, so a staged listing need not
// read it (git status skips it the same way); in a folder that changed, a
// file whose entry equals HEAD's is left out too. Any doubt (no cached trees, an
// entry only intended to be added, an unreadable part) gives no answer, and
// the caller reads everything.
//
//   if (auto paths = GitCacheTree::changedPaths(repo, index, head)) { /* diff only *paths */ }

#include <optional>
#include <string>
#include <vector>

#include <git2/types.h>

class GitIndexFile;

namespace GitCacheTree {

// The literal paths (files, and folders read whole) outside of
// which the index equals `head`; empty when nothing is staged. No answer
// without a HEAD tree or a usable cache.
std::optional<std::vector<std::string>> changedPaths(git_repository* repo, const GitIndexFile& index,
                                                     git_tree* head);

} // namespace GitCacheTree
