#pragma once

// The store actor of a Linear workspace's cached issues (those assigned to
// the user). Issues keep their rows, and so their persistent identifiers,
// across syncs: a fetched issue rewrites the cached row of its Linear id in
// place, so an open issue page and a saved selection still find it.
//
// A first page (`replacingExisting`) leaves exactly the page's issues: the
// cached ones it lacks are deleted. It returns the titles of the issues
// whose URLs were not cached, unless nothing was cached (the first fill
// announces nothing). A later page only rewrites and adds.

#include "model/LinearIssuePayload.h"
#include "model/StoreActor.h"

#include <QList>
#include <QStringList>

class LinearIssueModelActor : public StoreActor {
public:
    explicit LinearIssueModelActor(std::shared_ptr<Persistence> persistence);

    // An account identifier that no longer resolves is logged ("unknown
    // integration <id>"), nothing is written and the result is empty.
    QCoro::Task<QStringList> store(QList<LinearIssuePayload> issues, PersistentIdentifier forIntegration,
                                   bool replacingExisting);
};
