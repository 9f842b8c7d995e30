#include "model/Persistence.h"

#include "model/ModelContext.h"
#include "model/Schema.h"
#include "model/StoreStart.h"
#include "store/DamageRecord.h"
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
// moved aside under a free name, unread. The store itself stays as it is:
// the -wal was written for another database (or an older state of this
// one), so a copy of the store would not make the two readable together.
// Throws when the -wal cannot be moved, before anything opens the store.
KeptAside keepLogAside(const QString& storePath) {
    const QString target = StoreFiles::asideName(storePath);
    QFile log(storePath + QStringLiteral("-wal"));
    if (!log.rename(target + QStringLiteral("-wal"))) {
        const QFileInfo store(storePath);
        throw StoreError(
            StoreError::Kind::Open, 0,
            QStringLiteral("Zorvan found a -wal beside its store at %1 that it cannot take in, and "
                           "could not move it aside (%2): quit Zorvan, move %3-wal and %3-shm in %4 "
                           "aside and start Zorvan again.")
                .arg(QDir::toNativeSeparators(storePath), log.errorString(), store.fileName(),
                     QDir::toNativeSeparators(store.absolutePath())));
    }
    // The -shm only indexes the -wal: SQLite makes it afresh for the store.
    QFile index(storePath + QStringLiteral("-shm"));
    if (index.exists() && !index.rename(target + QStringLiteral("-shm")))
        Z_LOG_ERROR_CAT(category, QStringLiteral("could not move ") + index.fileName() +
                                      QStringLiteral(" aside: ") + index.errorString());
    const bool storeHasData = StoreFiles::facts(storePath).size > 0;
    return {storeHasData ? KeptAside::Why::foreignLog : KeptAside::Why::leftoverLog, storePath, target, {}};
}

// Whether a store file that its own -wal, written over another state of it,
// does not continue, and that does not read whole alone, reads whole with
// that -wal: then that reading becomes the store, its three files kept
// aside (what a copy taken while the app wrote, then its -wal a moment
// later, may hold). `aloneWhole`: the file alone was found whole (the -wal
// is simply kept aside).
std::optional<KeptAside> takePairReading(const QString& storePath, bool* aloneWhole) {
    if (StoreFiles::facts(storePath).size == 0)
        return std::nullopt;
    const StoreCheck::Verdict alone = StoreCheck::runOnFile(storePath, false, "PRAGMA quick_check(10000)");
    *aloneWhole = alone.whole();
    // A file that has only lost free pages reads every row alone.
    if (*aloneWhole || alone.onlyLostPages() || alone.couldNotCheck())
        return std::nullopt;
    const StoreCheck::Verdict pair = StoreCheck::runOnFile(storePath, true, "PRAGMA integrity_check(1)");
    if (!pair.whole())
        return std::nullopt;
    // Whole together is not enough: the reading must continue the store.
    if (const std::optional<QString> shortfall = LogJudgement::pairFallsShort(storePath, Schema::store())) {
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("The store file ") + storePath +
                            QStringLiteral(" reads whole with the -wal beside it, but ") + *shortfall +
                            QStringLiteral(": the -wal is another copy's, and the file is judged alone"));
        return std::nullopt;
    }
    try {
        const RepairOutcome taken =
            StoreRepair::run(storePath, StoreRepair::Mode::pairReading, Schema::store());
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("The store file ") + storePath +
                            QStringLiteral(" does not read whole alone (SQLite says \"") + alone.text() +
                            QStringLiteral("\") but reads whole with the -wal beside it: opened that "
                                           "reading, the three files kept aside as ") +
                            taken.keptAs);
        return KeptAside{KeptAside::Why::tornStore, storePath, taken.keptAs, {}};
    } catch (const StoreError& error) {
        Z_LOG_ERROR_CAT(category, error.description());
        return std::nullopt;
    }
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
            QStringLiteral("Zorvan could not read its store at %1: %2, as a failing disk does. Nothing says "
                           "the store is damaged, so Zorvan leaves it as it is, moves nothing and records "
                           "nothing: start Zorvan again once the disk reads. If it keeps failing, copy %3 to "
                           "another disk.")
                .arg(store, unread ? *unread : error.description(), StoreFiles::text(storePath)));
    const bool recorded = DamageRecord::find(storePath).has_value() ||
                          StoreFileAlone::read(storePath, Schema::store()).damageFlagged;
    if (!recorded && (error.sqliteCode() & 0xff) == SQLITE_NOTADB)
        return std::nullopt;
    return StoreError(
        StoreError::Kind::Corrupt, error.sqliteCode(),
        QStringLiteral(
            "Zorvan cannot open its store at %1 (%2): it is damaged in a part every start must read, "
            "so nothing of it can be shown, and Zorvan leaves it as it is rather than start with an "
            "empty store. Start Zorvan again if the disk was failing; to start "
            "afresh, quit Zorvan and move %3 aside together: the moved store stays readable, as "
            "far as it reads, with SQLite's own tools.")
            .arg(store, error.description(), StoreFiles::text(storePath)));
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

