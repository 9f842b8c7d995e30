#pragma once

// What reads of a damaged store, copied into a new one where VACUUM INTO
// stops at the first page that fails: the schema, then each table's rows in
// rowid order, stepping around the pages that fail. Where a read fails, the
// next row that reads is found by the rowids the table's indexes still list
// (each one read where it lies) and by seeks that step over the failing
// range (doubling, then halving), so every row SQLite reads by its rowid is
// kept. How many rows could not be read is counted from an index that reads
// whole (exact), else from what the indexes list (at least that many).
//
// Then references: a row whose parent row could not be read is kept
// reachable where it is the user's own (a transcript item under its
// conversation, a conversation under its project: the parent rebuilt with
// its identifier from what the store's indexes still hold of it), its
// reference cleared where the schema clears it on a delete, and otherwise
// not kept and counted, so that SQLite's foreign_key_check finds nothing.
// The report says exactly that, table by table.

#include "store/SalvageReport.h"

#include <QString>

#include <vector>

struct sqlite3;

class StoreSalvage {
public:
    // Copies what reads of `source` into the empty database `target`, in one
    // transaction of `target`'s. Throws StoreError when `target` cannot be
    // written (SQLite's code says why: a full disk, say) or `source` fails
    // otherwise than as damaged (an I/O error).
    static SalvageReport copy(sqlite3* source, sqlite3* target);
    // Mends the references of `target` (written from `source`) to rows it
    // does not hold, as above; adds to `report`.
    static void mendReferences(sqlite3* source, sqlite3* target, const QString& storeFolder,
                               SalvageReport& report);
};
