#pragma once

// The diff of one changed file: a header with its display path and line
// totals, then the unstaged and the staged section, each with its hunks and
// lines (old and new line numbers, prefix, text, tint by kind). Shows the
// entry exactly as given and loads nothing; without an entry it shows a hint.
// The rows are drawn by a list view, so only the visible ones cost anything.

#include "git/GitWorkingCopyDetails.h"

#include <QWidget>

#include <optional>

class GitDiffRowModel;
class QLabel;
class QListView;
class QStackedWidget;

class GitChangesDiffView : public QWidget {
    Q_OBJECT
public:
    explicit GitChangesDiffView(QWidget* parent = nullptr);

    void setEntry(const std::optional<GitFileEntry>& entry);
    const std::optional<GitFileEntry>& entry() const { return m_entry; }
    GitDiffRowModel* rows() const { return m_model; }

private:
    void updateHeader();

    std::optional<GitFileEntry> m_entry;
    GitDiffRowModel* m_model = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_path = nullptr;
    QLabel* m_insertions = nullptr;
    QLabel* m_deletions = nullptr;
    QListView* m_list = nullptr;
};
