#pragma once

// The store container: the one object store of the process.
//
//   auto persistence = Persistence::setup();   // at start-up, on the main thread; throws StoreError
//   ModelContext& views = persistence->mainContext();
//   auto context = persistence->makeContext();  // one per store actor
//
// The store is `default.store` (SQLite, WAL) in the application-data folder
// (folder 0700, files 0600). A store that SQLite reports as not a database or
// corrupt is moved aside as `default.store.corrupt-<UTC time>` (with its -wal
// and -shm) and opened afresh, once; any other failure is thrown and nothing
// is touched. The schema is versioned with PRAGMA user_version; later
// versions add migrations to Schema.cpp.

#include <QString>

#include <chrono>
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

    ~Persistence();
    Persistence(const Persistence&) = delete;
    Persistence& operator=(const Persistence&) = delete;

    const QString& storePath() const { return m_storePath; }
    // The store's identity: a random UUID made with the store and kept in it.
    const QString& storeIdentity() const { return m_storeIdentity; }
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
    std::unique_ptr<SQLite::Database> openConnection(bool serialized = true) const;
    void didSave(ModelContext* source, const StoreChanges& changes);
    void keepReader(std::unique_ptr<ModelContext> context);
    // Brings the schema up to date; returns its connection, still open.
    std::unique_ptr<SQLite::Database> migrate();

    QString m_storePath;
    QString m_storeIdentity;
    std::chrono::milliseconds m_busyTimeout;
    ModelContext* m_mainContext = nullptr;
    mutable std::mutex m_readersLock;
    // Made without keeping the container alive: they end with it.
    std::vector<std::unique_ptr<ModelContext>> m_idleReaders;
};
