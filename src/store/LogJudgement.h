#pragma once

// Whether the -wal beside the store continues the store file, judged by what
// the two hold, never by file times, copy order or a check of the whole
// store. Every write transaction draws a new state into the store's stamp
// and keeps the one it continued, so the -wal's first image of the stamp
// names the state of the store file it was written over; a checkpoint cut
// short leaves the file at one of the -wal's own states. A -wal continues
// the file exactly when the file is at one of those; else it belongs to
// another state of the store (a backup put back beside a crash's -wal, a
// copy that went its own way, a copy that took the store before its -wal)
// or to another store.
//
// The previous version's stamps have counts but no states, and two copies
// that went on on their own share counts. Met at the first start after the
// update, such a -wal continues the file when its first commit counts on
// from exactly the file's count, or when the file is at one of the -wal's
// own states by its content: every page the -wal wrote up to the commit
// that left the file's count is, in the file, as that commit left it (a
// checkpoint of those commits after which a reader kept the -wal from
// starting over). A file a checkpoint left torn is read whole with its
// -wal, if it can be, by the start.
//
// Read in one pass over the -wal (two for the previous version's stamps);
// of the store file only its stamp page (and, for the previous version's
// stamps, the pages the -wal wrote), before any connection of the process
// has it open.

#include "store/StoreFileAlone.h"

#include <QString>

#include <optional>

class StoreSchema;

struct LogJudgement {
    // Why it was not written on top of exactly the store file beside it.
    std::optional<QString> foreign;
    // It holds commits but none writes the stamp (an older version's, a
    // tool's): nothing says which state it continues, so it is replayed only
    // if the store reads whole with it.
    bool unstamped = false;
    // Yet it is the store's own: written over another state of the file
    // (a later one, as a copy that took the file first leaves it, or one a
    // copy went on from), not by another store or program, nor older.
    bool otherState = false;

    static LogJudgement judge(const QString& storePath, const StoreFileAlone& alone);

    // Why the store file and its -wal, read together, do not continue what
    // the file alone holds (nothing when they do): their stamp must count at
    // least the file's writes (a count only grows), and they must hold,
    // table by table, at least the rows SQLite reads of the file alone. A
    // -wal of a copy taken before the store grew reads whole beside it only
    // because its last commit declares the copy's smaller database, leaving
    // every later page of the file, where the user's rows are, unread.
    static std::optional<QString> pairFallsShort(const QString& storePath, const StoreSchema& schema);
};
