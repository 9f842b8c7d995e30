/*
 * Keeps one pull request's detail data as a stored row that can be shown again without a fetch. A
 * caller finds the row through the forURL() descriptor, then either rewrites its contents with
 * update() or inserts a new object. read() and write() carry the same four columns in opposite
 * directions, so their column names must change together.
 */
#include "model/GithubPullDetailCache.h"

#include "model/Conversation.h"
#include "support/Log.h"

const EntityInfo& GithubPullDetailCache::entityInfo() {
    static const EntityInfo info{QStringLiteral("GithubPullDetailCache"), "github_pull_detail_caches",
                                 nullptr, &GithubPullDetailCache::makeEmpty};
    return info;
}

// The file data starts as an empty JSON array rather than empty bytes, so it parses as JSON even
// before a load.
GithubPullDetailCache::GithubPullDetailCache()
    : m_filesData(QByteArrayLiteral("[]")), m_fetchedAt(Conversation::distantPast()) {}

GithubPullDetailCache::GithubPullDetailCache(const QString& pullURL, const std::optional<QString>& bodyText,
                                             const QByteArray& filesData, const QDateTime& fetchedAt) {
    Z_TRACE();
    m_pullURL = pullURL;
    m_bodyText = bodyText;
    m_filesData = filesData;
    m_fetchedAt = fetchedAt;
}

void GithubPullDetailCache::update(const std::optional<QString>& bodyText, const QByteArray& filesData,
                                   const QDateTime& fetchedAt) {
    Z_TRACE();
    // Comes before the assignments and runs even if the three values equal the old ones, as
    // nothing is compared here.
    willChange();
    m_bodyText = bodyText;
    m_filesData = filesData;
    m_fetchedAt = fetchedAt;
}

void GithubPullDetailCache::read(const Row& row) {
    m_pullURL = row.text("pull_url");
    m_bodyText = row.optionalText("body_text");
    m_filesData = row.bytes("files_data");
    m_fetchedAt = row.date("fetched_at");
}

void GithubPullDetailCache::write(RowWriter& w) const {
    w.set("pull_url", m_pullURL);
    w.set("body_text", m_bodyText);
    w.set("files_data", m_filesData);
    w.set("fetched_at", m_fetchedAt);
}

FetchDescriptor GithubPullDetailCache::forURL(const QString& pullURL) {
    // Ordering by id with a limit of 1 makes the choice repeatable if a URL has several rows.
    return {QStringLiteral("pull_url = ?"), {pullURL}, QStringLiteral("id"), 1};
}
