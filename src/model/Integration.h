#pragma once

// The stored types of the GitHub and Linear back end, as far as the store
// itself needs them: integration accounts (one family, a kind column), their
// cached content and pinned views. That back end adds its own attributes
// through schema migrations.

#include "model/Model.h"

#include <QUrl>

class PinnedItem;

// An integration account; `uid` (the account's stable identifier) is unique.
class Integration : public Model {
    ZORVAN_ABSTRACT_ENTITY(Integration)
public:
    QString uid() const { return m_uid; }
    std::vector<PinnedItem*> pinnedItems() const;

protected:
    Integration() = default;
    explicit Integration(const QString& uid) : m_uid(uid) {}
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    QString m_uid;
};

class GithubIntegration final : public Integration {
    ZORVAN_ENTITY(GithubIntegration)
public:
    GithubIntegration(const QString& uid, const QUrl& host, const QString& username);
    QUrl host() const { return m_host; }
    QString username() const { return m_username; }

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    GithubIntegration() = default;
    QUrl m_host;
    QString m_username;
};

class LinearIntegration final : public Integration {
    ZORVAN_ENTITY(LinearIntegration)
public:
    LinearIntegration(const QString& uid, const QString& workspaceUrlKey, const QString& userEmail);
    QString workspaceUrlKey() const { return m_workspaceUrlKey; }
    QString userEmail() const { return m_userEmail; }

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    LinearIntegration() = default;
    QString m_workspaceUrlKey;
    QString m_userEmail;
};

// Cached content of an integration: deleted with it.
class IntegrationContent : public Model {
public:
    Integration* integration() const;

protected:
    IntegrationContent() = default;
    explicit IntegrationContent(Integration* integration) { m_integration.set(integration); }
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    ToOne<Integration> m_integration;
};

#define ZORVAN_INTEGRATION_CONTENT(Class)                                                                    \
    class Class final : public IntegrationContent {                                                          \
        ZORVAN_ENTITY(Class)                                                                                 \
    public:                                                                                                  \
        explicit Class(Integration* integration);                                                            \
                                                                                                             \
    private:                                                                                                 \
        Class() = default;                                                                                   \
    };

ZORVAN_INTEGRATION_CONTENT(GithubRepository)
ZORVAN_INTEGRATION_CONTENT(GithubPullRequest)
ZORVAN_INTEGRATION_CONTENT(LinearIssue)
ZORVAN_INTEGRATION_CONTENT(LinearTeam)

// The cached detail of one pull request; stands alone.
class GithubPullDetailCache final : public Model {
    ZORVAN_ENTITY(GithubPullDetailCache)
public:
    GithubPullDetailCache() = default;

protected:
    void read(const Row&) override {}
    void write(RowWriter&) const override {}
};

// A pinned view of an integration (one family, a kind column).
class PinnedItem : public Model {
    ZORVAN_ABSTRACT_ENTITY(PinnedItem)
public:
    Integration* integration() const;
    const ToOneBase& integrationRef() const { return m_integration; }

protected:
    PinnedItem() = default;
    explicit PinnedItem(Integration* integration) { m_integration.set(integration); }
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    ToOne<Integration> m_integration;
};

class GithubPullRequestsPinnedItem final : public PinnedItem {
    ZORVAN_ENTITY(GithubPullRequestsPinnedItem)
public:
    explicit GithubPullRequestsPinnedItem(Integration* integration) : PinnedItem(integration) {}

private:
    GithubPullRequestsPinnedItem() = default;
};

class LinearIssuesPinnedItem final : public PinnedItem {
    ZORVAN_ENTITY(LinearIssuesPinnedItem)
public:
    explicit LinearIssuesPinnedItem(Integration* integration) : PinnedItem(integration) {}

private:
    LinearIssuesPinnedItem() = default;
};
