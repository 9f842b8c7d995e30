/*
 * Builds an object's identifier and snapshots its columns before the first change since a save, so
 * flushUpdate() can find what differs.
 */
#include "model/Model.h"

#include "model/ModelContext.h"

Model::~Model() = default;

PersistentIdentifier Model::id() const {
    return {entity().name, m_rowId, m_context ? m_context->storeIdentity() : QString()};
}

void Model::willChange() {
    if (!m_context || m_state != State::Saved || m_changed)
        return;
    RowWriter snapshot(nullptr);
    write(snapshot);
    m_snapshot = snapshot.values();
    m_context->markChanged(this);
}