std::shared_ptr<Persistence> Persistence::setup(const QString& storePath,
                                                std::chrono::milliseconds busyTimeout) {
    Z_TRACE_FREE();
    std::vector<KeptAside> kept;
    // Each once: a -wal kept aside cannot be found again, nor a store moved aside.
    bool logKept = false;
    bool storeMoved = false;
    bool aloneWhole = false;
    for (;;) {
        try {
            return open(storePath, busyTimeout, kept, aloneWhole);
        } catch (const StoreError& error) {
            const bool strayLog = error.kind() == StoreError::Kind::ForeignLog ||
                                  error.kind() == StoreError::Kind::OtherStateLog;
            const bool movable = strayLog || error.kind() == StoreError::Kind::Corrupt;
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
                if (error.kind() == StoreError::Kind::OtherStateLog)
                    if (std::optional<KeptAside> taken = takePairReading(storePath, &aloneWhole)) {
                        kept.push_back(std::move(*taken));
                        continue;
                    }
                kept.push_back(keepLogAside(storePath));
                Z_LOG_ERROR_CAT(category, error.description() + QStringLiteral("; kept it aside as ") +
                                              kept.back().keptAs + QStringLiteral("-wal"));
            } else if (error.kind() == StoreError::Kind::Corrupt && !storeMoved) {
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
    return open(storePath, busyTimeout, {}, false);
}

std::shared_ptr<Persistence> Persistence::open(const QString& storePath,
                                               std::chrono::milliseconds busyTimeout,
                                               const std::vector<KeptAside>& kept, bool aloneWhole) {
    Z_TRACE_FREE();
    // Before SQLite's first use in the process: unless told otherwise it
    // counts every allocation under one process-wide mutex, which readers on
    // several threads (the palette's, the lists') then take in turn. Nothing
    // here reads those counts. Once SQLite is in use the call is refused,
    // harmlessly.
    static const bool allocationsUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    Q_UNUSED(allocationsUncounted);
    const StoreOpening opening = StoreOpening::prepare(storePath, kept, aloneWhole, Schema::store());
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
    m_check.start(m_storePath, fileAlone,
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
        setReadOnlyReason(DamageRecord::text(m_storePath, said));
        if (!StoreFiles::isReadOnlyFolder(QFileInfo(m_storePath).absolutePath())) {
            DamageRecord::flagInStore(m_storePath, int(m_busyTimeout.count()));
            DamageRecord::write(m_storePath, {said, m_damageKept});
        }
        m_damaged = true;
        break;
    case FailedReadCheck::Finding::whole:
    case FailedReadCheck::Finding::ioError:
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("SQLite's check of the store ") + m_storePath +
                            QStringLiteral(" after a failed read says \"") + said +
                            QStringLiteral("\": an I/O error, not a damage; read-only until the next start"));
        setReadOnlyReason(
            FailedReadCheck::ioErrorText(m_storePath, what, finding == FailedReadCheck::Finding::whole));
        break;
    }
    if (m_stateHandler)
        m_stateHandler();
}

RepairOutcome Persistence::repair(const QString& storePath) {
    Z_TRACE_FREE();
    return StoreRepair::run(storePath, StoreRepair::Mode::repair, Schema::store());
}

void Persistence::dismissKeptAside() {
    Z_TRACE();
    if (m_keptAside.empty() || m_damaged)
        return;
    try {
        m_mainContext->exec("BEGIN IMMEDIATE");
        try {
            m_mainContext->exec("DELETE FROM store_metadata WHERE key = 'keptAside'");
            m_mainContext->commit();
        } catch (...) {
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
