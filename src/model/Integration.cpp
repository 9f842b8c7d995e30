#include "model/Integration.h"

#include "model/ModelContext.h"
#include "support/Log.h"

const EntityInfo& Integration::entityInfo() {
    static const EntityInfo info{QStringLiteral("Integration"), "integrations"};
    return info;
}

const EntityInfo& GithubIntegration::entityInfo() {
    static const EntityInfo info{QStringLiteral("GithubIntegration"), "integrations",
                                 &Integration::entityInfo(), &GithubIntegration::makeEmpty};
    return info;
}

const EntityInfo& LinearIntegration::entityInfo() {
    static const EntityInfo info{QStringLiteral("LinearIntegration"), "integrations",
                                 &Integration::entityInfo(), &LinearIntegration::makeEmpty};
    return info;
}

std::vector<PinnedItem*> Integration::pinnedItems() const {
    if (!context())
        return {};
    return context()->related<PinnedItem>(this, "integration_id", &PinnedItem::integrationRef,
                                          QStringLiteral("id"));
}

void Integration::read(const Row& row) {
    m_uid = row.text("uid");
}
void Integration::write(RowWriter& w) const {
    w.set("uid", m_uid);
}

GithubIntegration::GithubIntegration(const QString& uid, const QUrl& host, const QString& username)
    : Integration(uid), m_host(host), m_username(username) {
    Z_TRACE();
}

void GithubIntegration::read(const Row& row) {
    Integration::read(row);
    m_host = QUrl(row.text("host"));
    m_username = row.text("username");
}

void GithubIntegration::write(RowWriter& w) const {
    Integration::write(w);
    w.set("host", m_host.toString(QUrl::FullyEncoded));
    w.set("username", m_username);
}

LinearIntegration::LinearIntegration(const QString& uid, const QString& workspaceUrlKey,
                                     const QString& userEmail)
    : Integration(uid), m_workspaceUrlKey(workspaceUrlKey), m_userEmail(userEmail) {
    Z_TRACE();
}

void LinearIntegration::read(const Row& row) {
    Integration::read(row);
    m_workspaceUrlKey = row.text("workspace_url_key");
    m_userEmail = row.text("user_email");
}

void LinearIntegration::write(RowWriter& w) const {
    Integration::write(w);
    w.set("workspace_url_key", m_workspaceUrlKey);
    w.set("user_email", m_userEmail);
}

Integration* IntegrationContent::integration() const {
    return m_integration.get(this);
}
void IntegrationContent::read(const Row& row) {
    m_integration.load(row.reference("integration_id"));
}
void IntegrationContent::write(RowWriter& w) const {
    w.set("integration_id", m_integration);
}

#define ZORVAN_CONTENT_INFO(Class, table)                                                                    \
    const EntityInfo& Class::entityInfo() {                                                                  \
        static const EntityInfo info{QStringLiteral(#Class), table, nullptr, &Class::makeEmpty};             \
        return info;                                                                                         \
    }                                                                                                        \
    Class::Class(Integration* integration) : IntegrationContent(integration) {                               \
        Z_TRACE();                                                                                           \
    }

ZORVAN_CONTENT_INFO(GithubRepository, "github_repositories")
ZORVAN_CONTENT_INFO(GithubPullRequest, "github_pull_requests")
ZORVAN_CONTENT_INFO(LinearIssue, "linear_issues")
ZORVAN_CONTENT_INFO(LinearTeam, "linear_teams")

const EntityInfo& GithubPullDetailCache::entityInfo() {
    static const EntityInfo info{QStringLiteral("GithubPullDetailCache"), "github_pull_detail_caches",
                                 nullptr, &GithubPullDetailCache::makeEmpty};
    return info;
}

const EntityInfo& PinnedItem::entityInfo() {
    static const EntityInfo info{QStringLiteral("PinnedItem"), "pinned_items"};
    return info;
}

const EntityInfo& GithubPullRequestsPinnedItem::entityInfo() {
    static const EntityInfo info{QStringLiteral("GithubPullRequestsPinnedItem"), "pinned_items",
                                 &PinnedItem::entityInfo(), &GithubPullRequestsPinnedItem::makeEmpty};
    return info;
}

const EntityInfo& LinearIssuesPinnedItem::entityInfo() {
    static const EntityInfo info{QStringLiteral("LinearIssuesPinnedItem"), "pinned_items",
                                 &PinnedItem::entityInfo(), &LinearIssuesPinnedItem::makeEmpty};
    return info;
}

Integration* PinnedItem::integration() const {
    return m_integration.get(this);
}
void PinnedItem::read(const Row& row) {
    m_integration.load(row.reference("integration_id"));
}
void PinnedItem::write(RowWriter& w) const {
    w.set("integration_id", m_integration);
}
