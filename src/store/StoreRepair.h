#pragma once

// Writes what reads of the store into a new store file and puts it in place
// of the old one in one rename, so that a kill at any step leaves the old
// store as it was: the user's Repair by the copy around the pages that fail
// (StoreSalvage), with references to rows it could not read mended, the
// app's own rewrites by VACUUM INTO; the new store must read whole and draws a
// new state into its stamp, so no -wal of the old one continues it. The old
// store file, -wal and -shm are kept aside under one name. A full disk or
// an I/O error is said as such, and the store stays as it was.

#include "store/StoreSalvage.h"

#include <QString>

class StoreSchema;

struct RepairOutcome {
    QString keptAs;       // the name the old files are kept under (none: not kept)
    SalvageReport report; // what could not be kept
    // The kept store file and -wal whose reading was repaired (empty: the
    // store file's own), and a kept pair whose -wal's writes may be missing
    // from the new store (said; never "every row").
    QString readFromPair;
    QString pairLeftOut;
    bool pairLeftOutOther = false; // which the start proved another copy's
    // What the repair did, for the window: where the damaged store is kept
    // and, exactly, what the new one does not hold.
    QString sentence(const QString& storePath) const;
};

class StoreRepair {
public:
    enum class Mode {
        // The user's Repair of a damaged store: the old files kept aside,
        // rows copied around the pages that fail, the files a damage record
        // names and the repair itself kept in the new store to be said until
        // dismissed, the record dropped.
        repair,
        // A store that has only lost free pages, written anew at the start:
        // every row, the old file not kept.
        rewrite,
        // A store file that reads whole only with the -wal beside it, which
        // does not continue it: that reading becomes the store, the old
        // files kept aside. Nothing is copied when it does not read whole.
        pairReading,
    };
    // Nothing else may write the store meanwhile. Throws StoreError.
    static RepairOutcome run(const QString& storePath, Mode mode, const StoreSchema& schema);
    // Removes what a repair the app was killed in left (`<store>.repairing`
    // and its companions): at the start, before anything could repair.
    static void removeLeftover(const QString& storePath);
};
