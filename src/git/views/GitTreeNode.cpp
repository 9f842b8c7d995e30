/*
 * Turns a flat list of changed files into a tree of folders and files. build() splits each path
 * and insert() walks or extends a mutable tree with the parts; collapsed() then copies that tree
 * into the final nodes and joins chains of single folders into one. Siblings keep the order in
 * which their names first appear in the input.
 */
#include "git/views/GitTreeNode.h"

#include "support/Log.h"

#include <memory>
#include <span>
#include <vector>

namespace {

// Only used while building; nothing of it leaves build().
struct MutableNode {
    MutableNode(QString name, QString path, std::optional<GitFileEntry> entry)
        : name(std::move(name)), path(std::move(path)), entry(std::move(entry)) {
        Z_TRACE_FREE();
    }

    QString name;
    QString path;
    // Set on the node of a path's last part, empty on the folders above it.
    std::optional<GitFileEntry> entry;
    std::vector<std::unique_ptr<MutableNode>> children;

    GitTreeNode collapsed() const {
        Z_TRACE_FREE();
        QString joinedName = name;
        QString joinedPath = path;
        const MutableNode* current = this;
        // Goes down while a folder holds exactly one child and that child is a folder too. With
        // src/git/a.cpp and src/git/b.cpp, "src" and "git" become one node named "src/git". A
        // folder with a single file stops the walk, so the file keeps a node of its own.
        while (!current->entry && current->children.size() == 1 && !current->children.front()->entry) {
            current = current->children.front().get();
            joinedName += QLatin1Char('/') + current->name;
            joinedPath = current->path;
        }
        GitTreeNode node{joinedPath, joinedName, current->entry, std::nullopt};
        // A node without children keeps nullopt, not an empty list.
        if (!current->children.empty()) {
            QList<GitTreeNode> children;
            children.reserve(qsizetype(current->children.size()));
            for (const auto& child : current->children)
                children.append(child->collapsed());
            node.children = std::move(children);
        }
        return node;
    }
};

void insert(std::span<const QString> parts, const GitFileEntry& entry, const QString& prefix,
            std::vector<std::unique_ptr<MutableNode>>& siblings) {
    Z_TRACE_FREE();
    if (parts.empty())
        return;
    const QString& name = parts.front();
    const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
    const auto rest = parts.subspan(1);
    for (const auto& sibling : siblings) {
        // Canonically equivalent spellings name one node.
        if (sibling->name == name || sibling->name.normalized(QString::NormalizationForm_C) ==
                                         name.normalized(QString::NormalizationForm_C)) {
            // When the last part is already there, nothing is added: the first entry for a path
            // stays. Otherwise the walk goes on with the sibling's stored path, so children share
            // one spelling of their folder.
            if (!rest.empty())
                insert(rest, entry, sibling->path, sibling->children);
            return;
        }
    }
    auto node = std::make_unique<MutableNode>(name, path, rest.empty() ? std::optional(entry) : std::nullopt);
    if (!rest.empty())
        insert(rest, entry, path, node->children);
    siblings.push_back(std::move(node));
}

} // namespace

QList<GitTreeNode> GitTreeNode::build(const QList<GitFileEntry>& entries) {
    Z_TRACE_FREE();
    std::vector<std::unique_ptr<MutableNode>> roots;
    for (const GitFileEntry& entry : entries) {
        // Empty parts are dropped, so "a//b" gives "a" and "b". An empty path gives no parts, and
        // insert() then returns at once.
        const QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        insert(std::span<const QString>(parts.cbegin(), parts.cend()), entry, QString(), roots);
    }
    QList<GitTreeNode> result;
    result.reserve(qsizetype(roots.size()));
    for (const auto& root : roots)
        result.append(root->collapsed());
    return result;
}
