#include "model/PaletteQueries.h"

#include "model/GithubPullListOrder.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/Project.h"
#include "support/Log.h"

namespace PaletteQueries {

namespace {

template <typename T> T* first(std::vector<T*> objects) {
    return objects.empty() ? nullptr : objects.front();
}

} // namespace

std::vector<PinnedItem*> pinnedItems(ModelContext& context) {
    Z_TRACE_FREE();
    return context.fetch<PinnedItem>({{}, {}, QStringLiteral("sidebar_order, created_at DESC, id")});
}

std::vector<Integration*> enabledIntegrations(ModelContext& context) {
    Z_TRACE_FREE();
    return context.fetch<Integration>(
        {QStringLiteral("enabled = ?"), {true}, QStringLiteral("created_at, id")});
}

std::vector<LinearIssue*> linearIssues(ModelContext& context) {
    Z_TRACE_FREE();
    return context.fetch<LinearIssue>(
        {QStringLiteral("integration_id IS NOT NULL"), {}, QStringLiteral("updated_at DESC, id")});
}

std::vector<GithubPullRequest*> githubPulls(ModelContext& context) {
    Z_TRACE_FREE();
    std::vector<GithubPullRequest*> pulls = context.fetch<GithubPullRequest>(
        {QStringLiteral("integration_id IS NOT NULL"), {}, QStringLiteral("id")});
    GithubPullListOrder::sort(pulls);
    return pulls;
}

Project* projectWithIdentity(ModelContext& context, const QString& identityText) {
    Z_TRACE_FREE();
    // Few projects, and the identity is the path's encoded text: compared as such.
    for (Project* project : context.fetch<Project>({{}, {}, QStringLiteral("id")}))
        if (project->identityText() == identityText)
            return project;
    return nullptr;
}

LinearIssue* linearIssue(ModelContext& context, const QString& issueID) {
    Z_TRACE_FREE();
    return first(context.fetch<LinearIssue>(
        {QStringLiteral("issue_id = ? AND integration_id IS NOT NULL"), {issueID}, QStringLiteral("id"), 1}));
}

GithubPullRequest* githubPull(ModelContext& context, const QString& repositoryName, qint64 number) {
    Z_TRACE_FREE();
    return first(context.fetch<GithubPullRequest>(
        {QStringLiteral("repository_name = ? AND number = ? AND integration_id IS NOT NULL"),
         {repositoryName, number},
         QStringLiteral("id"),
         1}));
}

} // namespace PaletteQueries
