/*
 * Turns an account identifier into the identifiers of its cached rows. The identifier is resolved
 * to an account of the expected kind, that account's row id filters the fetch, and the rows are
 * reduced to ids in list order.
 */
#include "model/IntegrationLists.h"

#include "model/GithubPullListOrder.h"
#include "model/Integration.h"
#include "support/Log.h"

namespace IntegrationLists {

QList<PersistentIdentifier> githubPulls(ModelContext& context, const PersistentIdentifier& account) {
    Z_TRACE_FREE();
    QList<PersistentIdentifier> ids;
    const auto* integration = context.object<GithubIntegration>(account);
    if (!integration)
        return ids;
    std::vector<GithubPullRequest*> pulls =
        context.fetch<GithubPullRequest>({QStringLiteral("integration_id = ? AND involves_me = 1"),
                                          {integration->rowId()},
                                          QStringLiteral("id")});
    // The fetch orders by `id` alone, so the list order comes from this sort and the ids must be
    // collected after it.
    GithubPullListOrder::sort(pulls);
    for (const GithubPullRequest* pull : pulls)
        ids.append(pull->id());
    return ids;
}

QList<PersistentIdentifier> linearIssues(ModelContext& context, const PersistentIdentifier& account) {
    Z_TRACE_FREE();
    QList<PersistentIdentifier> ids;
    const auto* integration = context.object<LinearIntegration>(account);
    if (!integration)
        return ids;
    // The fetch does the ordering here; `id` separates issues with the same `updated_at`.
    for (const LinearIssue* issue : context.fetch<LinearIssue>({QStringLiteral("integration_id = ?"),
                                                                {integration->rowId()},
                                                                QStringLiteral("updated_at DESC, id")}))
        ids.append(issue->id());
    return ids;
}

} // namespace IntegrationLists
