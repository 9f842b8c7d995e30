#pragma once

// The palette's pinned views, integration accounts, Linear issues and pull
// requests: which match the query, in what order, and their rows. Pinned
// views and accounts keep their sidebar order (a score only filters them);
// issues and pull requests are searched only once something is typed, the
// six best. Rows hold the window state weakly and a stored object by its
// persistent identifier. Nothing without a window state or a store context,
// or when the store cannot be read. Main thread only.

#include "commands/CommandPaletteItem.h"

#include <QList>
#include <QString>

class GithubPullRequest;
class LinearIssue;
class ModelContext;
class PaletteCandidates;
class WindowState;
namespace PaletteQueries {
struct GithubPullRow;
struct LinearIssueRow;
} // namespace PaletteQueries

class PaletteIntegrationRows {
public:
    static QList<CommandPaletteItem> matchingPinnedItems(const QString& query, WindowState* windowState,
                                                         ModelContext* modelContext,
                                                         PaletteCandidates& candidates);
    static QList<CommandPaletteItem> matchingIntegrations(const QString& query, WindowState* windowState,
                                                          ModelContext* modelContext,
                                                          PaletteCandidates& candidates);
    // Best first, the most recently updated first on a tie.
    static QList<CommandPaletteItem> matchingLinearIssues(const QString& query, WindowState* windowState,
                                                          ModelContext* modelContext,
                                                          PaletteCandidates& candidates);
    // Best first, in repository order on a tie.
    static QList<CommandPaletteItem> matchingGithubPulls(const QString& query, WindowState* windowState,
                                                         ModelContext* modelContext,
                                                         PaletteCandidates& candidates);

    // The rows of one issue and one pull request, as their sources build them.
    static CommandPaletteItem linearIssueItem(LinearIssue& issue, WindowState* windowState);
    static CommandPaletteItem githubPullItem(GithubPullRequest& pull, WindowState* windowState);

private:
    static CommandPaletteItem issueRow(const PaletteQueries::LinearIssueRow& issue, WindowState* windowState);
    static CommandPaletteItem pullRow(const PaletteQueries::GithubPullRow& pull, WindowState* windowState);
};
