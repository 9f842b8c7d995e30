#pragma once

// What a pull request's detail page needs beyond its list row: the body and
// the changed files (`filesData`, the JSON array of the files as GitHub listed
// them, stored unread). Keyed by the pull request's URL; belongs to no
// account, so only the full reset removes it.

#include "model/Model.h"
#include "model/ModelContext.h"

#include <QByteArray>
#include <QDateTime>

class GithubPullDetailCache final : public Model {
    ZORVAN_ENTITY(GithubPullDetailCache)
public:
    GithubPullDetailCache(const QString& pullURL, const std::optional<QString>& bodyText,
                          const QByteArray& filesData, const QDateTime& fetchedAt);
    // An empty row: no files, fetched in the distant past.
    GithubPullDetailCache();

    // The row of a pull-request address (the first stored, if ever more than one).
    static FetchDescriptor forURL(const QString& pullURL);

    QString pullURL() const { return m_pullURL; }
    std::optional<QString> bodyText() const { return m_bodyText; }
    QByteArray filesData() const { return m_filesData; }
    QDateTime fetchedAt() const { return m_fetchedAt; }

    // Writes all three (no body clears the cached one); `pullURL` stays.
    void update(const std::optional<QString>& bodyText, const QByteArray& filesData,
                const QDateTime& fetchedAt);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    QString m_pullURL;
    std::optional<QString> m_bodyText;
    QByteArray m_filesData;
    QDateTime m_fetchedAt;
};
