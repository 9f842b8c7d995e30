#pragma once

// What the store file holds alone, without its -wal, read through a
// read-only SQLite connection that leaves -wal and -shm untouched (and
// whose descriptors SQLite's own file layer keeps while any connection of
// the process holds locks on the file): whether it is a database, one of the
// app's stores, an empty one, one whose header keeps a damage, its stamp and
// the page the stamp lies on.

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
    // moves: the store neither vacuums nor drops the table).
    std::optional<quint32> stampPage;
    bool hasStampTable = false;

    static StoreFileAlone read(const QString& storePath, const StoreSchema& schema);
};
