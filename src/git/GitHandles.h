#pragma once

// Owning handles of libgit2 objects: each frees its object with libgit2's
// own function when it goes.

#include <git2.h>

#include <memory>

namespace GitHandles {

template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* object) const { Free(object); }
};

using Diff = std::unique_ptr<git_diff, Freer<git_diff, git_diff_free>>;
using Patch = std::unique_ptr<git_patch, Freer<git_patch, git_patch_free>>;
using Tree = std::unique_ptr<git_tree, Freer<git_tree, git_tree_free>>;
using TreeEntry = std::unique_ptr<git_tree_entry, Freer<git_tree_entry, git_tree_entry_free>>;
using Reference = std::unique_ptr<git_reference, Freer<git_reference, git_reference_free>>;
using Commit = std::unique_ptr<git_commit, Freer<git_commit, git_commit_free>>;
using DiffStats = std::unique_ptr<git_diff_stats, Freer<git_diff_stats, git_diff_stats_free>>;
using BranchIterator =
    std::unique_ptr<git_branch_iterator, Freer<git_branch_iterator, git_branch_iterator_free>>;
using Index = std::unique_ptr<git_index, Freer<git_index, git_index_free>>;
using Blob = std::unique_ptr<git_blob, Freer<git_blob, git_blob_free>>;
using Repository = std::unique_ptr<git_repository, Freer<git_repository, git_repository_free>>;

// The tree of HEAD's commit; none when there is none (an unborn branch).
inline Tree headTree(git_repository* repo) {
    git_object* object = nullptr;
    if (git_revparse_single(&object, repo, "HEAD^{tree}") != 0)
        return nullptr;
    return Tree(reinterpret_cast<git_tree*>(object));
}

} // namespace GitHandles
