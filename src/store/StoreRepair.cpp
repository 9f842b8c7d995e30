#include "store/StoreRepair.h"

#include "store/DamageRecord.h"
#include "store/KeptAside.h"
#include "store/StoreCheck.h"
#include "store/StoreError.h"
#include "store/StoreFiles.h"
#include "store/StoreSchema.h"
#include "store/StoreStamp.h"
#include "support/FileSync.h"
#include "support/Log.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString category = QStringLiteral("Persistence");

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// What the new store needs at most beside the old one: the old one's three files.
qint64 neededRoom(const QString& storePath) {
    qint64 needed = 0;
    for (const QString& suffix : StoreFiles::suffixes())
        needed += StoreFiles::facts(storePath + suffix).size;
    return needed;
}

// SQLITE_FULL is a full disk only where the disk lacks that room: a page
// number a damaged page makes up asks SQLite for a database larger than any disk.
bool diskLacksRoom(const QString& storePath) {
    return QStorageInfo(QFileInfo(storePath).absolutePath()).bytesAvailable() < neededRoom(storePath);
}

// Why a repair stopped, as the user reads it, for what SQLite reported.
StoreError stopped(const QString& storePath, int code, const QString& said) {
    const QString folder = QFileInfo(storePath).absolutePath();
    if ((code & 0xff) == SQLITE_FULL && diskLacksRoom(storePath)) {
        const qint64 needed = neededRoom(storePath);
        return StoreError(
            StoreError::Kind::Save, code,
            QStringLiteral(
                "Zorvan could not repair its store at %1: the disk that holds it is full (the new store "
                "needs up to %2 MB beside it, and %3 MB are free). Free some space there and press Repair "
                "again; the store is as it was.")
                .arg(native(storePath))
                .arg((needed + 999999) / 1000000)
                .arg(QStorageInfo(folder).bytesAvailable() / 1000000));
    }
    if (StoreCheck::isIoError(code))
        return StoreError(
            StoreError::Kind::Save, code,
            QStringLiteral("Zorvan could not repair its store at %1: the disk reported an error while "
                           "it was read or written (SQLite says \"%2\"), as a failing disk does. The "
                           "store is as it was; press Repair to try again.")
                .arg(native(storePath), said));
    return StoreError(
        StoreError::Kind::Save, code,
        QStringLiteral("Zorvan could not repair its store at %1 (SQLite says \"%2\"); the store is as "
                       "it was.")
            .arg(native(storePath), said));
}

void removeFresh(const QString& fresh) {
    for (const QString& suffix : StoreFiles::suffixes() + QStringList{QStringLiteral("-journal")})
        QFile::remove(fresh + suffix);
}

int exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
               ? SQLITE_OK
               : sqlite3_extended_errcode(db);
}

// The records the new store says until dismissed: its own (copied with it),
// the files a damage record names, and the repair's.
int keepRecords(sqlite3* db, const QString& storePath, const std::vector<KeptAside>& added) {
    std::vector<KeptAside> records;
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM store_metadata WHERE key = 'keptAside'", -1, &read,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(read) == SQLITE_ROW)
        records = KeptAside::fromJson(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)), storePath);
    sqlite3_finalize(read);
    records.insert(records.end(), added.begin(), added.end());
    sqlite3_stmt* write = nullptr;
    int rc =
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO store_metadata (key, value) VALUES ('keptAside', ?)",
                           -1, &write, nullptr);
    if (rc == SQLITE_OK) {
        const std::string json = KeptAside::toJson(records);
        sqlite3_bind_text(write, 1, json.c_str(), int(json.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(write) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
    }
    sqlite3_finalize(write);
    return rc;
}

} // namespace

QString RepairOutcome::sentence(const QString& storePath) const {
    const QString kept = QFileInfo(keptAs).fileName();
    if (report.everyRow())
        return QStringLiteral(
                   "Zorvan repaired its store at %1: every row of it is in the new store, and the damaged "
                   "one is kept beside it as %2, with its -wal and -shm where it had them.")
            .arg(native(storePath), kept);
    // "Every row that still read" only when none that read was left out.
    return QStringLiteral("Zorvan repaired its store at %1: %2, and the damaged one is kept beside it as %3, "
                          "with its -wal and -shm where it had them. %4")
        .arg(native(storePath),
             report.everyRowThatRead() ? QStringLiteral("every row that still read is in the new store")
                                       : QStringLiteral("the new store holds what still read, but for the "
                                                        "rows said below"),
             kept, report.sentence());
}

