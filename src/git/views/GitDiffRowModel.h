#pragma once

// The diff of one file flattened into rows (section headers, "Binary file",
// hunk headers, lines, and notes of what is not shown), so a list view draws
// only the rows on screen: a diff of a hundred thousand lines opens at once.

#include "git/GitWorkingCopyDetails.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>

class GitDiffRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    // `gap`: the blank row that stands between the two sections; `note`:
    // what of the diff is not shown (a file too large, the rest of a line
    // or of the diff past the budget).
    enum class RowKind { sectionHeader, binary, hunkHeader, line, gap, note };
    enum Role {
        RowKindRole = Qt::UserRole + 1,
        LineKindRole,
        OldNumberRole, // text: digits, or empty without a number
        NewNumberRole,
        PrefixRole,
        InsertionsRole, // section headers: the change's counts
        DeletionsRole,
    };

    explicit GitDiffRowModel(QObject* parent = nullptr);

    // Unstaged section first, then staged; none clears.
    void setEntry(const std::optional<GitFileEntry>& entry);
    // The widest row's character count, for the horizontal extent.
    qsizetype longestLine() const { return m_longestLine; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static QString prefix(GitDiffLine::Kind kind);
    // The notes' texts.
    static QString binaryText(qint64 bytes);
    static QString tooLargeText(qint64 bytes);
    static QString lineCutText(qint64 hiddenCharacters);
    static QString diffCutText(qint64 linesShown);

private:
    struct Row {
        RowKind kind;
        const GitFileChange* change = nullptr;
        const GitDiffHunk* hunk = nullptr;
        const GitDiffLine* line = nullptr;
        QString title; // section headers and notes
    };
    void appendSection(const QString& title, const GitFileChange& change);

    std::optional<GitFileEntry> m_entry; // the rows point into it
    QList<Row> m_rows;
    qsizetype m_longestLine = 0;
};
