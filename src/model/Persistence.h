#pragma once

// The store container: the one object store of the process.
//
//   auto persistence = Persistence::setup();   // at start-up, on the main thread; throws StoreError
//   ModelContext& views = persistence->mainContext();
//   auto context = persistence->makeContext();  // one per store actor
//
// The store is `default.store` (SQLite, WAL) in the application-data folder
// (folder 0700, files 0600): one thing of three files, `default.store`, its
// -wal and its -shm, which move together (StoreFiles). The store carries the
// app's application id and the schema version (PRAGMA user_version;
// migrations in Schema.cpp).
//
// Nothing found beside the store can turn it into something else, and
// nothing of the store's own is dropped: after any crash the store holds
// what SQLite itself recovers, at once, and a store that reads is never
// traded for an empty one. Every write transaction also writes the store's
// stamp (stampSql), so a -wal says by what it holds which exact state of the
// store file it continues (LogJudgement). The start (setup()):
// - checks what it can before any connection opens the store
//   (StoreOpening: what this user can do with the files, StoreAccess; whose
//   database they are; the -wal's judgement; a damage recorded before);
// - keeps a -wal that nothing proves continues the store file aside,
//   unread, with its -shm, as `default.store.corrupt-<UTC time>-wal` (and
//   -shm), beside a copy of the store file as it was under the same name
//   (KeptPair; with no room for the copy, it opens the file alone
//   read-only and leaves the -wal beside it), and judges the store file
//   alone: where it does not read whole and the pair does, the -wal going
//   on from a later state of the same store (a live copy), that reading is
//   the store; else damaged: read-only, Repair, which reads the pair too
//   where it holds the store's rows unchanged, and never a -wal proved
//   another copy's;
// - judges a linked store file where its link leads, as SQLite does;
// - keeps a -wal and -shm without their store aside before a new store is
//   made, which would drop them;
// - leaves an empty store file whose -wal holds another program's database,
//   like a store file of another program's, alone with its -wal and -shm;
// - moves a file that is no database at all, with no damage recorded for
//   it, aside with its -wal and -shm, and makes a new store, once; a store
//   that holds rows stays where it is, never an empty store in its place:
//   one SQLite finds damaged opens read-only as far as it reads, and one
//   that does not open at all (its schema or its header lost, a damage
//   recorded, a page the disk will not give) is refused with what to do,
//   Repair offered for it (StoreError::repairPath());
// - checks the store out and brings its schema up to date (StoreStart).
// What it kept aside is logged and remembered in the new store (keptAside())
// until the user has read it. Any other failure is thrown and nothing is
// touched.
//
// A store SQLite finds damaged is read-only, its damage kept (DamageRecord)
// for every start until the user repairs it (repair()) or moves it aside. A
// read or write that fails as corrupt after the start stops every write and
// has SQLite check the store (FailedReadCheck): damaged when the check says
// so, else an I/O error, said as one, read-only until the next start (and
// offered to Repair where the check could not read a page either).

#include "model/ReaderPool.h"
#include "store/FailedReadCheck.h"
#include "store/KeptAside.h"
#include "store/StoreOpening.h"
#include "store/StoreRepair.h"
#include "store/StoreSchema.h"
#include "store/StoreStamp.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ModelContext;
struct StoreChanges;

namespace SQLite {
class Database;
}

class Persistence : public std::enable_shared_from_this<Persistence> {
public:
    static constexpr std::chrono::milliseconds defaultBusyTimeout{15000};

    // Opens the store at storeURL() (or `storePath`), keeping aside what does
    // not belong to it, as above.
    static std::shared_ptr<Persistence> setup();
    static std::shared_ptr<Persistence> setup(const QString& storePath,
                                              std::chrono::milliseconds busyTimeout = defaultBusyTimeout);
    // One attempt to open (and create or migrate) the store.
    static std::shared_ptr<Persistence>
    createContainer(const QString& storePath, std::chrono::milliseconds busyTimeout = defaultBusyTimeout);
    // The default store file, after making sure its folder exists (mode 0700).
    static QString storeURL();
    // The fixed PRAGMA application_id of the app's stores, and that of a
    // store whose damage is kept in its header (DamageRecord).
    static constexpr int applicationId = StoreSchema::applicationId;
    static constexpr int damagedApplicationId = StoreSchema::damagedApplicationId;
    // Run first, and last, inside every write transaction (StoreStamp).
    static constexpr const char* stampBeginSql = StoreStamp::beginSql;
    static constexpr const char* stampSql = StoreStamp::advanceSql;

    ~Persistence();
    Persistence(const Persistence&) = delete;
    Persistence& operator=(const Persistence&) = delete;

