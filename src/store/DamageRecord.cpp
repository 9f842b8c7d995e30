/*
 * Records a store's damage in two independent places: a JSON file beside the store and the
 * application id in the store's own header. The file's path is derived from the store's, so
 * finding, writing and dropping the record need no shared state, and the kept files inside it pass
 * through KeptAside's own JSON form. Failures to write or drop the file are only logged, while
 * flagging the header reports success to its caller. The notice text is built from the same
 * verdict and cause strings that the record holds.
 */
#include "store/DamageRecord.h"

#include "store/StoreFiles.h"
#include "store/StoreSchema.h"
#include "store/StoreStamp.h"
#include "support/FileSync.h"
#include "support/Log.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <string>

#include <sys/stat.h>

namespace {

// At most 1048576 bytes are read. JSON cut off there normally no longer parses, so an oversized
// record is still found, but with empty fields.
constexpr qint64 maxRecordSize = 1 << 20;

} // namespace

QString DamageRecord::path(const QString& storePath) {
    return storePath + QStringLiteral(".damaged");
}

// Nullopt means only that nothing lies at the path. Once something does, a record comes back
// whether or not it opens or parses, so callers must not take an empty verdict for a missing
// record.
std::optional<DamageRecord> DamageRecord::find(const QString& storePath) {
    if (!StoreFiles::facts(path(storePath)).exists)
        return std::nullopt;
    DamageRecord record;
    QFile file(path(storePath));
    if (!file.open(QIODevice::ReadOnly))
        return record;
    // No error branch is needed: text that does not parse gives an empty object, and its missing
    // keys read as empty strings and an empty array.
    const QJsonObject object = QJsonDocument::fromJson(file.read(maxRecordSize)).object();
    record.verdict = object.value(QStringLiteral("verdict")).toString();
    record.cause = object.value(QStringLiteral("cause")).toString();
    // KeptAside reads text, not a JSON value, so the nested array is serialised again. The store
    // path lets it resolve the names in this store's folder.
    record.kept = KeptAside::fromJson(QJsonDocument(object.value(QStringLiteral("keptAside")).toArray())
                                          .toJson(QJsonDocument::Compact)
                                          .toStdString(),
                                      storePath);
    return record;
}

void DamageRecord::write(const QString& storePath, const DamageRecord& record) {
    const QString target = path(storePath);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure before
    // that leaves an earlier record as it was.
    QSaveFile file(target);
    QJsonObject object{
        {QStringLiteral("verdict"), record.verdict},
        {QStringLiteral("keptAside"),
         QJsonDocument::fromJson(QByteArray::fromStdString(KeptAside::toJson(record.kept))).array()}};
    // An absent cause and an empty one read back alike in find().
    if (!record.cause.isEmpty())
        object.insert(QStringLiteral("cause"), record.cause);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 ||
        !file.commit()) {
        Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                        QStringLiteral("could not keep the store's damage in ") + target +
                            QStringLiteral(": ") + file.errorString());
        return;
    }
    ::chmod(QFile::encodeName(target).constData(), 0600);
    // The commit renames a file into place, which changes the folder's entries as well as the
    // file, so the folder is handed over too.
    FileSync::folder(QFile::encodeName(QFileInfo(target).absolutePath()));
}

void DamageRecord::drop(const QString& storePath) {
    const QString target = path(storePath);
    const StoreFiles::Facts facts = StoreFiles::facts(target);
    if (!facts.exists)
        return;
    // rmdir refuses a folder that holds anything. Such a folder stays, the failure is logged, and
    // find() goes on reporting a record.
    const bool dropped = facts.isDirectory ? QDir().rmdir(target) : QFile::remove(target);
    if (!dropped)
        Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                        QStringLiteral("could not drop the damage record ") + target);
    FileSync::folder(QFile::encodeName(QFileInfo(target).absolutePath()));
}

