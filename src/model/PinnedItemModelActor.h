#pragma once

// The store actor of pinned views: pins at the top, reorders and removes.
// Every operation is one write transaction taken before its first read, so
// pins and reorders from several places run one after the other and no
// position is ever saved twice or with a gap by a removal.
//
//   PinnedItemModelActor pins(persistence);            // one per operation
//   co_await pins.pin(PinnedItemSpec::githubPulls(account, filter));

#include "model/PinnedItemSpec.h"
#include "model/StoreActor.h"

#include <QList>

class PinnedItemModelActor : public StoreActor {
public:
    explicit PinnedItemModelActor(std::shared_ptr<Persistence> persistence);

    // A new view at position 0, every other one down by one (gaps and ties
    // kept). An account that no longer resolves (or is of the other
    // service) is logged and nothing changes.
    QCoro::Task<> pin(PinnedItemSpec spec);
    // Position i for the i-th identifier that resolves; ones that do not
    // resolve are skipped and their position is given to nobody.
    QCoro::Task<> reorderPinnedItems(QList<PersistentIdentifier> orderedIds);
    // Deletes the view and numbers the rest 0, 1, … in their order.
    QCoro::Task<> removePinnedItem(PersistentIdentifier id);
};
