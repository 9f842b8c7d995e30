#include "store/StoreStamp.h"

#include "store/StoreCheck.h"
#include "store/WalFrames.h"

#include <sqlite3.h>

#include <string>

namespace {

// The newest version and its inverted copy, as stored: a version only when they agree.
void takeNewest(StoreStamp& stamp, std::optional<qint64> version, std::optional<qint64> check) {
    if (!version && !check)
        return;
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
            }
            takeNewest(stamp, newest, check);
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
    StoreStamp stamp;
    stamp.identity = QString::fromUtf8((*row)[1].bytes);
    stamp.writes = (*row)[2].integer;
    const auto integer = [&row](size_t column) -> std::optional<qint64> {
        if (row->size() > column && (*row)[column].type == Type::integer)
            return (*row)[column].integer;
        return std::nullopt;
    };
    stamp.state = integer(3);
    stamp.previous = integer(4);
    takeNewest(stamp, integer(5), integer(6));
    return stamp;
}

std::string StoreStamp::recordVersionSql(int version) {
    const std::string v = std::to_string(version);
    return "UPDATE store_stamp SET newest_version = " + v + ", newest_version_check = ~" + v +
           " WHERE id = 1 AND (newest_version IS NULL OR newest_version < " + v +
           " OR newest_version_check IS NOT ~newest_version)";
}