void StoreRepair::removeLeftover(const QString& storePath) {
    removeFresh(storePath + QStringLiteral(".repairing"));
}

RepairOutcome StoreRepair::run(const QString& storePath, Mode mode, const StoreSchema& schema) {
    Z_TRACE_FREE();
    const QString folder = QFileInfo(storePath).absolutePath();
    if (StoreFiles::isReadOnlyFolder(folder))
        throw StoreError(
            StoreError::Kind::Open, SQLITE_READONLY,
            QStringLiteral("Zorvan cannot repair its store at %1: its folder cannot be written to. "
                           "Make %2 writable and try again.")
                .arg(native(storePath), native(folder)));
    const bool keepOld = mode != Mode::rewrite;
    const QString fresh = storePath + QStringLiteral(".repairing");
    removeFresh(fresh);
    RepairOutcome outcome;
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &source, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(source));
        sqlite3_close(source);
        throw StoreError(StoreError::Kind::Open, 0,
                         QStringLiteral("Zorvan could not read its store at %1 to repair it: %2")
                             .arg(native(storePath), error));
    }
    sqlite3_extended_result_codes(source, 1);
    sqlite3_db_config(source, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3* db = nullptr;
    const auto close = [&] {
        sqlite3_close(db);
        db = nullptr;
        sqlite3_close(source);
        source = nullptr;
    };
    // The id and version the store's tables say: a header a bit flipped is not copied on.
    const int version = StoreCheck::judgeHeader(source, schema).tablesVersion;
    // The copy around the pages that fail checks the new store at its end;
    // VACUUM INTO's copy is checked as it is made.
    bool checked = false;
    try {
        char* vacuum = sqlite3_mprintf("VACUUM INTO %Q", QFile::encodeName(fresh).constData());
        int vacuumed = sqlite3_exec(source, vacuum, nullptr, nullptr, nullptr) == SQLITE_OK
                           ? SQLITE_OK
                           : sqlite3_extended_errcode(source);
        sqlite3_free(vacuum);
        QString said = QString::fromUtf8(sqlite3_errmsg(source));
        if (vacuumed == SQLITE_OK) {
            // VACUUM INTO copies a damaged b-tree as it is, without failing:
            // the copy is trusted only once SQLite reads it whole.
            if (sqlite3_open_v2(QFile::encodeName(fresh).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
                SQLITE_OK)
                throw stopped(storePath, sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
            sqlite3_extended_result_codes(db, 1);
            const StoreCheck::Verdict copied = StoreCheck::run(db, "PRAGMA integrity_check(1)");
            if (copied.couldNotCheck())
                throw stopped(storePath, copied.failure, copied.text());
            checked = copied.whole();
            if (!checked) {
                sqlite3_close(db);
                db = nullptr;
                vacuumed = SQLITE_CORRUPT;
                said = QStringLiteral("the copy VACUUM INTO made does not read whole: ") + copied.text();
            }
        }
        if (vacuumed != SQLITE_OK) {
            removeFresh(fresh);
            // Only damage is stepped around, and a full disk that is not one;
            // a disk that is full or failing is said.
            const bool fullWithRoom = (vacuumed & 0xff) == SQLITE_FULL && !diskLacksRoom(storePath);
            if (mode != Mode::repair || !(StoreError::isCorruption(vacuumed) || fullWithRoom))
                throw stopped(storePath, vacuumed, said);
            Z_LOG_ERROR_CAT(category, QStringLiteral("VACUUM INTO stopped (") + said +
                                          QStringLiteral("); copying the store around the pages that fail"));
            if (sqlite3_open_v2(QFile::encodeName(fresh).constData(), &db,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
                throw stopped(storePath, sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
            sqlite3_extended_result_codes(db, 1);
            try {
                outcome.report = StoreSalvage::copy(source, db);
            } catch (const StoreError& error) {
                if (error.kind() == StoreError::Kind::Corrupt) // not even its schema reads
                    throw StoreError(
                        error.kind(), error.sqliteCode(),
                        QStringLiteral("Zorvan could not repair its store at %1: SQLite cannot read "
                                       "even which tables it holds (%2). The store is as it was; to "
                                       "start afresh, quit Zorvan and move %3 aside.")
                            .arg(native(storePath), error.description(), StoreFiles::text(storePath)));
                throw stopped(storePath, error.sqliteCode(), error.description());
            }
        }
        sqlite3_extended_result_codes(db, 1);
        if (mode == Mode::repair) {
            try {
                StoreSalvage::mendReferences(source, db, folder, outcome.report);
            } catch (const StoreError& error) {
                throw stopped(storePath, error.sqliteCode(), error.description());
            }
        }
        if (keepOld)
            outcome.keptAs = StoreFiles::asideName(storePath);
        // The app's store, whole, continuing no -wal of the old one: its stamp
        // draws a new state; a damage kept in the old one's header is not the new one's.
        std::vector<KeptAside> records;
        if (mode == Mode::repair) {
            if (const std::optional<DamageRecord> damage = DamageRecord::find(storePath))
                records = damage->kept;
            records.push_back(
                {KeptAside::Why::repaired, storePath, outcome.keptAs, outcome.report.sentence()});
        }
        int rc = exec(db, "BEGIN IMMEDIATE");
        if (rc == SQLITE_OK)
            rc = exec(db, "PRAGMA application_id = " + std::to_string(StoreSchema::applicationId));
        if (rc == SQLITE_OK)
            rc = exec(db, "PRAGMA user_version = " + std::to_string(version));
        if (rc == SQLITE_OK && exec(db, StoreStamp::advanceSql) != SQLITE_OK)
            rc = exec(db, "UPDATE store_stamp SET writes = writes + 1");
        if (rc == SQLITE_OK && !records.empty())
            rc = keepRecords(db, storePath, records);
        if (rc == SQLITE_OK)
            rc = exec(db, "COMMIT");
        if (rc != SQLITE_OK)
            throw stopped(storePath, rc, QString::fromUtf8(sqlite3_errmsg(db)));
        const StoreCheck::Verdict verdict = checked ? StoreCheck::Verdict{{QStringLiteral("ok")}}
                                                    : StoreCheck::run(db, "PRAGMA integrity_check(20)");
        if (!verdict.whole()) {
            if (verdict.failure)
                throw stopped(storePath, verdict.failure, verdict.text());
            throw StoreError(
                StoreError::Kind::Save, 0,
                QStringLiteral("Zorvan could not repair its store at %1 (the new store does not read "
                               "whole: %2); the store is as it was.")
                    .arg(native(storePath), verdict.text()));
        }
        close();
        // The store's files are this user's alone from the moment it takes its name.
        ::chmod(QFile::encodeName(fresh).constData(), 0600);
        if (!FileSync::file(QFile::encodeName(fresh)))
            throw stopped(storePath, SQLITE_IOERR_FSYNC,
                          QStringLiteral("could not write the new store to disk"));
    } catch (...) {
        close();
        removeFresh(fresh);
        throw;
    }
    if (keepOld) {
        // The old store keeps its name until the new one takes it.
        if (::link(QFile::encodeName(storePath).constData(), QFile::encodeName(outcome.keptAs).constData()) !=
                0 &&
            !QFile::copy(storePath, outcome.keptAs)) {
            removeFresh(fresh);
            QFile::remove(outcome.keptAs);
            if (QStorageInfo(folder).bytesAvailable() < StoreFiles::facts(storePath).size)
                throw stopped(storePath, SQLITE_FULL, QString());
            throw StoreError(
                StoreError::Kind::Save, 0,
                QStringLiteral("Zorvan could not keep its store aside as %1, so it did not repair it; "
                               "the store is as it was.")
                    .arg(QFileInfo(outcome.keptAs).fileName()));
        }
    }
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(storePath).constData()) != 0) {
        const int error = errno;
        removeFresh(fresh);
        throw StoreError(
            StoreError::Kind::Save, 0,
            QStringLiteral("Zorvan could not put the repaired store in place (%1); the store is as it "
                           "was.")
                .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    FileSync::folder(QFile::encodeName(folder));
    // The old -wal and -shm belong to the old file: the new store would keep
    // them aside at its start (its state continues neither); they go with it.
    if (keepOld)
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            if (StoreFiles::facts(storePath + suffix).exists)
                QFile::rename(storePath + suffix, outcome.keptAs + suffix);
    if (mode == Mode::repair)
        DamageRecord::drop(storePath);
    FileSync::folder(QFile::encodeName(folder));
    return outcome;
}
