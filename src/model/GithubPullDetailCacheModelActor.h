#pragma once

// The store actor of the pull-request detail cache: one row per pull-request
// URL, rewritten by every successful load of the detail page.

#include "model/StoreActor.h"

#include <QByteArray>
#include <QDateTime>

class GithubPullDetailCacheModelActor : public StoreActor {
public:
    explicit GithubPullDetailCacheModelActor(std::shared_ptr<Persistence> persistence);

    // Updates the URL's row, or inserts one.
    QCoro::Task<> store(QString pullURL, std::optional<QString> bodyText, QByteArray filesData,
                        QDateTime fetchedAt);
};
