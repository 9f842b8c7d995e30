#pragma once

// What a Linear sync needs of a stored account: the workspace and the
// user's email, by which the service finds the API key.

#include "support/PersistentIdentifier.h"

#include <QString>

#include <optional>

class ModelContext;

struct LinearAccountKeys {
    QString workspace;
    QString userEmail;

    // None when the account is gone or the store cannot be read (logged).
    static std::optional<LinearAccountKeys> read(ModelContext& context,
                                                 const PersistentIdentifier& integration);
};
