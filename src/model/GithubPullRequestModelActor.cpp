/*
 * Reconciles pages of fetched pull requests with an account's stored rows and picks out the rows
 * that need another look. Each operation packs its queries and changes into one piece of work for
 * perform(); the two that only look things up ask for read access. store() matches rows by node
 * identifier or by repository and number, and folds several rows of one pull request into one.
 * possibleCopies() finds older rows that store() could not match by itself, and staleReferences()
 * and markSynced() serve the refresh of rows that searches no longer bring back.
 */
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

// Lower-cases the name so that "Owner/Repo" and "owner/repo" with the same number share one key.
// Lookups in the hashes must go through this function, or a difference in case would miss the row.
Key keyOf(const QString& repositoryName, qint64 number) {
    return {repositoryName.toLower(), number};
}

// References as one bound JSON array of [repositoryName, number].
QString referencesJson(const QList<GithubPullReference>& references) {
    // Starts as an explicit array so that no references give "[]" and not "null". One reference
    // becomes a pair such as ["owner/repo",12], which the queries take apart with '$[0]' and
    // '$[1]'.
    nlohmann::json list = nlohmann::json::array();
    for (const GithubPullReference& reference : references)
        list.push_back({reference.repositoryName.toStdString(), reference.number});
    // The replace handler substitutes invalid UTF-8 instead of throwing in the middle of the work.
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
        // An empty repository set stands for the involvement search, so this flag selects the
        // scope for counting and announcing as well as the value stored on the rows.
        const bool involvesMe = repositories.isEmpty();
        QList<GithubPullReference> references;
        nlohmann::json nodeIDs = nlohmann::json::array();
        for (const GithubPullRequestPayload& pull : pulls) {
            // Both the answered name and the requested one are looked up, since a row stored
            // before a rename still has the old name.
            references.append({pull.repositoryName, pull.number});
            if (pull.requestedAs)
                references.append(*pull.requestedAs);
            // Empty identifiers stay out, as they would otherwise tie unrelated rows together; the
            // query excludes empty node_id values for the same reason.
            if (!pull.id.isEmpty())
                nodeIDs.push_back(pull.id.toStdString());
        }
        // The account's rows of this page's pull requests, read once (the
        // write lock is held already, so no other writer can add one
        // meanwhile). A pull request is its node identifier, which stays
        // when the repository is renamed or moves; a row from before that
        // was kept is its repository and number, under the name it was
        // stored with (the one a lookup asked for) or the one answered.
        QHash<Key, GithubPullRequest*> byKey;
        QHash<QString, GithubPullRequest*> byNode;
        for (GithubPullRequest* row : context.fetch<GithubPullRequest>(
                 {QStringLiteral("integration_id = ? AND ((lower(repository_name), number) IN (SELECT "
                                 "lower(json_extract(value, '$[0]')), json_extract(value, '$[1]') "
                                 "FROM json_each(?)) OR (node_id <> '' AND node_id IN "
                                 "(SELECT value FROM json_each(?))))"),
                  {integration->rowId(), referencesJson(references),
                   QString::fromStdString(
                       nodeIDs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))},
                  QStringLiteral("id")})) {
            // Rows arrive in id order and the first one claims the key, so the lowest id wins when
            // two rows differ only in the letter case of their repository. The identifier index
            // follows the same rule.
            if (const Key key = keyOf(row->repositoryName(), row->number()); !byKey.contains(key))
                byKey.insert(key, row);
            if (!row->nodeID().isEmpty() && !byNode.contains(row->nodeID()))
                byNode.insert(row->nodeID(), row);
        }
        // Every stored row of one pull request: the one under its answered
        // name first (keeping it needs no other row renamed), then the one
        // with its identifier, then the one it was asked for.
        auto rowsOf = [&](const GithubPullRequestPayload& pull) {
            // Reads the two hashes at the time of the call, so in the writing loop it already sees
            // what earlier payloads of the page changed.
            QList<GithubPullRequest*> rows;
            auto add = [&rows](GithubPullRequest* row) {
                // The same row can be found by name, by identifier and by requested name; listing
                // it twice would make the writing loop treat the kept row as its own copy and
                // remove it.
                if (row && !rows.contains(row))
                    rows.append(row);
            };
            add(byKey.value(keyOf(pull.repositoryName, pull.number)));
            if (!pull.id.isEmpty())
                add(byNode.value(pull.id));
            if (pull.requestedAs)
                add(byKey.value(keyOf(pull.requestedAs->repositoryName, pull.requestedAs->number)));
            return rows;
        };

        QStringList titles;
        if (isFirstPage) {
            const QStringList scope(repositories.begin(), repositories.end());
            // Counted before anything is written, so the page's own rows cannot make an empty
            // scope look filled.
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
                QSet<Key> announced;
                // Runs before the writing loop, which would make every pull request of the page
                // known. Known means known to this scope: a row stored by a repository search
                // without the involvement flag is still new to the involvement search, and its
                // title is announced there.
                for (const GithubPullRequestPayload& pull : pulls) {
                    bool known = false;
                    for (const GithubPullRequest* row : rowsOf(pull))
                        known = known || (involvesMe ? row->involvesMe()
                                                     : repositories.contains(row->repositoryName()));
                    const Key key = keyOf(pull.repositoryName, pull.number);
                    // The key set keeps a pull request that appears twice on the page from being
                    // announced twice.
                    if (!known && !announced.contains(key)) {
                        announced.insert(key);
                        titles << pull.title;
                    }
                }
            }
        }

        for (const GithubPullRequestPayload& pull : pulls) {
            const QList<GithubPullRequest*> rows = rowsOf(pull);
            // value(0) gives null for an empty list, which leads to the insert branch below.
            GithubPullRequest* kept = rows.value(0);
            bool involved = involvesMe;
            // Copies stored under an older name fold into the one kept.
            for (GithubPullRequest* copy : rows.mid(1)) {
                // Involvement recorded on any copy passes to the kept row, because the copy is
                // about to be removed. With a repository search (false) and one involved copy, the
                // kept row ends up true.
                involved = involved || copy->involvesMe();
                // Entries are dropped only if they point to this very copy, as the key may belong
                // to another row. This has to happen before the removal, or a later payload could
                // be handed the removed row.
                if (byKey.value(keyOf(copy->repositoryName(), copy->number())) == copy)
                    byKey.remove(keyOf(copy->repositoryName(), copy->number()));
                if (!copy->nodeID().isEmpty() && byNode.value(copy->nodeID()) == copy)
                    byNode.remove(copy->nodeID());
                context.remove(copy);
            }
            if (kept) {
                // The old key goes before update() changes the name. Otherwise a row renamed from
                // "old/app" to "new/app" would still be found under "old/app" by later payloads.
                if (byKey.value(keyOf(kept->repositoryName(), kept->number())) == kept)
                    byKey.remove(keyOf(kept->repositoryName(), kept->number()));
                kept->update(pull, involved, syncedAt);
            } else {
                auto row = std::make_unique<GithubPullRequest>(pull, involvesMe, syncedAt);
                // The payload constructor leaves the row without an account, so it is attached
                // before the insert.
                row->setIntegration(integration);
                kept = context.insert(std::move(row));
            }
            // Indexes the row under its current name and identifier, so a repeat of the same pull
            // request later in the page updates it instead of inserting a second row.
            byKey.insert(keyOf(kept->repositoryName(), kept->number()), kept);
            if (!kept->nodeID().isEmpty())
                byNode.insert(kept->nodeID(), kept);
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
        // A limit of zero or less means no rows, and returning here keeps such a value out of the
        // descriptor.
        if (limit <= 0)
            return references;
        // The filter supplies the conditions and the order; only the limit is added here.
        FetchDescriptor descriptor = filter.stalePullsPredicate(forIntegration, syncedBefore);
        descriptor.limit = limit;
        for (GithubPullRequest* row : context.fetch<GithubPullRequest>(descriptor))
            references.append({row->repositoryName(), row->number()});
        return references;
    };
    co_return co_await perform(std::move(work), Access::read);
}

