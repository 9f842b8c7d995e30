#include "model/Persistence.h"

#include "model/ModelContext.h"
#include "model/Schema.h"
#include "model/StoreStart.h"
#include "store/DamageRecord.h"
#include "store/KeptPair.h"
#include "store/LogJudgement.h"
#include "store/StoreCheck.h"
#include "store/StoreError.h"
#include "store/StoreFileAlone.h"
#include "store/StoreFiles.h"
#include "store/StoreOpening.h"
#include "support/Log.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

namespace {

const QString category = QStringLiteral("Persistence");

// A -wal (with its -shm) that must not be replayed into the store, or that
// lies without a store, which SQLite would drop as the new store is made:
// kept with a copy of the store file as it is, under one free name, so the
// two still read together whatever the start then writes (KeptPair). Throws
// when it cannot be kept, before anything opens the store.
KeptAside keepLogAside(const QString& storePath, bool other) {
    const bool storeHasData = StoreFiles::facts(storePath).size > 0;
    const KeptPair::Kept kept = KeptPair::keep(storePath);
    return {storeHasData ? KeptAside::Why::foreignLog : KeptAside::Why::leftoverLog,
            storePath,
            kept.name,
            {},
            storeHasData ? kept.bytes : 0,
            kept.sameAs,
            storeHasData && other};
}

// What the start says where a -wal it does not take in cannot be kept
// aside: the store opens read-only, as its file alone holds it, the -wal
// beside it as it was.
QString leftBeside(const QString& storePath, const StoreError& cannotKeep) {
    return cannotKeep.description() +
           QStringLiteral(". Zorvan opened the store read-only, as its file holds it without the -wal, and "
                          "left the -wal beside it unread: what you change now is not saved. ") +
           ((cannotKeep.sqliteCode() & 0xff) == SQLITE_FULL
                ? QStringLiteral("Free that much room there and start Zorvan again.")
                : QStringLiteral("Quit Zorvan, copy %1 elsewhere and start Zorvan again.")
                      .arg(StoreFiles::text(storePath)));
}

// Once a -wal is kept aside, the store file is judged alone, as SQLite checks
// it (this start is rare: a -wal the stamp did not prove the file's). Where
// it does not read whole and the kept pair does, the -wal written by the
// same store over a later state than the file's (a copy of a busy store,
// taken while a checkpoint wrote it and after its -wal started over), the
// pair is the user's store: its -wal goes back beside the file, which the
// start then reads with it, the pair staying kept as it was. A -wal of
// another copy that went its own way from an earlier state is never taken
// so: its rows would stand in place of the user's.
void judgeWithoutLog(const QString& storePath, KeptAside& kept, StoreOpening::SoFar& start) {
    const StoreCheck::Verdict alone = StoreCheck::runOnFile(storePath, false, "PRAGMA quick_check(10000)");
    start.fileChecked = alone.whole();
    if (!alone.damaged() || alone.onlyLostPages() || !LogJudgement::goesOnFromALaterState(kept.keptAs))
        return;
    const StoreCheck::Verdict pair = StoreCheck::runOnFile(kept.keptAs, true, "PRAGMA quick_check(1)");
    if (!pair.whole())
        return;
    const QString log = storePath + QStringLiteral("-wal");
    if (!QFile::copy(kept.keptAs + QStringLiteral("-wal"), log)) {
        QFile::remove(log);
        return;
    }
    StoreFiles::makePrivate(storePath);
    Z_LOG_ERROR_CAT(category, QStringLiteral("The store file ") + storePath +
                                  QStringLiteral(" does not read whole alone (SQLite says \"") +
                                  alone.text() + QStringLiteral("\") but does with the -wal kept as ") +
                                  kept.keptAs + QStringLiteral("-wal: that reading is the store"));
    kept.why = KeptAside::Why::tornStore;
    kept.other = false;
    start.logProved = true;
}

// Why a store SQLite cannot open must stay where it is rather than be moved
// aside for an empty one: the disk will not give a page of it (said as the
// I/O error it is), a damage is recorded for it, or it is an SQLite database
// at all (it holds rows, as far as they read). Nothing: it is no database
// and nothing is recorded, so a new store takes its place.
std::optional<StoreError> staysInPlace(const QString& storePath, const StoreError& error) {
    const QString store = QDir::toNativeSeparators(storePath);
    sqlite3* db = nullptr;
    std::optional<QString> unread;
    if (sqlite3_open_v2((QUrl::fromLocalFile(storePath).toEncoded() + "?immutable=1").constData(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK)
        unread = StoreCheck::unreadablePage(db);
    sqlite3_close_v2(db);
    if (unread || StoreCheck::isIoError(error.sqliteCode()))
        return StoreError(
                   StoreError::Kind::Open, error.sqliteCode(),
                   QStringLiteral(
                       "Zorvan could not read its store at %1: %2, as a failing disk does. Nothing says the "
                       "store is damaged, so Zorvan leaves it as it is, moves nothing and records nothing: "
                       "start Zorvan again once the disk reads. If it keeps failing, press Repair, which "
                       "writes what still reads of the store into a new one and keeps this one beside it, "
                       "or copy %3 to another disk.")
                       .arg(store, unread ? *unread : error.description(), StoreFiles::text(storePath)))
            .offeringRepair(storePath);
    const bool recorded = DamageRecord::find(storePath).has_value() ||
                          StoreFileAlone::read(storePath, Schema::store()).damageFlagged;
    if (!recorded && (error.sqliteCode() & 0xff) == SQLITE_NOTADB)
        return std::nullopt;
    return StoreError(
               StoreError::Kind::Corrupt, error.sqliteCode(),
               QStringLiteral(
                   "Zorvan cannot open its store at %1 (%2): it is damaged in a part every start must read, "
                   "so nothing of it can be shown here, and Zorvan leaves it as it is rather than start with "
                   "an empty store. Press Repair to write what still reads of it into a new store, the "
                   "damaged "
                   "one kept beside it. To start afresh instead, quit Zorvan and move %3 aside together: the "
                   "moved store stays readable, as far as it reads, with SQLite's own tools.")
                   .arg(store, error.description(), StoreFiles::text(storePath)))
        .offeringRepair(storePath);
}

// What SQLite's own check says of a store the start met as corrupt, read as
// the start reads it (with the -wal beside it, which the start proved its own).
StoreCheck::Verdict checkMet(const QString& storePath) {
    const bool log = StoreFiles::facts(storePath + QStringLiteral("-wal")).size > StoreFiles::walHeaderSize;
    return StoreCheck::runOnFile(storePath, log, "PRAGMA quick_check(100)");
}

} // namespace

Persistence::Persistence(Token, QString storePath, std::chrono::milliseconds busyTimeout)
    : m_storePath(std::move(storePath)), m_busyTimeout(busyTimeout) {
    StoreFiles::noteOpened(m_storePath);
}

Persistence::~Persistence() {
    m_check.stop();
    StoreFiles::noteClosed(m_storePath);
    m_readers.clear();
    if (!m_mainContext)
        return;
    m_mainContext->m_container = nullptr;
    if (QThread::currentThread() == m_mainContext->thread())
        delete m_mainContext;
    else
        m_mainContext->deleteLater();
}

QString Persistence::storeURL() {
    Z_TRACE_FREE();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(folder))
        Z_LOG_ERROR(QStringLiteral("could not create the store folder ") + folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder + QStringLiteral("/default.store");
}

std::shared_ptr<Persistence> Persistence::setup() {
    Z_TRACE_FREE();
    return setup(storeURL());
}

std::shared_ptr<Persistence> Persistence::setup(const QString& linkedPath,
                                                std::chrono::milliseconds busyTimeout) {
    Z_TRACE_FREE();
    // Judged, kept aside and repaired where SQLite writes it: a linked store
    // file's target.
    const QString storePath = StoreFiles::resolved(linkedPath);
    StoreOpening::SoFar start;
    std::vector<KeptAside>& kept = start.kept;
    // Each once: a -wal kept aside cannot be found again, nor a store moved
    // aside; a damage SQLite confirmed opens read-only at the next attempt.
    bool logKept = false;
    bool storeMoved = false;
    QString damageFound;
    for (;;) {
        try {
            return open(storePath, busyTimeout, start, damageFound);
        } catch (const StoreError& error) {
            const bool strayLog =
                error.kind() == StoreError::Kind::ForeignLog || error.kind() == StoreError::Kind::OtherLog;
            const bool corrupt = error.kind() == StoreError::Kind::Corrupt && error.repairPath().isEmpty();
            const bool movable = strayLog || corrupt;
            const QString folder = QFileInfo(storePath).absolutePath();
            if (movable && StoreFiles::isReadOnlyFolder(folder))
                throw StoreError(
                    StoreError::Kind::Open, error.sqliteCode(),
                    QStringLiteral("Zorvan cannot read its store at %1 as it is (%2), and its folder "
                                   "cannot be written to, so nothing can be kept aside: make %3 "
                                   "writable and start Zorvan again.")
                        .arg(QDir::toNativeSeparators(storePath), error.description(),
                             QDir::toNativeSeparators(folder)));
            if (strayLog && !logKept) {
                logKept = true;
                try {
                    kept.push_back(keepLogAside(storePath, error.kind() == StoreError::Kind::OtherLog));
                } catch (const StoreError& cannotKeep) {
                    Z_LOG_ERROR_CAT(category,
                                    error.description() + QStringLiteral("; ") + cannotKeep.description());
                    start.logLeftBeside = leftBeside(storePath, cannotKeep);
                    continue;
                }
                Z_LOG_ERROR_CAT(category, error.description() + QStringLiteral("; kept it aside as ") +
                                              kept.back().keptAs + QStringLiteral("-wal"));
                if (kept.back().why == KeptAside::Why::foreignLog)
                    judgeWithoutLog(storePath, kept.back(), start);
            } else if (corrupt && damageFound.isEmpty() && (error.sqliteCode() & 0xff) != SQLITE_NOTADB &&
                       StoreFiles::facts(storePath).size > 0) {
                // The start met a corrupt page: a damage once SQLite's own
                // check says so, and then the store opens read-only, as far
                // as it reads, with Repair.
                const StoreCheck::Verdict verdict = checkMet(storePath);
                Z_LOG_ERROR_CAT(category, QStringLiteral("The start met ") + error.description() +
                                              QStringLiteral("; SQLite's check says \"") + verdict.text() +
                                              QStringLiteral("\""));
                if (verdict.damaged())
                    damageFound = verdict.lines.value(0);
                else if (std::optional<StoreError> stays = staysInPlace(storePath, error))
                    throw *stays;
                else
                    throw;
            } else if (corrupt && !storeMoved) {
                if (std::optional<StoreError> stays = staysInPlace(storePath, error))
                    throw *stays;
                storeMoved = true;
                kept.push_back(
                    {KeptAside::Why::unreadableStore, storePath, StoreFiles::moveAside(storePath), {}});
                Z_LOG_ERROR_CAT(category, QStringLiteral("The store could not be read (") +
                                              error.description() + QStringLiteral("); moved it to ") +
                                              kept.back().keptAs +
                                              QStringLiteral(" and starting with an empty store"));
            } else if (error.kind() == StoreError::Kind::Open && StoreCheck::isIoError(error.sqliteCode())) {
                throw *staysInPlace(storePath, error);
            } else {
                throw;
            }
        }
    }
}

std::shared_ptr<Persistence> Persistence::createContainer(const QString& storePath,
                                                          std::chrono::milliseconds busyTimeout) {
    return open(StoreFiles::resolved(storePath), busyTimeout, {});
}

std::shared_ptr<Persistence> Persistence::open(const QString& storePath,
                                               std::chrono::milliseconds busyTimeout,
                                               const StoreOpening::SoFar& start, const QString& damageFound) {
    Z_TRACE_FREE();
    // Before SQLite's first use in the process: unless told otherwise it
    // counts every allocation under one process-wide mutex, which readers on
    // several threads (the palette's, the lists') then take in turn. Nothing
    // here reads those counts. Once SQLite is in use the call is refused,
    // harmlessly.
    static const bool allocationsUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    Q_UNUSED(allocationsUncounted);
    StoreOpening opening = StoreOpening::prepare(storePath, start, Schema::store());
    opening.damageFound = damageFound;
    auto container = std::make_shared<Persistence>(Token{}, storePath, busyTimeout);
    container->m_readOnly = !opening.readOnlyReason.isEmpty();
    container->m_readOnlyReason = opening.readOnlyReason;
    container->m_fileAlone = opening.fileAlone;
    // The main context goes on with the start's connection: the store is
    // opened once, and its -wal and -shm are not checkpointed away between two.
    container->m_mainContext = new ModelContext(container.get(), StoreStart(*container, opening).run(), true);
    return container;
}

std::unique_ptr<SQLite::Database> Persistence::openConnection(bool serialized, bool holdCheckpoints) {
    try {
        if (!m_readOnly)
            StoreFiles::makePrivate(m_storePath);
        // SQLite reads a store in WAL mode read-only only where its -wal and
        // -shm exist or can be made; without a -wal there is nothing but the
        // file to read, which nothing can change in a folder no one can write.
        const bool fileAlone =
            m_fileAlone || (m_readOnly && !StoreFiles::facts(m_storePath + QStringLiteral("-wal")).exists);
        auto db = std::make_unique<SQLite::Database>(
            fileAlone ? (QUrl::fromLocalFile(m_storePath).toEncoded() + "?immutable=1").toStdString()
                      : m_storePath.toStdString(),
            (m_readOnly ? SQLite::OPEN_READONLY | SQLite::OPEN_URI
                        : SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) |
                (serialized ? SQLite::OPEN_FULLMUTEX : SQLite::OPEN_NOMUTEX),
            int(m_busyTimeout.count()));
        // Before the first read replays the -wal: closing must not write it into the store.
        if (holdCheckpoints)
            sqlite3_db_config(db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_extended_result_codes(db->getHandle(), 1);
        db->exec("PRAGMA foreign_keys = ON");
        // A damaged store is shown as far as it reads: SQLite otherwise
        // refuses a file shorter than its header says before reading any of
        // it. (A read-only connection writes no schema.)
        if (m_damaged)
            db->exec("PRAGMA writable_schema = ON");
        // A read-only store is read in the mode it was left in.
        if (!m_readOnly) {
            SQLite::Statement mode(*db, "PRAGMA journal_mode = WAL");
            mode.executeStep();
            if (mode.getColumn(0).getString() != "wal")
                throw StoreError(StoreError::Kind::Open, 0,
                                 QStringLiteral("The store cannot use write-ahead logging"));
        }
        db->exec("PRAGMA synchronous = NORMAL");
        return db;
    } catch (const SQLite::Exception& error) {
        const int code = error.getExtendedErrorCode();
        const QString text = QStringLiteral("Could not open the store ") + m_storePath +
                             QStringLiteral(": ") + QString::fromUtf8(error.what());
        // A connection opened after the start (an actor's, a reader's) that
        // finds the store corrupt: the start's own checks decide before.
        if (StoreError::isCorruption(code) && m_mainContext)
            noteCorruption(QString::fromUtf8(error.what()));
        throw StoreError(StoreError::isCorruption(code) ? StoreError::Kind::Corrupt : StoreError::Kind::Open,
                         code, text);
    }
}

QString Persistence::readOnlyReason() const {
    const std::lock_guard lock(m_reasonLock);
    return m_readOnlyReason;
}

void Persistence::setReadOnlyReason(const QString& reason) {
    const std::lock_guard lock(m_reasonLock);
    m_readOnlyReason = reason;
}

void Persistence::noteCorruption(const QString& what) {
    if (m_damaged || m_failedRead.exchange(true))
        return;
    Z_LOG_ERROR_CAT(category, QStringLiteral("A read of the store ") + m_storePath +
                                  QStringLiteral(" failed (") + what +
                                  QStringLiteral("); nothing is written until SQLite has checked it"));
    m_readOnly = true;
    setReadOnlyReason(FailedReadCheck::checkingText(m_storePath, what));
    if (m_stateHandler)
        m_stateHandler();
    const bool fileAlone =
        m_fileAlone || (m_readOnly && !StoreFiles::facts(m_storePath + QStringLiteral("-wal")).exists);
    m_check.start(m_storePath, fileAlone, m_busyTimeout,
                  [this, what](FailedReadCheck::Finding finding, const QString& said) {
                      checked(finding, what, said);
                  });
}

void Persistence::checked(FailedReadCheck::Finding finding, const QString& what, const QString& said) {
    switch (finding) {
    case FailedReadCheck::Finding::interrupted:
        return;
    case FailedReadCheck::Finding::damaged:
        Z_LOG_ERROR_CAT(category, QStringLiteral("The store ") + m_storePath +
                                      QStringLiteral(" is damaged (") + said +
                                      QStringLiteral("); nothing is written to it from now"));
        if (!StoreFiles::isReadOnlyFolder(QFileInfo(m_storePath).absolutePath())) {
            DamageRecord::flagInStore(m_storePath, int(m_busyTimeout.count()));
            DamageRecord::write(m_storePath, {said, {}, m_damageKept});
        }
        // Said once recorded; damaged once said.
        setReadOnlyReason(DamageRecord::text(m_storePath, said));
        m_damaged = true;
        break;
    case FailedReadCheck::Finding::busy:
        Z_LOG_ERROR_CAT(category, QStringLiteral("SQLite's check of the store ") + m_storePath +
                                      QStringLiteral(" after a failed read could not run (\"") + said +
                                      QStringLiteral("\"); read-only until the next start"));
        setReadOnlyReason(FailedReadCheck::busyText(m_storePath, what, said));
        break;
    case FailedReadCheck::Finding::whole:
    case FailedReadCheck::Finding::ioError:
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("SQLite's check of the store ") + m_storePath +
                            QStringLiteral(" after a failed read says \"") + said +
                            QStringLiteral("\": an I/O error, not a damage; read-only until the next start"));
        // A page that did not read again for the check: Repair reads around it.
        if (finding == FailedReadCheck::Finding::ioError)
            m_offersRepair = true;
        setReadOnlyReason(
            FailedReadCheck::ioErrorText(m_storePath, what, finding == FailedReadCheck::Finding::whole));
        break;
    }
    if (m_stateHandler)
        m_stateHandler();
}

RepairOutcome Persistence::repair(const QString& storePath) {
    Z_TRACE_FREE();
    return StoreRepair::run(StoreFiles::resolved(storePath), StoreRepair::Mode::repair, Schema::store());
}

void Persistence::dismissKeptAside() {
    Z_TRACE();
    if (m_keptAside.empty() || m_damaged)
        return;
    // As every write of the app's: the stamp's state taken at its start.
    m_mainContext->beginWrite();
    try {
        try {
            m_mainContext->beginStamp();
            m_mainContext->exec("DELETE FROM store_metadata WHERE key = 'keptAside'");
            m_mainContext->commit();
            m_mainContext->m_inWrite = false;
        } catch (...) {
            m_mainContext->m_inWrite = false;
            try {
                m_mainContext->exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    } catch (const SQLite::Exception& error) {
        throw StoreError(StoreError::Kind::Save, error.getExtendedErrorCode(),
                         QStringLiteral("Could not save the store ") + m_storePath + QStringLiteral(": ") +
                             QString::fromUtf8(error.what()));
    }
    m_keptAside.clear();
}

std::unique_ptr<ModelContext> Persistence::makeContext() {
    Z_TRACE();
    return std::unique_ptr<ModelContext>(new ModelContext(this, shared_from_this(), false));
}

Persistence::Reader::Reader(std::shared_ptr<Persistence> owner, std::unique_ptr<ModelContext> context)
    : m_owner(std::move(owner)), m_context(std::move(context)) {}

Persistence::Reader::~Reader() {
    if (m_context) // else moved from
        m_owner->keepReader(std::move(m_context));
}

void Persistence::keepReader(std::unique_ptr<ModelContext> context) {
    // Objects loaded here would go stale while it waits.
    if (context->loadedCount() > 0 || context->hasChanges())
        return;
    // Its cache is let go; the file's pages stay mapped (clean, shared with
    // the system's cache of the file), as mapping them afresh costs a fault
    // for each page on every read.
    sqlite3_db_release_memory(context->m_db->getHandle());
    m_readers.give(std::move(context));
}

Persistence::Reader Persistence::reader() {
    std::unique_ptr<ModelContext> context = m_readers.take();
    if (!context) {
        // One thread at a time reads through it: SQLite need not guard it.
        context.reset(new ModelContext(this, nullptr, false, false));
        try {
            context->m_db->exec(ReaderPool::mapSize);
        } catch (const SQLite::Exception& error) {
            throw StoreError(StoreError::Kind::Open, error.getExtendedErrorCode(),
                             QStringLiteral("Could not open the store ") + m_storePath +
                                 QStringLiteral(": ") + QString::fromUtf8(error.what()));
        }
    }
    return Reader(shared_from_this(), std::move(context));
}

void Persistence::didSave(ModelContext* source, const StoreChanges& changes) {
    if (changes.isEmpty() || !m_mainContext)
        return;
    if (source == m_mainContext) {
        Q_EMIT m_mainContext->changed(changes);
        return;
    }
    ModelContext* main = m_mainContext;
    QMetaObject::invokeMethod(
        main, [main, changes] { main->mergeExternalChanges(changes); }, Qt::QueuedConnection);
}
