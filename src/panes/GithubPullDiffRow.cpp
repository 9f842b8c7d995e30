/*
 * Flattens the changes of a pull request into one list of rows and derives each row's identifier
 * and display texts from its fields. The byte-array overload decodes the file records, has
 * GithubDiffParser turn them into changes and passes these to the other overload. It then walks
 * the finished rows once more to mark binary notices whose record did carry a patch. Row
 * identifiers build on fileIdentifier(), so the same path and staged flag lead to the same
 * identifier after a rebuild.
 */
#include "panes/GithubPullDiffRow.h"

#include "integrations/GithubDiffParser.h"
#include "integrations/GithubPullFilePayload.h"

QString GithubPullDiffRow::id() const {
    switch (kind) {
    case Kind::fileHeader:
        return QStringLiteral("h:") + fileID;
    case Kind::binary:
        return QStringLiteral("b:") + fileID;
    case Kind::hunkHeader:
        return QStringLiteral("hh:") + fileID + QLatin1Char(':') + QString::number(hunkIndex);
    case Kind::line:
        // The line's index needs to be unique only inside its hunk, as the file and hunk index
        // come before it.
        return QStringLiteral("l:") + fileID + QLatin1Char(':') + QString::number(hunkIndex) +
               QLatin1Char(':') + QString::number(line.index);
    }
    return {};
}

QString GithubPullDiffRow::title() const {
    // An old path equal to the current one counts as no rename and shows the path alone.
    if (oldPath && *oldPath != path)
        return *oldPath + QStringLiteral(" \u2192 ") + path;
    return path;
}

QStringList GithubPullDiffRow::counts() const {
    QStringList shown;
    if (insertions > 0)
        shown << QStringLiteral("+") + QString::number(insertions);
    if (deletions > 0)
        shown << QStringLiteral("\u2212") + QString::number(deletions);
    return shown;
}

QString GithubPullDiffRow::fileIdentifier(const GitFileChange& change) {
    return (change.staged ? QStringLiteral("s:") : QStringLiteral("u:")) + change.path;
}

QList<GithubPullDiffRow> GithubPullDiffRow::rows(const QList<GitFileChange>& changes) {
    QList<GithubPullDiffRow> result;
    qsizetype total = 0;
    for (const GitFileChange& change : changes) {
        // Two per change make room for the header and a possible binary notice. A text file with 2
        // hunks of 5 lines reserves 2 + 2 + 10 = 14 places and fills 13.
        total += 2 + change.hunks.size();
        for (const GitDiffHunk& hunk : change.hunks)
            total += hunk.lines.size();
    }
    result.reserve(total);
    for (const GitFileChange& change : changes) {
        const QString file = fileIdentifier(change);
        GithubPullDiffRow header;
        header.kind = Kind::fileHeader;
        header.fileID = file;
        header.path = change.path;
        header.oldPath = change.oldPath;
        header.insertions = change.insertions;
        header.deletions = change.deletions;
        result.append(std::move(header));
        // A binary change ends with its notice: hunks it might hold give no rows, though they were
        // counted above.
        if (change.isBinary) {
            GithubPullDiffRow notice;
            notice.kind = Kind::binary;
            notice.fileID = file;
            result.append(std::move(notice));
            continue;
        }
        for (const GitDiffHunk& hunk : change.hunks) {
            GithubPullDiffRow hunkRow;
            hunkRow.kind = Kind::hunkHeader;
            hunkRow.fileID = file;
            hunkRow.hunkIndex = hunk.index;
            hunkRow.header = hunk.header;
            result.append(std::move(hunkRow));
            for (const GitDiffLine& line : hunk.lines) {
                GithubPullDiffRow lineRow;
                lineRow.kind = Kind::line;
                lineRow.fileID = file;
                lineRow.hunkIndex = hunk.index;
                lineRow.line = line;
                result.append(std::move(lineRow));
            }
        }
    }
    return result;
}

QList<GithubPullDiffRow> GithubPullDiffRow::rows(const QByteArray& filesData) {
    const std::optional<QList<GithubPullFilePayload>> files = GithubPullFilePayload::decodeList(filesData);
    if (!files)
        return {};
    // The loop below pairs the n-th file header with the n-th record, so it relies on
    // fileChanges() giving one change per record, in the same order.
    QList<GithubPullDiffRow> result = rows(GithubDiffParser::fileChanges(*files));
    // Starts before the first record, because the first header row moves it to 0.
    qsizetype file = -1;
    for (GithubPullDiffRow& row : result) {
        if (row.kind == Kind::fileHeader)
            ++file;
        else if (row.kind == Kind::binary && file >= 0 && file < files->size())
            row.numbersUnreadable = (*files)[file].patch && !(*files)[file].patch->isEmpty();
    }
    return result;
}
