#pragma once

// The start's first connection: checks the store out and brings its schema
// up to date, deciding what only SQLite's reading can tell.
// - Until the store has checked out through its -wal (its application id, a
//   schema the app knows, its own identity, a state the -wal continues), the
//   three files stay as they were: no checkpoint runs. A -wal that never
//   writes the stamp is taken in only if the store reads whole with it.
// - A store file that does not read alone, continued by its -wal, is written
//   to only if the two read whole together; a store whose -wal was kept
//   aside only if it is whole without it (one that has only lost free pages
//   is written anew, every row kept). Else it is damaged.
// - A damage record found is checked by SQLite: a store it checks whole
//   drops the record and is written again; one it does not stays damaged.
// - A damaged store is read-only, its damage recorded (DamageRecord) for
//   every start until the user acts; where SQLite's check fails on the disk,
//   that is said as an I/O error, read-only for this start, nothing recorded.
// - Then the migrations of Schema.cpp, the app's id, the store's identity,
//   and the files kept aside recorded in the store to be said until dismissed.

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
