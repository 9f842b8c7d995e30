#pragma once

// The start's first connection: checks the store out and brings its schema
// up to date, deciding what only SQLite's reading can tell.
// - Until the store has checked out through its -wal (which the start proved
//   continues the file, LogJudgement), the three files stay as they were: no
//   checkpoint runs.
// - A store file that does not read alone, or ends early, continued by its
//   -wal, is written to only if the two read whole together; a store whose
//   -wal was kept aside only if it is whole without it (one that has only
//   lost free pages is written anew, every row kept); one the file alone
//   shows damage of (it ends early, its stamp does not read) only if SQLite
//   checks it whole. Else it is damaged.
// - A damage record found is checked by SQLite: a store it checks whole
//   drops the record and is written again; one it does not stays damaged.
// - A damaged store is read-only, shown as far as it reads, its damage
//   recorded (DamageRecord) for every start until the user acts; where
//   SQLite's check fails on the disk, that is said as an I/O error,
//   read-only for this start, nothing recorded.
// - A newer build's store, by the header or by the store's own record of
//   the newest version that wrote it, is never written.
// - Then the migrations of Schema.cpp, the app's id, the store's identity,
//   the newest version that wrote it, and the files kept aside recorded in
//   the store to be said until dismissed.

#include <memory>

namespace SQLite {
class Database;
}

class Persistence;
struct StoreOpening;

class StoreStart {
public:
    StoreStart(Persistence& store, const StoreOpening& opening) : m_store(store), m_opening(opening) {}
    // The checked-out store's connection, still open; throws StoreError.
    std::unique_ptr<SQLite::Database> run();

private:
    Persistence& m_store;
    const StoreOpening& m_opening;
};
