#include "model/Persistence.h"

#include "model/ModelContext.h"
#include "model/Schema.h"
#include "model/StoreError.h"
#include "support/Log.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList companionSuffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

bool isCorruption(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// On Linux, closing any descriptor of a file drops every POSIX lock this
// process holds on it, SQLite's included: another process could then delete
// the -wal in use. So nothing here opens the store file beside SQLite: it is
// created once (exclusively, mode 0600, before any connection exists) and
// afterwards only its mode and its companions' are set, by path.
void createPrivateFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// SQLite gives -wal and -shm the mode of the store file; a store made by
// another tool may be readable by others, so every file is set to 0600.
void makeFilesPrivate(const QString& path) {
    for (const QString& suffix : companionSuffixes) {
        const QByteArray name = QFile::encodeName(path + suffix);
        struct stat info {};
        if (::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600)
            ::chmod(name.constData(), 0600);
    }
}

// Whether the file starts as an SQLite database. Read through a read-only
// SQLite connection: SQLite's own file layer keeps the descriptors of one
// file open while any connection of the process holds locks on it, which a
// plain open and close would not.
bool hasDatabaseHeader(const QString& path) {
    // immutable: SQLite reads the file alone and leaves -wal and -shm untouched.
    sqlite3* db = nullptr;
    const QByteArray name = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    const int primary = (db ? sqlite3_extended_errcode(db) : rc) & 0xff;
    sqlite3_close_v2(db);
    return rc == SQLITE_OK || primary != SQLITE_NOTADB;
}

} // namespace

Persistence::Persistence(Token, QString storePath, std::chrono::milliseconds busyTimeout)
    : m_storePath(std::move(storePath)), m_busyTimeout(busyTimeout) {}

Persistence::~Persistence() {
    m_idleReaders.clear();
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
    try {
        return createContainer(storePath, busyTimeout);
    } catch (const StoreError& error) {
        if (error.kind() != StoreError::Kind::Corrupt)
            throw;
        const QString aside = moveAside(storePath);
        Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                        QStringLiteral("The store could not be read (") + error.description() +
                            QStringLiteral("); moved it to ") + aside +
                            QStringLiteral(" and starting with an empty store"));
    }
    return createContainer(storePath, busyTimeout);
}

QString Persistence::moveAside(const QString& storePath) {
    Z_TRACE_FREE();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = storePath + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = storePath + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    for (const QString& suffix : companionSuffixes) {
        if (QFileInfo::exists(storePath + suffix) && !QFile::rename(storePath + suffix, target + suffix))
            Z_LOG_ERROR(QStringLiteral("could not move ") + storePath + suffix + QStringLiteral(" aside"));
    }
    return target;
}

std::shared_ptr<Persistence> Persistence::createContainer(const QString& storePath,
                                                          std::chrono::milliseconds busyTimeout) {
    Z_TRACE_FREE();
    // Before SQLite's first use in the process: unless told otherwise it
    // counts every allocation under one process-wide mutex, which readers on
    // several threads (the palette's, the lists') then take in turn. Nothing
    // here reads those counts. Once SQLite is in use the call is refused,
    // harmlessly.
    static const bool allocationsUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    Q_UNUSED(allocationsUncounted);
    const QString folder = QFileInfo(storePath).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    if (QFileInfo(storePath).isDir())
        throw StoreError(StoreError::Kind::Open, SQLITE_CANTOPEN,
                         QStringLiteral("The store ") + storePath +
                             QStringLiteral(" is a folder, not a file"));
    // A file that is not a database at all is refused before a writing
    // connection opens it, so its companions stay as they were for the move aside.
    if (QFileInfo(storePath).size() > 0 && !hasDatabaseHeader(storePath))
        throw StoreError(StoreError::Kind::Corrupt, SQLITE_NOTADB,
                         QStringLiteral("The store ") + storePath + QStringLiteral(" is not a database"));
    if (!QFileInfo::exists(storePath))
        createPrivateFile(storePath);
    auto container = std::make_shared<Persistence>(Token{}, storePath, busyTimeout);
    // The main context goes on with the migration's connection: the store is
    // opened once, and its -wal and -shm are not checkpointed away between two.
    container->m_mainContext = new ModelContext(container.get(), container->migrate(), true);
    return container;
}

