/*
 * Maps table rows to objects over one SQLite connection and writes pending changes back in a
 * single transaction. Fetches turn rows into objects through materialize(), which keeps one object
 * per row in m_loaded. Inserts, changes and deletes wait in three lists until save() writes them
 * in that order, commits them and tells the container. A failed save puts the objects back in step
 * with the store. Objects that drop out move to m_retired instead of being destroyed, so pointers
 * to them hold until reset() or the end of the context.
 */
#include "model/ModelContext.h"

#include "model/Persistence.h"
#include "model/Schema.h"
#include "store/StoreError.h"
#include "store/StoreStamp.h"
#include "support/Log.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

StoreError storeError(StoreError::Kind kind, const SQLite::Exception& error, const QString& what) {
    return StoreError(kind, error.getExtendedErrorCode(),
                      what + QStringLiteral(": ") + QString::fromUtf8(error.what()));
}

// The StoreError of a failed read or write of `container`'s store. Whichever
// read or write meets corruption first stops every write and has SQLite
// check the store, once.
StoreError failure(Persistence* container, StoreError::Kind kind, const SQLite::Exception& error,
                   const QString& what) {
    // The extended code is tested because corruption has several variants. Without a container the
    // caller still gets its StoreError, but no one is told of the damage.
    if (container && StoreError::isCorruption(error.getExtendedErrorCode()))
        container->noteCorruption(QString::fromUtf8(error.what()));
    return storeError(kind, error, what);
}

// Nothing is written into a store found damaged, or after a read failed.
void refuseWriteIfReadOnly(const Persistence* container) {
    if (container && container->isReadOnly())
        throw StoreError(StoreError::Kind::Save, SQLITE_READONLY, container->readOnlyReason());
}

