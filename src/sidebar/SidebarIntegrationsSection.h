#pragma once

// The rules of the sidebar's "Integrations" section: one row per enabled
// account, oldest first: a GitHub account by its user name with the "github"
// mark, a Linear workspace by its name with the "linear" mark. An account of
// any other kind has no row.

#include "shell/ContentViewType.h"

#include <QString>

#include <vector>

class ModelContext;

namespace SidebarIntegrationsSection {

struct Entry {
    PersistentIdentifier id;
    QString uid;   // the account's stable identifier
    QString title; // shown verbatim
    QString image; // "github" or "linear"
    ContentViewType selection;
};

// Throws StoreError when the store cannot be read.
std::vector<Entry> entries(ModelContext& context);

} // namespace SidebarIntegrationsSection
