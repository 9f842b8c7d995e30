#pragma once

// A store file and its -wal kept together, so that what the -wal holds stays
// within reach: SQLite reads a -wal only beside the exact file it was
// written over, so a -wal kept alone is lost the moment that file changes.
// The start keeps the pair (a byte copy of the file, the -wal and -shm
// moved beside it under the same name) before it writes anything, and
// Repair reads it as SQLite does, on a copy.
//
// Before the start replays a -wal it has judged the store's own, it reads
// the pair the same way (read-only, no checkpoint) and compares it with the
// file alone: the pair must read whole, and must keep what the file holds
// (rows written there by another program are the user's too).

#include <QString>
#include <QStringList>

namespace KeptPair {

// Copies the store file byte for byte and moves its -wal and -shm beside the
// copy, under one free name (`<store>.corrupt-<UTC time>`), this user's
// alone; returns that name. Nothing is moved when the copy fails: throws
// StoreError saying what to do.
QString keep(const QString& storePath);

// How much of the file alone the pair must be shown to keep.
enum class Rows {
    any, // only that the pair reads whole (or the file alone does not either: its own damage)
    // Nothing the file holds is overwritten: no row it deleted comes back
    // (one it lacks among those its sequence or its rows gave out), and no
    // table's sequence is behind the file's (the -wal's own deletes may
    // take rows out).
    kept,
    // And every row of the file alone is in the pair, unchanged.
    unchanged,
};

// What SQLite reads of the store file with the -wal beside it (`pairPath`,
// read-only, without a checkpoint) against the file alone (`alonePath`,
// read as immutable). Both may be the same path.
struct Comparison {
    bool readsWhole = false;
    bool keepsFile = false;
    qint64 pairRows = 0; // rows of the tables the file alone holds, as the pair reads them
    qint64 fileRows = 0; // and as the file alone reads them (as far as it reads)
    // Why the pair does not keep the file, in words (empty when it does).
    QString why;
};
Comparison compare(const QString& pairPath, const QString& alonePath, Rows rows);

// A pair (`pairPath` and its -wal) against a damaged store as SQLite reads
// it, for Repair: the pair must hold every row the store reads, each looked
// up by its rowid around the pages that fail (as Repair copies it).
Comparison compareWithStore(const QString& pairPath, const QString& storePath);

// What Repair reads of a damaged store: the reading of a pair a start kept
// aside for it (`keptNames`, newest first), made on a copy of the pair
// read-only, where it holds every row the store reads and more; else the
// store itself. The copy goes with this object.
// The pairs a damage record beside the store names as kept at a start
// (a -wal with the store file it was judged beside).
QStringList keptLogs(const QString& storePath);
// What Repair says of the kept pairs, after its own words: which reading
// it took, or that a kept -wal's writes are not in the new store (empty:
// nothing to say).
QString repairNote(const QString& readFromPair, const QString& pairLeftOut);

class RepairSource {
public:
    RepairSource(const QString& storePath, const QStringList& keptNames);
    ~RepairSource();
    RepairSource(const RepairSource&) = delete;
    RepairSource& operator=(const RepairSource&) = delete;

    QString path() const { return m_path; }
    // The kept pair whose reading Repair takes (empty: none).
    QString takenFrom() const { return m_takenFrom; }
    // A kept pair, with a -wal of commits, whose reading Repair does not
    // take: it may hold writes the new store lacks.
    QString leftOut() const { return m_leftOut; }

private:
    QString m_path;
    QString m_copy; // the folder of the copy read, removed at the end
    QString m_takenFrom;
    QString m_leftOut;
};

} // namespace KeptPair