// Ids 3, 7 and 12 become the text [3,7,12], which refresh() binds as a single argument for
// json_each. The SQL text is then the same for any number of ids, so its cached statement is
// reused.
QString idArray(const std::vector<qint64>& ids) {
    QJsonArray array;
    for (qint64 id : ids)
        array.append(id);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

// Opens a connection of its own. A caller that passes `keepAlive` makes the context share
// ownership of the container, which then lives at least as long as the context.
ModelContext::ModelContext(Persistence* container, std::shared_ptr<Persistence> keepAlive, bool isMain,
                           bool serialized)
    : m_container(container), m_keepAlive(std::move(keepAlive)), m_db(container->openConnection(serialized)),
      m_isMain(isMain), m_storeIdentity(container->storeIdentity()) {
    Z_TRACE();
}

ModelContext::ModelContext(Persistence* container, std::unique_ptr<SQLite::Database> db, bool isMain)
    : m_container(container), m_db(std::move(db)), m_isMain(isMain),
      m_storeIdentity(container->storeIdentity()) {
    Z_TRACE();
}

// The cached statements go first, so none is still stepping when an open transaction is rolled
// back. A destructor must not throw, so a failing ROLLBACK is swallowed.
ModelContext::~ModelContext() {
    m_statements.clear();
    if (m_inWrite) {
        try {
            m_db->exec("ROLLBACK");
        } catch (...) {
        }
    }
}

// Works only while a shared_ptr owns the container; shared_from_this() throws std::bad_weak_ptr
// otherwise.
std::shared_ptr<Persistence> ModelContext::container() const {
    return m_container ? m_container->shared_from_this() : nullptr;
}

// SQLite moves this number when another connection commits to the database, not for commits made
// here. Only values read through this same connection can be compared with each other.
qint64 ModelContext::dataVersion() {
    SQLite::Statement& st = statement(QStringLiteral("PRAGMA data_version"));
    st.executeStep();
    const qint64 version = st.getColumn(0).getInt64();
    st.reset();
    return version;
}

void ModelContext::exec(const char* sql) {
    m_db->exec(sql);
}

// The store may have been found damaged since beginWrite(), so it is checked once more before
// anything is committed. The stamp is written inside the transaction and therefore lands together
// with the rows or not at all. beginStamp() does nothing if save() has already run it. Clearing
// m_inWrite is left to the caller.
void ModelContext::commit() {
    refuseWriteIfReadOnly(m_container);
    beginStamp();
    if (!m_stamp)
        m_stamp = std::make_unique<SQLite::Statement>(*m_db, Persistence::stampSql);
    m_stamp->exec();
    m_stamp->reset();
    m_db->exec("COMMIT");
}

// Prepares each SQL text once and hands out the same statement from then on, reset and with its
// bindings cleared. Two users of one text thus share a statement: code that is still stepping it
// must not run the same text again, or its own loop starts over.
SQLite::Statement& ModelContext::statement(const QString& sql) {
    std::string key = sql.toStdString();
    auto it = m_statements.find(key);
    if (it == m_statements.end())
        it = m_statements.emplace(key, std::make_unique<SQLite::Statement>(*m_db, key)).first;
    SQLite::Statement& st = *it->second;
    // A statement whose last step failed reports that failure again on
    // reset; it was thrown then, so it must not fail the next caller too.
    st.tryReset();
    st.clearBindings();
    return st;
}

// `first` is the number of the first placeholder to fill; SQLite counts them from 1. SQLiteCpp's
// bind() copies text and bytes, so the arguments need not outlive the call.
void ModelContext::bind(SQLite::Statement& st, const std::vector<SqlValue>& arguments, int first) {
    int index = first;
    for (const SqlValue& value : arguments) {
        switch (value.type()) {
        case SqlValue::Type::null:
            st.bind(index);
            break;
        case SqlValue::Type::integer:
            st.bind(index, static_cast<int64_t>(value.integer()));
            break;
        case SqlValue::Type::real:
            st.bind(index, value.real());
            break;
        case SqlValue::Type::text:
            st.bind(index, value.text().toStdString());
            break;
        case SqlValue::Type::bytes:
            st.bind(index, value.bytes().constData(), int(value.bytes().size()));
            break;
        }
        ++index;
    }
}

// Takes ownership, but writes nothing: the object has row id 0 until save() gives it a row. Only a
// detached object is accepted, since one that already has a context would end up with two owners.
void ModelContext::insertModel(std::unique_ptr<Model> object) {
    Z_TRACE();
    Model* raw = object.get();
    if (raw->m_state != Model::State::Detached)
        throw std::logic_error("object is already in a context");
    raw->m_context = this;
    raw->m_state = Model::State::Inserted;
    if (raw->entity().name == QLatin1String("UserMessage"))
        ++m_userMessageGeneration;
    m_inserted.push_back(std::move(object));
}

// An object that was never saved is retired at once, as the store has no row to delete. A saved
// one is only marked and stays in m_loaded, so that a failed save or rollback() can bring it back
// by clearing the mark. Null, foreign, deleted and already marked objects are ignored.
void ModelContext::remove(Model* object) {
    Z_TRACE();
    if (!object || object->m_context != this || object->isDeleted() || object->m_pendingDelete)
        return;
    ++m_userMessageGeneration; // the object may be a user message or hold some
    if (object->m_state == Model::State::Inserted) {
        auto it =
            std::find_if(m_inserted.begin(), m_inserted.end(), [&](auto& p) { return p.get() == object; });
        if (it != m_inserted.end()) {
            object->m_state = Model::State::Deleted;
            m_retired.push_back(std::move(*it));
            m_inserted.erase(it);
        }
        return;
    }
    object->m_pendingDelete = true;
    m_deletedList.push_back(object);
}

// willChange() calls this only while m_changed is false, so an object enters the list once per
// save however many setters run.
void ModelContext::markChanged(Model* object) {
    object->m_changed = true;
    m_changedList.push_back(object);
}

bool ModelContext::hasChanges() const {
    return !m_inserted.empty() || !m_changedList.empty() || !m_deletedList.empty();
}

std::vector<Model*> ModelContext::pendingModels() const {
    std::vector<Model*> result;
    for (auto& object : m_inserted)
        result.push_back(object.get());
    // An object that was changed and then removed is in both lists, so the mark has to be checked
    // here.
    for (Model* object : m_changedList)
        if (!object->m_pendingDelete)
            result.push_back(object);
    return result;
}

// The placeholders come in a fixed order that callers must follow when binding: the kind, the
// predicate's arguments, then limit and offset. The predicate and the sort order are spliced in as
// SQL text, so values belong in the arguments.
QString ModelContext::selectSql(const EntityInfo& entity, const FetchDescriptor& d, bool count) const {
    QString sql = count ? QStringLiteral("SELECT count(*) FROM ") : QStringLiteral("SELECT * FROM ");
    sql += QString::fromLatin1(entity.root().table);
    QStringList conditions;
    // An entity with a base shares its root's table, and the kind column tells its rows from those
    // of its relatives.
    if (entity.base)
        conditions << QStringLiteral("kind = ?");
    // The parentheses keep an OR in the predicate from reaching past the kind condition.
    if (!d.predicate.isEmpty())
        conditions << QLatin1Char('(') + d.predicate + QLatin1Char(')');
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (!count) {
        if (!d.sortBy.isEmpty())
            sql += QStringLiteral(" ORDER BY ") + d.sortBy;
        if (d.limit || d.offset)
            sql += QStringLiteral(" LIMIT ? OFFSET ?");
    }
    return sql;
}

// Returns the object for the row the statement stands on. A row already loaded gives the existing
// object without reading it again, so pointers stay unique per row and unsaved changes are not
// overwritten.
Model* ModelContext::materialize(const EntityInfo& root, SQLite::Statement& st) {
    Row row(st);
    const qint64 rowId = row.rowId();
    Key key{&root, rowId};
    if (auto it = m_loaded.find(key); it != m_loaded.end())
        return it->second.get();
    const EntityInfo* entity = &root;
    if (Schema::hasKinds(root)) {
        entity = Schema::entity(row.text("kind"));
        // A kind that is unknown, or that belongs to another table's family, is logged and gives
        // null; fetchModels() then skips the row instead of failing the whole fetch.
        if (!entity || &entity->root() != &root) {
            Z_LOG_ERROR(QStringLiteral("unknown kind in ") + QString::fromLatin1(root.table) +
                        QStringLiteral(" row ") + QString::number(rowId));
            return nullptr;
        }
    }
    if (!entity->makeEmpty)
        return nullptr;
    std::unique_ptr<Model> object = entity->makeEmpty();
    object->m_context = this;
    object->m_rowId = rowId;
    object->m_state = Model::State::Saved;
    // The object enters m_loaded only after this read, so a read that throws leaves no half-filled
    // object behind.
    object->read(row);
    Model* raw = object.get();
    m_loaded.emplace(key, std::move(object));
    return raw;
}

// The store evaluates the predicate, so unsaved inserts are not found and unsaved changes do not
// affect which rows match. Objects marked for removal are dropped after the query, so a fetch can
// return fewer than its limit: with a limit of 10 and two of those rows marked, it returns 8.
std::vector<Model*> ModelContext::fetchModels(const EntityInfo& entity, const FetchDescriptor& d) {
    Z_TRACE();
    std::vector<Model*> result;
    try {
        SQLite::Statement& st = statement(selectSql(entity, d, false));
        std::vector<SqlValue> arguments;
        if (entity.base)
            arguments.emplace_back(entity.name);
        arguments.insert(arguments.end(), d.arguments.begin(), d.arguments.end());
        if (d.limit || d.offset) {
            // SQLite accepts OFFSET only after a LIMIT, and a negative limit means none. An offset
            // of 20 without a limit therefore binds -1 and 20.
            arguments.emplace_back(d.limit.value_or(-1));
            arguments.emplace_back(d.offset);
        }
        bind(st, arguments);
        while (st.executeStep())
            if (Model* object = materialize(entity.root(), st); object && !object->m_pendingDelete)
                result.push_back(object);
        st.reset();
    } catch (const SQLite::Exception& error) {
        throw failure(m_container, StoreError::Kind::Read, error,
                      QStringLiteral("Could not read ") + entity.name);
    }
    return result;
}

// Counts stored rows and ignores the descriptor's limit and offset. Rows marked for removal still
// count until save(), and unsaved inserts do not.
qint64 ModelContext::countRows(const EntityInfo& entity, const FetchDescriptor& d) {
    Z_TRACE();
    try {
        SQLite::Statement& st = statement(selectSql(entity, d, true));
        std::vector<SqlValue> arguments;
        if (entity.base)
            arguments.emplace_back(entity.name);
        arguments.insert(arguments.end(), d.arguments.begin(), d.arguments.end());
        bind(st, arguments);
        st.executeStep();
        const qint64 count = st.getColumn(0).getInt64();
        st.reset();
        return count;
    } catch (const SQLite::Exception& error) {
        throw failure(m_container, StoreError::Kind::Read, error,
                      QStringLiteral("Could not count ") + entity.name);
    }
}

size_t ModelContext::loadedCount(const EntityInfo& family) const {
    return size_t(std::count_if(m_loaded.begin(), m_loaded.end(),
                                [&](const auto& entry) { return entry.first.root == &family.root(); }));
}

void ModelContext::select(const QString& sql, const std::vector<SqlValue>& arguments,
                          const std::function<void(const Row&)>& each) {
    Z_TRACE();
    try {
        SQLite::Statement& st = statement(sql);
        bind(st, arguments);
        // One Row serves all steps and shows whichever row the statement is on, so `each` must
        // copy out what it wants to keep.
        const Row row(st);
        while (st.executeStep())
            each(row);
        st.reset();
    } catch (const SQLite::Exception& error) {
        throw failure(m_container, StoreError::Kind::Read, error, QStringLiteral("Could not read the store"));
    }
}

Model* ModelContext::resolveRow(const EntityInfo& entity, qint64 rowId) {
    const EntityInfo& root = entity.root();
    // A loaded object answers without a query. One marked for removal counts as gone, although its
    // row is still in the store.
    if (auto it = m_loaded.find(Key{&root, rowId}); it != m_loaded.end())
        return it->second->m_pendingDelete ? nullptr : it->second.get();
    try {
        SQLite::Statement& st = statement(QStringLiteral("SELECT * FROM ") + QString::fromLatin1(root.table) +
                                          QStringLiteral(" WHERE id = ?"));
        st.bind(1, static_cast<int64_t>(rowId));
        Model* object = st.executeStep() ? materialize(root, st) : nullptr;
        st.reset();
        return object;
    } catch (const SQLite::Exception& error) {
        throw failure(m_container, StoreError::Kind::Read, error,
                      QStringLiteral("Could not read ") + entity.name);
    }
}

Model* ModelContext::objectModel(const EntityInfo& entity, const PersistentIdentifier& id) {
    Z_TRACE();
    if (!id.isValid())
        return nullptr;
    if (!id.store.isEmpty() && id.store != m_storeIdentity)
        return nullptr; // made by another store (one moved aside since, say)
    const EntityInfo* named = Schema::entity(id.entity);
    if (!named || &named->root() != &entity.root())
        return nullptr;
    Model* object = resolveRow(entity, id.id);
    // The object found must fit both the entity asked for and the one the id names. The check
    // comes after loading because the row alone knows its kind: an id that names one kind, where
    // the row holds a sibling kind, gives null.
    if (!object || !object->entity().isKindOf(entity) || !object->entity().isKindOf(*named))
        return nullptr;
    return object;
}

// Can be called ahead of save() to hold the write lock over reads that the changes depend on; a
// second call does nothing. BEGIN IMMEDIATE takes the lock right away, so a busy store shows up
// here and not halfway through the writes.
void ModelContext::beginWrite() {
    Z_TRACE();
    if (m_inWrite)
        return;
    refuseWriteIfReadOnly(m_container);
    try {
        exec("BEGIN IMMEDIATE");
    } catch (const SQLite::Exception& error) {
        try {
            exec("ROLLBACK");
        } catch (...) {
        }
        throw failure(m_container, StoreError::Kind::Save, error,
                      QStringLiteral("Could not start writing to the store"));
    }
    m_inWrite = true;
    m_stampBegun = false;
}

void ModelContext::beginStamp() {
    // The state this write continues, before any row of it draws another;
    // only once it writes, so a write lock taken for nothing writes nothing.
    if (std::exchange(m_stampBegun, true))
        return;
    statement(QString::fromLatin1(StoreStamp::beginSql)).exec();
}

void ModelContext::flushInsert(Model* object) {
    // The row id is 0 until the row is written, so calling this twice for one object writes one
    // row.
    if (object->m_rowId != 0)
        return;
    RowWriter writer(this);
    object->write(writer);
    const EntityInfo& entity = object->entity();
    QString columns, marks;
    std::vector<SqlValue> arguments;
    if (Schema::hasKinds(entity.root())) {
        columns = QStringLiteral("kind");
        marks = QStringLiteral("?");
        arguments.emplace_back(entity.name);
    }
    for (const auto& [column, value] : writer.values()) {
        if (!columns.isEmpty()) {
            columns += QLatin1Char(',');
            marks += QLatin1Char(',');
        }
        // Column names are quoted because some are SQL keywords, such as the \"index\" column of
        // message_blocks.
        columns += QLatin1Char('"') + QLatin1String(column) + QLatin1Char('"');
        marks += QLatin1Char('?');
        arguments.push_back(value);
    }
    QString sql = QStringLiteral("INSERT INTO ") + QLatin1String(entity.root().table) +
                  (columns.isEmpty() ? QStringLiteral(" DEFAULT VALUES")
                                     : QStringLiteral(" (") + columns + QStringLiteral(") VALUES (") + marks +
                                           QLatin1Char(')'));
    // Has to run before the statement is prepared, as it may append the conflict clause to `sql`.
    const std::optional<qint64> existing = upsertTarget(object, writer, &sql);
    SQLite::Statement& st = statement(sql);
    bind(st, arguments);
    st.exec();
    st.reset();
    // An upsert that updates a stored row does not move SQLite's last insert id, so the id found
    // beforehand is used in that case.
    object->m_rowId = existing.value_or(m_db->getLastInsertRowid());
}

// Extends the INSERT into an upsert when the entity has a unique column for it, and returns the id
// of the row it will fold into. If row 12 already holds the key, the result is 12 and the object
// goes into m_upserted, which makes save() report an update instead of an insert. With no such row
// the result is empty.
std::optional<qint64> ModelContext::upsertTarget(Model* object, const RowWriter& writer, QString* sql) {
    const EntityInfo& root = object->entity().root();
    if (!root.upsertColumn)
        return std::nullopt;
    const auto& values = writer.values();
    auto key = std::find_if(values.begin(), values.end(), [&](const auto& value) {
        return std::strcmp(value.first, root.upsertColumn) == 0;
    });
    // SQLite treats nulls in a unique index as distinct, so a null key meets no stored row and a
    // plain INSERT will do.
    if (key == values.end() || key->second.isNull())
        return std::nullopt;
    const QString column = QLatin1Char('"') + QLatin1String(root.upsertColumn) + QLatin1Char('"');
    // The write lock is held, so the row found is the row the insert meets.
    SQLite::Statement& find = statement(QStringLiteral("SELECT id FROM ") + QLatin1String(root.table) +
                                        QStringLiteral(" WHERE ") + column + QStringLiteral(" = ?"));
    bind(find, {key->second});
    std::optional<qint64> existing;
    if (find.executeStep())
        existing = find.getColumn(0).getInt64();
    find.reset();
    if (auto it = existing ? m_loaded.find(Key{&root, *existing}) : m_loaded.end();
        it != m_loaded.end() && it->second->m_pendingDelete) {
        // Removed in this same save: the removal goes first (deletes come
        // after inserts), and the object is a new row.
        SQLite::Statement& remove = statement(QStringLiteral("DELETE FROM ") + QLatin1String(root.table) +
                                              QStringLiteral(" WHERE id = ?"));
        remove.bind(1, static_cast<int64_t>(*existing));
        remove.exec();
        remove.reset();
        existing.reset();
    }
    // In the conflict clause, `excluded` is the row the INSERT tried to add. The stored row keeps
    // its id and takes over each column the new object wrote.
    QStringList assignments;
    if (Schema::hasKinds(root))
        assignments << QStringLiteral("kind = excluded.kind");
    for (const auto& [name, value] : values) {
        const QString quoted = QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"');
        assignments << quoted + QStringLiteral(" = excluded.") + quoted;
    }
    *sql += QStringLiteral(" ON CONFLICT(") + column + QStringLiteral(") DO UPDATE SET ") +
            assignments.join(QLatin1Char(','));
    if (existing)
        m_upserted.insert(object);
    return existing;
}

// Writes only the columns that differ from the snapshot willChange() took, matched by position. A
// value changed from a to b and back to a leaves nothing to write: the result is false, and save()
// does not report the object. Without a snapshot, each column is written.
bool ModelContext::flushUpdate(Model* object) {
    RowWriter writer(this);
    object->write(writer);
    QString assignments;
    std::vector<SqlValue> arguments;
    const auto& now = writer.values();
    for (size_t i = 0; i < now.size(); ++i) {
        const bool same = object->m_snapshot && i < object->m_snapshot->size() &&
                          (*object->m_snapshot)[i].second == now[i].second;
        if (same)
            continue;
        if (!assignments.isEmpty())
            assignments += QLatin1Char(',');
        assignments += QLatin1Char('"') + QLatin1String(now[i].first) + QStringLiteral("\" = ?");
        arguments.push_back(now[i].second);
    }
    if (assignments.isEmpty())
        return false;
    arguments.emplace_back(object->m_rowId);
    SQLite::Statement& st =
        statement(QStringLiteral("UPDATE ") + QLatin1String(object->entity().root().table) +
                  QStringLiteral(" SET ") + assignments + QStringLiteral(" WHERE id = ?"));
    bind(st, arguments);
    st.exec();
    st.reset();
    return true;
}

void ModelContext::save() {
    Z_TRACE();
    if (!hasChanges()) {
        // Nothing is pending, but beginWrite() may have taken the lock. The COMMIT ends that
        // transaction and releases it. The flag is cleared first, so it is right even if the
        // COMMIT throws.
        if (m_inWrite) {
            m_inWrite = false;
            try {
                exec("COMMIT");
            } catch (const SQLite::Exception& error) {
                try {
                    exec("ROLLBACK");
                } catch (...) {
                }
                throw failure(m_container, StoreError::Kind::Save, error, QStringLiteral("Could not save"));
            }
        }
        return;
    }
    // Stands outside the try block: when the lock cannot be had, the pending changes are kept and
    // save() can be called again.
    beginWrite();
    StoreChanges changes;
    try {
        beginStamp();
        // The size is read again on each round, so an object appended to m_inserted meanwhile is
        // written too.
        for (size_t i = 0; i < m_inserted.size(); ++i)
            flushInsert(m_inserted[i].get());
        for (Model* object : m_changedList)
            if (!object->m_pendingDelete && !object->isDeleted() && flushUpdate(object))
                changes.updated.append(object->id());
        // Deletes come last, so a row whose reference was moved elsewhere in this save is already
        // updated when the store's delete rules run.
        for (Model* object : m_deletedList) {
            SQLite::Statement& st =
                statement(QStringLiteral("DELETE FROM ") + QLatin1String(object->entity().root().table) +
                          QStringLiteral(" WHERE id = ?"));
            st.bind(1, static_cast<int64_t>(object->m_rowId));
            st.exec();
            st.reset();
            changes.deleted.append(object->id());
        }
        commit();
        m_inWrite = false;
    } catch (const StoreError&) {
        // Found damaged meanwhile: nothing of it is committed.
        try {
            exec("ROLLBACK");
        } catch (...) {
        }
        m_inWrite = false;
        revertAfterFailure();
        throw;
    } catch (const SQLite::Exception& error) {
        try {
            exec("ROLLBACK");
        } catch (...) {
        }
        m_inWrite = false;
        // The reload must follow the ROLLBACK, since reads on this connection would otherwise
        // still see the uncommitted rows.
        revertAfterFailure();
        throw failure(m_container, StoreError::Kind::Save, error, QStringLiteral("Could not save"));
    }

    // The commit has succeeded, and from here on only the objects in memory are brought in step.
    // `merged` gathers the rows whose loaded object must be read again because an inserted object
    // was folded into them.
    std::vector<Key> merged;
    for (auto& object : m_inserted) {
        object->m_state = Model::State::Saved;
        Key key{&object->entity().root(), object->m_rowId};
        if (!m_upserted.count(object.get())) {
            changes.inserted.append(object->id());
            m_loaded.emplace(key, std::move(object));
            continue;
        }
        // Folded into a stored row: that row changed. An object this context
        // has loaded for the row stays its object and is re-read; the inserted
        // one is kept alive for its holder.
        changes.updated.append(object->id());
        if (m_loaded.count(key)) {
            merged.push_back(key);
            m_retired.push_back(std::move(object));
        } else {
            m_loaded.emplace(key, std::move(object));
        }
    }
    m_inserted.clear();
    m_upserted.clear();
    // Clearing the marks has to come before the refresh below, which skips changed objects.
    // Dropping the snapshot lets the next setter take a new one from the values now stored.
    for (Model* object : m_changedList) {
        object->m_changed = false;
        object->m_snapshot.reset();
    }
    m_changedList.clear();
    const bool deleted = !m_deletedList.empty();
    for (Model* object : m_deletedList)
        retire(object);
    m_deletedList.clear();
    if (deleted)
        refreshAllLoaded(nullptr); // rows gone or nullified by the delete rules
    else if (!merged.empty())
        refresh(merged, nullptr);

    // Told last, when the lists are empty and the loaded objects have been refreshed.
    if (m_container)
        m_container->didSave(this, changes);
}

// Marks the object deleted and moves it from m_loaded to m_retired, which keeps it alive for
// anyone still pointing at it. The pointer comparison guards the case where another object stands
// for the same row.
void ModelContext::retire(Model* object) {
    object->m_state = Model::State::Deleted;
    object->m_pendingDelete = false;
    object->m_changed = false;
    auto it = m_loaded.find(Key{&object->entity().root(), object->m_rowId});
    if (it != m_loaded.end() && it->second.get() == object) {
        m_retired.push_back(std::move(it->second));
        m_loaded.erase(it);
    }
}

// Drops all pending work and returns the objects to what the store holds; the transaction must be
// over by now. Inserted objects count as deleted and lose their row ids, as their rows were rolled
// back. Changed objects lose their unsaved values, and those marked for removal are live again.
void ModelContext::revertAfterFailure() {
    ++m_userMessageGeneration;
    m_upserted.clear();
    for (auto& object : m_inserted) {
        object->m_state = Model::State::Deleted;
        object->m_rowId = 0;
        m_retired.push_back(std::move(object));
    }
    m_inserted.clear();
    std::vector<Key> keys;
    for (Model* object : m_changedList) {
        object->m_changed = false;
        object->m_snapshot.reset();
        if (!object->isDeleted())
            keys.push_back(Key{&object->entity().root(), object->m_rowId});
    }
    m_changedList.clear();
    for (Model* object : m_deletedList)
        object->m_pendingDelete = false;
    m_deletedList.clear();
    try {
        // The marks were cleared above because refresh() passes over changed objects. A failure
        // here is only logged, so that it does not replace the error save() is about to throw.
        refresh(keys, nullptr);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("could not reload after a failed save: ") +
                    QString::fromUtf8(error.what()));
    }
}

