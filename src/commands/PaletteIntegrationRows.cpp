/*
 * Builds rows for pinned views, integration accounts, issues and pull requests from the lists
 * PaletteCandidates supplies. The first two walk their list in order and use the score as a yes or
 * no; the last two rank indexes and build rows for the winners alone. Issue and pull request rows
 * go through one builder each, shared with the methods that start from a model object. Actions
 * capture a weak window and a copied identifier, and leave it to the window to open the target.
 */
#include "commands/PaletteIntegrationRows.h"

#include "commands/PaletteCandidates.h"
#include "commands/PaletteItemIDs.h"
#include "commands/PaletteRanking.h"
#include "model/GithubPullRequest.h"
#include "model/LinearIssue.h"
#include "model/ModelContext.h"
#include "shell/WindowState.h"
#include "support/Log.h"

#include <QPointer>

namespace {

// "octo/app #42", as a pull request's row shows and matches it.
QString pullReference(const QString& repositoryName, qint64 number) {
    // QString::number adds no digit grouping, so 12345 gives "#12345" in any locale.
    return repositoryName + QStringLiteral(" #") + QString::number(number);
}

} // namespace

// There is no limit on the number of rows: an empty query lists every pinned view. The model
// context is checked for null but otherwise not used.
QList<CommandPaletteItem> PaletteIntegrationRows::matchingPinnedItems(const QString& query,
                                                                      WindowState* windowState,
                                                                      ModelContext* modelContext,
                                                                      PaletteCandidates& candidates) {
    if (!windowState || !modelContext)
        return {};
    // Null is handled apart from an empty list, though both end in no rows.
    const std::vector<PaletteCandidates::Pinned>* pinnedViews = candidates.pinned();
    if (!pinnedViews)
        return {};
    const QPointer<WindowState> window(windowState);
    QList<CommandPaletteItem> items;
    for (const PaletteCandidates::Pinned& pinned : *pinnedViews) {
        // The score only filters: a pinned view keeps its sidebar place.
        if (!query.isEmpty() && !PaletteRanking::matchScore(query, pinned.text))
            continue;
        // Copied out of the candidate because the action outlives this loop and must not refer
        // back into the list.
        const PersistentIdentifier id = pinned.id;
        items.append({PaletteItemIDs::pinned(id), pinned.title, QStringLiteral("Pinned"),
                      CommandPaletteItemImage::system(pinned.image), std::nullopt, [window, id] {
                          if (window)
                              window->openPinnedItem(id);
                      }});
    }
    return items;
}

// Filters like the pinned views, without a limit or reordering. The query is matched against the
// candidate's text field, which is separate from the name shown.
QList<CommandPaletteItem> PaletteIntegrationRows::matchingIntegrations(const QString& query,
                                                                       WindowState* windowState,
                                                                       ModelContext* modelContext,
                                                                       PaletteCandidates& candidates) {
    if (!windowState || !modelContext)
        return {};
    const std::vector<PaletteCandidates::Integration>* accounts = candidates.integrations();
    if (!accounts)
        return {};
    const QPointer<WindowState> window(windowState);
    QList<CommandPaletteItem> items;
    for (const PaletteCandidates::Integration& integration : *accounts) {
        if (!query.isEmpty() && !PaletteRanking::matchScore(query, integration.text))
            continue;
        const PersistentIdentifier id = integration.id;
        // The account's uid identifies the palette item, while the action opens it by persistent
        // identifier. The image is looked up as an asset, where pinned views use a system symbol.
        items.append({PaletteItemIDs::integration(integration.uid), integration.name, integration.kindWord,
                      CommandPaletteItemImage::asset(integration.image), std::nullopt, [window, id] {
                          if (window)
                              window->openIntegrationContent(id);
                      }});
    }
    return items;
}

