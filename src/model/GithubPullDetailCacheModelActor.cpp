/*
 * Saves a loaded detail page by handing perform() one piece of work that looks up the URL's row
 * and then rewrites or inserts it. Lookup and write share one context, so the decision rests on
 * the rows that context sees.
 */
#include "model/GithubPullDetailCacheModelActor.h"

#include "model/GithubPullDetailCache.h"
#include "support/Log.h"

GithubPullDetailCacheModelActor::GithubPullDetailCacheModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("GithubPullDetailCacheModelActor")) {
    Z_TRACE();
}

QCoro::Task<> GithubPullDetailCacheModelActor::store(QString pullURL, std::optional<QString> bodyText,
                                                     QByteArray filesData, QDateTime fetchedAt) {
    Z_TRACE();
    // Captures by value, so the work carries its own copies of the arguments.
    auto work = [=](ModelContext& context) {
        const std::vector<GithubPullDetailCache*> rows =
            context.fetch<GithubPullDetailCache>(GithubPullDetailCache::forURL(pullURL));
        if (!rows.empty())
            rows.front()->update(bodyText, filesData, fetchedAt);
        else
            context.insert(std::make_unique<GithubPullDetailCache>(pullURL, bodyText, filesData, fetchedAt));
    };
    co_await perform(std::move(work));
}
