/*
 * Compares, resolves and assigns a to-one reference held as a cached object, a row id, or both.
 */
#include "model/ToOne.h"

#include "model/Model.h"
#include "model/ModelContext.h"

bool ToOneBase::pointsTo(const Model* target) const {
    if (m_object)
        return m_object == target;
    return m_rowId != 0 && m_rowId == target->rowId();
}

Model* ToOneBase::resolve(const Model* owner, const EntityInfo& entity) const {
    if (m_object)
        return m_object->isDeleted() ? nullptr : m_object;
    // Without a context the row id is kept, so a later call can still resolve it.
    if (m_rowId == 0 || !owner->context())
        return nullptr;
    m_object = owner->context()->resolveRow(entity, m_rowId);
    return m_object;
}

void ToOneBase::assign(Model* object) {
    m_object = object;
    m_rowId = object ? object->rowId() : 0;
}
