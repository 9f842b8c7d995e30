#pragma once

#include "model/SqlValue.h"

#include <utility>
#include <vector>

class ModelContext;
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
