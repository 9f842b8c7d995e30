#pragma once

// The schema: every entity of the store, in schema order, and the
// migrations that build the tables (PRAGMA user_version counts them).

#include "store/StoreSchema.h"

#include <QString>

#include <vector>

struct EntityInfo;

namespace Schema {

const std::vector<const EntityInfo*>& entities();
// The entity with this name (the text of persistent identifiers and kind columns).
const EntityInfo* entity(const QString& name);
// Whether a table holds several kinds (a family with a kind column).
bool hasKinds(const EntityInfo& root);

// One step: the user_version after it ran, and its statements separated by ';'.
using Migration = StoreSchema::Step;
const std::vector<Migration>& migrations();
int currentVersion();
// The migrations as the store engine takes them.
const StoreSchema& store();

} // namespace Schema
