/*
 * Derives what the views need from a read working copy: row identities, display names, line totals
 * and one merged entry per path. `entries` pairs the staged and unstaged changes of a path, and
 * each entry's `displayPath` then picks the side to name. The hash functions build on one another
 * from line to hunk to change to entry, each passing its result on as the next seed.
 */
#include "git/GitWorkingCopyDetails.h"

#include "git/GitHash.h"
#include "support/BidiControls.h"
#include "support/Log.h"

const GitWorkingCopyDetails GitWorkingCopyDetails::empty{};

QString GitFileChange::id() const {
    return (staged ? QStringLiteral("s:") : QStringLiteral("u:")) + path;
}

// Insertions and deletions stay as they were and are not recounted from the new hunks. The limit
// is always replaced, so leaving the argument out clears an earlier one.
GitFileChange GitFileChange::withHunks(QList<GitDiffHunk> newHunks, GitDiffLimit newLimit) const {
    Z_TRACE();
    GitFileChange copy = *this;
    copy.hunks = std::move(newHunks);
    copy.limit = newLimit;
    return copy;
}

QString GitFileEntry::displayPath() const {
    // The unstaged side wins when both exist, so a staged rename shows its arrow only while the
    // file has no unstaged change.
    const GitFileChange* change = unstaged ? &*unstaged : staged ? &*staged : nullptr;
    // A bidirectional control in a name cannot reorder what is shown.
    if (!change)
        return BidiControls::shownName(path);
    if (change->oldPath && *change->oldPath != change->path)
        return BidiControls::shownName(*change->oldPath) + QStringLiteral(" \u2192 ") +
               BidiControls::shownName(change->path);
    return BidiControls::shownName(change->path);
}

GitWorkingCopyStat GitWorkingCopyDetails::stat() const {
    qint64 insertions = 0;
    qint64 deletions = 0;
    for (const QList<GitFileChange>* list : {&unstaged, &staged})
        for (const GitFileChange& change : *list) {
            // Adds the stored counts, not the lines in `hunks`, so totals do not depend on hunks
            // being loaded: 2/0 unstaged and 3/1 staged give 5/1.
            insertions += change.insertions;
            deletions += change.deletions;
        }
    return GitWorkingCopyStat(insertions, deletions);
}

QList<GitFileEntry> GitWorkingCopyDetails::entries() const {
    struct Slots {
        std::optional<GitFileChange> staged;
        std::optional<GitFileChange> unstaged;
    };
    QHash<QString, Slots> byPath;
    // QHash iterates in no fixed order, so first-seen order is kept separately. Unstaged a, b and
    // staged c, b give a, b, c, with both sides of b filled.
    QList<QString> order;
    byPath.reserve(unstaged.size() + staged.size());
    order.reserve(unstaged.size() + staged.size());
    auto place = [&](const GitFileChange& change, std::optional<GitFileChange> Slots::*slot) {
        auto it = byPath.find(change.path);
        // A path enters `order` only when first met; a second change on the same side would
        // replace the earlier one.
        if (it == byPath.end()) {
            it = byPath.insert(change.path, {});
            order.append(change.path);
        }
        (*it).*slot = change;
    };
    for (const GitFileChange& change : unstaged)
        place(change, &Slots::unstaged);
    for (const GitFileChange& change : staged)
        place(change, &Slots::staged);
    QList<GitFileEntry> result;
    result.reserve(order.size());
    for (const QString& path : order) {
        Slots& slots = byPath[path];
        // Moving out of the slots is fine because each path occurs once in `order`.
        result.append(GitFileEntry{path, std::move(slots.staged), std::move(slots.unstaged)});
    }
    return result;
}

// The cast selects Qt's integer overload; without it the function would call itself.
size_t qHash(GitFileStatus status, size_t seed) noexcept {
    return qHash(int(status), seed);
}

size_t qHash(GitDiffLine::Kind kind, size_t seed) noexcept {
    return qHash(int(kind), seed);
}

size_t qHash(const GitDiffLine& line, size_t seed) noexcept {
    seed = qHashMulti(seed, line.index, line.kind);
    seed = GitHash::optional(line.oldNumber, seed);
    seed = GitHash::optional(line.newNumber, seed);
    return qHashMulti(seed, line.content, line.hiddenCharacters);
}

size_t qHash(const GitDiffLimit& limit, size_t seed) noexcept {
    return qHashMulti(seed, limit.binary, limit.tooLarge, limit.bytes, limit.cut, limit.linesShown);
}

size_t qHash(const GitDiffHunk& hunk, size_t seed) noexcept {
    seed = qHashMulti(seed, hunk.index, hunk.header);
    return qHashRange(hunk.lines.begin(), hunk.lines.end(), seed);
}

// The defaulted comparison picks up a new field by itself, but this list does not. A field left
// out here still keeps equal values hashing equally and only adds collisions, whereas hashing
// something the comparison ignores would break lookups.
size_t qHash(const GitFileChange& change, size_t seed) noexcept {
    seed = qHash(change.path, seed);
    seed = GitHash::optional(change.oldPath, seed);
    seed = qHashMulti(seed, change.status, change.staged, change.isBinary, change.insertions,
                      change.deletions, change.limit);
    return qHashRange(change.hunks.begin(), change.hunks.end(), seed);
}

size_t qHash(const GitFileEntry& entry, size_t seed) noexcept {
    seed = qHash(entry.path, seed);
    seed = GitHash::optional(entry.staged, seed);
    return GitHash::optional(entry.unstaged, seed);
}