void ModelContext::rollback() {
    Z_TRACE();
    if (m_inWrite) {
        m_inWrite = false;
        try {
            exec("ROLLBACK");
        } catch (...) {
        }
    }
    // Without pending changes the loaded objects are left as they are and not read again.
    if (hasChanges())
        revertAfterFailure();
}

// Discards pending changes and destroys the context's objects, retired ones included. No Model
// pointer obtained from it may be used afterwards.
void ModelContext::reset() {
    Z_TRACE();
    rollback();
    m_statements.clear();
    // Fresh containers: a cleared one keeps the room of the most it held (a
    // reply of half a million blocks leaves megabytes of it).
    decltype(m_loaded)().swap(m_loaded);
    decltype(m_retired)().swap(m_retired);
    decltype(m_inserted)().swap(m_inserted);
    decltype(m_upserted)().swap(m_upserted);
    decltype(m_changedList)().swap(m_changedList);
    decltype(m_deletedList)().swap(m_deletedList);
}

// Reads the given rows again with one query per table. For ids 3, 7 and 12, if only 3 and 12 come
// back, their objects take the stored values and object 7 is retired as deleted. When `vanished`
// is given, it collects the identifiers of such objects.
void ModelContext::refresh(const std::vector<Key>& keys, StoreChanges* vanished) {
    std::map<const EntityInfo*, std::vector<qint64>> byTable;
    for (const Key& key : keys)
        byTable[key.root].push_back(key.rowId);
    for (auto& [root, ids] : byTable) {
        std::unordered_set<qint64> found;
        SQLite::Statement& st = statement(QStringLiteral("SELECT * FROM ") + QLatin1String(root->table) +
                                          QStringLiteral(" WHERE id IN (SELECT value FROM json_each(?))"));
        st.bind(1, idArray(ids).toStdString());
        while (st.executeStep()) {
            Row row(st);
            const qint64 rowId = row.rowId();
            found.insert(rowId);
            auto it = m_loaded.find(Key{root, rowId});
            // An object with unsaved changes keeps its values. Its next save writes only what
            // differs from its own snapshot, so columns another writer changed meanwhile stay as
            // stored.
            if (it != m_loaded.end() && !it->second->m_changed)
                it->second->read(row);
        }
        st.reset();
        for (qint64 id : ids) {
            if (found.count(id))
                continue;
            auto it = m_loaded.find(Key{root, id});
            if (it == m_loaded.end())
                continue;
            Model* object = it->second.get();
            if (vanished)
                vanished->deleted.append(object->id());
            // With the row gone there is nothing left to update, so the object must leave the list
            // save() walks.
            if (object->m_changed)
                std::erase(m_changedList, object);
            retire(object);
        }
    }
}