std::unique_ptr<SQLite::Database> Persistence::openConnection(bool serialized) const {
    try {
        makeFilesPrivate(m_storePath);
        auto db = std::make_unique<SQLite::Database>(
            m_storePath.toStdString(),
            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                (serialized ? SQLite::OPEN_FULLMUTEX : SQLite::OPEN_NOMUTEX),
            int(m_busyTimeout.count()));
        sqlite3_extended_result_codes(db->getHandle(), 1);
        db->exec("PRAGMA foreign_keys = ON");
        SQLite::Statement mode(*db, "PRAGMA journal_mode = WAL");
        mode.executeStep();
        if (mode.getColumn(0).getString() != "wal")
            throw StoreError(StoreError::Kind::Open, 0,
                             QStringLiteral("The store cannot use write-ahead logging"));
        db->exec("PRAGMA synchronous = NORMAL");
        return db;
    } catch (const SQLite::Exception& error) {
        const int code = error.getExtendedErrorCode();
        const QString text = QStringLiteral("Could not open the store ") + m_storePath +
                             QStringLiteral(": ") + QString::fromUtf8(error.what());
        throw StoreError(isCorruption(code) ? StoreError::Kind::Corrupt : StoreError::Kind::Open, code, text);
    }
}

std::unique_ptr<SQLite::Database> Persistence::migrate() {
    Z_TRACE();
    std::unique_ptr<SQLite::Database> db = openConnection();
    try {
        db->exec("BEGIN IMMEDIATE");
        const int version = db->execAndGet("PRAGMA user_version").getInt();
        if (version > Schema::currentVersion()) {
            db->exec("ROLLBACK");
            throw StoreError(StoreError::Kind::NewerSchema, 0,
                             QStringLiteral("The store was written by a newer version of Zorvan (schema ") +
                                 QString::number(version) + QStringLiteral(", this version knows ") +
                                 QString::number(Schema::currentVersion()) + QStringLiteral(")"));
        }
        // Reading the schema makes SQLite look at every page header it needs:
        // an unreadable file fails here rather than at the first fetch.
        db->execAndGet("SELECT count(*) FROM sqlite_master");
        for (const Schema::Migration& migration : Schema::migrations()) {
            if (migration.version <= version)
                continue;
            db->exec(migration.sql);
            db->exec("PRAGMA user_version = " + std::to_string(migration.version));
        }
        SQLite::Statement identity(*db, "SELECT value FROM store_metadata WHERE key = 'identity'");
        if (identity.executeStep()) {
            m_storeIdentity = QString::fromStdString(identity.getColumn(0).getString());
        } else {
            m_storeIdentity = QUuid::createUuid().toString(QUuid::WithoutBraces);
            SQLite::Statement insert(*db, "INSERT INTO store_metadata (key, value) VALUES ('identity', ?)");
            insert.bind(1, m_storeIdentity.toStdString());
            insert.exec();
        }
        identity.reset();
        db->exec("COMMIT");
        return db;
    } catch (const SQLite::Exception& error) {
        try {
            db->exec("ROLLBACK");
        } catch (...) {
        }
        const int code = error.getExtendedErrorCode();
        throw StoreError(isCorruption(code) ? StoreError::Kind::Corrupt : StoreError::Kind::Open, code,
                         QStringLiteral("Could not prepare the store ") + m_storePath + QStringLiteral(": ") +
                             QString::fromUtf8(error.what()));
    }
}

std::unique_ptr<ModelContext> Persistence::makeContext() {
    Z_TRACE();
    return std::unique_ptr<ModelContext>(new ModelContext(this, shared_from_this(), false));
}

namespace {

// More readers than the palette uses at once are closed when given back.
constexpr size_t maxIdleReaders = 6;
// Larger than any store read in bulk; only the pages touched are mapped in.
constexpr const char* readerMapSize = "PRAGMA mmap_size = 268435456";

} // namespace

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
    const std::lock_guard lock(m_readersLock);
    if (m_idleReaders.size() < maxIdleReaders)
        m_idleReaders.push_back(std::move(context));
}

Persistence::Reader Persistence::reader() {
    std::unique_ptr<ModelContext> context;
    {
        const std::lock_guard lock(m_readersLock);
        if (!m_idleReaders.empty()) {
            context = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        }
    }
    if (!context) {
        // One thread at a time reads through it: SQLite need not guard it.
        context.reset(new ModelContext(this, nullptr, false, false));
        try {
            context->m_db->exec(readerMapSize);
        } catch (const SQLite::Exception& error) {
            throw StoreError(StoreError::Kind::Open, error.getExtendedErrorCode(),
                             QStringLiteral("Could not open the store ") + m_storePath +
                                 QStringLiteral(": ") + QString::fromUtf8(error.what()));
        }
    }
    return Reader(shared_from_this(), std::move(context));
}

size_t Persistence::idleReaderCount() const {
    const std::lock_guard lock(m_readersLock);
    return m_idleReaders.size();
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
