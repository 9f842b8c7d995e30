#pragma once

// A ModelContext is one SQLite connection with the objects it has loaded.
//
//   auto context = persistence->makeContext();          // or persistence->mainContext()
//   auto* project = context->insert(std::make_unique<Project>(url, std::nullopt, true, 0, now));
//   context->save();                                     // one transaction; throws StoreError
//   auto items = context->fetch<ConversationItem>(
//       {"conversation_id = ?", {conversationId}, "created_at, id"});   // each row as its own kind
//   auto* same = context->object<Project>(project->id());               // nullptr once deleted
//
// Predicates and sort orders are fixed SQL over the entity's columns; values
// go only through the bound arguments. A fetch sees what is saved, with the
// objects already loaded in this context kept as they are in memory (pending
// inserts are not fetched; relationships of the entities do include them).
//
// Work that reads and then writes goes through write(), which takes the write
// lock (BEGIN IMMEDIATE) before the first read and saves at the end; when the
// body or the save throws, the context is rolled back to its saved state.
//
// The main context (Persistence::mainContext) lives on the main thread and
// feeds the views: after any save, of its own or (queued) of another context,
// it refreshes what it has loaded and emits changed() once. A context is used
// by one thread at a time; objects never leave it, identifiers do.
//
// Errors. Every read (fetch, count, object, and the relationships and
// derived values of entities that read, such as Conversation::items() and
// displayTitle()) throws StoreError of kind Read when SQLite fails; save()
// and write() throw StoreError of kind Save (or Open, when the store went
// away) after rolling back. On the main context nothing catches them for
// the caller: a view or slot that reads or saves through it must catch
// StoreError (a std::exception; what() is the English text to show) and
// carry on, or the error reaches the event loop and ends the app. Store
// actors throw the same StoreError (plus PersistenceError and the actors'
// own errors) to whoever awaits them. Refreshing after another context's
// save never throws: its failures are logged.

#include "model/Model.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

class Persistence;

struct FetchDescriptor {
    QString predicate;               // e.g. "conversation_id = ? AND kind = ?"; empty: every row
    std::vector<SqlValue> arguments; // bound to the '?' in order
    QString sortBy;                  // e.g. "created_at, id"
    std::optional<qint64> limit;
    qint64 offset = 0;
};

// What one save changed. Rows removed by a cascade are not listed; a
// receiver that holds objects checks them when `deleted` is not empty.
struct StoreChanges {
    QList<PersistentIdentifier> inserted;
    QList<PersistentIdentifier> updated;
    QList<PersistentIdentifier> deleted;
    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};
Q_DECLARE_METATYPE(StoreChanges)

class ModelContext : public QObject {
    Q_OBJECT
public:
    ~ModelContext() override;

    bool isMain() const { return m_isMain; }
    // The store container, for making contexts of its own (a worker's); none
    // once the container has gone.
    std::shared_ptr<Persistence> container() const;
    // The identity of the store (a UUID kept in it); identifiers carry it.
    const QString& storeIdentity() const { return m_storeIdentity; }

    // Takes ownership; the object is stored at the next save.
    template <typename T> T* insert(std::unique_ptr<T> object) {
        static_assert(std::is_base_of_v<Model, T>);
        T* raw = object.get();
        insertModel(std::unique_ptr<Model>(std::move(object)));
        return raw;
    }
    // Deletes at the next save; the delete rules of its relationships apply then.
    void remove(Model* object);

    template <typename T> std::vector<T*> fetch(const FetchDescriptor& descriptor = {}) {
        std::vector<T*> result;
        for (Model* model : fetchModels(T::entityInfo(), descriptor))
            if (T* object = dynamic_cast<T*>(model))
                result.push_back(object);
        return result;
    }
    template <typename T> qint64 count(const FetchDescriptor& descriptor = {}) {
        return countRows(T::entityInfo(), descriptor);
    }
    // Reads the rows of a fixed SELECT without making objects, calling `each`
    // with every row: for named reads in model/ that want a few columns of
    // many rows (a list's rows, the palette's candidates), which then stay out
    // of the loaded objects. What is saved is read; pending changes are not.
    // Values go only through `arguments`. Throws StoreError (Read).
    void select(const QString& sql, const std::vector<SqlValue>& arguments,
                const std::function<void(const Row&)>& each);
    // The object an identifier names, when it exists and is a T (or a kind of T).
    template <typename T> T* object(const PersistentIdentifier& id) {
        return dynamic_cast<T*>(objectModel(T::entityInfo(), id));
    }

    // The objects of T whose to-one `reference` (stored in `column`) names
    // `parent`, pending changes included. Used by the entities' to-many
    // relationships; `sortBy` orders the stored ones only.
    template <typename T>
    std::vector<T*> related(const Model* parent, const char* column, const ToOneBase& (T::*reference)() const,
                            const QString& sortBy = {}) {
        std::vector<T*> result;
        std::unordered_set<const Model*> seen;
        if (parent->rowId() > 0) {
            FetchDescriptor descriptor{
                QString::fromLatin1(column) + QStringLiteral(" = ?"), {parent->rowId()}, sortBy};
            for (T* object : fetch<T>(descriptor))
                if ((object->*reference)().pointsTo(parent)) {
                    result.push_back(object);
                    seen.insert(object);
                }
        }
        for (Model* model : pendingModels())
            if (T* object = dynamic_cast<T*>(model);
                object && !seen.count(object) && (object->*reference)().pointsTo(parent))
                result.push_back(object);
        return result;
    }