QCoro::Task<QList<GithubPullReference>>
GithubPullRequestModelActor::possibleCopies(QList<GithubPullRequestPayload> pulls,
                                            PersistentIdentifier forIntegration) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        QList<GithubPullReference> copies;
        auto* integration = context.object<GithubIntegration>(forIntegration);
        if (!integration || pulls.isEmpty())
            return copies;
        // Rows under these names are left out because store() finds them by key. The requested
        // name counts as well, since GitHub has already answered for it.
        QSet<Key> answered;
        nlohmann::json numbers = nlohmann::json::array();
        for (const GithubPullRequestPayload& pull : pulls) {
            answered.insert(keyOf(pull.repositoryName, pull.number));
            if (pull.requestedAs)
                answered.insert(keyOf(pull.requestedAs->repositoryName, pull.requestedAs->number));
            // The search goes by number alone, as the repository name is what may have changed.
            // For an answer "new/app" 12, a row "old/app" 12 without an identifier is listed,
            // while "new/app" 12 is not.
            numbers.push_back(pull.number);
        }
        // Only rows with an empty node_id qualify; one that has an identifier can be matched by
        // store() whatever its name.
        for (GithubPullRequest* row : context.fetch<GithubPullRequest>(
                 {QStringLiteral(
                      "integration_id = ? AND node_id = '' AND repository_name <> '' AND number IN "
                      "(SELECT value FROM json_each(?))"),
                  {integration->rowId(), QString::fromStdString(numbers.dump())},
                  QStringLiteral("id")}))
            if (!answered.contains(keyOf(row->repositoryName(), row->number())))
                copies.append({row->repositoryName(), row->number()});
        return copies;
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
        // Checked after the account, so an unknown account is logged even when there is nothing to
        // stamp.
        if (references.isEmpty())
            return;
        // Names are compared as stored, without the lower-casing store() applies, so references
        // should carry the name exactly as staleReferences() returned it. EXISTS yields a row once
        // even if it is referenced twice.
        for (GithubPullRequest* row : context.fetch<GithubPullRequest>(
                 {QStringLiteral("integration_id = ? AND EXISTS (SELECT 1 FROM json_each(?) AS r"
                                 " WHERE json_extract(r.value, '$[0]') = repository_name"
                                 " AND json_extract(r.value, '$[1]') = number)"),
                  {integration->rowId(), referencesJson(references)}}))
            row->setSyncedAt(syncedAt);
    };
    co_await perform(std::move(work));
}
