#pragma once

// A store file and its -wal kept together, so that what the -wal holds stays
// within reach: SQLite reads a -wal only beside the exact file it was
// written over, so a -wal kept alone is lost the moment that file changes.
// The start keeps the pair (a byte copy of the file, the -wal and -shm
// moved beside it under the same name) before it writes anything, and
// Repair reads it as SQLite does, on a copy.
//
// Before the start replays an older build's -wal (whose stamp is only a
// claim), it reads the pair the same way (read-only, no checkpoint) and
// compares it with the file alone: the pair must read whole, and must keep
// what the file holds (rows written there by another program are the
// user's too). A copy of the store file that has not changed since the one
// kept before is that same file under a second name.

#include "store/KeptAside.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace KeptPair {

// Copies the store file byte for byte and moves its -wal and -shm beside the
// copy, under one free name (`<store>.corrupt-<UTC time>`), this user's
// alone. A store file byte for byte the same as the newest copy kept before
// is kept as one file with it (a second name), and one the file system can
// share its blocks with costs no room either; else the disk must have room
// for the copy. Nothing is moved when the copy fails: throws StoreError
// saying why (a full disk: how much is needed and free).
struct Kept {
    QString name;
    qint64 bytes = 0; // the store file kept
    QString sameAs;   // the earlier copy it is one file with (empty: none)
};
Kept keep(const QString& storePath);

// How much of the file alone the pair must be shown to keep.
enum class Rows {
    // Nothing the file holds is overwritten: no row it deleted comes back
    // (one it lacks among those its sequence or its rows gave out), and no
    // table's sequence is behind the file's (the -wal's own deletes may
    // take rows out).
    kept,
    // And every row of the file alone is in the pair, unchanged (and no
    // sequence behind the file's either).
    unchanged,
};

// What the -wal beside the store changes of what the file alone holds,
// read where its commits write (the pages, the rows on them, the tables
// they belong to, and a subtree of the file's its pages no longer name),
// never the whole store: SQLite looks each of those rows up in the file
// alone and in the two read together (read-only, without a checkpoint),
// and the tables' sequences are compared.
struct Comparison {
    bool readsWhole = false;
    bool keepsFile = false;
    qint64 pairRows = 0; // rows looked up, as the pair reads them
    qint64 fileRows = 0; // and as the file alone reads them (as far as it reads)
    // Why the pair does not keep the file, in words (empty when it does).
    QString why;
};
Comparison compare(const QString& storePath, Rows rows);

// A pair (`pairPath` and its -wal) against a damaged store as SQLite reads
// it, for Repair: the pair must read whole and hold every row the store
// reads, unchanged, each looked up by its rowid around the pages that fail
// (as Repair copies it).
Comparison compareWithStore(const QString& pairPath, const QString& storePath);

// The -wals a damage record beside the store names as kept at a start,
// each with the store file it was judged beside, newest first.
std::vector<KeptAside> keptLogs(const QString& storePath);
// What Repair says of the kept pairs, after its own words: which reading
// it took, or that a kept -wal's writes are not in the new store (`other`:
// the start proved it another copy's or another state's), and where it is
// (empty: nothing to say).
QString repairNote(const QString& readFromPair, const QString& pairLeftOut, bool other);

// What Repair reads of a damaged store: the reading of a pair a start kept
// aside for it, made on a copy of the pair read-only, where it reads whole
// and holds every row the store reads, unchanged, and more; else the store
// itself. A -wal the start proved another copy's or another state's is
// never read. The copy goes with this object.
class RepairSource {
public:
    RepairSource(const QString& storePath, const std::vector<KeptAside>& kept);
    ~RepairSource();
    RepairSource(const RepairSource&) = delete;
    RepairSource& operator=(const RepairSource&) = delete;

    QString path() const { return m_path; }
    // The kept pair whose reading Repair takes (empty: none).
    QString takenFrom() const { return m_takenFrom; }
    // A kept pair, with a -wal of commits, whose reading Repair does not
    // take: it may hold writes the new store lacks; and whether the start
    // proved it another copy's or another state's.
    QString leftOut() const { return m_leftOut; }
    bool leftOutIsOther() const { return m_leftOutOther; }

private:
    QString m_path;
    QString m_copy; // the folder of the copy read, removed at the end
    QString m_takenFrom;
    QString m_leftOut;
    bool m_leftOutOther = false;
};

} // namespace KeptPair
