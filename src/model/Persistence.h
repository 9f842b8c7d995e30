#pragma once

// The store container: the one object store of the process.
//
//   auto persistence = Persistence::setup();   // at start-up, on the main thread; throws StoreError
//   ModelContext& views = persistence->mainContext();
//   auto context = persistence->makeContext();  // one per store actor
//
// The store is `default.store` (SQLite, WAL) in the application-data folder
// (folder 0700, files 0600): one thing of three files, `default.store`, its
// -wal and its -shm, which move together. The store carries the app's
// application id and the schema version (PRAGMA user_version; migrations in
// Schema.cpp).
//
// Nothing found beside the store can turn it into something else, and
// nothing of the store's own is dropped: after any crash the store holds
// what SQLite itself recovers, at once, and a store that reads is never
// traded for an empty one. A -wal is judged by what it holds, never by file
// times. Every write transaction also writes the store's stamp (its
// identity, a count of its writes, a random state drawn by the write and the
// state it continued), so the -wal's first commit names the exact state of
// the store file it was written on top of (WalFrames reads it in one pass
// over the -wal); a checkpoint cut short leaves the file at one of the
// -wal's own states. Until the store has opened and checked out through its
// -wal (its application id, a schema the app knows, its own identity, a
// state the -wal continues), the files stay as they were: no checkpoint
// runs. A -wal that never writes the stamp (an older version's, a tool's) is
// taken in only if the store reads whole with it. Then:
// - the store's own -wal is replayed, which also completes a checkpoint that
//   was cut short, whatever old damage the file holds;
// - a -wal that does not continue the store file (another database's,
//   another store's, one older than the store file, one written over
//   another state of it: a backup put back beside a crash's -wal, a copy
//   that took the store before its -wal) is moved aside unread, with its
//   -shm, as `default.store.corrupt-<UTC time>-wal` (and -shm), and the
//   store opens without it: read-only, with a notice, if it is not whole
//   without it;
// - a -wal and -shm without their store (moved away alone) are kept aside
//   under that naming before a new store is made, which would drop them;
// - an empty store file whose -wal holds another program's database, like a
//   store file of another program's, is left alone with its -wal and -shm;
// - a store whose schema SQLite cannot read at all (not a database, corrupt
//   where it begins) is moved aside with its -wal and -shm under that
//   naming, and a new one is made, once.
// A store this user cannot write (a read-only folder, files of another
// user's, as a start under sudo leaves them) opens read-only: it reads as it
// is, nothing is kept aside or saved, and readOnlyReason() says why and what
// to do. Where SQLite cannot read the -wal beside it (another user's -wal or
// -shm, a -wal without its -shm in a read-only folder), the store file opens
// alone, read-only, and the reason says what is not shown.
// Each is logged and remembered in the new store (keptAside()) until the
// user has read it. Any other failure is thrown and nothing is touched.
// A store SQLite finds damaged (at the start: whole without a -wal kept
// aside, or not whole with the -wal that continues a store file that does
// not read alone; later: any read or write that fails as corrupt) is
// read-only from then on, and `default.store.damaged` beside it keeps the
// damage, and the files kept aside meanwhile, for every start until the
// user repairs the store (repair()) or moves it aside. A store that has only
// lost free pages is written anew at the start, every row kept.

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

// Files the start kept aside, for the window to say where they are.
struct KeptAside {
    enum class Why {
        unreadableStore, // the store could not be read: a new one was made
        foreignLog,  // the -wal did not belong to the store: kept aside unread, the store opened without it
        leftoverLog, // a -wal and -shm without their store: a new one was made
    };
    Why why;
    QString storePath; // the store file as the app opens it
    // The name the kept files take: the store file's own (unreadableStore)
    // or none (a kept -wal); the -wal and -shm add their suffixes.
    QString keptAs;
    bool operator==(const KeptAside&) const = default;
};

class Persistence : public std::enable_shared_from_this<Persistence> {
public:
    static constexpr std::chrono::milliseconds defaultBusyTimeout{15000};

