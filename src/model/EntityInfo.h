#pragma once

#include <QString>

#include <memory>

class Model;

// What the store knows of one entity: its name (the text of its persistent
// identifiers and of its kind column), its table and, for a kind of a family,
// its base. Concrete entities can be made empty for loading.
struct EntityInfo {
    QString name;
    const char* table;
    const EntityInfo* base = nullptr;
    std::unique_ptr<Model> (*makeEmpty)() = nullptr;

    // The family's root: the entity that owns the table.
    const EntityInfo& root() const { return base ? *base : *this; }
    bool hasKindColumn() const;
    bool isKindOf(const EntityInfo& other) const { return this == &other || base == &other; }
};
