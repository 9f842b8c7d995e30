#include "git/GitCacheTree.h"

#include "git/GitHandles.h"
#include "git/GitIndexFile.h"

#include <QByteArray>

#include <cstring>
#include <map>

#include <git2/index.h>
#include <git2/oid.h>
#include <git2/tree.h>

namespace {

// One folder of the cache: valid when it knows its tree.
struct Node {
    std::string name;
    bool valid = false;
    git_oid oid{};
    std::vector<Node> children;
};

// Reads one folder and those below it, in the order the cache stores them.
bool readNode(const char*& p, const char* end, Node& node, int depth = 0) {
    if (depth > 4096)
        return false;
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', size_t(end - p)));
    if (!nul)
        return false;
    node.name.assign(p, nul);
    p = nul + 1;
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* space = static_cast<const char*>(std::memchr(p, ' ', size_t(end - p)));
    if (!newline || !space || space > newline)
        return false;
    bool ok = false;
    const long long entries = QByteArray(p, space - p).toLongLong(&ok);
    bool subOk = false;
    const long long subtrees = QByteArray(space + 1, newline - space - 1).toLongLong(&subOk);
    if (!ok || !subOk || entries < -1 || subtrees < 0 || subtrees > end - p)
        return false;
    p = newline + 1;
    node.valid = entries >= 0;
    if (node.valid) {
        if (end - p < GIT_OID_RAWSZ)
            return false;
        git_oid_fromraw(&node.oid, reinterpret_cast<const unsigned char*>(p));
        p += GIT_OID_RAWSZ;
    }
    node.children.resize(size_t(subtrees));
    for (Node& child : node.children)
        if (!readNode(p, end, child, depth + 1))
            return false;
    return true;
}

// The cached trees of `index`; nothing when unusable.
std::optional<Node> readCache(const GitIndexFile& index) {
    // HEAD's tree and the cache leave entries only intended to be added out.
    if (index.hasIntentToAdd() || index.cacheTree().empty())
        return std::nullopt;
    const char* at = index.cacheTree().data();
    Node root;
    if (!readNode(at, at + index.cacheTree().size(), root) || !root.name.empty())
        return std::nullopt;
    return root;
}

// One name in a folder of the index or of HEAD's tree.
struct Name {
    std::optional<size_t> file; // the index's file of this name
    bool several = false;       // more than one stage of it
    bool folder = false;        // the index holds entries below it
};

// Whether `entry`, a file of the index, is what HEAD's `tree` holds under `name`.
bool sameAsHead(const git_index_entry& entry, git_tree* tree, const std::string& name) {
    const git_tree_entry* head = tree ? git_tree_entry_byname(tree, name.c_str()) : nullptr;
    return head && GIT_INDEX_ENTRY_STAGE(&entry) == 0 &&
           uint32_t(git_tree_entry_filemode(head)) == entry.mode &&
           git_oid_equal(git_tree_entry_id(head), &entry.id);
}

// Adds the paths below `prefix` (a folder, "" the top) whose entries may
// differ from `head` (the folder's tree in HEAD, null when HEAD has none).
bool collect(git_repository* repo, const GitIndexFile& index, const Node& node, git_tree* head,
             const std::string& prefix, std::vector<std::string>& out) {
    if (head && node.valid && git_oid_equal(&node.oid, git_tree_id(head)))
        return true;
    // The folder's own names: from the index below it and from HEAD's tree.
    std::map<std::string, Name> names;
    for (size_t i = index.lowerBound(prefix); i < index.size();) {
        const char* path = index.path(i);
        if (std::strncmp(path, prefix.c_str(), prefix.size()) != 0)
            break;
        const char* rest = path + prefix.size();
        if (const char* slash = std::strchr(rest, '/')) {
            std::string name(rest, size_t(slash - rest));
            // Past everything below the folder: '0' is the byte after '/'.
            i = index.lowerBound(prefix + name + '0');
            names[std::move(name)].folder = true;
        } else {
            Name& name = names[rest];
            name.several = name.file.has_value();
            name.file = i++;
        }
    }
    if (head)
        for (size_t i = 0, count = git_tree_entrycount(head); i < count; ++i)
            names.try_emplace(git_tree_entry_name(git_tree_entry_byindex(head, i)));
    for (const auto& [name, seen] : names) {
        if (seen.file && !seen.several && !seen.folder) {
            if (!sameAsHead(index.entry(*seen.file), head, name))
                out.push_back(prefix + name);
            continue;
        }
        const Node* child = nullptr;
        for (const Node& candidate : node.children)
            if (candidate.name == name)
                child = &candidate;
        if (!child || seen.file) {
            out.push_back(prefix + name); // gone, a conflict, or a folder the cache knows nothing of
            continue;
        }
        GitHandles::Tree subtree;
        if (const git_tree_entry* entry = head ? git_tree_entry_byname(head, name.c_str()) : nullptr) {
            if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
                out.push_back(prefix + name); // a file in HEAD, a folder now: both sides whole
                continue;
            }
            git_tree* raw = nullptr;
            if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) != 0)
                return false;
            subtree.reset(raw);
        }
        if (!collect(repo, index, *child, subtree.get(), prefix + name + '/', out))
            return false;
    }
    return true;
}

} // namespace

namespace GitCacheTree {

std::optional<std::vector<std::string>> changedPaths(git_repository* repo, const GitIndexFile& index,
                                                     git_tree* head) {
    if (!repo || !head)
        return std::nullopt;
    const std::optional<Node> root = readCache(index);
    if (!root)
        return std::nullopt;
    std::vector<std::string> paths;
    if (!collect(repo, index, *root, head, std::string(), paths))
        return std::nullopt;
    return paths;
}

} // namespace GitCacheTree
