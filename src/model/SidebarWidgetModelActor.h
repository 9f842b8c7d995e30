#pragma once

// The one writer of the stored sidebar widgets: adds one at the end of the
// order, applies a new order, removes one and closes the gap. The settings'
// widget pages make one per operation; the sidebar follows the store.
//
//   SidebarWidgetModelActor widgets(persistence);
//   co_await widgets.add(SidebarWidgetKind::appResources);
//
// Each operation is one write transaction: a failure is thrown, changes
// nothing and writes no "added" or "removed" record.

#include "model/SidebarWidget.h"
#include "model/StoreActor.h"

#include <QList>

class SidebarWidgetModelActor : public StoreActor {
public:
    explicit SidebarWidgetModelActor(std::shared_ptr<Persistence> persistence);

    // After every stored widget (order 0 in an empty store). A plan-usage
    // widget takes every stored usage account, enabled or not.
    QCoro::Task<> add(SidebarWidgetKind kind);
    // Position i for the i-th identifier that resolves; an identifier that
    // does not keeps its position unused. Unlisted widgets keep theirs.
    QCoro::Task<> reorder(QList<PersistentIdentifier> orderedIds);
    // Deletes the widget (its usage accounts stay) and numbers the rest
    // 0, 1, … in their order. An unknown identifier is logged, not thrown.
    QCoro::Task<> remove(PersistentIdentifier id);
};
