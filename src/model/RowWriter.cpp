/*
 * Turns a to-one relationship into its foreign key value, NULL when there is no row id above 0.
 */
#include "model/RowWriter.h"

#include "model/Model.h"
#include "model/ModelContext.h"

void RowWriter::set(const char* column, const ToOneBase& reference) {
    qint64 rowId = reference.m_rowId;
    if (Model* target = reference.m_object) {
        // A target still waiting in this context has id 0, so it is inserted now and its new id
        // read afterwards.
        if (target->m_rowId == 0 && m_context && target->m_context == m_context &&
            target->m_state == Model::State::Inserted)
            m_context->flushInsert(target);
        rowId = target->m_rowId;
    }
    m_values.emplace_back(column, rowId > 0 ? SqlValue(rowId) : SqlValue());
}
