#pragma once

// What SQLite itself says of a store: its own checks (quick_check,
// integrity_check) line by line, whether it is one of the app's stores
// (its application id, or a schema the app made), and small reads of the
// schema. Nothing here judges beyond what SQLite reports.

#include <QSet>
#include <QString>
#include <QStringList>

struct sqlite3;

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

// Runs `pragma` ("PRAGMA quick_check(10)", …) on `db`.
Verdict run(sqlite3* db, const char* pragma);
// Runs `pragma` on the store at `storePath` as a connection of its own
// reads it, changing nothing: the file alone, or with the -wal beside it
// (`withLog`; nothing of the -wal is written into the file).
Verdict runOnFile(const QString& storePath, bool withLog, const char* pragma);

// One integer a statement reads; SQLite's result code.
int intPragma(sqlite3* db, const char* sql, int* result);
QSet<QString> tableNames(sqlite3* db);

// Whether the database is one of the app's stores: its application id (the
// app's, or the app's with a damage kept), or, for a store made before the
// id was set, a schema the app made. A new, empty database is one to make
// a store of. Versions that know the id set it, so a newer schema without
// it is another program's.
bool isAppStore(sqlite3* db, int applicationId, int version);

// Whether SQLite's (extended) result code is an I/O error of the disk.
bool isIoError(int sqliteCode);

} // namespace StoreCheck
