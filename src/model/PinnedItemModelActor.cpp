/*
 * Each change to the pinned section is written as a closure over a ModelContext and handed to
 * perform, which the coroutine awaits. The closures of pin and removePinnedItem return the view's
 * title, or nullopt when an identifier does not resolve, so the success line is logged only once
 * perform has returned without throwing. Order lives entirely in each view's sidebar order, which
 * all three operations rewrite.
 */
#include "model/PinnedItemModelActor.h"

#include "model/Integration.h"
#include "support/Log.h"

namespace {
const QString persistenceCategory = QStringLiteral("Persistence");

// The pinned section's order: position, then the newest first.
const QString sectionOrder = QStringLiteral("sidebar_order, created_at DESC, id DESC");
} // namespace

PinnedItemModelActor::PinnedItemModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("PinnedItemModelActor")) {
    Z_TRACE();
}

QCoro::Task<> PinnedItemModelActor::pin(PinnedItemSpec spec) {
    Z_TRACE();
    auto work = [=](ModelContext& context) -> std::optional<QString> {
        // The account first: an unknown one must leave every position as it was.
        std::unique_ptr<PinnedItem> item;
        if (const auto* github = std::get_if<PinnedItemSpec::GithubPulls>(&spec.value)) {
            auto* account = context.object<GithubIntegration>(github->integrationID);
            if (!account) {
                Z_LOG_ERROR_CAT(persistenceCategory,
                                QStringLiteral("pin spec references unknown GitHub integration"));
                return std::nullopt;
            }
            item = std::make_unique<GithubPullRequestsPinnedItem>(account, github->filter, 0, std::nullopt);
        } else {
            // The variant holds one of two alternatives, so this branch can take the Linear one
            // directly. A third alternative would land here too and make std::get throw, so it
            // needs its own branch first.
            const auto& linear = std::get<PinnedItemSpec::LinearIssues>(spec.value);
            auto* account = context.object<LinearIntegration>(linear.integrationID);
            if (!account) {
                Z_LOG_ERROR_CAT(persistenceCategory,
                                QStringLiteral("pin spec references unknown Linear integration"));
                return std::nullopt;
            }
            item = std::make_unique<LinearIssuesPinnedItem>(account, linear.teamKey, linear.teamName,
                                                            linear.sortOrder, 0, std::nullopt);
        }
        // Shifted before the insert, so the new view is not among those moved and keeps 0: views
        // at 0, 1 and 3 end at 1, 2 and 4.
        for (PinnedItem* other : context.fetch<PinnedItem>())
            other->updateSidebarOrder(other->sidebarOrder() + 1);
        return context.insert(std::move(item))->displayTitle();
    };
    const std::optional<QString> pinned = co_await perform(std::move(work));
    if (pinned)
        Z_LOG_DEBUG_CAT(persistenceCategory, QStringLiteral("pinned \"") + *pinned + QLatin1Char('"'));
}

QCoro::Task<> PinnedItemModelActor::reorderPinnedItems(QList<PersistentIdentifier> orderedIds) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        // A view missing from the list keeps its old position and may tie with a listed one; an
        // identifier listed twice ends at its later position, so a, b, a leaves b at 1 and a at 2.
        for (qsizetype position = 0; position < orderedIds.size(); ++position)
            if (PinnedItem* item = context.object<PinnedItem>(orderedIds[position]))
                item->updateSidebarOrder(position);
    };
    co_await perform(std::move(work));
}

QCoro::Task<> PinnedItemModelActor::removePinnedItem(PersistentIdentifier id) {
    Z_TRACE();
    auto work = [=](ModelContext& context) -> std::optional<QString> {
        PinnedItem* item = context.object<PinnedItem>(id);
        if (!item) {
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("removePinnedItem called with unknown id ") + id.toText());
            return std::nullopt;
        }
        // Read while the view is still in the context, as the title is needed for the log after
        // the removal.
        const QString title = item->displayTitle();
        context.remove(item);
        // Renumbered in the same transaction, so no gap is ever saved.
        qint64 position = 0;
        // Sorted as the section is shown, so ties settle the way the user saw them: views left at
        // 1, 4 and 4 become 0, 1 and 2, the newer of the tied pair first. The pointer check keeps
        // the removed view from using up a number should the fetch still return it.
        for (PinnedItem* other : context.fetch<PinnedItem>({{}, {}, sectionOrder}))
            if (other != item)
                other->updateSidebarOrder(position++);
        return title;
    };
    const std::optional<QString> removed = co_await perform(std::move(work));
    if (removed)
        Z_LOG_NOTICE_CAT(persistenceCategory, QStringLiteral("removed pin ") + *removed);
}
