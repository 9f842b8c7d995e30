#pragma once

// What a repair could not keep, table by table, and the words that say it:
// the rows that could not be read (exactly, when the table's b-tree read
// whole or an index that reads whole lists every row; else at least that
// many), those rebuilt from the store's indexes so that rows that read keep
// their place, the rows whose damaged reference the indexes mended, and the
// rows that read but were not kept. "Every row" only when nothing was left
// out or changed.

#include <QString>

#include <vector>

struct TableLoss {
    QString table;
    qint64 unreadable = 0; // rows that could not be read (at least that many when not exact)
    bool exact = true;     // an index that reads whole lists every row the table held
    qint64 rebuilt = 0;    // of those, rebuilt from the indexes so that rows that read keep their place
    qint64 detached = 0;   // rows that read but belong to a row that could not be read: not kept
    QString detachedFrom;  // the table of the rows they belong to
    qint64 orphaned = 0;   // rows that read but name a row the store never held: not kept
    QString orphanedFrom;  // the table they name
    qint64 remended = 0;   // rows that named a row the store never held, mended from their indexes
    QString remendedTo;    // the table they name
    qint64 refused = 0;    // rows that read but the new store refused (a second row with a unique value)
    qint64 broken = 0;     // rows that read but lack a value the table requires (a damaged value)
    bool operator==(const TableLoss&) const = default;
};

class SalvageReport {
public:
    std::vector<TableLoss> tables; // those with something to say, in schema order
    // Rows found on pages whose table could not be told (the schema that
    // named them lost, and their values no table's the app makes): not kept.
    qint64 unplaced = 0;
    // Nothing was left out: every row of the store is in the new one.
    bool everyRow() const;
    // Every row that read is in the new one: none that read was left out
    // (for a row it belonged to that did not read or was never held, or refused).
    bool everyRowThatRead() const;
    // What could not be kept, in words ("these could not be read: 7
    // transcript items. …"); empty when every row is kept.
    QString sentence() const;
    TableLoss& of(const QString& table);
    // How a table's rows are named to a user ("7 transcript items").
    static QString rowsOf(const QString& table, qint64 count);
};
