#pragma once

// The base of every stored entity, and the pieces an entity uses to map its
// attributes to its table's columns.
//
// An entity holds data, derived values and setters; it never saves. Every
// setter calls willChange() before it writes, so the owning context knows
// what to store at its next save. Objects belong to the ModelContext that
// loaded or inserted them and never cross threads: pass id() instead.

#include "model/EntityInfo.h"
#include "model/Row.h"
#include "model/RowWriter.h"
#include "model/SqlValue.h"
#include "model/ToOne.h"
#include "support/PersistentIdentifier.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ModelContext;

<<<<<<< HEAD
=======
// What the store knows of one entity: its name (the text of its persistent
// identifiers and of its kind column), its table and, for a kind of a family,
// its base. Concrete entities can be made empty for loading.
struct EntityInfo {
    QString name;
    const char* table;
    const EntityInfo* base = nullptr;
    std::unique_ptr<Model> (*makeEmpty)() = nullptr;
    // A root's unique column whose clash on insert updates the stored row in
    // place (it keeps its identifier) instead of failing the save.
    const char* upsertColumn = nullptr;

    // The family's root: the entity that owns the table.
    const EntityInfo& root() const { return base ? *base : *this; }
    bool hasKindColumn() const;
    bool isKindOf(const EntityInfo& other) const { return this == &other || base == &other; }
};

// The stored values of one row, read by column name.
class Row {
public:
    explicit Row(SQLite::Statement& statement) : m_statement(statement) {}

    qint64 rowId() const;
    QString text(const char* column) const;
    std::optional<QString> optionalText(const char* column) const;
    qint64 integer(const char* column) const;
    std::optional<qint64> optionalInteger(const char* column) const;
    bool boolean(const char* column) const;
    QDateTime date(const char* column) const;
    std::optional<QDateTime> optionalDate(const char* column) const;
    QByteArray bytes(const char* column) const;
    std::optional<QByteArray> optionalBytes(const char* column) const;
    QStringList list(const char* column) const;
    // The row id a foreign key holds, 0 when NULL.
    qint64 reference(const char* column) const;

private:
    int index(const char* column) const;
    SQLite::Statement& m_statement;
};

class ToOneBase;

// Collects the column values of one object for an insert or update.
class RowWriter {
public:
    explicit RowWriter(ModelContext* context) : m_context(context) {}
    void set(const char* column, SqlValue value) { m_values.emplace_back(column, std::move(value)); }
    // A to-one relationship: the target's row id (inserting a new target first).
    void set(const char* column, const ToOneBase& reference);
    const std::vector<std::pair<const char*, SqlValue>>& values() const { return m_values; }

private:
    ModelContext* m_context;
    std::vector<std::pair<const char*, SqlValue>> m_values;
};

>>>>>>> integ
class Model {
public:
    virtual ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    virtual const EntityInfo& entity() const = 0;

    // The persistent identifier; not valid until the object has been saved.
    PersistentIdentifier id() const;
    qint64 rowId() const { return m_rowId; }
    ModelContext* context() const { return m_context; }
    // Deleted from the store (or discarded by a failed save).
    bool isDeleted() const { return m_state == State::Deleted; }

protected:
    Model() = default;
    // Call before changing an attribute.
    void willChange();
    virtual void read(const Row& row) = 0;
    virtual void write(RowWriter& writer) const = 0;

private:
    friend class ModelContext;
    friend class RowWriter;
    friend class ToOneBase;
    enum class State { Detached, Inserted, Saved, Deleted };
    ModelContext* m_context = nullptr;
    qint64 m_rowId = 0;
    State m_state = State::Detached;
    bool m_changed = false;
    bool m_pendingDelete = false;
    std::optional<std::vector<std::pair<const char*, SqlValue>>> m_snapshot;
};

// Declares the members every entity class has; a concrete entity can also
// be made empty, for loading.
#define ZORVAN_ABSTRACT_ENTITY(Class)                                                                        \
public:                                                                                                      \
    static const EntityInfo& entityInfo();                                                                   \
    const EntityInfo& entity() const override {                                                              \
        return entityInfo();                                                                                 \
    }                                                                                                        \
                                                                                                             \
private:

#define ZORVAN_ENTITY(Class)                                                                                 \
public:                                                                                                      \
    static const EntityInfo& entityInfo();                                                                   \
    const EntityInfo& entity() const override {                                                              \
        return entityInfo();                                                                                 \
    }                                                                                                        \
    static std::unique_ptr<Model> makeEmpty() {                                                              \
        return std::unique_ptr<Model>(new Class());                                                          \
    }                                                                                                        \
                                                                                                             \
private:
