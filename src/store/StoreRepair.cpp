#include "store/StoreRepair.h"

#include "store/DamageRecord.h"
#include "store/KeptAside.h"
#include "store/KeptPair.h"
#include "store/StoreCheck.h"
#include "store/StoreError.h"
#include "store/StoreFiles.h"
#include "store/StoreSalvage.h"
#include "store/StoreSchema.h"
#include "store/StoreStamp.h"
#include "support/FileSync.h"
#include "support/Log.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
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

// Starts writing what the copy wrote of the new store to the disk, without
// waiting for it, so that its references and pages are checked while the
// disk writes, and the sync before it takes the store's name waits less.
// Only between transactions of its connection: it then holds no lock that
// closing this descriptor could drop.
void startWriteback(const QString& fresh) {
    const int fd = ::open(QFile::encodeName(fresh).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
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

// The first 100 bytes of a store file as SQLite reads them where those the
// file holds are not a header SQLite takes (lost, or zeroed by a disk): the
// file's own wherever they are whole, the rest as a store this build makes
// has them (its page size, or the -wal's, no reserved bytes, the page count
// taken from the file's size). The application id and schema version are
// judged from the tables, as for any header. Installed on the connection's
// file, in place of its read, until the connection closes.
class SuppliedHeader {
public:
    static std::unique_ptr<SuppliedHeader> installIfLost(sqlite3* db, const QString& storePath) {
        sqlite3_file* file = nullptr;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            !file->pMethods)
            return nullptr;
        unsigned char own[100] = {};
        const int rc = file->pMethods->xRead(file, own, sizeof own, 0);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
            return nullptr;
        QByteArray header(reinterpret_cast<const char*>(own), sizeof own);
        static const char magic[] = "SQLite format 3";
        const auto byte = [&](int at) { return quint8(header[at]); };
        const auto validSize = [](quint32 size) {
            return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
        };
        const quint32 ownSize = byte(16) == 0 && byte(17) == 1 ? 65536 : (quint32(byte(16)) << 8) | byte(17);
        const bool whole = std::memcmp(own, magic, sizeof magic) == 0 && validSize(ownSize) &&
                           (byte(18) == 1 || byte(18) == 2) && (byte(19) == 1 || byte(19) == 2) &&
                           byte(21) == 64 && byte(22) == 32 && byte(23) == 32;
        if (whole)
            return nullptr;
        const bool withLog = StoreFiles::facts(storePath + QStringLiteral("-wal")).exists;
        quint32 pageSize = ownSize;
        if (!validSize(pageSize)) {
            pageSize = 4096; // SQLite's default here, which the app's stores keep
            QFile log(storePath + QStringLiteral("-wal"));
            if (log.open(QIODevice::ReadOnly)) {
                const QByteArray logHeader = log.read(12);
                if (logHeader.size() == 12) {
                    const quint32 logged = (quint32(quint8(logHeader[8])) << 24) |
                                           (quint32(quint8(logHeader[9])) << 16) |
                                           (quint32(quint8(logHeader[10])) << 8) | quint8(logHeader[11]);
                    if (validSize(logged))
                        pageSize = logged;
                }
            }
            header[16] = char(pageSize == 65536 ? 0 : pageSize >> 8);
            header[17] = char(pageSize == 65536 ? 1 : pageSize & 0xff);
            header[20] = 0;
        }
        std::memcpy(header.data(), magic, sizeof magic);
        if (byte(18) != 1 && byte(18) != 2)
            header[18] = char(withLog ? 2 : 1);
        if (byte(19) != 1 && byte(19) != 2)
            header[19] = char(withLog ? 2 : 1);
        header[21] = 64;
        header[22] = 32;
        header[23] = 32;
        for (int i = 28; i < 32; ++i)
            header[i] = 0; // the page count: the file's size says it
        if (byte(44) < 1 || byte(44) > 4)
            header[44] = 4;
        auto supplied = std::unique_ptr<SuppliedHeader>(new SuppliedHeader(file, std::move(header)));
        Z_LOG_ERROR_CAT(category, QStringLiteral("the store file's header is lost: read with one a store of "
                                                 "this build has, of %1-byte pages")
                                      .arg(pageSize));
        return supplied;
    }
    ~SuppliedHeader() {
        const std::lock_guard lock(registryLock());
        m_file->pMethods = m_own;
        registry().erase(m_file);
    }
    SuppliedHeader(const SuppliedHeader&) = delete;
    SuppliedHeader& operator=(const SuppliedHeader&) = delete;

private:
    SuppliedHeader(sqlite3_file* file, QByteArray header)
        : m_file(file), m_own(file->pMethods), m_methods(*file->pMethods), m_header(std::move(header)) {
        m_methods.xRead = &SuppliedHeader::read;
        const std::lock_guard lock(registryLock());
        registry()[file] = this;
        file->pMethods = &m_methods;
    }
    static std::mutex& registryLock() {
        static std::mutex lock;
        return lock;
    }
    static std::map<sqlite3_file*, SuppliedHeader*>& registry() {
        static std::map<sqlite3_file*, SuppliedHeader*> files;
        return files;
    }
    static int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
        SuppliedHeader* self = nullptr;
        {
            const std::lock_guard lock(registryLock());
            self = registry().at(file);
        }
        const int rc = self->m_own->xRead(file, buffer, amount, offset);
        if ((rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) && offset < 100) {
            const qint64 end = std::min<qint64>(100, offset + amount);
            std::memcpy(static_cast<char*>(buffer), self->m_header.constData() + offset,
                        size_t(end - offset));
        }
        return rc;
    }

    sqlite3_file* m_file;
    const sqlite3_io_methods* m_own;
    sqlite3_io_methods m_methods;
    QByteArray m_header;
};

