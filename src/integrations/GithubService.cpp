#include "integrations/GithubService.h"

#include "integrations/GithubClient.h"
#include "model/GithubPullDetailCacheModelActor.h"
#include "model/GithubPullRequestModelActor.h"
#include "model/GithubRepositoryModelActor.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QMutex>
#include <QSet>

namespace {

// The operations run as free coroutines over copies of their arguments, so a
// caller may drop the service while one is in flight.

// Possible older copies GitHub answered nothing for (their repository gone,
// or out of reach): asked again in the next run of the app, not after every
// page that brings their number.
class Unanswered {
public:
    static QString keyOf(const PersistentIdentifier& integration, const GithubPullReference& reference) {
        return integration.toText() + QLatin1Char(' ') + QString::number(reference.number) +
               QLatin1Char(' ') + reference.repositoryName.toCaseFolded();
    }
    static bool contains(const QString& key) {
        const QMutexLocker locker(&mutex());
        return keys().contains(key);
    }
    static void insert(const QString& key) {
        const QMutexLocker locker(&mutex());
        keys().insert(key);
    }

private:
    static QMutex& mutex() {
        static QMutex instance;
        return instance;
    }
    static QSet<QString>& keys() {
        static QSet<QString> instance;
        return instance;
    }
};

// Rows an older version kept without GitHub's identifier may be copies of
// these pull requests from before their repository was renamed. Each is
// looked up under its own name: GitHub answers an old name under the new
// one, and storing that answer folds the copy into the row kept. Whom the
// rows involve is left as it was. The page is stored already, so a failed
// lookup is only logged; the copies are looked up again next time.
QCoro::Task<> foldOlderCopies(std::shared_ptr<Persistence> container, QString host, QString username,
                              QList<GithubPullRequestPayload> pulls, PersistentIdentifier integrationID) {
    GithubPullRequestModelActor actor(std::move(container));
    try {
        auto reading = actor.possibleCopies(pulls, integrationID);
        QList<GithubPullReference> copies = co_await std::move(reading);
        copies.removeIf([&integrationID](const GithubPullReference& copy) {
            return Unanswered::contains(Unanswered::keyOf(integrationID, copy));
        });
        if (copies.isEmpty())
            co_return;
        const GithubClient client(host, username);
        auto fetching = client.pullRequests(copies);
        const QList<GithubPullRequestPayload> answers = co_await std::move(fetching);
        QSet<QString> answered;
        QSet<QString> repositories;
        for (const GithubPullRequestPayload& answer : answers) {
            if (answer.requestedAs)
                answered.insert(Unanswered::keyOf(integrationID, *answer.requestedAs));
            repositories.insert(answer.repositoryName);
        }
        for (const GithubPullReference& copy : copies)
            if (const QString key = Unanswered::keyOf(integrationID, copy); !answered.contains(key))
                Unanswered::insert(key);
        if (answers.isEmpty())
            co_return;
        auto storing =
            actor.store(answers, repositories, integrationID, false, QDateTime::currentDateTimeUtc());
        co_await std::move(storing);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("looking up older copies of pull requests failed: ") +
                    ErrorText::describe(error));
    }
}

QCoro::Task<GithubService::PullRequestSync> syncPage(std::shared_ptr<Persistence> container, QString host,
                                                     QString username, GithubContentFilter filter,
                                                     std::optional<QString> after,
                                                     PersistentIdentifier integrationID) {
    const GithubClient client(host, username);
    auto fetching = client.pullRequests(filter.searchQuery(), after);
    const GithubClient::PullRequestPage page = co_await std::move(fetching);
    const QDateTime syncedAt = QDateTime::currentDateTimeUtc();

    GithubPullRequestModelActor actor(container);
    auto storing = actor.store(page.pullRequests, filter.repositoryFullNames, integrationID,
                               !after.has_value(), syncedAt);
    QStringList titles = co_await std::move(storing);
    auto folding = foldOlderCopies(container, host, username, page.pullRequests, integrationID);
    co_await std::move(folding);
    co_return GithubService::PullRequestSync{page.nextCursor, std::move(titles)};
}

