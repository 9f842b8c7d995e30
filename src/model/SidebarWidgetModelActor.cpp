/*
 * Wraps each sidebar edit in a lambda that perform() runs on the actor's own thread, in one write
 * transaction over its ModelContext. The lambdas capture by value, and stored widgets are touched
 * only inside them, so what crosses back to the caller is at most a plain string. The messages of
 * success follow the co_await, which throws when the work was not saved.
 */
#include "model/SidebarWidgetModelActor.h"

#include "model/AgentUsageWidget.h"
#include "model/AgentUsageWidgetAccount.h"
#include "support/Log.h"

#include <algorithm>

namespace {
const QString persistenceCategory = QStringLiteral("Persistence");
} // namespace

SidebarWidgetModelActor::SidebarWidgetModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("SidebarWidgetModelActor")) {
    Z_TRACE();
}

QCoro::Task<> SidebarWidgetModelActor::add(SidebarWidgetKind kind) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        // Starting at -1 gives the first widget order 0. Gaps are not filled: with orders 0, 1 and
        // 4 stored, the new widget gets 5.
        qint64 highest = -1;
        for (const SidebarWidget* widget : context.fetch<SidebarWidget>())
            highest = std::max(highest, widget->sidebarOrder());
        const qint64 order = highest + 1;
        if (kind == SidebarWidgetKind::agentUsage) {
            auto* widget = context.insert(std::make_unique<AgentUsageWidget>(order));
            widget->setAccounts(context.fetch<AgentUsageWidgetAccount>());
        } else {
            // The outage label is stored like app resources, so the host can show it.
            context.insert(
                std::make_unique<SidebarWidget>(kind, order, true, QDateTime::currentDateTimeUtc()));
        }
    };
    co_await perform(std::move(work));
    Z_LOG_DEBUG_CAT(persistenceCategory,
                    QStringLiteral("added sidebar widget ") + SidebarWidgetKinds::rawValue(kind));
}

QCoro::Task<> SidebarWidgetModelActor::reorder(QList<PersistentIdentifier> orderedIds) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        // The index in the list is the order, so a partial list can leave two widgets with one
        // number: with A 0, B 1 and C 2, passing only C gives C 0 beside A 0.
        for (qsizetype position = 0; position < orderedIds.size(); ++position)
            if (SidebarWidget* widget = context.object<SidebarWidget>(orderedIds[position]))
                widget->setSidebarOrder(position);
    };
    co_await perform(std::move(work));
}

QCoro::Task<> SidebarWidgetModelActor::remove(PersistentIdentifier id) {
    Z_TRACE();
    auto work = [=](ModelContext& context) -> std::optional<QString> {
        SidebarWidget* widget = context.object<SidebarWidget>(id);
        if (!widget) {
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("removeSidebarWidget called with unknown id ") + id.toText());
            return std::nullopt;
        }
        // Read before the removal, while the object is surely there; a stored kind that fromRaw
        // does not know is logged as "widget".
        const QString kindName = SidebarWidgetKinds::fromRaw(widget->kindString()) ? widget->kindString()
                                                                                   : QStringLiteral("widget");
        context.remove(widget);
        qint64 position = 0;
        // Sorted by the old order, so the rest keep their sequence: removing 1 from 0, 1, 2 leaves
        // 0, 1. The removed widget is only compared by address and takes no number.
        for (SidebarWidget* other : context.fetch<SidebarWidget>({{}, {}, QStringLiteral("sidebar_order")}))
            if (other != widget)
                other->setSidebarOrder(position++);
        return kindName;
    };
    const std::optional<QString> removed = co_await perform(std::move(work));
    if (removed)
        Z_LOG_NOTICE_CAT(persistenceCategory, QStringLiteral("removed sidebar widget ") + *removed);
}
