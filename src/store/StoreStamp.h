#pragma once

// The store's stamp, which every write transaction advances (advanceSql):
// the store's identity, a count of its writes, a random state drawn by each
// write and the state that write continued, and the newest schema version of
// any build that wrote the store (kept twice, the second time inverted, so
// that one flipped bit makes it unreadable rather than another version). As
// a connection reads it (through the -wal when it reads through one: the
// stamp of the -wal's writer), or as a page of the stamp's table holds it (a
// -wal's frame, the store file's page read raw). Stores made before the
// stamp keep their identity in store_metadata and have no count; older
// stamps lack the states or the newest version.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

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
    // The newest schema version of a build that wrote the store, when its
    // two copies agree; `newestUnreadable` when they do not.
    std::optional<int> newestVersion;
    bool newestUnreadable = false;

    static StoreStamp read(sqlite3* db);
    // The stamp a page holds as the stamp table's leaf (row 1: id, identity,
    // writes, and since the states: state, previous).
    static std::optional<StoreStamp> onPage(const QByteArray& page);
    // Records `version` as the newest that wrote the store where the stamp
    // names an older one (or none): run inside a write transaction.
    static std::string recordVersionSql(int version);
};