    // Opens the store at storeURL() (or `storePath`), moving a corrupt store
    // aside and retrying once.
    static std::shared_ptr<Persistence> setup();
    static std::shared_ptr<Persistence> setup(const QString& storePath,
                                              std::chrono::milliseconds busyTimeout = defaultBusyTimeout);
    // One attempt to open (and create or migrate) the store.
    static std::shared_ptr<Persistence>
    createContainer(const QString& storePath, std::chrono::milliseconds busyTimeout = defaultBusyTimeout);
    // The default store file, after making sure its folder exists (mode 0700).
    static QString storeURL();
    // Moves the store and its companions aside; returns the new name of the store file.
    static QString moveAside(const QString& storePath);
    // The store's three files as a user reads them in advice: "default.store,
    // default.store-wal and default.store-shm in <folder>".
    static QString storeFilesText(const QString& storePath);
    // The fixed PRAGMA application_id of the app's stores.
    static constexpr int applicationId = 0x5a6f7276;
    // Run once inside every write transaction: advances the store's write
    // count and draws the state it leaves, keeping the state it continues.
    static constexpr const char* stampSql =
        "UPDATE store_stamp SET writes = writes + 1, previous = state, state = random()";

    ~Persistence();
    Persistence(const Persistence&) = delete;
    Persistence& operator=(const Persistence&) = delete;

    const QString& storePath() const { return m_storePath; }
    // The store's identity: a random UUID made with the store and kept in it.
    const QString& storeIdentity() const { return m_storeIdentity; }
    // What this and earlier starts kept aside, oldest first, until dismissed.
    const std::vector<KeptAside>& keptAside() const { return m_keptAside; }
    // The store cannot be written (its folder or its files are not this
    // user's to write, or it is damaged): it was opened read-only and every
    // save fails. readOnlyReason() says why and what to do, for the window.
    bool isReadOnly() const { return m_readOnly; }
    QString readOnlyReason() const;
    // SQLite found the store damaged (at the start, or a read or write that
    // failed as corrupt since): it is read-only, at every start too, until
    // repaired or moved aside. Nothing is written after that.
    bool isDamaged() const { return m_damaged; }
    // A read or write met SQLITE_CORRUPT or SQLITE_NOTADB: the store turns
    // damaged once, from any thread, and calls the damage handler there.
    void noteCorruption(const QString& what);
    // Called (once, on the thread that met it) when the store turns damaged
    // after the start; set before the store is shared with other threads.
    void setDamageHandler(std::function<void()> handler) { m_damageHandler = std::move(handler); }
    // Writes what reads of the store into a new store file (VACUUM INTO, or
    // table by table where that fails), checks it and puts it in place of the
    // old one at once; the old store file, -wal and -shm are kept aside
    // under one name (returned), as the start keeps them. The store must not
    // be written while it runs (a damaged one is not). Throws StoreError.
    static QString repair(const QString& storePath);
    // The file beside the store that keeps a damage found until the store
    // is repaired or moved aside.
    static QString damageMarkerPath(const QString& storePath);
    // Whether the folder at `folder` cannot be written to (a read-only
    // mount, or no write permission for this user).
    static bool isReadOnlyFolder(const QString& folder);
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
    size_t idleReaderCount() const;

private:
    friend class ModelContext;
    struct Token {};

public:
    Persistence(Token, QString storePath, std::chrono::milliseconds busyTimeout);

private:
    struct Opening;
    static std::shared_ptr<Persistence> open(const QString& storePath, std::chrono::milliseconds busyTimeout,
                                             const std::vector<KeptAside>& kept);
    // `holdCheckpoints`: closing it writes nothing of the -wal into the store file
    // (until the store has checked out).
    std::unique_ptr<SQLite::Database> openConnection(bool serialized = true, bool holdCheckpoints = false);
    void didSave(ModelContext* source, const StoreChanges& changes);
    void keepReader(std::unique_ptr<ModelContext> context);
    // Checks the store out and brings the schema up to date; returns its
    // connection, still open.
    std::unique_ptr<SQLite::Database> migrate(const Opening& opening);

    QString m_storePath;
    QString m_storeIdentity;
    std::vector<KeptAside> m_keptAside;
    std::atomic<bool> m_readOnly = false;
    std::atomic<bool> m_damaged = false;
    mutable std::mutex m_reasonLock;
    QString m_readOnlyReason;
    // Files kept aside while the store was damaged, named again at each start.
    std::vector<KeptAside> m_damageKept;
    std::function<void()> m_damageHandler;
    // SQLite cannot read the -wal beside the store: the store file is read alone.
    bool m_fileAlone = false;
    std::chrono::milliseconds m_busyTimeout;
    ModelContext* m_mainContext = nullptr;
    mutable std::mutex m_readersLock;
    // Made without keeping the container alive: they end with it.
    std::vector<std::unique_ptr<ModelContext>> m_idleReaders;
};
