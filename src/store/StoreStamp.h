#pragma once

// The store's stamp, which every write transaction advances (advance()):
// the store's identity, a count of its writes, a random state drawn by each
// write and the state that write continued, the newest schema version of
// any build that wrote the store (kept twice, the second time inverted, so
// that one flipped bit makes it unreadable rather than another version),
// and the header's page count and schema cookie as the app's last write
// left them (layout). Every row any program writes draws a new
// state too (a trigger on each table), so a state names the rows exactly,
// whoever wrote them; the layout shows what changes the file without a row
// (a VACUUM, an index made). As a connection reads it (through the -wal when
// it reads through one: the stamp of the -wal's writer), or as a page of the
// stamp's table holds it (a -wal's frame, the store file's page read raw).
// Stores made before the stamp keep their identity in store_metadata and
// have no count; older stamps lack the states, the newest version or the
// layout.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

struct sqlite3;

struct StoreStamp {
    // A state the app's write leaves is even; one a trigger draws for a row
    // another program wrote (or the app, before its write is through) is
    // odd. The first row written over an even state keeps it as the state
    // continued, so a -wal's first commit names the state of the file it
    // was written over whoever wrote it, where that state is the app's.
    // Run first in every write transaction of the app's: the state it
    // continues, even where another program's rows left it odd.
    static constexpr const char* beginSql = "UPDATE store_stamp SET previous = state WHERE id = 1";
    // Run last in every write transaction: advances the store's write count,
    // keeps the state it continued (where no row of it did) and draws the
    // even state it leaves, with the layout it leaves. For a store of this
    // build's schema; advance() takes any.
#define ZORVAN_STORE_LAYOUT                                                                                  \
    "SELECT printf('%d %d', p.page_count, s.schema_version) FROM pragma_page_count() AS p, "                 \
    "pragma_schema_version() AS s"
    static constexpr const char* advanceSql =
        "UPDATE store_stamp SET writes = writes + 1, previous = CASE WHEN state & 1 = 0 THEN state ELSE "
        "previous END, state = random() & -2, layout = (" ZORVAN_STORE_LAYOUT ") WHERE id = 1";
    // The layout as the store is now, in the form the stamp keeps it.
    static constexpr const char* layoutSql = ZORVAN_STORE_LAYOUT;
#undef ZORVAN_STORE_LAYOUT
    // What each table's triggers run for every row written (Schema).
    static constexpr const char* rowWrittenSql =
        "UPDATE store_stamp SET previous = CASE WHEN state & 1 = 0 THEN state ELSE previous END, state = "
        "random() | 1 WHERE id = 1";
    static bool appDrawn(qint64 state) {
        return (state & 1) == 0;
    }

    std::optional<QString> identity;
    std::optional<qint64> writes;
    std::optional<qint64> state;    // drawn by the write that left it
    std::optional<qint64> previous; // the state that write continued
    // The newest schema version of a build that wrote the store, when its
    // two copies agree; `newestUnreadable` when they do not.
    std::optional<int> newestVersion;
    bool newestUnreadable = false;
    // The header's page count and schema cookie the app's last write left
    // ("pages cookie"), as layoutOfHeader() reads them: what a VACUUM, an
    // index made or dropped, or any other change of the file's structure
    // moves.
    std::optional<QString> layout;

    static StoreStamp read(sqlite3* db);
    // The stamp a page holds as the stamp table's leaf (row 1: id, identity,
    // writes, and since the states: state, previous).
    static std::optional<StoreStamp> onPage(const QByteArray& page);
    // Records `version` as the newest that wrote the store where the stamp
    // names an older one (or none): run inside a write transaction.
    static std::string recordVersionSql(int version);
    // Advances the stamp of a store of any version as far as its columns
    // go: run last inside a write transaction, `previous` the state it
    // began at where something ran before it (else the stamp's own rule).
    // SQLite's result code (SQLITE_OK where the store has no stamp).
    static int advance(sqlite3* db, std::optional<qint64> previous = std::nullopt);
    // The layout a database header keeps (its first 100 bytes; `fileSize`
    // stands in for a page count SQLite no longer vouches for), in the form
    // the stamp keeps it. Nothing when it is no header.
    static std::optional<QString> layoutOfHeader(const QByteArray& header, qint64 fileSize);
};
