#pragma once

// What reads of a damaged store, copied into a new one around the pages
// that fail (where VACUUM INTO stops): the schema, then each table's rows in
// rowid order, stepping around the pages that fail (damaged, or that the
// disk will not give). Where a read fails, the next row that reads is found
// by the rowids the table's indexes still list (each one read where it
// lies) and by seeks that step over the failing range (doubling, then
// halving), so every row SQLite reads by its rowid is kept. Then what the
// table's pages hold raw (StorePages) of rows SQLite could not read, as
// SQLite's own recovery reads them: a cell whose record decodes whole is a
// row, kept with the key its b-tree gives it, unless that key stands out of
// the order of the keys around it (a damaged key's cell). Where the schema
// itself does not read whole, its entries are read from its pages the same
// way; where its root, the first page, is lost, each table of the app's
// schema is found as the tree no page names whose rows have its columns
// (rows on a tree no table takes are counted, never guessed into one). The
// b-tree is the truth about rowids: sqlite_sequence is only a
// claim, raised to the largest rowid of its table that reads or that an
// index lists, never a reason to drop a row. How many rows could not be
// read is exact where the table's tree read whole or an index that reads
// whole lists every row, else the least the indexes list.
//
// Then references: a row whose parent row could not be read is kept
// reachable where it is the user's own (a transcript item under its
// conversation, a conversation under its project: the parent rebuilt with
// its identifier from what the store's indexes still hold of it, where they
// list it and hold what it needs). A reference to a row the store never
// held (no index lists it: a damaged value) is mended from the row's own
// indexes where they name a row the new store holds; otherwise the
// reference is cleared where the schema clears it on a delete, or the row
// is not kept and counted, so that SQLite's foreign_key_check finds
// nothing. Nothing is invented. The report says exactly that, table by table.

#include "store/SalvageReport.h"

struct sqlite3;
class StoreSchema;

class StoreSalvage {
public:
    // Copies what reads of `source` into the empty database `target`, in one
    // transaction of `target`'s. `version`: the schema version the store's
    // header and tables say; where `schema` makes it, the new store's schema
    // is that version's (an entry a damage changed or lost is made as the
    // app makes it, its rows read from where the store holds them), and
    // `version` becomes the version the new store's schema is. Throws
    // StoreError when `target` cannot be written (SQLite's code says why: a
    // full disk, say) or `source` fails otherwise than as damaged.
    static SalvageReport copy(sqlite3* source, sqlite3* target, const StoreSchema& schema, int* version);
    // Mends the references of `target` (written from `source`) to rows it
    // does not hold, as above; adds to `report`.
    static void mendReferences(sqlite3* source, sqlite3* target, SalvageReport& report);
};