// Unlike the two methods above, this one ranks: at most PaletteRanking::maxListed issues come
// back, ordered by score and then by update time.
QList<CommandPaletteItem> PaletteIntegrationRows::matchingLinearIssues(const QString& query,
                                                                       WindowState* windowState,
                                                                       ModelContext* modelContext,
                                                                       PaletteCandidates& candidates) {
    // Searched only once something is typed.
    if (!windowState || !modelContext || query.isEmpty())
        return {};
    // Asked for after the empty-query check, so opening the palette without typing doesn't request
    // the issues.
    const PaletteCandidates::Issues* issues = candidates.issues();
    if (!issues)
        return {};
    const auto score = [&](size_t i) {
        // Scores the row's text member through the list's shared scorer, addressing rows by index
        // to avoid copying them.
        return issues->score(query, issues->list.rows[i], &PaletteQueries::LinearIssueCandidates::Row::text);
    };
    const auto newer = [&](size_t a, size_t b) {
        // Decides between equal scores: with the same score, an issue updated at 12:00 goes before
        // one updated at 11:00.
        return issues->list.rows[a].updatedAt > issues->list.rows[b].updatedAt;
    };
    const QString store = modelContext->storeIdentity();
    QList<CommandPaletteItem> items;
    // best returns indexes in display order. The full row, with its persistent identifier, is made
    // just for these, not for every candidate.
    for (const size_t i :
         PaletteRanking::best(issues->list.rows.size(), PaletteRanking::maxListed, score, newer))
        items.append(issueRow(issues->list.row(issues->list.rows[i], store), windowState));
    return items;
}

// Follows the same steps as the issue search but has no comparison for ties, so equal scores stay
// in the order of the candidate list.
QList<CommandPaletteItem> PaletteIntegrationRows::matchingGithubPulls(const QString& query,
                                                                      WindowState* windowState,
                                                                      ModelContext* modelContext,
                                                                      PaletteCandidates& candidates) {
    if (!windowState || !modelContext || query.isEmpty())
        return {};
    const PaletteCandidates::Pulls* pulls = candidates.pulls();
    if (!pulls)
        return {};
    // A nullopt from the scorer means no match, which leaves the pull request out of the ranking.
    const auto score = [&](size_t i) {
        return pulls->score(query, pulls->list.rows[i], &PaletteQueries::GithubPullCandidates::Row::text);
    };
    const QString store = modelContext->storeIdentity();
    QList<CommandPaletteItem> items;
    for (const size_t i : PaletteRanking::best(pulls->list.rows.size(), PaletteRanking::maxListed, score,
                                               PaletteRanking::noTieBreak))
        items.append(pullRow(pulls->list.row(pulls->list.rows[i], store), windowState));
    return items;
}

// The braces fill LinearIssueRow by position, so the values must stay in the order of its fields.
CommandPaletteItem PaletteIntegrationRows::linearIssueItem(LinearIssue& issue, WindowState* windowState) {
    return issueRow({issue.id(), issue.issueID(), issue.identifier(), issue.title(), issue.updatedAt()},
                    windowState);
}

// Three identifiers play different parts: issueID forms the palette item's identifier, identifier
// is the text shown under the title, and id is what the action opens.
CommandPaletteItem PaletteIntegrationRows::issueRow(const PaletteQueries::LinearIssueRow& issue,
                                                    WindowState* windowState) {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    const PersistentIdentifier id = issue.id;
    return {PaletteItemIDs::linearIssue(issue.issueID),
            issue.title,
            issue.identifier,
            CommandPaletteItemImage::asset(QStringLiteral("linear")),
            std::nullopt,
            [window, id] {
                // Checks the window alone. The store isn't consulted here as it is for
                // conversation rows, so the window receives the identifier even if the issue has
                // since gone.
                if (window)
                    window->openIntegrationDetail(id);
            }};
}

// Also filled by position: identifier, repository name, number, title.
CommandPaletteItem PaletteIntegrationRows::githubPullItem(GithubPullRequest& pull, WindowState* windowState) {
    return pullRow({pull.id(), pull.repositoryName(), pull.number(), pull.title()}, windowState);
}

// Repository name and number together identify the item, since a number by itself can recur in
// another repository. The same pair forms the reference shown under the title.
CommandPaletteItem PaletteIntegrationRows::pullRow(const PaletteQueries::GithubPullRow& pull,
                                                   WindowState* windowState) {
    Z_TRACE();
    const QPointer<WindowState> window(windowState);
    // A copy for the action, because pull may refer to a temporary that ends with the call, as it
    // does when a matching method builds the row.
    const PersistentIdentifier id = pull.id;
    return {PaletteItemIDs::githubPull(pull.repositoryName, pull.number),
            pull.title,
            pullReference(pull.repositoryName, pull.number),
            CommandPaletteItemImage::asset(QStringLiteral("github")),
            std::nullopt,
            [window, id] {
                if (window)
                    window->openIntegrationDetail(id);
            }};
}
