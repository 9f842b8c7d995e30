#pragma once

// What SQLite itself says of a store: its own checks (quick_check,
// integrity_check) line by line, whether it is one of the app's stores
// (its application id, or a schema the app made), and small reads of the
// schema. Nothing here judges beyond what SQLite reports.

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3;
class StoreSchema;

namespace StoreCheck {

// What a check said: its lines ("ok" when whole), and SQLite's result code
// when the check itself could not run to its end (0 when it did).
struct Verdict {
    QStringList lines;
    int failure = 0;
    // SQLite's check found damage: a finding, or a failure that is itself
    // damage (a page it cannot read as one). A check that could not run
    // otherwise (the disk failed it, a lock, no memory), or whose only
    // findings are pages the disk would not give it, says nothing of damage:
    // couldNotCheck().
    bool damaged() const;
    bool couldNotCheck() const { return !whole() && !damaged(); }
    bool whole() const { return lines == QStringList{QStringLiteral("ok")}; }
    // Pages that are neither in use nor on the freelist: space lost, every
    // row still reads and nothing written can meet them.
    bool onlyLostPages() const;
    QString text() const { return lines.join(QStringLiteral("; ")); }
};

// Runs `pragma` ("PRAGMA quick_check(10)", …) on `db`. Damage it finds
// while the disk fails to give a page of the store (unreadablePage()) is the
// disk's: said as the I/O error it is (SQLite reads a short page as zeroes
// and calls it malformed).
Verdict run(sqlite3* db, const char* pragma);
// Runs `pragma` on the store at `storePath` as a connection of its own
// reads it, changing nothing: the file alone, or with the -wal beside it
// (`withLog`; nothing of the -wal is written into the file).
Verdict runOnFile(const QString& storePath, bool withLog, const char* pragma);

// One integer a statement reads; SQLite's result code.
int intPragma(sqlite3* db, const char* sql, int* result);
QSet<QString> tableNames(sqlite3* db);
// The database's schema entry by entry, as SQLite keeps it (statistics
// tables left out): what two stores made by the same steps share exactly.
QStringList schemaEntries(sqlite3* db);

// Whether the database is one of the app's stores: its application id (the
// app's, or the app's with a damage kept), or, for a store made before the
// id was set, a schema the app made. A new, empty database is one to make
// a store of. Versions that know the id set it, so a newer schema without
// it is another program's.
bool isAppStore(sqlite3* db, int applicationId, int version, const StoreSchema& schema);

// Whether SQLite's (extended) result code is an I/O error of the disk.
bool isIoError(int sqliteCode);

// The header's application id and schema version, judged against the
// store's own tables and stamp: tables that are exactly those a schema
// version of the app makes, with a stamp that names a store, are the app's
// store whatever the header says. An id or version they contradict is a
// damaged header (a bit the disk flipped), not another program's database
// nor a newer build's: a version past this build's is a newer build's only
// where the stamp's record of the newest version that wrote the store says
// so (or does not read). Judged only where the header is not the app's id
// at the current version, so an ordinary start pays nothing.
struct Header {
    int applicationId = 0;
    int version = 0;
    bool idContradicted = false;      // not the app's id, yet a store's tables and stamp
    bool versionContradicted = false; // the tables are exactly another version's
    int tablesVersion = 0;            // the version the tables are: the header's unless contradicted
    // Beyond the id and version, the file's header lost bytes SQLite writes
    // into every database it keeps (zeroed by a disk, say): what it said of
    // its pages (its free pages among them) is gone, so the store is damaged
    // rather than mended in place. Judged only where contradicted().
    bool bytesLost = false;
    bool contradicted() const { return idContradicted || versionContradicted; }
    // What the header said, for the log and the notice.
    QString text() const;
};
Header judgeHeader(sqlite3* db, const StoreSchema& schema);
// Whether a database file's first 100 bytes lost what SQLite writes into
// every database that holds tables (Header::bytesLost).
bool headerBytesLost(const unsigned char* header);

// The first page of the database `db` reads ("main") that the disk will not
// give: every page read raw through SQLite's own descriptor of the file (no
// other descriptor may be opened and closed while SQLite holds its locks).
// A check that finds "damage" on pages the disk fails to read found a
// failing disk. Nothing when every page reads.
std::optional<QString> unreadablePage(sqlite3* db);

} // namespace StoreCheck
