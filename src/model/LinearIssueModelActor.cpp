/*
 * Merges a fetched page of issues into an account's cached rows as one piece of work handed to
 * `perform`. The cached rows are indexed by Linear id; a replacing page then collects the new
 * titles and deletes what it lacks, and after that known issues are rewritten and unknown ones
 * inserted.
 */
#include "model/LinearIssueModelActor.h"

#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "support/Log.h"

#include <QHash>
#include <QSet>

LinearIssueModelActor::LinearIssueModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("LinearIssueModelActor")) {
    Z_TRACE();
}

QCoro::Task<QStringList> LinearIssueModelActor::store(QList<LinearIssuePayload> issues,
                                                      PersistentIdentifier forIntegration,
                                                      bool replacingExisting) {
    Z_TRACE();
    auto work = [=](ModelContext& context) -> QStringList {
        auto* integration = context.object<LinearIntegration>(forIntegration);
        if (!integration) {
            Z_LOG_ERROR(QStringLiteral("unknown integration ") + forIntegration.toText());
            return {};
        }
        const std::vector<LinearIssue*> cached = integration->issues();
        QHash<QString, LinearIssue*> byID;
        // The first row of an id wins, so a repeated id cannot swap the row that gets rewritten.
        for (LinearIssue* row : cached)
            if (!byID.contains(row->issueID()))
                byID.insert(row->issueID(), row);

        QStringList titles;
        if (replacingExisting && !cached.empty()) {
            // The URLs must be collected before the rewriting below, which replaces them. With A
            // and B cached and a page of B and C, all with different URLs, the result is C's
            // title, A is deleted, B rewritten and C inserted.
            QSet<QString> knownURLs;
            for (LinearIssue* row : cached)
                knownURLs.insert(row->url());
            QSet<QString> pageIDs;
            for (const LinearIssuePayload& issue : issues) {
                pageIDs.insert(issue.id);
                if (!knownURLs.contains(issue.url)) {
                    // Recording the URL at once keeps a second issue with the same URL from adding
                    // another title.
                    knownURLs.insert(issue.url);
                    titles << issue.title;
                }
            }
            for (LinearIssue* row : cached)
                if (!pageIDs.contains(row->issueID())) {
                    byID.remove(row->issueID());
                    context.remove(row);
                }
        }
        for (const LinearIssuePayload& issue : issues) {
            if (LinearIssue* known = byID.value(issue.id)) {
                known->update(issue);
                continue;
            }
            auto row = std::make_unique<LinearIssue>(issue);
            row->setIntegration(integration);
            // Indexing the new row makes a repeated id in the same page rewrite it instead of
            // inserting a second one.
            byID.insert(issue.id, context.insert(std::move(row)));
        }
        return titles;
    };
    co_return co_await perform(std::move(work));
}