// Tries two routes, a transaction through SQLite and then a direct write of the id into the main
// file, and returns true when either succeeds. A store that does not open gives false without a
// log entry.
bool DamageRecord::flagInStore(const QString& storePath, int busyTimeoutMs) {
    sqlite3* db = nullptr;
    bool flagged = false;
    // Without SQLITE_OPEN_CREATE a missing store is an error here, not a reason to make an empty
    // one.
    if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        // Nothing of the -wal goes into the damaged file: no checkpoint on
        // commit, none when this connection closes.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_wal_autocheckpoint(db, 0);
        sqlite3_busy_timeout(db, busyTimeoutMs);
        // IMMEDIATE takes the write lock at the start, so the wait for other writers happens here,
        // before anything changes. The id and the stamp then go into one transaction.
        const std::string flag =
            "BEGIN IMMEDIATE; PRAGMA application_id = " + std::to_string(StoreSchema::damagedApplicationId);
        flagged = sqlite3_exec(db, flag.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                  StoreStamp::advance(db) == SQLITE_OK &&
                  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        // The message is read before the ROLLBACK, whose own result would replace it. If BEGIN
        // itself failed, the ROLLBACK has nothing to undo and its error is ignored.
        if (!flagged) {
            Z_LOG_ERROR_CAT(
                QStringLiteral("Persistence"),
                QStringLiteral("could not keep the damage in the store's header through its -wal: ") +
                    QString::fromUtf8(sqlite3_errmsg(db)));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        // The id in the file's own header too, through SQLite's descriptor
        // (the only one there may be), so the file copied alone says it, and
        // so that a store whose stamp no longer reads (which no write through
        // the -wal can carry) still does: four bytes, which leave every page
        // of the damaged file as it was.
        sqlite3_file* file = nullptr;
        // This runs whether or not the transaction succeeded. SQLite leaves pMethods null for a
        // file that is not open.
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
            file->pMethods) {
            constexpr quint32 id = quint32(StoreSchema::damagedApplicationId);
            // SQLite's header stores the id big-endian in bytes 68 to 71: an id of 0x01020304
            // would be written as 01 02 03 04.
            const unsigned char bytes[4] = {(id >> 24) & 0xff, (id >> 16) & 0xff, (id >> 8) & 0xff,
                                            id & 0xff};
            if (file->pMethods->xWrite(file, bytes, 4, 68) == SQLITE_OK &&
                file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) == SQLITE_OK)
                flagged = true;
            else
                Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                                QStringLiteral("could not keep the damage in the store file's own header"));
        }
    }
    // Closed on the failure path too, since a failed open usually still hands back a connection;
    // closing null does nothing.
    sqlite3_close_v2(db);
    return flagged;
}

// With cause "X" and verdict "Y" the brackets hold: X; SQLite says "Y". With the cause alone they
// hold just X, and with neither they quote an empty verdict. Each part is cut to 300 characters.
QString DamageRecord::text(const QString& storePath, const QString& verdict, const QString& cause) {
    // A damage SQLite's check of the pages does not see (the header's) is said by what the start saw.
    const QString found = cause.isEmpty()     ? QString()
                          : verdict.isEmpty() ? cause.left(300)
                                              : cause.left(300) + QStringLiteral("; ");
    const QString said = verdict.isEmpty() && !cause.isEmpty()
                             ? QString()
                             : QStringLiteral("SQLite says \"%1\"").arg(verdict.left(300));
    // One arg() call with all four strings replaces the markers in a single pass, so a "%1" inside
    // a path or a message is not filled in by mistake.
    return QStringLiteral(
               "Zorvan's store at %1 is damaged (%4%2), so Zorvan shows what reads of it, "
               "read-only: what you change now is not saved, and it stays read-only at every start until "
               "the store is repaired. Repair writes every row that still reads into a new store, keeps the "
               "damaged one beside it and says what it could not keep. To start afresh instead, quit Zorvan "
               "and move %3 aside; the moved store stays readable with SQLite's own tools.")
        .arg(QDir::toNativeSeparators(storePath), said, StoreFiles::text(storePath), found);
}