    const QString& storePath() const { return m_storePath; }
    // The store's identity: a random UUID made with the store and kept in it.
    const QString& storeIdentity() const { return m_storeIdentity; }
    // What this and earlier starts kept aside, oldest first, until dismissed.
    const std::vector<KeptAside>& keptAside() const { return m_keptAside; }
    // The store cannot be written (its folder or its files are not this
    // user's to write, it is damaged, or a read failed since the start): it
    // is read-only and every save fails. readOnlyReason() says why and what
    // to do, for the window.
    bool isReadOnly() const { return m_readOnly; }
    QString readOnlyReason() const;
    // SQLite found the store damaged (at the start, or when it checked it
    // after a failed read): it is read-only, at every start too, until
    // repaired or moved aside. Nothing is written after that.
    bool isDamaged() const { return m_damaged; }
    // A read failed since the start: SQLite is checking the store, or has
    // found it damaged, or found none (an I/O error). The notice says which.
    bool hasFailedRead() const { return m_failedRead; }
    // Repair is the way forward: the store is damaged, or a page of it did
    // not read again when SQLite checked it.
    bool offersRepair() const { return m_damaged || m_offersRepair; }
    // A read or write met SQLITE_CORRUPT or SQLITE_NOTADB: from any thread,
    // once, every write stops and SQLite checks the store on a thread of its own.
    void noteCorruption(const QString& what);
    // Called (on any thread) when the store turns read-only after the start
    // and again when SQLite's check has answered; set before the store is
    // shared with other threads.
    void setStateHandler(std::function<void()> handler) { m_stateHandler = std::move(handler); }
    // Writes what reads of the store into a new store file and puts it in
    // place of the old one at once; the old store file, -wal and -shm are
    // kept aside under one name (StoreRepair). The store must not be written
    // while it runs (a damaged one is not). Throws StoreError.
    static RepairOutcome repair(const QString& storePath);
    // The user has read it: forgets it in the store. Throws StoreError.
    void dismissKeptAside();
    // Created with the container, on the thread that opened it.
    ModelContext& mainContext() const { return *m_mainContext; }
    // A context of its own (its own connection), for a store actor or a worker.
    std::unique_ptr<ModelContext> makeContext();

    // A read-only use of a connection kept between uses, for a worker that
    // reads many rows (the palette's candidates): opening one and reading the
    // schema costs more than a short read. It reads through a memory map, so
    // thousands of rows are not copied into a cache of its own. Outside a
    // statement it holds no transaction, so each read sees every committed
    // save. Given back when the Reader ends, without its cache; one that
    // loaded objects or holds changes is closed instead. Throws StoreError.
    class Reader {
    public:
        Reader(Reader&&) noexcept = default;
        Reader& operator=(Reader&&) = delete;
        ~Reader();
        ModelContext& context() const { return *m_context; }

    private:
        friend class Persistence;
        Reader(std::shared_ptr<Persistence> owner, std::unique_ptr<ModelContext> context);
        std::shared_ptr<Persistence> m_owner; // kept alive while read through
        std::unique_ptr<ModelContext> m_context;
    };
    Reader reader();
    // How many kept connections wait for a reader.
    size_t idleReaderCount() const { return m_readers.idleCount(); }

private:
    friend class ModelContext;
    friend class StoreStart;
    struct Token {};

public:
    Persistence(Token, QString storePath, std::chrono::milliseconds busyTimeout);

private:
    // `damageFound`: SQLite's check found the store damaged when this start
    // first met it (its words): opened read-only as far as it reads.
    static std::shared_ptr<Persistence> open(const QString& storePath, std::chrono::milliseconds busyTimeout,
                                             const StoreOpening::SoFar& start,
                                             const QString& damageFound = {});
    // `holdCheckpoints`: closing it writes nothing of the -wal into the store file
    // (until the store has checked out).
    std::unique_ptr<SQLite::Database> openConnection(bool serialized = true, bool holdCheckpoints = false);
    void didSave(ModelContext* source, const StoreChanges& changes);
    void keepReader(std::unique_ptr<ModelContext> context);
    void setReadOnlyReason(const QString& reason);
    // What SQLite's check after a failed read found, on the check's thread.
    void checked(FailedReadCheck::Finding finding, const QString& what, const QString& said);

    QString m_storePath;
    QString m_storeIdentity;
    std::vector<KeptAside> m_keptAside;
    std::atomic<bool> m_readOnly = false;
    std::atomic<bool> m_damaged = false;
    std::atomic<bool> m_failedRead = false;
    std::atomic<bool> m_offersRepair = false;
    mutable std::mutex m_reasonLock;
    QString m_readOnlyReason;
    // Files kept aside while the store was damaged, named again at each start.
    std::vector<KeptAside> m_damageKept;
    std::function<void()> m_stateHandler;
    // SQLite cannot read the -wal beside the store: the store file is read alone.
    bool m_fileAlone = false;
    std::chrono::milliseconds m_busyTimeout;
    ModelContext* m_mainContext = nullptr;
    // Made without keeping the container alive: they end with it.
    ReaderPool m_readers;
    FailedReadCheck m_check;
};
