/*
 * Merges a fetched repository list into one account's cached rows. The whole merge is one piece of
 * work given to perform, so lookup, updates and inserts share a context.
 */
#include "model/GithubRepositoryModelActor.h"

#include "model/GithubRepository.h"
#include "model/Integration.h"
#include "support/Log.h"

#include <QHash>

GithubRepositoryModelActor::GithubRepositoryModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("GithubRepositoryModelActor")) {
    Z_TRACE();
}

QCoro::Task<> GithubRepositoryModelActor::sync(QList<GithubRepositoryPayload> repositories,
                                               PersistentIdentifier forIntegration) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        auto* integration = context.object<GithubIntegration>(forIntegration);
        if (!integration) {
            Z_LOG_ERROR(QStringLiteral("unknown integration ") + forIntegration.toText());
            return;
        }
        // Should two stored rows carry the same number, the first one listed is the one updated.
        QHash<qint64, GithubRepository*> byID;
        for (GithubRepository* row : integration->repositories())
            if (!byID.contains(row->repositoryID()))
                byID.insert(row->repositoryID(), row);
        for (const GithubRepositoryPayload& repository : repositories) {
            if (GithubRepository* known = byID.value(repository.id)) {
                known->update(repository);
                continue;
            }
            auto row = std::make_unique<GithubRepository>(repository);
            row->setIntegration(integration);
            // The new row joins the map at once, so a number repeated within the fetched list
            // updates it instead of inserting a second row.
            byID.insert(repository.id, context.insert(std::move(row)));
        }
    };
    co_await perform(std::move(work));
}