    // The pending inserts and changes that are a T.
    template <typename T> std::vector<T*> pendingOf() const {
        std::vector<T*> result;
        for (Model* model : pendingModels())
            if (T* object = dynamic_cast<T*>(model))
                result.push_back(object);
        return result;
    }
    // Moves whenever a user message may have come or gone in this context's
    // view of the store (display titles are kept until it does).
    quint64 userMessageGeneration() const { return m_userMessageGeneration; }

    bool hasChanges() const;
    // Takes the write lock now (BEGIN IMMEDIATE); the next save commits.
    void beginWrite();
    // Stores every pending change in one transaction. On failure the context
    // is rolled back to its saved state and a StoreError is thrown.
    void save();
    // Drops pending changes and any open write transaction.
    void rollback();
    // Runs `body` inside a write transaction and saves; rolls back and
    // rethrows when it throws.
    template <typename F> auto write(F&& body) -> std::invoke_result_t<F> {
        beginWrite();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
                body();
                save();
            } else {
                auto result = body();
                save();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }
    // Forgets every loaded object (their pointers become invalid). For store
    // actors, which start each operation from what is saved.
    void reset();

    // SQLite's data_version: it moves when another connection commits.
    qint64 dataVersion();
    // How many objects this context holds loaded.
    size_t loadedCount() const { return m_loaded.size() + m_retired.size(); }
    // How many saved objects of an entity family (a base and its kinds) it holds.
    size_t loadedCount(const EntityInfo& family) const;

    // Resolves a row of `entity`'s table, loading it when needed (relationships).
    Model* resolveRow(const EntityInfo& entity, qint64 rowId);

Q_SIGNALS:
    // Main context only: after a save of any context.
    void changed(const StoreChanges& changes);

private:
    friend class Persistence;
    friend class RowWriter;
    friend class Model;
    // `serialized`: SQLite guards the connection for use by several threads
    // at once; off for one used by one thread at a time.
    ModelContext(Persistence* container, std::shared_ptr<Persistence> keepAlive, bool isMain,
                 bool serialized = true);
    // Over a connection the container has opened already (the migration's).
    ModelContext(Persistence* container, std::unique_ptr<SQLite::Database> db, bool isMain);

    struct Key {
        const EntityInfo* root;
        qint64 rowId;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept {
            return std::hash<const void*>()(key.root) ^ std::hash<qint64>()(key.rowId * 1000003);
        }
    };

    void insertModel(std::unique_ptr<Model> object);
    std::vector<Model*> fetchModels(const EntityInfo& entity, const FetchDescriptor& descriptor);
    qint64 countRows(const EntityInfo& entity, const FetchDescriptor& descriptor);
    Model* objectModel(const EntityInfo& entity, const PersistentIdentifier& id);
    std::vector<Model*> pendingModels() const;
    Model* materialize(const EntityInfo& root, SQLite::Statement& statement);
    QString selectSql(const EntityInfo& entity, const FetchDescriptor& descriptor, bool count) const;
    SQLite::Statement& statement(const QString& sql);
    void bind(SQLite::Statement& statement, const std::vector<SqlValue>& arguments, int first = 1);
    void markChanged(Model* object);
    void flushInsert(Model* object);
    // For an entity with an upsert column: makes `sql` update the row that
    // holds the object's value, and returns that row's id when there is one.
    std::optional<qint64> upsertTarget(Model* object, const RowWriter& writer, QString* sql);
    bool flushUpdate(Model* object);
    void refresh(const std::vector<Key>& keys, StoreChanges* vanished);
    void refreshAllLoaded(StoreChanges* vanished);
    void retire(Model* object);
    void revertAfterFailure();
    void mergeExternalChanges(const StoreChanges& changes);
    void exec(const char* sql);
    // Commits the open write transaction, which also advances the store's
    // write count (Persistence: a -wal says whose it is and how new).
    void commit();
    // Records the state the write continues, before its first row (once).
    void beginStamp();

    Persistence* m_container;                 // cleared when the container goes first
    std::shared_ptr<Persistence> m_keepAlive; // every context but the main one keeps it alive
    std::unique_ptr<SQLite::Database> m_db;
    bool m_isMain = false;
    bool m_inWrite = false;
    quint64 m_userMessageGeneration = 0;
    QString m_storeIdentity;
    std::unordered_map<Key, std::unique_ptr<Model>, KeyHash> m_loaded;
    std::vector<std::unique_ptr<Model>> m_inserted;
    std::unordered_set<const Model*> m_upserted; // inserted objects folded into a stored row
    std::vector<Model*> m_changedList;
    std::vector<Model*> m_deletedList;
    std::vector<std::unique_ptr<Model>> m_retired;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> m_statements;
    std::unique_ptr<SQLite::Statement> m_stamp; // prepared at the first commit
    bool m_stampBegun = false;                  // this write has recorded the state it continues
};
