/*
 * Looks up a stored Linear account by its identifier and hands its two texts out as plain values.
 */
#include "panes/LinearAccountKeys.h"

#include "model/Integration.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <exception>

std::optional<LinearAccountKeys> LinearAccountKeys::read(ModelContext& context,
                                                         const PersistentIdentifier& integration) {
    try {
        if (const auto* account = context.object<LinearIntegration>(integration))
            return LinearAccountKeys{account->workspaceUrlKey(), account->userEmail()};
    } catch (const std::exception& error) {
        // A failed read gives the same empty result as a missing account; the log record tells
        // them apart.
        Z_LOG_ERROR(QStringLiteral("linear account read failed: ") + ErrorText::describe(error));
    }
    return std::nullopt;
}
