#pragma once

// The store's stamp, which every write transaction advances (advanceSql): the store's identity, a count of
// its writes, a random state drawn by each write and the state that write continued. As a connection reads it
// (through the -wal when it reads through one: the stamp of the -wal's writer), or as a page of the stamp's
// table holds it (a -wal's frame, the store file's page read raw). Stores made before the stamp keep their
// identity in store_metadata and have no count; stamps of the previous version have a count but no states.

#include <QByteArray>
#include <QString>

#include <optional>

struct sqlite3;

struct StoreStamp {
    // Run once inside every write transaction: advances the store's write
    // count and draws the state it leaves, keeping the state it continues.
    static constexpr const char* advanceSql =
        "UPDATE store_stamp SET writes = writes + 1, previous = state, state = random()";

    std::optional<QString> identity;
    std::optional<qint64> writes;
    std::optional<qint64> state;    // drawn by the write that left it
    std::optional<qint64> previous; // the state that write continued

    static StoreStamp read(sqlite3* db);
    // The stamp a page holds as the stamp table's leaf (row 1: id, identity,
    // writes, and since the states: state, previous).
    static std::optional<StoreStamp> onPage(const QByteArray& page);
};