// Each table's sequence at least its largest rowid: a sequence below a row
// (a bit the disk flipped, which VACUUM INTO copies as it is) would give
// out an identifier the store gave before.
int raiseSequences(sqlite3* db) {
    std::vector<std::string> tables;
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_sequence", -1, &read, nullptr) == SQLITE_OK)
        while (sqlite3_step(read) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
    sqlite3_finalize(read);
    for (const std::string& table : tables) {
        std::string name = "\"";
        for (const char c : table)
            name += c == '"' ? std::string("\"\"") : std::string(1, c);
        name += '"';
        sqlite3_stmt* raise = nullptr;
        int rc = sqlite3_prepare_v2(db,
                                    ("UPDATE sqlite_sequence SET seq = (SELECT max(rowid) FROM " + name +
                                     ") WHERE name = ? AND seq < (SELECT max(rowid) FROM " + name + ")")
                                        .c_str(),
                                    -1, &raise, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(raise, 1, table.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(raise) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
        } else if (rc == SQLITE_ERROR) {
            rc = SQLITE_OK; // a sequence of no table the store holds
        }
        sqlite3_finalize(raise);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

// A stamp whose row did not read is made anew, with an identity of its own:
// the store's own state is drawn by the write that follows.
int rebuildStamp(sqlite3* db) {
    sqlite3_stmt* write = nullptr;
    int rc = sqlite3_prepare_v2(
        db, "INSERT OR IGNORE INTO store_stamp (id, identity, writes) VALUES (1, ?, 0)", -1, &write, nullptr);
    if (rc != SQLITE_OK) { // a store from before the stamp
        sqlite3_finalize(write);
        return SQLITE_OK;
    }
    const QByteArray identity = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();
    sqlite3_bind_text(write, 1, identity.constData(), int(identity.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(write) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
    sqlite3_finalize(write);
    return rc;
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
    if (report.everyRow() && pairLeftOut.isEmpty())
        return QStringLiteral(
                   "Zorvan repaired its store at %1: every row of it is in the new store, and the damaged "
                   "one is kept beside it as %2, with its -wal and -shm where it had them.%3")
            .arg(native(storePath), kept, KeptPair::repairNote(readFromPair, pairLeftOut, pairLeftOutOther));
    // "Every row that still read" only when none that read was left out.
    return QStringLiteral("Zorvan repaired its store at %1: %2, and the damaged one is kept beside it as %3, "
                          "with its -wal and -shm where it had them. %4")
        .arg(native(storePath),
             report.everyRowThatRead() ? QStringLiteral("every row that still read is in the new store")
                                       : QStringLiteral("the new store holds what still read, but for the "
                                                        "rows said below"),
             kept, report.sentence() + KeptPair::repairNote(readFromPair, pairLeftOut, pairLeftOutOther));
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
    // The user's Repair reads a pair kept aside for the store where that
    // holds more of the user's rows.
    std::optional<KeptPair::RepairSource> pair;
    if (mode == Mode::repair) {
        pair.emplace(storePath, KeptPair::keptLogs(storePath));
        outcome.readFromPair = pair->takenFrom();
        outcome.pairLeftOut = pair->leftOut();
        outcome.pairLeftOutOther = pair->leftOutIsOther();
    }
    const QString sourcePath = pair ? pair->path() : storePath;
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(sourcePath).constData(), &source, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(source));
        sqlite3_close(source);
        throw StoreError(StoreError::Kind::Open, 0,
                         QStringLiteral("Zorvan could not read its store at %1 to repair it: %2")
                             .arg(native(storePath), error));
    }
    sqlite3_extended_result_codes(source, 1);
    sqlite3_db_config(source, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Read for what it holds: a header that is lost supplied, a file shorter
    // than its header says read to its end, a schema that stops at a page
    // that fails read as far as it reads (writable_schema, on a connection
    // that writes nothing), every page through the file's reads. SQLite's
    // own small cache: the copy reads each page once, in order, and a large
    // cache only costs memory to fault in page by page.
    std::unique_ptr<SuppliedHeader> header = SuppliedHeader::installIfLost(source, storePath);
    sqlite3_exec(source, "PRAGMA mmap_size = 0; PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    sqlite3* db = nullptr;
    const auto close = [&] {
        sqlite3_close(db);
        db = nullptr;
        header.reset();
        sqlite3_close(source);
        source = nullptr;
    };
    // The id and version the store's tables say: a header a bit flipped is not copied on.
    int version = StoreCheck::judgeHeader(source, schema).tablesVersion;
    // The copy around the pages that fail checks the new store at its end;
    // VACUUM INTO's copy is checked as it is made.
    bool checked = false;
    try {
        if (mode != Mode::repair) {
            char* vacuum = sqlite3_mprintf("VACUUM INTO %Q", QFile::encodeName(fresh).constData());
            int vacuumed = sqlite3_exec(source, vacuum, nullptr, nullptr, nullptr) == SQLITE_OK
                               ? SQLITE_OK
                               : sqlite3_extended_errcode(source);
            sqlite3_free(vacuum);
            QString said = QString::fromUtf8(sqlite3_errmsg(source));
            if (vacuumed == SQLITE_OK) {
                // VACUUM INTO copies a damaged b-tree as it is, without failing:
                // the copy is trusted only once SQLite reads it whole.
                if (sqlite3_open_v2(QFile::encodeName(fresh).constData(), &db, SQLITE_OPEN_READWRITE,
                                    nullptr) != SQLITE_OK)
                    throw stopped(storePath, sqlite3_extended_errcode(db),
                                  QString::fromUtf8(sqlite3_errmsg(db)));
                sqlite3_extended_result_codes(db, 1);
                const StoreCheck::Verdict copied = StoreCheck::run(db, "PRAGMA integrity_check(1)");
                if (copied.couldNotCheck())
                    throw stopped(storePath, copied.failure, copied.text());
                checked = copied.whole();
                if (!checked) {
                    said = QStringLiteral("the copy VACUUM INTO made does not read whole: ") + copied.text();
                    vacuumed = SQLITE_CORRUPT;
                }
            }
            if (!checked)
                throw stopped(storePath, vacuumed, said);
        } else {
            // The user's Repair copies what reads, table by table, around the
            // pages that fail, and never tries VACUUM INTO first: that stops
            // at the first page that fails, after it copied all before it,
            // and copies a damaged page that reads (a key or a value a flipped
            // bit changed) as it is, so that its copy would have to be read
            // whole to be trusted, and then made again.
            if (sqlite3_open_v2(QFile::encodeName(fresh).constData(), &db,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
                throw stopped(storePath, sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
            sqlite3_extended_result_codes(db, 1);
            // Written as VACUUM INTO writes its copy: no sync until it is
            // whole (it is synced before it takes the store's name, and a
            // kill meanwhile leaves only a .repairing the next start removes).
            // Its own pages are read back (its indexes made, its references
            // and pages checked) through a memory map of all of it (its own
            // file, just written, not the damaged one).
            sqlite3_exec(db,
                         "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; "
                         "PRAGMA mmap_size = 2147418112",
                         nullptr, nullptr, nullptr);
            try {
                outcome.report = StoreSalvage::copy(source, db, schema, &version);
                startWriteback(fresh);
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
                StoreSalvage::mendReferences(source, db, outcome.report);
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
                {KeptAside::Why::repaired, storePath, outcome.keptAs,
                 outcome.report.sentence() + KeptPair::repairNote(outcome.readFromPair, outcome.pairLeftOut,
                                                                  outcome.pairLeftOutOther)});
        }
        int rc = exec(db, "BEGIN IMMEDIATE");
        if (rc == SQLITE_OK)
            rc = exec(db, "PRAGMA application_id = " + std::to_string(StoreSchema::applicationId));
        if (rc == SQLITE_OK)
            rc = exec(db, "PRAGMA user_version = " + std::to_string(version));
        if (rc == SQLITE_OK)
            rc = rebuildStamp(db);
        // The version kept in the stamp's record too, where the stamp has one
        // (older ones do not): a stamp made anew would otherwise leave a newer
        // build's version to the header alone, which the next start reads as
        // a header a bit changed.
        if (rc == SQLITE_OK)
            if (const int recorded = exec(db, StoreStamp::recordVersionSql(version));
                recorded != SQLITE_ERROR)
                rc = recorded;
        if (rc == SQLITE_OK)
            rc = raiseSequences(db);
        if (rc == SQLITE_OK && !records.empty())
            rc = keepRecords(db, storePath, records);
        // Last, so that the layout it records is the one the transaction leaves.
        if (rc == SQLITE_OK)
            rc = StoreStamp::advance(db);
        if (rc == SQLITE_OK)
            rc = exec(db, "COMMIT");
        if (rc != SQLITE_OK)
            throw stopped(storePath, rc, QString::fromUtf8(sqlite3_errmsg(db)));
        // The copy around the pages that fail is SQLite's own writing of what
        // read, its indexes made from its rows: its pages are checked.
        const StoreCheck::Verdict verdict = checked ? StoreCheck::Verdict{{QStringLiteral("ok")}}
                                                    : StoreCheck::run(db, "PRAGMA quick_check(20)");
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
    if (keepOld) // kept, all three are this user's alone, whatever mode they came with
        StoreFiles::makePrivate(outcome.keptAs);
    if (mode == Mode::repair)
        DamageRecord::drop(storePath);
    FileSync::folder(QFile::encodeName(folder));
    return outcome;
}
