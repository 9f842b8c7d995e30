#pragma once

// The schema: every entity of the store, in schema order, and the
// migrations that build the tables (PRAGMA user_version counts them).

#include <QString>

#include <vector>

struct EntityInfo;

namespace Schema {

const std::vector<const EntityInfo*>& entities();
// The entity with this name (the text of persistent identifiers and kind columns).
const EntityInfo* entity(const QString& name);
// Whether a table holds several kinds (a family with a kind column).
bool hasKinds(const EntityInfo& root);

struct Migration {
    int version;     // the user_version after it ran
    const char* sql; // statements separated by ';'
};
const std::vector<Migration>& migrations();
int currentVersion();

} // namespace Schema
