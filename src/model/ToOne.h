#pragma once

#include <QtGlobal>

struct EntityInfo;
class Model;

// A to-one relationship: the target object, or the row id it was loaded
// with until first read.
class ToOneBase {
public:
    // Whether it names `target` (used to gather a to-many relationship).
    bool pointsTo(const Model* target) const;
    bool isSet() const { return m_object || m_rowId != 0; }
    // The row id read from the store; the object is resolved on first use.
    void load(qint64 rowId) {
        m_object = nullptr;
        m_rowId = rowId;
    }

protected:
    Model* resolve(const Model* owner, const EntityInfo& entity) const;
    void assign(Model* object);

private:
    friend class RowWriter;
    friend class Model;
    friend class ModelContext;
    mutable Model* m_object = nullptr;
    qint64 m_rowId = 0;
};

template <typename T> class ToOne : public ToOneBase {
public:
    T* get(const Model* owner) const { return dynamic_cast<T*>(resolve(owner, T::entityInfo())); }
    void set(T* object) { assign(object); }
};
