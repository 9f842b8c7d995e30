#include "store/StoreFileAlone.h"

#include "store/StoreCheck.h"
#include "store/StoreSchema.h"

#include <sqlite3.h>

#include <QUrl>

StoreFileAlone StoreFileAlone::read(const QString& storePath, const StoreSchema& schema) {
    // immutable: SQLite reads the file alone and leaves -wal and -shm
    // untouched. SQLite's own file layer keeps the descriptors of one file
    // open while any connection of the process holds locks on it, which a
    // plain open and close would not.
    sqlite3* db = nullptr;
    const QByteArray name = QUrl::fromLocalFile(storePath).toEncoded() + "?immutable=1";
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    int applicationId = 0;
    int version = 0;
    if (rc == SQLITE_OK)
        rc = StoreCheck::intPragma(db, "PRAGMA application_id", &applicationId);
    if (rc == SQLITE_OK)
        rc = StoreCheck::intPragma(db, "PRAGMA user_version", &version);
    int tables = 0;
    if (rc == SQLITE_OK)
        rc = StoreCheck::intPragma(db, "SELECT count(*) FROM sqlite_master", &tables);
    StoreFileAlone alone;
    alone.damageFlagged = applicationId == StoreSchema::damagedApplicationId;
    if (rc != SQLITE_OK) {
        // Damage past the header shows when the store opens.
        alone.isDatabase = ((db ? sqlite3_extended_errcode(db) : rc) & 0xff) != SQLITE_NOTADB;
        alone.readable = false;
    } else {
        alone.isAppStore = StoreCheck::isAppStore(db, applicationId, version, schema);
        alone.isEmpty = applicationId == 0 && version == 0 && tables == 0;
        alone.stamp = StoreStamp::read(db);
        alone.hasStampTable = StoreCheck::tableNames(db).contains(QStringLiteral("store_stamp"));
        int page = 0;
        if (alone.stamp.writes &&
            StoreCheck::intPragma(
                db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'store_stamp'",
                &page) == SQLITE_OK &&
            page > 1)
            alone.stampPage = quint32(page);
    }
    sqlite3_close_v2(db);
    return alone;
}
