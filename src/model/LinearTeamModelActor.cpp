/*
 * Merges fetched teams into an account's cached rows as one piece of work handed to `perform`:
 * rows are indexed by team id, known ones updated in place and the others inserted with their
 * account set.
 */
#include "model/LinearTeamModelActor.h"

#include "model/Integration.h"
#include "model/LinearTeam.h"
#include "support/Log.h"

#include <QHash>

LinearTeamModelActor::LinearTeamModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("LinearTeamModelActor")) {
    Z_TRACE();
}

QCoro::Task<> LinearTeamModelActor::sync(QList<LinearTeamPayload> teams,
                                         PersistentIdentifier forIntegration) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        auto* integration = context.object<LinearIntegration>(forIntegration);
        if (!integration) {
            Z_LOG_ERROR(QStringLiteral("unknown integration ") + forIntegration.toText());
            return;
        }
        QHash<QString, LinearTeam*> byID;
        // When rows share a team id, the first one is kept as the row to update.
        for (LinearTeam* row : integration->teams())
            if (!byID.contains(row->teamID()))
                byID.insert(row->teamID(), row);
        for (const LinearTeamPayload& team : teams) {
            if (LinearTeam* known = byID.value(team.id)) {
                known->update(team);
                continue;
            }
            auto row = std::make_unique<LinearTeam>(team);
            row->setIntegration(integration);
            // The new row joins the index, so a team listed twice updates it instead of being
            // inserted again.
            byID.insert(team.id, context.insert(std::move(row)));
        }
    };
    co_await perform(std::move(work));
}
