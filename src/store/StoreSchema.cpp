/*
 * Builds each schema version once by running the steps in order in one in-memory database, and
 * records after each what stands there.
 */
#include "store/StoreSchema.h"

#include "store/StoreCheck.h"

#include <sqlite3.h>

void StoreSchema::make() const {
    std::call_once(m_made, [this] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
        for (const Step& step : m_steps) {
            sqlite3_exec(db, step.sql, nullptr, nullptr, nullptr);
            m_entries[step.version] = StoreCheck::schemaEntries(db);
            m_tables[step.version] = StoreCheck::tableNames(db);
        }
        sqlite3_close(db);
    });
}

const std::map<int, QStringList>& StoreSchema::entriesOfVersions() const {
    make();
    return m_entries;
}

QSet<QString> StoreSchema::tablesOfVersion(int version) const {
    make();
    // Steps back from the first later version: with steps 1, 2 and 5, version 4 gets the tables of
    // 2, version 0 none.
    const auto after = m_tables.upper_bound(version);
    return after == m_tables.begin() ? QSet<QString>() : std::prev(after)->second;
}
