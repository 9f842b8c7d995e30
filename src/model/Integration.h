#pragma once

// Integration accounts: one family in the table `integrations` (a kind column
// names the row's entity). `uid` is the account's stable identifier and the
// one unique attribute: inserting an account whose `uid` is stored updates
// that row in place (its row identifier, cached content and pinned views
// stay), so adding the same account twice gives one account.
//
// An account owns its pinned views and its cached content (repositories and
// pull requests, or teams and issues): they go with it (ON DELETE CASCADE).

#include "model/GithubIntegrationSelectedContent.h"
#include "model/IntegrationType.h"
#include "model/Model.h"

#include <QDateTime>
#include <QUrl>

class GithubPullRequest;
class GithubRepository;
class LinearIssue;
class LinearTeam;
class PinnedItem;

class Integration : public Model {
    ZORVAN_ABSTRACT_ENTITY(Integration)
public:
    QString uid() const { return m_uid; }
    QDateTime createdAt() const { return m_createdAt; }
    QString displayName() const { return m_displayName; }
    bool enabled() const { return m_enabled; }
    QString kindString() const { return m_kindString; }
    // The kind of `kindString`; none for any other text.
    std::optional<IntegrationType> kind() const { return IntegrationTypes::fromRaw(m_kindString); }
    std::vector<PinnedItem*> pinnedItems() const;

    void setDisplayName(const QString& displayName);
    void setEnabled(bool enabled);

protected:
    Integration() = default;
    Integration(const QString& uid, IntegrationType kind, const QString& displayName, bool enabled,
                const QDateTime& createdAt);
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    QString m_uid;
    QDateTime m_createdAt;
    QString m_displayName;
    bool m_enabled = true;
    QString m_kindString;
};

// A GitHub account on the public host or an Enterprise host. The host is
// kept as the text it was given (QUrl would lower-case and re-encode it, and
// the identifier embeds that text).
class GithubIntegration final : public Integration {
    ZORVAN_ENTITY(GithubIntegration)
public:
    // Identifier "github-<host>-<username>", display name "Github (<username>)",
    // enabled, created now. No (or an empty) host is the public host.
    GithubIntegration(const std::optional<QString>& host, const QString& username,
                      GithubIntegrationSelectedContent selectedContent);
    // An account whose identifier is formed already.
    GithubIntegration(const QString& uid, const QUrl& host, const QString& username);

    // The web address of the public GitHub host.
    static QString publicHost();
    static QString identifier(const QString& host, const QString& username);

    QString hostText() const { return m_host; }
    QUrl host() const { return QUrl(m_host); }
    QString username() const { return m_username; }
    QString lastSelectedContent() const { return m_lastSelectedContent; }
    // "issues" and "actions" as such, any other stored text `pulls`.
    GithubIntegrationSelectedContent selectedContent() const;
    std::vector<GithubRepository*> repositories() const;
    std::vector<GithubPullRequest*> pullRequests() const;

    void setLastSelectedContent(GithubIntegrationSelectedContent content);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    GithubIntegration() = default;
    QString m_host;
    QString m_username;
    QString m_lastSelectedContent;
};

// One user in one Linear workspace.
class LinearIntegration final : public Integration {
    ZORVAN_ENTITY(LinearIntegration)
public:
    // Identifier "linear-<workspaceUrlKey>-<userEmail>", display name
    // "Linear (<workspaceName>)", enabled, created now.
    LinearIntegration(const QString& workspaceUrlKey, const QString& workspaceName, const QString& userName,
                      const QString& userEmail);
    // An account whose identifier is formed already; no workspace or user name.
    LinearIntegration(const QString& uid, const QString& workspaceUrlKey, const QString& userEmail);

    static QString identifier(const QString& workspaceUrlKey, const QString& userEmail);

    QString workspaceUrlKey() const { return m_workspaceUrlKey; }
    QString workspaceName() const { return m_workspaceName; }
    QString userName() const { return m_userName; }
    QString userEmail() const { return m_userEmail; }
    std::vector<LinearTeam*> teams() const;
    std::vector<LinearIssue*> issues() const;

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    LinearIntegration() = default;
    QString m_workspaceUrlKey;
    QString m_workspaceName;
    QString m_userName;
    QString m_userEmail;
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

// The cached rows (each in a file of its own, on IntegrationContent), for the
// code that knew them from this header.
#include "model/GithubPullDetailCache.h"
#include "model/GithubPullRequest.h"
#include "model/GithubRepository.h"
#include "model/LinearIssue.h"
#include "model/LinearTeam.h"
