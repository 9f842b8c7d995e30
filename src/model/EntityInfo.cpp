/*
 * Asks the schema about the family's root, so a base and its kinds get the same answer.
 */
#include "model/EntityInfo.h"

#include "model/Schema.h"

bool EntityInfo::hasKindColumn() const {
    return Schema::hasKinds(root());
}
