#pragma once

// The cached copy of one repository a GitHub account can see, as GitHub's
// repository list returns it. Matched by `repositoryID`; goes with its account.

#include "model/GithubRepositoryPayload.h"
#include "model/IntegrationContent.h"

#include <QDateTime>

class GithubIntegration;

class GithubRepository final : public IntegrationContent {
    ZORVAN_ENTITY(GithubRepository)
public:
    // A row without integration; the caller sets one and inserts it.
    explicit GithubRepository(const GithubRepositoryPayload& repository);
    // An empty row of an account.
    explicit GithubRepository(GithubIntegration* integration);

    qint64 repositoryID() const { return m_repositoryID; }
    QString name() const { return m_name; }
    QString fullName() const { return m_fullName; }
    bool isPrivate() const { return m_isPrivate; }
    std::optional<QDateTime> pushedAt() const { return m_pushedAt; }
    GithubIntegration* integration() const;
    // The repositories of one account, most recently pushed first (none
    // pushed last). Throws StoreError.
    static std::vector<GithubRepository*> ofAccountByPush(ModelContext& context,
                                                          const PersistentIdentifier& integration);
    // The part of `fullName` before its first "/", when splitting there
    // (empty pieces dropped) gives exactly two pieces.
    std::optional<QString> owner() const;

    void setIntegration(GithubIntegration* integration);
    // Writes the fields that differ (never `repositoryID`); true when any did.
    bool update(const GithubRepositoryPayload& repository);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    GithubRepository() = default;
    qint64 m_repositoryID = 0;
    QString m_name;
    QString m_fullName;
    bool m_isPrivate = false;
    std::optional<QDateTime> m_pushedAt;
};
