#include "model/StoreStart.h"

#include "model/Persistence.h"
#include "model/Schema.h"
#include "store/DamageRecord.h"
#include "store/FailedReadCheck.h"
#include "store/StoreCheck.h"
#include "store/StoreError.h"
#include "store/StoreFiles.h"
#include "store/StoreOpening.h"
#include "store/StoreRepair.h"
#include "support/Log.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace {

const QString category = QStringLiteral("Persistence");

} // namespace

std::unique_ptr<SQLite::Database> StoreStart::run() {
    Z_TRACE_FREE();
    Persistence& store = m_store;
    const QString& path = store.m_storePath;
    const StoreOpening& opening = m_opening;
    const StoreSchema& schema = Schema::store();
    const auto foreignLog = [&path](const QString& why) { return StoreOpening::foreignLog(path, why); };
    // A damage this start found, recorded once the start is through.
    DamageRecord found;
    bool recordDamage = false;
    bool dropRecord = false;
    const auto damaged = [&](const QString& verdict, const QString& cause, bool record) {
        Z_LOG_ERROR_CAT(category, QStringLiteral("The store ") + path + QStringLiteral(" is damaged (") +
                                      (cause.isEmpty() ? QString() : cause + QStringLiteral(": ")) + verdict +
                                      QStringLiteral("); opening it read-only"));
        found.verdict = verdict;
        found.cause = cause;
        recordDamage = record;
        store.m_damaged = true;
        store.m_readOnly = true;
        store.setReadOnlyReason(DamageRecord::text(path, verdict, cause));
    };
    // SQLite's check failed on the disk: nothing says damaged, nothing is
    // recorded; read-only for this start, which does not trust what did not read.
    const auto ioError = [&](const StoreCheck::Verdict& verdict) {
        Z_LOG_ERROR_CAT(category, QStringLiteral("The store ") + path +
                                      QStringLiteral(" could not be checked (") + verdict.text() +
                                      QStringLiteral("); opening it read-only"));
        store.m_readOnly = true;
        store.m_failedRead = true;
        // A page the disk would not give, as it would not to the read before: Repair reads around it.
        store.m_offersRepair = true;
        store.setReadOnlyReason(FailedReadCheck::checkFailedText(path, verdict.text()));
    };
    const auto check = [](SQLite::Database& db, const char* pragma) {
        return StoreCheck::run(db.getHandle(), pragma);
    };
    std::unique_ptr<SQLite::Database> db;
    // Whether the store's header already keeps a damage.
    bool flagged = false;
    // The damage found is recorded, and a record SQLite disproved dropped,
    // before this start ends, also where it cannot open the store for this
    // version: no later start may open a damaged store writable, though what
    // found the damage (a -wal kept aside) is not there to find it again.
    // (A store that does not read, another program's or a newer build's is
    // refused by every start alike, and never written.)
    bool settled = false;
    const auto settleRecord = [&] {
        if (std::exchange(settled, true))
            return;
        const bool folderWritable = !StoreFiles::isReadOnlyFolder(QFileInfo(path).absolutePath());
        if (recordDamage && folderWritable) {
            if (!flagged)
                DamageRecord::flagInStore(path, int(store.m_busyTimeout.count()));
            found.kept = store.m_damageKept;
            for (const KeptAside& kept : opening.kept)
                if (std::find(found.kept.begin(), found.kept.end(), kept) == found.kept.end())
                    found.kept.push_back(kept);
            DamageRecord::write(path, found);
        }
        if (dropRecord && folderWritable)
            DamageRecord::drop(path);
    };
    // Closing it writes nothing of the -wal into the store file until the
    // store has checked out (and never into a damaged one).
    const bool hold = opening.logToCheck || opening.damage || !opening.damageFound.isEmpty();
    // Met before by this start, and confirmed by SQLite's check: read-only
    // from the first read.
    if (!opening.damageFound.isEmpty())
        damaged(opening.damageFound, opening.logToCheck ? QString() : opening.suspect, true);
    db = store.openConnection(true, hold);
    const auto reopen = [&] {
        db.reset();
        db = store.openConnection(true, true);
    };
    // What a damage record names is said until the store is repaired, or,
    // once the store checks whole, until dismissed.
    if (opening.damage)
        store.m_damageKept = opening.damage->kept;
    try {
        if (opening.pairToCheck && !store.m_readOnly) {
            // A store file that does not read alone, or ends before a page its
            // -wal does not hold, continued by its -wal where the proof did not
            // read the pair: written to only if the two read whole together.
            const StoreCheck::Verdict verdict = check(*db, "PRAGMA quick_check(1)");
            if (!verdict.whole()) {
                verdict.couldNotCheck() ? ioError(verdict) : damaged(verdict.text(), QString(), true);
                reopen();
            }
        }
        if (!opening.logToCheck && !opening.suspect.isEmpty() && !store.m_readOnly) {
            // What the file alone shows of a damage (it ends early, its own
            // record does not read): nothing is written until SQLite has
            // checked it, and nothing at all when it finds it damaged.
            const StoreCheck::Verdict verdict = check(*db, "PRAGMA quick_check(100)");
            if (!verdict.whole()) {
                verdict.couldNotCheck() ? ioError(verdict)
                                        : damaged(verdict.lines.value(0), opening.suspect, true);
                reopen();
            }
        }
        if (opening.checkWhole && !store.m_readOnly) {
            // A store whose -wal was kept aside (rare) may have been left half
            // written by that -wal's checkpoint, or by a copy that took it
            // during one: nothing is written into it unless it is whole. One
            // that is not is still shown, read-only, as far as it reads; one
            // that has only lost free pages is written anew, every row kept.
            StoreCheck::Verdict verdict = check(*db, "PRAGMA quick_check(10000)");
            if (verdict.onlyLostPages()) {
                db.reset();
                try {
                    StoreRepair::run(path, StoreRepair::Mode::rewrite, schema);
                    Z_LOG_NOTICE_CAT(
                        category, QStringLiteral("The store ") + path +
                                      QStringLiteral(" had lost free pages; written anew (SQLite said \"") +
                                      verdict.text().left(500) + QStringLiteral("\")"));
                } catch (const StoreError& error) {
                    Z_LOG_ERROR_CAT(category, error.description());
                }
                db = store.openConnection(true, hold);
                verdict = check(*db, "PRAGMA quick_check(10000)");
            }
            if (!verdict.whole() && !verdict.onlyLostPages()) {
                verdict.couldNotCheck() ? ioError(verdict) : damaged(verdict.lines.value(0), QString(), true);
                reopen();
            }
        }
        // A header that lost bytes SQLite keeps in every database is damage
        // SQLite's checks of the pages do not see: it holds until Repair.
        const StoreCheck::Header lostHeader = StoreCheck::judgeHeader(db->getHandle(), schema);
        const bool headerLost = lostHeader.bytesLost;
        // A damage recorded before, beside the store or in its header (read
        // through the -wal, where a damaged store keeps it), holds until
        // SQLite checks the store whole.
        int headerId = 0;
        StoreCheck::intPragma(db->getHandle(), "PRAGMA application_id", &headerId);
        flagged = headerId == Persistence::damagedApplicationId;
        if ((opening.damage || flagged) && !store.m_readOnly) {
            const StoreCheck::Verdict verdict = check(*db, "PRAGMA quick_check(10000)");
            if ((verdict.whole() || verdict.onlyLostPages()) && !headerLost) {
                Z_LOG_NOTICE_CAT(category,
                                 QStringLiteral("The store ") + path +
                                     QStringLiteral(" had a damage recorded, but SQLite checks it whole: "
                                                    "the record is dropped"));
                dropRecord = true;
            } else {
                const QString recorded = opening.damage && !opening.damage->verdict.isEmpty()
                                             ? opening.damage->verdict
                                             : QStringLiteral("a damage found before");
                // A check the disk fails leaves the record as it says.
                const QString cause = opening.damage && !opening.damage->cause.isEmpty()
                                          ? opening.damage->cause
                                      : headerLost ? lostHeader.text()
                                                   : QString();
                damaged(verdict.couldNotCheck() ? recorded
                        : verdict.whole()       ? QString()
                                                : verdict.lines.value(0),
                        cause, !verdict.couldNotCheck());
                reopen();
            }
        }
        // A header whose id or version the store's own tables contradict (a
        // bit the disk flipped) is mended from the tables when SQLite checks
        // the store whole; else the store is damaged, for Repair.
        const StoreCheck::Header header = StoreCheck::judgeHeader(db->getHandle(), schema);
        bool mendHeader = false;
        if (header.contradicted() && !store.m_readOnly) {
            Z_LOG_ERROR_CAT(category, QStringLiteral("The header of the store ") + path +
                                          QStringLiteral(" is damaged: ") + header.text());
            const StoreCheck::Verdict verdict = check(*db, "PRAGMA quick_check(10000)");
            if (header.bytesLost && !verdict.couldNotCheck()) {
                damaged(verdict.whole() ? QString() : verdict.lines.value(0), header.text(), true);
                reopen();
            } else if (verdict.whole() || verdict.onlyLostPages()) {
                mendHeader = true;
            } else {
                verdict.couldNotCheck() ? ioError(verdict) : damaged(verdict.lines.value(0), QString(), true);
                reopen();
            }
        }
        db->exec(store.m_readOnly ? "BEGIN" : "BEGIN IMMEDIATE");
        // The state this start's write (if any) continues, before a step draws another.
        const std::optional<qint64> stateBefore = StoreStamp::read(db->getHandle()).state;
        const int storedId = db->execAndGet("PRAGMA application_id").getInt();
        // What the tables are, where the header's version contradicts them.
        const int version =
            header.contradicted() ? header.tablesVersion : db->execAndGet("PRAGMA user_version").getInt();
        // Reading the schema makes SQLite look at every page header it needs:
        // an unreadable file fails here rather than at the first fetch.
        db->execAndGet("SELECT count(*) FROM sqlite_master");
        if (!StoreCheck::isAppStore(db->getHandle(), storedId, version, schema)) {
            db->exec("ROLLBACK");
            // An empty store file whose -wal holds another program's tables
            // is that program's database, as a whole.
            if (opening.logToCheck && !opening.storeIsEmpty)
                throw foreignLog(QStringLiteral("it holds another program's database"));
            throw StoreOpening::notAStore(path);
        }
        // Newer is told from damaged by the store's own record of the newest
        // version that wrote it, which one flipped bit cannot turn into
        // another: a newer build's store is never written, whatever the
        // header says, and a header past this build's that the record does
        // not back was mended above.
        const StoreStamp stamp = StoreStamp::read(db->getHandle());
        const int current = schema.currentVersion();
        const int headerVersion = db->execAndGet("PRAGMA user_version").getInt();
        if (version > current || (stamp.newestVersion && *stamp.newestVersion > current)) {
            db->exec("ROLLBACK");
            const int newest = stamp.newestVersion.value_or(version);
            if (newest == headerVersion || !stamp.newestVersion)
                throw StoreError(
                    StoreError::Kind::NewerSchema, 0,
                    QStringLiteral("The store was written by a newer version of Zorvan (schema ") +
                        QString::number(headerVersion) + QStringLiteral(", this version knows ") +
                        QString::number(current) + QStringLiteral(")"));
            throw StoreError(
                StoreError::Kind::NewerSchema, 0,
                QStringLiteral("Zorvan's store at %1 was last written by a newer version of Zorvan: its own "
                               "record says schema %2, though its header says schema %3, and this version "
                               "knows %4. Zorvan writes nothing to it: open it with that newer version.")
                    .arg(QDir::toNativeSeparators(path))
                    .arg(newest)
                    .arg(headerVersion)
                    .arg(current));
        }
        const bool appId =
            storedId == Persistence::applicationId || storedId == Persistence::damagedApplicationId;
        // (A header the tables contradict is the app's whatever its id says.)
        if (store.m_readOnly && (version != current || (!appId && !header.contradicted()))) {
            db->exec("ROLLBACK");
            settleRecord();
            const StoreError error(
                StoreError::Kind::Open, SQLITE_READONLY,
                QStringLiteral("Zorvan's store at %1 needs updating for this version, which cannot be "
                               "done now. ")
                        .arg(QDir::toNativeSeparators(path)) +
                    store.readOnlyReason());
            throw store.m_damaged ? error.offeringRepair(path) : error;
        }
        bool wrote = false;
        if (mendHeader && header.versionContradicted) {
            db->exec("PRAGMA user_version = " + std::to_string(version));
            wrote = true;
        }
        for (const Schema::Migration& migration : schema.steps()) {
            if (migration.version <= version)
                continue;
            db->exec(migration.sql);
            db->exec("PRAGMA user_version = " + std::to_string(migration.version));
            wrote = true;
        }
        if (storedId != Persistence::applicationId && !store.m_readOnly) {
            db->exec("PRAGMA application_id = " + std::to_string(Persistence::applicationId));
            wrote = true;
        }
        if (const StoreStamp made = StoreStamp::read(db->getHandle()); made.identity) {
            store.m_storeIdentity = *made.identity;
        } else {
            store.m_storeIdentity = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // A damaged store whose stamp does not read goes by an identity
            // of this run's; the repaired store keeps one again.
            if (!store.m_readOnly) {
                SQLite::Statement insert(*db,
                                         "INSERT INTO store_stamp (id, identity, writes) VALUES (1, ?, 0)");
                insert.bind(1, store.m_storeIdentity.toStdString());
                insert.exec();
                wrote = true;
            }
        }
        if (!store.m_readOnly && db->exec(StoreStamp::recordVersionSql(current)) > 0)
            wrote = true;
        // A program that changed the file's structure without a row (a
        // VACUUM, say) left the layout the stamp keeps behind: recorded anew
        // before the app's first write, which then goes on from it.
        if (!store.m_readOnly)
            if (const StoreStamp now = StoreStamp::read(db->getHandle());
                now.layout &&
                *now.layout != QString::fromStdString(db->execAndGet(StoreStamp::layoutSql).getString()))
                wrote = true;
        std::vector<KeptAside> newlyKept = opening.kept;
        if (mendHeader)
            newlyKept.push_back({KeptAside::Why::headerMended, path, {}, header.text()});
        if (dropRecord)
            newlyKept.insert(newlyKept.begin(), store.m_damageKept.begin(), store.m_damageKept.end());
        std::vector<KeptAside> keptAside;
        try {
            SQLite::Statement metadata(*db, "SELECT value FROM store_metadata WHERE key = 'keptAside'");
            if (metadata.executeStep())
                keptAside = KeptAside::fromJson(metadata.getColumn(0).getString(), path);
        } catch (const SQLite::Exception& error) {
            // A damaged store shows what reads of it: the records need not.
            if (!store.m_damaged)
                throw;
            Z_LOG_ERROR_CAT(category, QStringLiteral("The files kept aside before could not be read from "
                                                     "the damaged store: ") +
                                          QString::fromUtf8(error.what()));
        }
        if (store.m_damaged) {
            // Said at every start until the store is repaired: the record keeps them.
            store.m_damageKept.insert(store.m_damageKept.end(), opening.kept.begin(), opening.kept.end());
            keptAside.insert(keptAside.end(), store.m_damageKept.begin(), store.m_damageKept.end());
        } else if (!newlyKept.empty() && store.m_readOnly) {
            // Said for this start: a store that cannot be written keeps no record.
            keptAside.insert(keptAside.end(), newlyKept.begin(), newlyKept.end());
        } else if (!newlyKept.empty()) {
            keptAside.insert(keptAside.end(), newlyKept.begin(), newlyKept.end());
            SQLite::Statement insert(
                *db, "INSERT OR REPLACE INTO store_metadata (key, value) VALUES ('keptAside', ?)");
            insert.bind(1, KeptAside::toJson(keptAside));
            insert.exec();
            wrote = true;
        }
        store.m_keptAside = std::move(keptAside);
        if (wrote)
            if (const int rc = StoreStamp::advance(db->getHandle(), stateBefore); rc != SQLITE_OK)
                throw SQLite::Exception(db->getHandle(), rc);
        // A read-only start wrote nothing; after a read a damaged page
        // failed, SQLite's COMMIT would fail too.
        db->exec(store.m_readOnly ? "ROLLBACK" : "COMMIT");
        settleRecord();
        if (!store.m_readOnly)
            sqlite3_db_config(db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        return db;
    } catch (const SQLite::Exception& error) {
        try {
            db->exec("ROLLBACK");
        } catch (...) {
        }
        const int code = error.getExtendedErrorCode();
        throw StoreError(StoreError::isCorruption(code) ? StoreError::Kind::Corrupt : StoreError::Kind::Open,
                         code,
                         QStringLiteral("Could not prepare the store ") + path + QStringLiteral(": ") +
                             QString::fromUtf8(error.what()));
    }
}
