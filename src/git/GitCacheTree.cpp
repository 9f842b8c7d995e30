#include "git/GitCacheTree.h"

#include "git/GitHandles.h"

#include <QFile>

#include <cstring>
#include <set>

#include <git2/index.h>
#include <git2/oid.h>
#include <git2/tree.h>

namespace {

constexpr qsizetype kHeaderSize = 12;
constexpr qsizetype kChecksumSize = 20;
constexpr qsizetype kFlagsOffset = 60; // after the stat data and the object id
constexpr quint16 kExtendedFlag = 0x4000;
constexpr quint16 kIntentToAddFlag = 0x2000; // of the extended flags

quint32 bigEndian32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | quint32(u[3]);
}
quint16 bigEndian16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] << 8 | u[1]);
}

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

// The cache of the index file as `index` loaded it; nothing when unusable.
std::optional<Node> readCache(git_index* index) {
    const char* path = git_index_path(index);
    const git_oid* checksum = git_index_checksum(index);
    if (!path || !checksum)
        return std::nullopt;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    const char* data =
        size >= kHeaderSize + kChecksumSize ? reinterpret_cast<const char*>(file.map(0, size)) : nullptr;
    if (!data || std::memcmp(data, "DIRC", 4) != 0 ||
        std::memcmp(data + size - kChecksumSize, checksum->id, kChecksumSize) != 0)
        return std::nullopt; // not the file the index was loaded from
    const quint32 version = bigEndian32(data + 4);
    if (version != 2 && version != 3)
        return std::nullopt; // version 4 compresses its paths
    const char* p = data + kHeaderSize;
    const char* end = data + size - kChecksumSize;
    for (quint32 i = 0, count = bigEndian32(data + 8); i < count; ++i) {
        if (end - p < kFlagsOffset + 2)
            return std::nullopt;
        const char* entry = p;
        const bool extended = bigEndian16(p + kFlagsOffset) & kExtendedFlag;
        const char* name = p + kFlagsOffset + 2;
        if (extended) {
            if (end - name < 2 || (bigEndian16(name) & kIntentToAddFlag))
                return std::nullopt; // HEAD's tree and the cache leave such entries out
            name += 2;
        }
        const char* nul = static_cast<const char*>(std::memchr(name, '\0', size_t(end - name)));
        if (!nul)
            return std::nullopt;
        // Entries are padded with NULs to a multiple of eight bytes.
        p = entry + ((name - entry + (nul - name) + 8) & ~qsizetype(7));
        if (p > end)
            return std::nullopt;
    }
    while (end - p >= 8) {
        const quint32 size = bigEndian32(p + 4);
        if (quint64(size) > quint64(end - p - 8))
            return std::nullopt;
        if (std::memcmp(p, "TREE", 4) == 0) {
            const char* at = p + 8;
            Node root;
            if (!readNode(at, at + size, root) || !root.name.empty())
                return std::nullopt;
            return root;
        }
        p += 8 + size;
    }
    return std::nullopt;
}

// Adds the paths below `prefix` (a folder, "" the top) whose entries may
// differ from `head` (the folder's tree in HEAD, null when HEAD has none).
bool collect(git_repository* repo, git_index* index, const Node& node, git_tree* head,
             const std::string& prefix, std::vector<std::string>& out) {
    if (head && node.valid && git_oid_equal(&node.oid, git_tree_id(head)))
        return true;
    // A folder without cached folders below it is read whole.
    if (node.children.empty() && !prefix.empty()) {
        out.push_back(prefix.substr(0, prefix.size() - 1));
        return true;
    }
    // The folder's own names: from the index below it and from HEAD's tree.
    std::set<std::string> names;
    size_t at = 0;
    if (prefix.empty() || git_index_find_prefix(&at, index, prefix.c_str()) == 0) {
        const size_t count = git_index_entrycount(index);
        std::string last;
        for (size_t i = at; i < count; ++i) {
            const char* path = git_index_get_byindex(index, i)->path;
            if (std::strncmp(path, prefix.c_str(), prefix.size()) != 0)
                break;
            const char* rest = path + prefix.size();
            const char* slash = std::strchr(rest, '/');
            std::string name(rest, slash ? size_t(slash - rest) : std::strlen(rest));
            if (name != last)
                names.insert(last = std::move(name));
        }
    }
    if (head)
        for (size_t i = 0, count = git_tree_entrycount(head); i < count; ++i)
            names.insert(git_tree_entry_name(git_tree_entry_byindex(head, i)));
    for (const std::string& name : names) {
        const Node* child = nullptr;
        for (const Node& candidate : node.children)
            if (candidate.name == name)
                child = &candidate;
        if (!child) {
            out.push_back(prefix + name); // a file, or a folder the cache knows nothing of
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

std::optional<std::vector<std::string>> changedPaths(git_repository* repo, git_index* index, git_tree* head) {
    if (!repo || !index || !head)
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
