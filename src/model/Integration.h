#pragma once

// Integration accounts: one family in the table `integrations` (a kind column
// names the row's entity). `uid` is the account's stable identifier and the
// one unique attribute: inserting an account whose `uid` is stored updates
// that row in place (its row identifier, cached content and pinned views
// stay), so adding the same account twice gives one account.
//
// An account owns its pinned views and its cached content (repositories and
// pull requests, or teams and issues): they go with it (ON DELETE CASCADE).

#include "model/GithubContentFilter.h"
#include "model/GithubIntegrationSelectedContent.h"
#include "model/IntegrationType.h"
#include "model/LinearIssuesSortOrder.h"
#include "model/Model.h"

#include <QDateTime>
#include <QList>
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

// A pinned view of an integration's cached content (one family, a kind
// column): its custom title, its place in the sidebar's pinned section (0 at
// the top), when it was pinned and its account. Each kind gives its own
// title, symbol, rows and count; the base answers "Pinned", "pin", no rows
// and 0. Rows are given as the persistent identifiers of the cached objects
// in list order (the views wrap them as detail selections); a view whose
// account is gone or of the other service, or whose fetch fails, has none.
class PinnedItem : public Model {
    ZORVAN_ABSTRACT_ENTITY(PinnedItem)
public:
    std::optional<QString> customTitle() const { return m_customTitle; }
    qint64 sidebarOrder() const { return m_sidebarOrder; }
    QDateTime createdAt() const { return m_createdAt; }
    Integration* integration() const;
    const ToOneBase& integrationRef() const { return m_integration; }

    // The custom title when one is set, otherwise the kind's title.
    QString displayTitle() const;
    virtual QString title() const;
    virtual QString systemImage() const;
    virtual QList<PersistentIdentifier> listItems(ModelContext& context) const;
    // The number of rows listItems gives, counted by the store.
    virtual qint64 itemCount(ModelContext& context) const;

    void updateSidebarOrder(qint64 sidebarOrder);
    // A title that is blank after trimming clears the custom title.
    void setCustomTitle(const std::optional<QString>& customTitle);

protected:
    PinnedItem() = default;
    PinnedItem(qint64 sidebarOrder, const std::optional<QString>& customTitle, Integration* integration,
               const QDateTime& createdAt);
    // At the top, untitled, pinned now.
    explicit PinnedItem(Integration* integration);
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    std::optional<QString> m_customTitle;
    qint64 m_sidebarOrder = 0;
    QDateTime m_createdAt;
    ToOne<Integration> m_integration;
};

// A saved pull-request filter of a GitHub account. The repository names are
// kept in code-point order.
class GithubPullRequestsPinnedItem final : public PinnedItem {
    ZORVAN_ENTITY(GithubPullRequestsPinnedItem)
public:
    GithubPullRequestsPinnedItem(GithubIntegration* integration, const GithubContentFilter& filter,
                                 qint64 sidebarOrder, const std::optional<QString>& customTitle);
    // The default filter, at the top.
    explicit GithubPullRequestsPinnedItem(Integration* integration);

    QStringList repositoryFullNames() const { return m_repositoryFullNames; }
    GithubFilterInvolvement involvement() const { return m_filter.involvement; }
    GithubFilterState state() const { return m_filter.state; }
    GithubFilterReview review() const { return m_filter.review; }
    GithubFilterChecks checks() const { return m_filter.checks; }
    GithubFilterDraft draft() const { return m_filter.draft; }
    GithubContentFilter filter() const;

    // "My Pull Requests"; for one repository the last non-empty piece of its
    // name (the name whole when there is none); else "<n> Repositories".
    QString title() const override;
    QString systemImage() const override;
    // The filter's pulls predicate over the account's rows; none without a
    // GitHub account. The rows are listed in GithubPullListOrder, which the
    // store cannot sort by, so listItems orders them after the fetch.
    std::optional<FetchDescriptor> fetchDescriptor() const;
    QList<PersistentIdentifier> listItems(ModelContext& context) const override;
    qint64 itemCount(ModelContext& context) const override;

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    GithubPullRequestsPinnedItem() = default;
    QStringList m_repositoryFullNames;
    GithubContentFilter m_filter; // the five options; the names are kept above
};

// A Linear account's issues, of one team or all, in a sort order.
class LinearIssuesPinnedItem final : public PinnedItem {
    ZORVAN_ENTITY(LinearIssuesPinnedItem)
public:
    LinearIssuesPinnedItem(LinearIntegration* integration, const std::optional<QString>& teamKey,
                           const std::optional<QString>& teamName, LinearIssuesSortOrder sortOrder,
                           qint64 sidebarOrder, const std::optional<QString>& customTitle);
    // Every team, by last update, at the top.
    explicit LinearIssuesPinnedItem(Integration* integration);

    std::optional<QString> teamKey() const { return m_teamKey; }
    std::optional<QString> teamName() const { return m_teamName; }
    QString sortOrderString() const { return m_sortOrderString; }
    // The stored order; any text but the three case names is `lastUpdated`.
    LinearIssuesSortOrder sortOrder() const;

    // "<team name> Issues", else "<team key> Issues", else "My Issues".
    QString title() const override;
    QString systemImage() const override;
    // The account's issues (of the team key, compared exactly, when one is
    // set), last updated first; none without a Linear account.
    std::optional<FetchDescriptor> fetchDescriptor() const;
    // Fetched by last update, then put in the item's sort order.
    QList<PersistentIdentifier> listItems(ModelContext& context) const override;
    qint64 itemCount(ModelContext& context) const override;

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    LinearIssuesPinnedItem() = default;
    std::optional<QString> m_teamKey;
    std::optional<QString> m_teamName;
    QString m_sortOrderString;
};

// The cached rows (each in a file of its own, on IntegrationContent), for the
// code that knew them from this header.
#include "model/GithubPullDetailCache.h"
#include "model/GithubPullRequest.h"
#include "model/GithubRepository.h"
#include "model/LinearIssue.h"
#include "model/LinearTeam.h"
