#pragma once

// One row of a pull request's diff page: a file's header, the notice of a
// file without diff text, a hunk's header, or one diff line. A pull
// request's changed files flatten into one list of these, each with an
// identifier that stays the same across rebuilds ("h:u:src/app.c",
// "b:u:img.png", "hh:u:src/app.c:0", "l:u:src/app.c:0:1").
//
//   QList<GithubPullDiffRow> rows = GithubPullDiffRow::rows(GithubDiffParser::fileChanges(files));
//
// Plain values with no shared state: rows are built on any thread.

#include "git/GitWorkingCopyDetails.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct GithubPullDiffRow {
    enum class Kind { fileHeader, binary, hunkHeader, line };

    Kind kind = Kind::fileHeader;
    QString fileID; // "u:" (or "s:" when staged) and the path
    // fileHeader
    QString path;
    std::optional<QString> oldPath;
    qint64 insertions = 0;
    qint64 deletions = 0;
    // hunkHeader and line: the hunk's index; hunkHeader: its "@@" line
    qint64 hunkIndex = 0;
    QString header;
    // line
    GitDiffLine line;
    // binary: GitHub sent a patch, but its line numbers could not be read
    // (a header past 64 bits), rather than no patch at all
    bool numbersUnreadable = false;

    friend bool operator==(const GithubPullDiffRow&, const GithubPullDiffRow&) = default;

    QString id() const;
    // A file header's title: "old → new" after a rename, else the path.
    QString title() const;

    // A file header's counts as shown: "+N" when lines were added, "−N"
    // (U+2212) when lines were removed; neither for zero.
    QStringList counts() const;

    static QString fileIdentifier(const GitFileChange& change);
    // Each change's header, then its notice when it has no diff text, else
    // each hunk's header followed by its lines.
    static QList<GithubPullDiffRow> rows(const QList<GitFileChange>& changes);
    // The rows of a detail cache's file data; none when it is not a JSON
    // array of file records.
    static QList<GithubPullDiffRow> rows(const QByteArray& filesData);
};
