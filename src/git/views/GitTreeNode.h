#pragma once

// The changed files as a folder tree: folders hold their children, files
// carry their entry, and a chain of folders that each hold only one further
// folder becomes one node named "a/b/c". Siblings keep the order of the
// entries; nothing is sorted.

#include "git/GitWorkingCopyDetails.h"

#include <QList>
#include <QString>

#include <optional>

struct GitTreeNode {
    QString id;   // the node's path; for a joined chain, its deepest folder's
    QString name; // what the row shows
    std::optional<GitFileEntry> entry;
    std::optional<QList<GitTreeNode>> children; // never an empty list

    // The first entry for a path wins; an empty path adds nothing.
    static QList<GitTreeNode> build(const QList<GitFileEntry>& entries);

    friend bool operator==(const GitTreeNode&, const GitTreeNode&) = default;
};
