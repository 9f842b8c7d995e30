#include "store/StoreStamp.h"

#include "store/StoreCheck.h"
#include "store/WalFrames.h"

#include <sqlite3.h>

StoreStamp StoreStamp::read(sqlite3* db) {
    StoreStamp stamp;
    const QSet<QString> tables = StoreCheck::tableNames(db);
    sqlite3_stmt* statement = nullptr;
    if (tables.contains(QStringLiteral("store_stamp"))) {
        const bool states =
            sqlite3_prepare_v2(db, "SELECT identity, writes, state, previous FROM store_stamp WHERE id = 1",
                               -1, &statement, nullptr) == SQLITE_OK;
        if (!states) {
            sqlite3_finalize(statement);
            statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT identity, writes FROM store_stamp WHERE id = 1", -1, &statement,
                               nullptr);
        }
        if (statement && sqlite3_step(statement) == SQLITE_ROW) {
            stamp.identity =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            stamp.writes = sqlite3_column_int64(statement, 1);
            if (states && sqlite3_column_type(statement, 2) == SQLITE_INTEGER)
                stamp.state = sqlite3_column_int64(statement, 2);
            if (states && sqlite3_column_type(statement, 3) == SQLITE_INTEGER)
                stamp.previous = sqlite3_column_int64(statement, 3);
        }
    } else if (tables.contains(QStringLiteral("store_metadata"))) {
        if (sqlite3_prepare_v2(db, "SELECT value FROM store_metadata WHERE key = 'identity'", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            stamp.identity =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return stamp;
}

std::optional<StoreStamp> StoreStamp::onPage(const QByteArray& page) {
    const auto row = WalFrames::rowOnLeaf(page, 1);
    using Type = WalFrames::Value::Type;
    if (!row || row->size() < 3 || (*row)[1].type != Type::text || (*row)[2].type != Type::integer)
        return std::nullopt;
    StoreStamp stamp{QString::fromUtf8((*row)[1].bytes), (*row)[2].integer, std::nullopt, std::nullopt};
    if (row->size() > 3 && (*row)[3].type == Type::integer)
        stamp.state = (*row)[3].integer;
    if (row->size() > 4 && (*row)[4].type == Type::integer)
        stamp.previous = (*row)[4].integer;
    return stamp;
}
