#pragma once

// Whether the -wal beside the store continues the store file, judged by what
// the two hold, never by file times, copy order, counts or a check of the
// whole store. Every write transaction draws a new state into the store's
// stamp and keeps the one it continued, so the -wal's first image of the
// stamp names the state of the store file it was written over; a checkpoint
// cut short leaves the file at one of the -wal's own states. A -wal
// continues the file exactly when the file's own stamp reads and the file is
// at one of those; else it belongs to another state of the store (a backup
// put back beside a crash's -wal, a copy that went its own way, a copy that
// took the store before its -wal), to another store, or to something that
// does not write the stamp, and nothing proves it continues the file. A
// store file whose stamp does not read (its page lost) proves nothing
// either: its -wal is kept aside and the file judged alone; but where the
// stamp's page lies past the file's end, a checkpoint cut short before it
// got there (a new store's first, say) shows in the file's content: its
// first page and every other it holds are as one of the -wal's commits left
// them.
//
// Since every row any program writes draws a new state (a trigger on each
// table), a -wal's first commit that names the file's state continues it,
// whoever wrote either, and is replayed as SQLite would: the proof costs a
// pass over the -wal and the pages it writes, never a read of the store.
// What changes the file without a row shows in its header against the
// layout the app's last write recorded.
//
// Stamps from before the triggers (an older build's crash -wal, taken once,
// before its migration) are a claim about the pages, not proof: the pair
// must read whole and keep what the file holds (KeptPair::compare). Stamps
// from before the states carry counts alone: a -wal whose first commit
// continues the file's count is an older build's crash -wal, taken on the
// same terms; else it continues the file only where the file holds, page for
// page, one of the -wal's own states (a checkpoint of its commits after
// which a reader kept the -wal from starting over). A -wal whose commits
// carry no stamp at all (a build from before the stamp) is taken only where
// the pair keeps every row of the file alone unchanged.
//
// A checkpoint of the app's own cut short by a power loss can tear the
// stamp's page itself: the file then holds, below that page, every page
// the -wal wrote as its last commit left it (a checkpoint copies pages in
// order), which another copy's -wal does not.
//
// Read over the -wal up to the first commit that wrote the stamp's page,
// the whole -wal only where the stamp does not decide; of the store file
// only its header, its stamp page and, where the content decides, the pages
// the -wal wrote, before any connection of the process has it open.

#include "store/KeptPair.h"
#include "store/StoreFileAlone.h"

#include <QString>

#include <optional>

struct LogJudgement {
    // Why nothing proves it was written on top of exactly the store file
    // beside it (nothing when it was, or when it holds no commit).
    std::optional<QString> foreign;
    // And it was proved another store's, another copy's or written over
    // another state of the store (else nothing proves it either way: the
    // file's stamp does not read).
    bool other = false;
    // An older build's -wal, whose stamp is only a claim: before it is
    // replayed, the pair must read whole and keep this much of what the file
    // alone holds (KeptPair::compare). Nothing to show where the stamp, or
    // the pages, are proof, where the -wal holds no commit or the file
    // nothing yet.
    std::optional<KeptPair::Rows> proof;

    static LogJudgement judge(const QString& storePath, const StoreFileAlone& alone);
    // Whether the -wal beside the store file at `path` was written by the
    // same store over a later state than the one the file's own stamp names
    // (its first commit carries the file's identity and a count past the
    // file's): what a copy of a busy store leaves, taken while a checkpoint
    // wrote the file and after its -wal started over, never a copy that went
    // its own way from an earlier state. False where the file's stamp does
    // not read.
    static bool goesOnFromALaterState(const QString& path);
};
