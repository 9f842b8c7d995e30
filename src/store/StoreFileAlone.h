#pragma once

// What the store file holds alone, without its -wal, read through a
// read-only SQLite connection that leaves -wal and -shm untouched (and
// whose descriptors SQLite's own file layer keeps while any connection of
// the process holds locks on the file): whether it is a database, one of the
// app's stores, an empty one, one whose header keeps a damage, its stamp and
// the page the stamp lies on, whether it is shorter than its header says,
// and, for a file SQLite does not take as a database, whether it still
// holds a database's pages.

#include "store/StoreStamp.h"

#include <QString>

#include <optional>

class StoreSchema;

struct StoreFileAlone {
    bool isDatabase = true;
    bool readable = true; // its schema reads without its -wal
    bool isAppStore = true;
    bool isEmpty = false;       // a database with nothing in it yet: no id, no version, no table
    bool damageFlagged = false; // its header keeps a damage found (StoreSchema::damagedApplicationId)
    StoreStamp stamp;           // when it reads
    // The page that holds the stamp's row (its table's root, which never
    // moves: the store neither vacuums nor drops the table), as the file's
    // schema names it, whether or not the row reads.
    std::optional<quint32> stampPage;
    bool hasStampTable = false;
    // The file ends before the last page its header counts (a copy or a
    // restore that stopped, a full disk), as the two numbers of pages;
    // nothing when it does not, or the header keeps no valid count. (A
    // checkpoint cut short leaves a file so too: its -wal holds the rest.)
    struct Cut {
        qint64 pages = 0;
        qint64 headerPages = 0;
    };
    std::optional<Cut> cut;
    // No database to SQLite, yet pages of one follow where its header lies:
    // the header lost, the rest for Repair to read.
    bool holdsPages = false;

    static StoreFileAlone read(const QString& storePath, const StoreSchema& schema);
};
