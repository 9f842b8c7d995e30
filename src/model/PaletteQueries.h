#pragma once

// The command palette's fetches of integration content, and its look-ups of
// a row by the keys its identifier holds. Content whose account is gone is
// never returned. Failed reads throw, as every fetch does. The cached issues
// and pull requests, thousands of them, are read as plain rows: the palette
// scores them without loading objects.

#include "model/ModelContext.h"

#include <QDateTime>
#include <QString>

#include <vector>

class GithubPullRequest;
class Integration;
class LinearIssue;
class PinnedItem;
class Project;

namespace PaletteQueries {

// Every pinned view, in sidebar order (the newest first on a tie).
std::vector<PinnedItem*> pinnedItems(ModelContext& context);
// The enabled accounts, oldest first.
std::vector<Integration*> enabledIntegrations(ModelContext& context);
struct LinearIssueRow {
    PersistentIdentifier id;
    QString issueID; // Linear's own identifier
    QString identifier;
    QString title;
    QDateTime updatedAt;
};
struct GithubPullRow {
    PersistentIdentifier id;
    QString repositoryName;
    qint64 number = 0;
    QString title;
};

// Cached issues with an account, last updated first.
std::vector<LinearIssueRow> linearIssues(ModelContext& context);
// Cached pull requests with an account, in GithubPullListOrder.
std::vector<GithubPullRow> githubPulls(ModelContext& context);

// The first stored match, or none.
Project* projectWithIdentity(ModelContext& context, const QString& identityText);
LinearIssue* linearIssue(ModelContext& context, const QString& issueID);
GithubPullRequest* githubPull(ModelContext& context, const QString& repositoryName, qint64 number);

} // namespace PaletteQueries
