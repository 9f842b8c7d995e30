/*
 * Reads row 1 of store_stamp in two ways, through a connection and from the bytes of a leaf page,
 * into the same optional fields, and settles the newest version by one shared test. advance()
 * writes that row with the SQL its columns allow, last in a transaction, because the state it
 * draws names what the transaction leaves. layoutOfHeader() builds from raw header bytes the same
 * text advanceSql stores, so the two compare as strings.
 */
#include "store/StoreStamp.h"

#include "store/StoreCheck.h"
#include "store/WalFrames.h"

#include <sqlite3.h>

#include <QSet>

#include <string>

namespace {

// The newest version and its inverted copy, as stored: a version only when they agree.
void takeNewest(StoreStamp& stamp, std::optional<qint64> version, std::optional<qint64> check) {
    // A stamp with neither copy has no version to tell, which is not the same as an unreadable
    // one.
    if (!version && !check)
        return;
    // Version 7 is stored with -8, its bitwise inverse. One copy missing, a pair that disagrees or
    // a value outside 0 to INT32_MAX counts as unreadable.
    if (version && check && *check == ~*version && *version >= 0 && *version <= INT32_MAX)
        stamp.newestVersion = int(*version);
    else
        stamp.newestUnreadable = true;
}

} // namespace

StoreStamp StoreStamp::read(sqlite3* db) {
    StoreStamp stamp;
    const QSet<QString> tables = StoreCheck::tableNames(db);
    sqlite3_stmt* statement = nullptr;
    if (tables.contains(QStringLiteral("store_stamp"))) {
        // Each column by its name: older stamps lack the later ones.
        if (sqlite3_prepare_v2(db, "SELECT * FROM store_stamp WHERE id = 1", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            std::optional<qint64> newest;
            std::optional<qint64> check;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const std::string name = sqlite3_column_name(statement, i);
                // The stored type is checked because SQLite would convert a text or NULL to a
                // number, and a wrong value would pass for a real one.
                const bool integer = sqlite3_column_type(statement, i) == SQLITE_INTEGER;
                const qint64 value = sqlite3_column_int64(statement, i);
                if (name == "identity" && sqlite3_column_type(statement, i) == SQLITE_TEXT)
                    stamp.identity =
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
                else if (name == "writes" && integer)
                    stamp.writes = value;
                else if (name == "state" && integer)
                    stamp.state = value;
                else if (name == "previous" && integer)
                    stamp.previous = value;
                else if (name == "newest_version" && integer)
                    newest = value;
                else if (name == "newest_version_check" && integer)
                    check = value;
                else if (name == "layout" && sqlite3_column_type(statement, i) == SQLITE_TEXT)
                    stamp.layout =
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
            }
            // Judged after the loop, since both copies must be seen first, in whatever order the
            // columns come.
            takeNewest(stamp, newest, check);
        }
    } else if (tables.contains(QStringLiteral("store_metadata"))) {
        if (sqlite3_prepare_v2(db, "SELECT value FROM store_metadata WHERE key = 'identity'", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            stamp.identity =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    // Finalizing a null statement does nothing, so this also serves a store with neither table.
    sqlite3_finalize(statement);
    return stamp;
}

std::optional<StoreStamp> StoreStamp::onPage(const QByteArray& page) {
    const auto row = WalFrames::rowOnLeaf(page, 1);
    using Type = WalFrames::Value::Type;
    // A raw record has no column names, so position decides: 1 is the identity, 2 the write count.
    // A row without both is not taken for a stamp.
    if (!row || row->size() < 3 || (*row)[1].type != Type::text || (*row)[2].type != Type::integer)
        return std::nullopt;
    StoreStamp stamp;
    stamp.identity = QString::fromUtf8((*row)[1].bytes);
    stamp.writes = (*row)[2].integer;
    // The size is checked first because a row written before a column was added ends early in its
    // record; such a column reads as empty.
    const auto integer = [&row](size_t column) -> std::optional<qint64> {
        if (row->size() > column && (*row)[column].type == Type::integer)
            return (*row)[column].integer;
        return std::nullopt;
    };
    stamp.state = integer(3);
    stamp.previous = integer(4);
    takeNewest(stamp, integer(5), integer(6));
    if (row->size() > 7 && (*row)[7].type == Type::text)
        stamp.layout = QString::fromUtf8((*row)[7].bytes);
    return stamp;
}

int StoreStamp::advance(sqlite3* db, std::optional<qint64> previous) {
    QSet<QString> columns;
    sqlite3_stmt* info = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA table_info(store_stamp)", -1, &info, nullptr) == SQLITE_OK)
        while (sqlite3_step(info) == SQLITE_ROW)
            columns.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info, 1))));
    sqlite3_finalize(info);
    if (columns.isEmpty())
        return SQLITE_OK;
    const auto run = [db](const char* sql, std::optional<qint64> value) {
        sqlite3_stmt* write = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &write, nullptr);
        if (rc == SQLITE_OK) {
            if (value)
                sqlite3_bind_int64(write, 1, *value);
            rc = sqlite3_step(write) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
        }
        sqlite3_finalize(write);
        return rc;
    };
    // Chosen from the oldest form up: naming a column the table lacks would fail when the
    // statement is prepared.
    if (!columns.contains(QStringLiteral("state")))
        return run("UPDATE store_stamp SET writes = writes + 1 WHERE id = 1", std::nullopt);
    // Stores from before the triggers: no row changed the state meanwhile.
    if (!columns.contains(QStringLiteral("layout")))
        return previous
                   ? run("UPDATE store_stamp SET writes = writes + 1, previous = ?1, state = random() "
                         "WHERE id = 1",
                         previous)
                   : run("UPDATE store_stamp SET writes = writes + 1, previous = state, state = random() "
                         "WHERE id = 1",
                         std::nullopt);
    // Must come before advanceSql, which keeps this value only where the state is odd; over an
    // even state it puts that state in `previous` instead.
    if (previous) {
        const int rc = run("UPDATE store_stamp SET previous = ?1 WHERE id = 1", previous);
        if (rc != SQLITE_OK)
            return rc;
    }
    return run(advanceSql, std::nullopt);
}

