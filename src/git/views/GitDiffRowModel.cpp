/*
 * Flattens the staged and unstaged changes of one file into a single list of rows and answers a
 * view's questions about them. setEntry() keeps its own copy of the entry and has appendSection()
 * lay out each change; data() then reads through the pointers stored in each row. Those pointers
 * lead into the model's copy, so rows and entry must be replaced together, inside one model reset.
 * The longest text is measured while the rows are built, so no later pass over them is needed.
 */
#include "git/views/GitDiffRowModel.h"

#include "support/Log.h"

#include <QLocale>

namespace {
// The fixed English locale groups digits the same way on every system: 12345 gives "12,345".
QString count(qint64 n) {
    return QLocale(QLocale::English).toString(n);
}
// SI units count in thousands, with one decimal: 1500000 bytes give "1.5 MB".
QString size(qint64 bytes) {
    return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}
} // namespace

GitDiffRowModel::GitDiffRowModel(QObject* parent) : QAbstractListModel(parent) {}

QString GitDiffRowModel::prefix(GitDiffLine::Kind kind) {
    switch (kind) {
    case GitDiffLine::Kind::addition:
        return QStringLiteral("+");
    case GitDiffLine::Kind::deletion:
        // This is the real minus sign, not the ASCII hyphen, so comparing the prefix with "-" does
        // not match.
        return QStringLiteral("\u2212");
    case GitDiffLine::Kind::context:
        break;
    }
    return QStringLiteral(" ");
}

QString GitDiffRowModel::binaryText(qint64 bytes) {
    // A size of zero or less is left out of the text.
    return bytes > 0 ? QStringLiteral("Binary file (%1)").arg(size(bytes)) : QStringLiteral("Binary file");
}

QString GitDiffRowModel::tooLargeText(qint64 bytes) {
    return QStringLiteral("File too large to show its lines (%1)").arg(size(bytes));
}

QString GitDiffRowModel::lineCutText(qint64 hiddenCharacters) {
    return QStringLiteral("\u2026 %1 more %2 of this line not shown")
        .arg(count(hiddenCharacters),
             hiddenCharacters == 1 ? QStringLiteral("character") : QStringLiteral("characters"));
}

QString GitDiffRowModel::diffCutText(qint64 linesShown) {
    return QStringLiteral("\u2026 the rest of this diff is not shown, only its first %1 %2")
        .arg(count(linesShown), linesShown == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
}

void GitDiffRowModel::setEntry(const std::optional<GitFileEntry>& entry) {
    Z_TRACE();
    beginResetModel();
    // The old rows point into the old entry, so they go before the entry is replaced. The new rows
    // are built from m_entry and not from the argument, which may not outlive this call.
    m_rows.clear();
    m_longestLine = 0;
    m_entry = entry;
    if (m_entry) {
        if (m_entry->unstaged)
            appendSection(QStringLiteral("Unstaged"), *m_entry->unstaged);
        if (m_entry->staged) {
            if (m_entry->unstaged)
                m_rows.append(Row{RowKind::gap});
            appendSection(QStringLiteral("Staged"), *m_entry->staged);
        }
    }
    endResetModel();
}

void GitDiffRowModel::appendSection(const QString& title, const GitFileChange& change) {
    m_rows.append(Row{RowKind::sectionHeader, &change, nullptr, nullptr, title});
    const GitDiffLimit& limit = change.limit;
    // A plain binary change is done after one row. One that is also too large goes on, so that it
    // gets the size note below instead.
    if (change.isBinary && !limit.tooLarge) {
        m_rows.append(Row{RowKind::binary, &change, nullptr, nullptr, binaryText(limit.bytes)});
        return;
    }
    const auto note = [&](QString text) {
        // Notes count towards the longest line like diff lines do; section headers and binary rows
        // do not.
        m_longestLine = std::max(m_longestLine, text.size());
        m_rows.append(Row{RowKind::note, &change, nullptr, nullptr, std::move(text)});
    };
    for (const GitDiffHunk& hunk : change.hunks) {
        m_rows.append(Row{RowKind::hunkHeader, &change, &hunk});
        m_longestLine = std::max(m_longestLine, hunk.header.size());
        for (const GitDiffLine& line : hunk.lines) {
            m_rows.append(Row{RowKind::line, &change, &hunk, &line});
            m_longestLine = std::max(m_longestLine, line.content.size());
            if (line.hiddenCharacters > 0)
                note(lineCutText(line.hiddenCharacters));
        }
    }
    // Files of the change that were read only so far (an untracked folder
    // may hold several).
    if (limit.tooLarge)
        note(tooLargeText(limit.bytes));
    else if (limit.binary)
        m_rows.append(Row{RowKind::binary, &change, nullptr, nullptr, binaryText(limit.bytes)});
    // Tested apart from the two cases above, so a section can end with a size note or binary row
    // and this note after it.
    if (limit.cut)
        note(diffCutText(limit.linesShown));
}

int GitDiffRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant GitDiffRowModel::data(const QModelIndex& index, int role) const {
    // isValid() already rules out negative rows, so only the upper end is checked.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    // Answered before the switch so that every kind of row, even a gap that has no other data, can
    // be told apart.
    if (role == RowKindRole)
        return int(row.kind);
    // The kind decides which pointers may be followed: change for section headers, hunk for hunk
    // headers, line for lines. A gap has none of them set.
    switch (row.kind) {
    case RowKind::sectionHeader:
        if (role == Qt::DisplayRole)
            return row.title;
        if (role == InsertionsRole)
            return row.change->insertions;
        if (role == DeletionsRole)
            return row.change->deletions;
        break;
    case RowKind::binary:
    case RowKind::note:
        if (role == Qt::DisplayRole)
            return row.title;
        break;
    case RowKind::gap:
        break;
    case RowKind::hunkHeader:
        if (role == Qt::DisplayRole)
            return row.hunk->header;
        break;
    case RowKind::line: {
        const GitDiffLine& line = *row.line;
        switch (role) {
        case Qt::DisplayRole:
            // An empty line keeps a line's height.
            return line.content.isEmpty() ? QStringLiteral(" ") : line.content;
        case LineKindRole:
            return int(line.kind);
        case OldNumberRole:
            return line.oldNumber ? QString::number(*line.oldNumber) : QString();
        case NewNumberRole:
            return line.newNumber ? QString::number(*line.newNumber) : QString();
        case PrefixRole:
            return prefix(line.kind);
        default:
            break;
        }
        break;
    }
    }
    return {};
}
