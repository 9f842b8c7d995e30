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
    // Sets an attribute only when the value differs; true when it changed.
    template <typename T, typename U> bool assign(T& attribute, const U& value) {
        if (attribute == value)
            return false;
        willChange();
        attribute = value;
        return true;
    }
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
