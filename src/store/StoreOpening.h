#pragma once

// What the start finds before any connection opens the store, and what it
// decides from that alone: a store or companion that is a folder, or a store
// this user cannot read, is refused with what to do; what this user cannot
// write opens read-only (StoreAccess); a file that is not a database, or
// another program's, is refused before a writing connection opens it, so
// its companions stay as they were for the move aside, but a file whose
// header alone is lost stays where it is, offered to Repair; a -wal and -shm
// without their store, a -wal that nothing proves continues the store file
// or that was proved another copy's (LogJudgement), and an older build's that,
// read with the file, does not read whole or would not keep what the file
// holds (KeptPair::compare), are refused as ForeignLog or OtherLog for the
// start to keep aside with the file; a damage record found (beside the store,
// or in its header) is handed on for SQLite to check, and so is what the
// file alone shows of a damage (cut short, its stamp lost). The files stay as
// they were.

#include "store/DamageRecord.h"
#include "store/KeptAside.h"
#include "store/StoreFileAlone.h"

#include <QString>

#include <optional>
#include <vector>

class StoreError;
class StoreSchema;

struct StoreOpening {
    std::vector<KeptAside> kept; // what this start kept aside, to record in the store
    // A -wal with frames lies beside the store, proved to continue it: until
    // the store checks out, its connection keeps the three files as they are
    // (no checkpoint).
    bool logToCheck = false;
    // What proved it leaves SQLite to read the two whole (an older build's
    // -wal beside a file that does not read alone, or a file that ends
    // before a page the -wal does not hold): the start checks them together.
    bool pairToCheck = false;
    // The store file reads alone: damage met with the -wal is the -wal's. (A
    // store file torn by a cut checkpoint reads whole only with its -wal.)
    bool storeReadsAlone = false;
    // The store file alone holds nothing yet: what the -wal holds decides
    // whose database the three files are.
    bool storeIsEmpty = false;
    StoreStamp alone; // the store file's own stamp, when it reads
    // This start kept a -wal aside: the store is trusted to write only if it
    // is whole without it.
    bool checkWhole = false;
    // What the file alone shows of a damage, for SQLite to check before
    // anything is written: the words that say it (empty: nothing).
    QString suspect;
    // SQLite's check found the store damaged when this start first met it
    // (its words): it opens read-only as far as it reads, the damage recorded.
    QString damageFound;
    // A damage an earlier start or run recorded, not yet repaired.
    std::optional<DamageRecord> damage;
    // Why the store opens read-only (empty: it can be written), and whether
    // its file is read alone, without a -wal SQLite cannot read.
    QString readOnlyReason;
    bool fileAlone = false;

    // What the start's attempts so far decided.
    struct SoFar {
        std::vector<KeptAside> kept; // what this start kept aside
        // The -wal beside the store is its own reading (the file alone does
        // not read whole, the two do together): not judged again.
        bool logProved = false;
        // SQLite checked the file alone whole once its -wal was kept aside.
        bool fileChecked = false;
        // The -wal could not be kept aside (why, and what to do): the file is
        // read alone, read-only, the -wal left beside it as it is.
        QString logLeftBeside;
    };
    static StoreOpening prepare(const QString& storePath, const SoFar& start, const StoreSchema& schema);
    // Another program's database where the store should be: what to do.
    static StoreError notAStore(const QString& storePath);
    // The -wal beside the store does not continue it, for setup() to keep
    // aside; `other`: it was proved another copy's or another state's.
    static StoreError foreignLog(const QString& storePath, const QString& why, bool other = false);
};
