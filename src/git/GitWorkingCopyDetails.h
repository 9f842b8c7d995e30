#pragma once

// Plain values that carry a working copy's state from the reader to the views:
// file changes on each side, their hunks and lines, and the panel's details.
// Equality compares every field; hashing covers the same fields.

#include "git/GitWorkingCopyStat.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

enum class GitFileStatus { added, modified, deleted, renamed, untracked, typeChanged };

struct GitDiffLine {
    enum class Kind { context, addition, deletion };

    qint64 index = 0;
    Kind kind = Kind::context;
    std::optional<qint64> oldNumber;
    std::optional<qint64> newNumber;
    QString content;
    // Characters of the line left out of `content`: a line kept only as far
    // as the display budget shows it.
    qint64 hiddenCharacters = 0;

    qint64 id() const { return index; }
    friend bool operator==(const GitDiffLine&, const GitDiffLine&) = default;
};

struct GitDiffHunk {
    qint64 index = 0;
    QString header;
    QList<GitDiffLine> lines;

    qint64 id() const { return index; }
    friend bool operator==(const GitDiffHunk&, const GitDiffHunk&) = default;
};

// What the hunks read for one side of a file leave out of its diff, and why.
struct GitDiffLimit {
    // A file found binary by its content as its hunks were read.
    bool binary = false;
    // A file bigger than a diff reads: its lines were not read.
    bool tooLarge = false;
    // The size in bytes of the larger side of the file binary or too large.
    qint64 bytes = 0;
    // The hunks end early: the rest of the diff weighs more than is loaded.
    bool cut = false;
    // The lines the hunks hold when cut.
    qint64 linesShown = 0;

    bool any() const { return binary || tooLarge || cut; }
    friend bool operator==(const GitDiffLimit&, const GitDiffLimit&) = default;
};

struct GitFileChange {
    QString path;                   // new-side path; an untracked folder keeps its trailing "/"
    std::optional<QString> oldPath; // only when it differs from `path`
    GitFileStatus status = GitFileStatus::modified;
    bool staged = false;
    bool isBinary = false;
    qint64 insertions = 0;
    qint64 deletions = 0;
    QList<GitDiffHunk> hunks;
    // What `hunks` leave out, as they were read.
    GitDiffLimit limit;

    // "s:path" or "u:path": a path may appear once on each side.
    QString id() const;
    GitFileChange withHunks(QList<GitDiffHunk> hunks, GitDiffLimit limit = {}) const;
    friend bool operator==(const GitFileChange&, const GitFileChange&) = default;
};

struct GitFileEntry {
    QString path;
    std::optional<GitFileChange> staged;
    std::optional<GitFileChange> unstaged;

    const QString& id() const { return path; }
    // "old → new" for a rename, else the path of the change shown; a path
    // with a bidirectional control is quoted as git quotes it.
    QString displayPath() const;
    friend bool operator==(const GitFileEntry&, const GitFileEntry&) = default;
};

struct GitFileHunks {
    QList<GitDiffHunk> staged;
    QList<GitDiffHunk> unstaged;
    GitDiffLimit stagedLimit;
    GitDiffLimit unstagedLimit;

    friend bool operator==(const GitFileHunks&, const GitFileHunks&) = default;
};

struct GitWorkingCopyDetails {
    QString branch;
    qint64 ahead = 0;
    qint64 behind = 0;
    QList<GitFileChange> unstaged;
    QList<GitFileChange> staged;
    // What the read could not read, and why (a file git reads that never
    // answers); empty when it read everything.
    QString notice;

    // No repository: empty branch, no counts, no changes.
    static const GitWorkingCopyDetails empty;

    // Sums over both lists: a line changed in the index and again in the
    // working tree counts twice.
    GitWorkingCopyStat stat() const;
    // One entry per path, in first-seen order (unstaged paths first).
    QList<GitFileEntry> entries() const;

    friend bool operator==(const GitWorkingCopyDetails&, const GitWorkingCopyDetails&) = default;
};

size_t qHash(GitFileStatus status, size_t seed = 0) noexcept;
size_t qHash(GitDiffLine::Kind kind, size_t seed = 0) noexcept;
size_t qHash(const GitDiffLine& line, size_t seed = 0) noexcept;
size_t qHash(const GitDiffHunk& hunk, size_t seed = 0) noexcept;
size_t qHash(const GitDiffLimit& limit, size_t seed = 0) noexcept;
size_t qHash(const GitFileChange& change, size_t seed = 0) noexcept;
size_t qHash(const GitFileEntry& entry, size_t seed = 0) noexcept;
