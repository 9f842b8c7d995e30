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

#include <QString>

#include <vector>

struct sqlite3;

struct TableLoss {
    QString table;
    qint64 unreadable = 0; // rows that could not be read (at least that many when not exact)
    bool exact = true;     // an index that reads whole lists every row the table held
    qint64 rebuilt = 0;    // of those, rebuilt from the indexes so that rows that read keep their place
    qint64 detached = 0;   // rows that read but belong to a row that could not be read: not kept
    QString detachedFrom;  // the table of the rows they belong to
    qint64 refused = 0;    // rows that read but the new store refused (a second row with a unique value)
    bool operator==(const TableLoss&) const = default;
};

class SalvageReport {
public:
    std::vector<TableLoss> tables; // those with something to say, in schema order
    // Nothing was left out: every row of the store is in the new one.
    bool everyRow() const;
    // What could not be kept, in words ("these could not be read: 7
    // transcript items. …"); empty when every row is kept.
    QString sentence() const;
    TableLoss& of(const QString& table);
    const TableLoss* find(const QString& table) const;
};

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
    // How a table's rows are named to a user ("transcript items").
    static QString rowsOf(const QString& table, qint64 count);
};
