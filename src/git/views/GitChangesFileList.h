#pragma once

// The changed files as a folder tree. A click on a folder opens or closes
// it; a click on a file selects it. Each file row shows a badge of two
// one-letter columns (staged, then unstaged) and the file's name. Every
// folder starts open; a folder keeps its open state across refreshes for as
// long as its node keeps its id. The list follows the selection by
// scrolling; the panel's key handler moves it.

#include "git/GitWorkingCopyDetails.h"

#include <QColor>
#include <QSet>
#include <QTreeWidget>

#include <optional>

class GitChangesFileList : public QTreeWidget {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1, // the entry's path; absent on folder rows
        NodeIdRole,
        StagedStatusRole, // int(GitFileStatus), or -1 for no change on that side
        UnstagedStatusRole,
    };

    explicit GitChangesFileList(QWidget* parent = nullptr);

    void setEntries(const QList<GitFileEntry>& entries);
    const std::optional<QString>& selection() const { return m_selection; }
    // Scrolls the selected file's row to the centre when it is shown.
    void setSelection(const std::optional<QString>& path);

    // The row whose entry has this path (file rows) or whose node has this id (folders).
    QTreeWidgetItem* itemForPath(const QString& path) const;
    QTreeWidgetItem* itemForNodeId(const QString& id) const;

    static QString statusLetter(std::optional<GitFileStatus> status);
    static QColor statusColor(std::optional<GitFileStatus> status, bool isStaged, const QPalette& palette);

Q_SIGNALS:
    // The user clicked a file row.
    void selectionActivated(const QString& path);

private:
    void rowClicked(QTreeWidgetItem* item);
    QTreeWidgetItem* find(int role, const QString& value) const;

    QList<GitFileEntry> m_entries;
    std::optional<QString> m_selection;
    QSet<QString> m_collapsed; // node ids of closed folders
};
