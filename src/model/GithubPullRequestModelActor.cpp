#include "model/GithubPullRequestModelActor.h"

#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "support/Log.h"

#include <nlohmann/json.hpp>

#include <QHash>

namespace {

// GitHub's repository names ignore letter case (they are ASCII, so SQL's
// lower() folds them alike).
using Key = std::pair<QString, qint64>;

Key keyOf(const QString& repositoryName, qint64 number) {
    return {repositoryName.toLower(), number};
}

// References as one bound JSON array of [repositoryName, number].
QString referencesJson(const QList<GithubPullReference>& references) {
    nlohmann::json list = nlohmann::json::array();
    for (const GithubPullReference& reference : references)
        list.push_back({reference.repositoryName.toStdString(), reference.number});
    return QString::fromStdString(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

GithubPullRequestModelActor::GithubPullRequestModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("GithubPullRequestModelActor")) {
    Z_TRACE();
}

QCoro::Task<QStringList> GithubPullRequestModelActor::store(QList<GithubPullRequestPayload> pulls,
                                                            QSet<QString> repositories,
                                                            PersistentIdentifier forIntegration,
                                                            bool isFirstPage, QDateTime syncedAt) {
    Z_TRACE();
    auto work = [=](ModelContext& context) -> QStringList {
        auto* integration = context.object<GithubIntegration>(forIntegration);
        if (!integration) {
            Z_LOG_ERROR(QStringLiteral("unknown integration ") + forIntegration.toText());
            return {};
        }
        const bool involvesMe = repositories.isEmpty();
        QList<GithubPullReference> references;
        for (const GithubPullRequestPayload& pull : pulls)
            references.append({pull.repositoryName, pull.number});
        // The account's rows of this page's pull requests, read once (the
        // write lock is held already, so no other writer can add one
        // meanwhile). A pull request is its repository and number: its URL
        // changes when the repository is renamed or moves.
        QHash<Key, GithubPullRequest*> byKey;
        for (GithubPullRequest* row : context.fetch<GithubPullRequest>(
                 {QStringLiteral("integration_id = ? AND (lower(repository_name), number) IN (SELECT "
                                 "lower(json_extract(value, '$[0]')), json_extract(value, '$[1]') "
                                 "FROM json_each(?))"),
                  {integration->rowId(), referencesJson(references)},
                  QStringLiteral("id")}))
            if (!byKey.contains(keyOf(row->repositoryName(), row->number())))
                byKey.insert(keyOf(row->repositoryName(), row->number()), row);

        QStringList titles;
        if (isFirstPage) {
            const QStringList scope(repositories.begin(), repositories.end());
            const qint64 inScope =
                involvesMe
                    ? context.count<GithubPullRequest>(
                          {QStringLiteral("integration_id = ? AND involves_me = 1"), {integration->rowId()}})
                    : context.count<GithubPullRequest>(
                          {QStringLiteral("integration_id = ? AND repository_name IN "
                                          "(SELECT value FROM json_each(?))"),
                           {integration->rowId(), scope}});
            // The first fill of a scope announces nothing.
            if (inScope > 0) {
                QSet<Key> known;
                for (GithubPullRequest* row : std::as_const(byKey))
                    if (involvesMe ? row->involvesMe() : repositories.contains(row->repositoryName()))
                        known.insert(keyOf(row->repositoryName(), row->number()));
                for (const GithubPullRequestPayload& pull : pulls)
                    if (!known.contains(keyOf(pull.repositoryName, pull.number))) {
                        known.insert(keyOf(pull.repositoryName, pull.number));
                        titles << pull.title;
                    }
            }
        }

        for (const GithubPullRequestPayload& pull : pulls) {
            const Key key = keyOf(pull.repositoryName, pull.number);
            if (GithubPullRequest* known = byKey.value(key)) {
                known->update(pull, involvesMe, syncedAt);
                continue;
            }
            auto row = std::make_unique<GithubPullRequest>(pull, involvesMe, syncedAt);
            row->setIntegration(integration);
            byKey.insert(key, context.insert(std::move(row)));
        }
        return titles;
    };
    co_return co_await perform(std::move(work));
}

QCoro::Task<QList<GithubPullReference>>
GithubPullRequestModelActor::staleReferences(GithubContentFilter filter, PersistentIdentifier forIntegration,
                                             QDateTime syncedBefore, qint64 limit) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        QList<GithubPullReference> references;
        if (limit <= 0)
            return references;
        FetchDescriptor descriptor = filter.stalePullsPredicate(forIntegration, syncedBefore);
        descriptor.limit = limit;
        for (GithubPullRequest* row : context.fetch<GithubPullRequest>(descriptor))
            references.append({row->repositoryName(), row->number()});
        return references;
    };
    co_return co_await perform(std::move(work), Access::read);
}

QCoro::Task<> GithubPullRequestModelActor::markSynced(QList<GithubPullReference> references,
                                                      PersistentIdentifier forIntegration,
                                                      QDateTime syncedAt) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        auto* integration = context.object<GithubIntegration>(forIntegration);
        if (!integration) {
            Z_LOG_ERROR(QStringLiteral("unknown integration ") + forIntegration.toText());
            return;
        }
        if (references.isEmpty())
            return;
        for (GithubPullRequest* row : context.fetch<GithubPullRequest>(
                 {QStringLiteral("integration_id = ? AND EXISTS (SELECT 1 FROM json_each(?) AS r"
                                 " WHERE json_extract(r.value, '$[0]') = repository_name"
                                 " AND json_extract(r.value, '$[1]') = number)"),
                  {integration->rowId(), referencesJson(references)}}))
            row->setSyncedAt(syncedAt);
    };
    co_await perform(std::move(work));
}