// The keys are copied first because refresh() can erase entries from m_loaded while it runs.
void ModelContext::refreshAllLoaded(StoreChanges* vanished) {
    std::vector<Key> keys;
    keys.reserve(m_loaded.size());
    for (auto& [key, object] : m_loaded)
        keys.push_back(key);
    refresh(keys, vanished);
}

// Brings this context in step with a save made elsewhere. A deletion may take along rows that are
// not listed, so each loaded object is then checked; otherwise the updated rows suffice. Inserted
// rows need no reading, as a later fetch loads them.
void ModelContext::mergeExternalChanges(const StoreChanges& changes) {
    Z_TRACE();
    if (!changes.deleted.isEmpty() ||
        std::any_of(changes.inserted.begin(), changes.inserted.end(),
                    [](const PersistentIdentifier& id) { return id.entity == QLatin1String("UserMessage"); }))
        ++m_userMessageGeneration;
    try {
        if (!changes.deleted.isEmpty()) {
            refreshAllLoaded(nullptr);
        } else {
            std::vector<Key> keys;
            for (const PersistentIdentifier& id : changes.updated)
                if (const EntityInfo* entity = Schema::entity(id.entity)) {
                    Key key{&entity->root(), id.id};
                    // Rows not loaded here are skipped, since there is no object to bring up to
                    // date.
                    if (m_loaded.count(key))
                        keys.push_back(key);
                }
            refresh(keys, nullptr);
        }
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("could not refresh the main context: ") + QString::fromUtf8(error.what()));
    }
    // Emitted even when the refresh failed and was logged, so listeners still learn of the save.
    Q_EMIT changed(changes);
}