std::optional<QString> StoreStamp::layoutOfHeader(const QByteArray& header, qint64 fileSize) {
    if (header.size() < 100 || !header.startsWith("SQLite format 3"))
        return std::nullopt;
    // Each byte goes through quint8 first, since a signed char of 0x80 or more would spread its
    // sign over the higher bits.
    const auto be32 = [&header](int at) {
        return (quint32(quint8(header[at])) << 24) | (quint32(quint8(header[at + 1])) << 16) |
               (quint32(quint8(header[at + 2])) << 8) | quint32(quint8(header[at + 3]));
    };
    // The field has two bytes, too few for 65536, which is stored as 1.
    const quint32 stored = (quint32(quint8(header[16])) << 8) | quint8(header[17]);
    const qint64 pageSize = stored == 1 ? 65536 : stored;
    // Also keeps a zero page size from reaching the division below.
    if (pageSize < 512)
        return std::nullopt;
    // SQLite's own rule: the count stands while the change counter and the
    // number it is valid for agree, else the file's size says it.
    const qint64 pages = be32(24) == be32(92) && be32(28) != 0 ? qint64(be32(28)) : fileSize / pageSize;
    return QStringLiteral("%1 %2").arg(pages).arg(qint32(be32(40)));
}

std::string StoreStamp::recordVersionSql(int version) {
    const std::string v = std::to_string(version);
    // For version 7 this writes 7 and ~7 where none is named, an older one is, or the copies
    // disagree; an intact 9 stays. IS NOT also counts a NULL copy as disagreeing, where <> would
    // yield NULL and skip the row.
    return "UPDATE store_stamp SET newest_version = " + v + ", newest_version_check = ~" + v +
           " WHERE id = 1 AND (newest_version IS NULL OR newest_version < " + v +
           " OR newest_version_check IS NOT ~newest_version)";
}