QCoro::Task<qint64> refreshStale(std::shared_ptr<Persistence> container, QString host, QString username,
                                 GithubContentFilter filter, PersistentIdentifier integrationID,
                                 QDateTime syncedBefore, qint64 limit) {
    GithubPullRequestModelActor actor(container);
    auto reading = actor.staleReferences(filter, integrationID, syncedBefore, limit);
    const QList<GithubPullReference> stale = co_await std::move(reading);
    if (stale.isEmpty())
        co_return 0;

    const GithubClient client(host, username);
    auto fetching = client.pullRequests(stale);
    const QList<GithubPullRequestPayload> pulls = co_await std::move(fetching);
    const QDateTime syncedAt = QDateTime::currentDateTimeUtc();

    if (!pulls.isEmpty()) {
        auto storing = actor.store(pulls, filter.repositoryFullNames, integrationID, false, syncedAt);
        co_await std::move(storing);
        auto folding = foldOlderCopies(container, host, username, pulls, integrationID);
        co_await std::move(folding);
    }

    // A pull request GitHub did not return (repository gone, access lost)
    // would otherwise keep its old date and head every later refresh, so
    // that once `limit` of them exist nothing else is ever refreshed.
    // GitHub's names ignore letter case.
    // A pull request answered under a new repository name was stored on the
    // row it was asked for.
    QSet<GithubPullReference> returned;
    for (const GithubPullRequestPayload& pull : pulls) {
        returned.insert({pull.repositoryName.toCaseFolded(), pull.number});
        if (pull.requestedAs)
            returned.insert({pull.requestedAs->repositoryName.toCaseFolded(), pull.requestedAs->number});
    }
    QList<GithubPullReference> missing;
    for (const GithubPullReference& reference : stale)
        if (!returned.contains({reference.repositoryName.toCaseFolded(), reference.number}))
            missing.append(reference);
    if (!missing.isEmpty()) {
        auto stamping = actor.markSynced(missing, integrationID, syncedAt);
        co_await std::move(stamping);
    }
    co_return pulls.size();
}

QCoro::Task<> fetchDetail(std::shared_ptr<Persistence> container, QString host, QString username,
                          QString repositoryName, qint64 number, QString pullURL) {
    const auto pieces = GithubClient::ownerAndName(repositoryName);
    if (!pieces)
        co_return;
    const GithubClient client(host, username);
    auto fetching = client.pullRequestDetail(pieces->first, pieces->second, number);
    const GithubClient::PullRequestDetail detail = co_await std::move(fetching);
    const QByteArray filesData = GithubPullFilePayload::encodeList(detail.files);
    const QDateTime fetchedAt = QDateTime::currentDateTimeUtc();

    GithubPullDetailCacheModelActor actor(std::move(container));
    auto storing = actor.store(pullURL, detail.body, filesData, fetchedAt);
    co_await std::move(storing);
}

QCoro::Task<std::optional<int>> syncRepositoryPage(std::shared_ptr<Persistence> container, QString host,
                                                   QString username, int page,
                                                   PersistentIdentifier integrationID) {
    const GithubClient client(host, username);
    auto fetching = client.repositories({GithubRepositorySort::Field::pushed, true}, page);
    const GithubClient::RepositoryPage answer = co_await std::move(fetching);

    GithubRepositoryModelActor actor(std::move(container));
    auto storing = actor.sync(answer.repositories, integrationID);
    co_await std::move(storing);
    co_return answer.nextPage;
}

} // namespace

GithubService::GithubService(std::shared_ptr<Persistence> container) : m_container(std::move(container)) {
    Z_TRACE();
}

QCoro::Task<GithubService::PullRequestSync>
GithubService::syncPullRequests(QString host, QString username, GithubContentFilter filter,
                                std::optional<QString> after, PersistentIdentifier integrationID) const {
    Z_TRACE();
    return syncPage(m_container, std::move(host), std::move(username), std::move(filter), std::move(after),
                    std::move(integrationID));
}

QCoro::Task<qint64> GithubService::refreshStalePullRequests(QString host, QString username,
                                                            GithubContentFilter filter,
                                                            PersistentIdentifier integrationID,
                                                            QDateTime syncedBefore, qint64 limit) const {
    Z_TRACE();
    return refreshStale(m_container, std::move(host), std::move(username), std::move(filter),
                        std::move(integrationID), std::move(syncedBefore), limit);
}

QCoro::Task<> GithubService::fetchPullRequestDetail(QString host, QString username, QString repositoryName,
                                                    qint64 number, QString pullURL) const {
    Z_TRACE();
    return fetchDetail(m_container, std::move(host), std::move(username), std::move(repositoryName), number,
                       std::move(pullURL));
}

QCoro::Task<std::optional<int>> GithubService::syncRepositories(QString host, QString username, int page,
                                                                PersistentIdentifier integrationID) const {
    Z_TRACE();
    return syncRepositoryPage(m_container, std::move(host), std::move(username), page,
                              std::move(integrationID));
}
