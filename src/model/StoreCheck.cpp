/*
 * Runs SQLite's checks and sorts their outcome into whole, damaged or not checkable. runOnFile()
 * opens a connection of its own and hands it to run(), which gathers the findings and any failure
 * into a Verdict; the Verdict's methods then judge from those two fields alone. isAppStore() is a
 * separate question, answered from the application id or, without one, by comparing table names
 * with those the migrations make in memory.
 */
#include "model/StoreCheck.h"

#include "model/Persistence.h"
#include "model/Schema.h"

#include <sqlite3.h>

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace StoreCheck {

bool Verdict::damaged() const {
    if (whole())
        return false;
    // The low byte of an extended code is its primary code: 267 & 0xff is 11, SQLITE_CORRUPT.
    if (failure != 0)
        return (failure & 0xff) == SQLITE_CORRUPT || (failure & 0xff) == SQLITE_NOTADB;
    // A page the check could not get from the disk is a finding line of its
    // own ("… unable to get the page. error code=266"): no damage by itself.
    static const QRegularExpression unread(QStringLiteral("unable to get the page\\. error code=(\\d+)"));
    // One finding of another sort is enough for damage. A line with code 266 does not count, as
    // 266 & 0xff is 10, SQLITE_IOERR.
    return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        const QRegularExpressionMatch match = unread.match(line);
        return !match.hasMatch() || !isIoError(match.captured(1).toInt());
    });
}

bool Verdict::onlyLostPages() const {
    // all_of holds for an empty list, so a verdict without lines has to be ruled out first.
    return failure == 0 && !lines.isEmpty() &&
           std::all_of(lines.begin(), lines.end(),
                       [](const QString& line) { return line.endsWith(QLatin1String(" is never used")); });
}

Verdict run(sqlite3* db, const char* pragma) {
    Verdict verdict;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, pragma, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        // A row may hold several findings, a line each, under the name of the database.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            for (const QString& line :
                 QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)))
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!line.startsWith(QLatin1String("*** in database")))
                    verdict.lines << line;
    }
    // The message joins the findings read before the failure. Both are taken before finalize,
    // while the connection still holds this error.
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        verdict.failure = sqlite3_extended_errcode(db);
        verdict.lines << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    return verdict;
}

Verdict runOnFile(const QString& storePath, bool withLog, const char* pragma) {
    sqlite3* db = nullptr;
    // With immutable=1 SQLite ignores the -wal and takes no locks. The path is percent-encoded, so
    // a "?" in a folder's name does not start the query early.
    const QByteArray name =
        withLog ? QFile::encodeName(storePath) : QUrl::fromLocalFile(storePath).toEncoded() + "?immutable=1";
    Verdict verdict;
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        // SQLite otherwise checkpoints the -wal into the file when the last connection closes.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_extended_result_codes(db, 1);
        verdict = run(db, pragma);
    } else {
        // SQLite hands out a handle even for a failed open, to carry the error; it is null only
        // when there was no memory for one.
        verdict.failure = db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN;
        verdict.lines << (db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("cannot open"));
    }
    sqlite3_close_v2(db);
    return verdict;
}

int intPragma(sqlite3* db, const char* sql, int* result) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            *result = sqlite3_column_int(statement, 0);
            // A statement that gives no row returns SQLITE_DONE and leaves *result as it was, so
            // callers set it beforehand.
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return rc;
}

QSet<QString> tableNames(sqlite3* db) {
    QSet<QString> names;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &statement,
                           nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            names.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
    sqlite3_finalize(statement);
    return names;
}

namespace {

// The tables a store of `version` has: the migrations up to it, run once in memory.
QSet<QString> tablesOfVersion(int version) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    for (const Schema::Migration& migration : Schema::migrations())
        if (migration.version <= version)
            sqlite3_exec(db, migration.sql, nullptr, nullptr, nullptr);
    QSet<QString> names = tableNames(db);
    sqlite3_close(db);
    return names;
}

} // namespace

bool isAppStore(sqlite3* db, int applicationId, int version) {
    if (applicationId == Persistence::applicationId || applicationId == Persistence::damagedApplicationId)
        return true;
    // 0 is the id of a database where none was ever set; any other id left at this point belongs
    // to another program.
    if (applicationId != 0 || version > Schema::currentVersion())
        return false;
    const QSet<QString> tables = tableNames(db);
    if (version == 0)
        return tables.isEmpty();
    // Extra tables do no harm, but each table the migrations up to `version` leave behind must be
    // there.
    return tables.contains(tablesOfVersion(version));
}

bool isIoError(int sqliteCode) {
    return (sqliteCode & 0xff) == SQLITE_IOERR;
}

} // namespace StoreCheck
