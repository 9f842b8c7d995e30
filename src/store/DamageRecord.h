#pragma once

// A damage SQLite found in the store, kept until the user acts (repairs the
// store, or moves it aside): beside the store as `default.store.damaged`
// (SQLite's words and the files kept aside meanwhile), and in the store's
// own header, where SQLite holds it (the application id turned to
// StoreSchema::damagedApplicationId, written with the stamp through the
// -wal: page 1 and the stamp's page, no other; and the id's four bytes in
// the file's own header, so the file copied alone says it). Either one means damaged:
// a record the app cannot read (emptied, overwritten, a folder in its
// place) still does, and a record deleted by hand leaves the header's. The
// header's goes wherever the three files go, and the previous version
// refuses a store with another id rather than write into it. A start that
// finds a record has SQLite check the store; a store it checks whole (a
// healthy backup put back, say) drops the record and is written again.

#include "store/KeptAside.h"

#include <QString>

#include <optional>
#include <vector>

class DamageRecord {
public:
    QString verdict;             // SQLite's words; empty when the record does not read
    QString cause;               // what the start saw of it before SQLite's check (empty: nothing)
    std::vector<KeptAside> kept; // files kept aside while damaged, named at every start

    // Where the record beside the store lies.
    static QString path(const QString& storePath);
    // The record beside the store: anything at its path is one.
    static std::optional<DamageRecord> find(const QString& storePath);
    // Writes the record beside the store (once its folder can be written to).
    static void write(const QString& storePath, const DamageRecord& record);
    // Drops the record beside the store (a folder only when empty).
    static void drop(const QString& storePath);
    // Writes the damage into the store's header, on a connection of its own
    // that never checkpoints into the damaged file; false when SQLite could not.
    static bool flagInStore(const QString& storePath, int busyTimeoutMs);

    // The notice of a damaged store: what the start saw (`cause`, when it
    // saw something), what SQLite said, what that means, what to do.
    static QString text(const QString& storePath, const QString& verdict, const QString& cause = {});
};
