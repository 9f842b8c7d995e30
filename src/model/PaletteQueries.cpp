#include "model/PaletteQueries.h"

#include "model/GithubPullListOrder.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "model/Project.h"
#include "support/Log.h"

#include <algorithm>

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

std::vector<LinearIssueRow> linearIssues(ModelContext& context) {
    Z_TRACE_FREE();
    std::vector<LinearIssueRow> issues;
    const QString entity = LinearIssue::entityInfo().name;
    const QString store = context.storeIdentity();
    context.select(QStringLiteral("SELECT id, issue_id, identifier, title, updated_at FROM linear_issues"
                                  " WHERE integration_id IS NOT NULL ORDER BY updated_at DESC, id"),
                   {}, [&](const Row& row) {
                       issues.push_back({{entity, row.rowId(), store},
                                         row.text("issue_id"),
                                         row.text("identifier"),
                                         row.text("title"),
                                         row.date("updated_at")});
                   });
    return issues;
}

std::vector<GithubPullRow> githubPulls(ModelContext& context) {
    Z_TRACE_FREE();
    std::vector<GithubPullRow> pulls;
    const QString entity = GithubPullRequest::entityInfo().name;
    const QString store = context.storeIdentity();
    context.select(QStringLiteral("SELECT id, repository_name, number, title FROM github_pull_requests"
                                  " WHERE integration_id IS NOT NULL ORDER BY id"),
                   {}, [&](const Row& row) {
                       pulls.push_back({{entity, row.rowId(), store},
                                        row.text("repository_name"),
                                        row.integer("number"),
                                        row.text("title")});
                   });
    QList<QString> names;
    names.reserve(qsizetype(pulls.size()));
    for (const GithubPullRow& pull : pulls)
        names.append(pull.repositoryName);
    const QHash<QString, int> rank = GithubPullListOrder::repositoryRanks(names);
    // Each row's rank looked up once, not per comparison.
    std::vector<std::pair<int, size_t>> order;
    order.reserve(pulls.size());
    for (size_t i = 0; i < pulls.size(); ++i)
        order.emplace_back(rank.value(pulls[i].repositoryName), i);
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return pulls[a.second].number > pulls[b.second].number;
    });
    std::vector<GithubPullRow> sorted;
    sorted.reserve(pulls.size());
    for (const auto& [r, i] : order)
        sorted.push_back(std::move(pulls[i]));
    return sorted;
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
