#include "model/Integration.h"

#include "model/ModelContext.h"
#include "support/Log.h"

const EntityInfo& Integration::entityInfo() {
    // Inserting an account whose uid is stored updates that row.
    static const EntityInfo info{QStringLiteral("Integration"), "integrations", nullptr, nullptr, "uid"};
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

// ---- Integration ----

Integration::Integration(const QString& uid, IntegrationType kind, const QString& displayName, bool enabled,
                         const QDateTime& createdAt) {
    Z_TRACE();
    m_uid = uid;
    m_kindString = IntegrationTypes::rawValue(kind);
    m_displayName = displayName;
    m_enabled = enabled;
    m_createdAt = createdAt;
}

std::vector<PinnedItem*> Integration::pinnedItems() const {
    if (!context())
        return {};
    return context()->related<PinnedItem>(this, "integration_id", &PinnedItem::integrationRef,
                                          QStringLiteral("id"));
}

void Integration::setDisplayName(const QString& displayName) {
    Z_TRACE();
    willChange();
    m_displayName = displayName;
}

void Integration::setEnabled(bool enabled) {
    Z_TRACE();
    willChange();
    m_enabled = enabled;
}

void Integration::read(const Row& row) {
    m_uid = row.text("uid");
    m_createdAt = row.date("created_at");
    m_displayName = row.text("display_name");
    m_enabled = row.boolean("enabled");
    m_kindString = row.text("kind_string");
}

void Integration::write(RowWriter& w) const {
    w.set("uid", m_uid);
    w.set("created_at", m_createdAt);
    w.set("display_name", m_displayName);
    w.set("enabled", m_enabled);
    w.set("kind_string", m_kindString);
}

// ---- GithubIntegration ----

namespace {

QString githubHost(const std::optional<QString>& host) {
    return host && !host->isEmpty() ? *host : GithubIntegration::publicHost();
}

QString githubDisplayName(const QString& username) {
    return QStringLiteral("Github (") + username + QLatin1Char(')');
}

} // namespace

QString GithubIntegration::publicHost() {
    return QStringLiteral("https://github.com");
}

QString GithubIntegration::identifier(const QString& host, const QString& username) {
    return QStringLiteral("github-") + host + QLatin1Char('-') + username;
}

GithubIntegration::GithubIntegration(const std::optional<QString>& host, const QString& username,
                                     GithubIntegrationSelectedContent selectedContent)
    : Integration(identifier(githubHost(host), username), IntegrationType::github,
                  githubDisplayName(username), true, QDateTime::currentDateTimeUtc()),
      m_host(githubHost(host)), m_username(username),
      m_lastSelectedContent(GithubIntegrationSelectedContents::rawValue(selectedContent)) {
    Z_TRACE();
}

GithubIntegration::GithubIntegration(const QString& uid, const QUrl& host, const QString& username)
    : Integration(uid, IntegrationType::github, githubDisplayName(username), true,
                  QDateTime::currentDateTimeUtc()),
      m_host(host.toString(QUrl::FullyEncoded)), m_username(username),
      m_lastSelectedContent(
          GithubIntegrationSelectedContents::rawValue(GithubIntegrationSelectedContent::pulls)) {
    Z_TRACE();
}

GithubIntegrationSelectedContent GithubIntegration::selectedContent() const {
    return GithubIntegrationSelectedContents::fromStored(m_lastSelectedContent);
}

std::vector<GithubRepository*> GithubIntegration::repositories() const {
    if (!context())
        return {};
    return context()->related<GithubRepository>(this, "integration_id", &GithubRepository::integrationRef,
                                                QStringLiteral("id"));
}

std::vector<GithubPullRequest*> GithubIntegration::pullRequests() const {
    if (!context())
        return {};
    return context()->related<GithubPullRequest>(this, "integration_id", &GithubPullRequest::integrationRef,
                                                 QStringLiteral("id"));
}

void GithubIntegration::setLastSelectedContent(GithubIntegrationSelectedContent content) {
    Z_TRACE();
    willChange();
    m_lastSelectedContent = GithubIntegrationSelectedContents::rawValue(content);
}

void GithubIntegration::read(const Row& row) {
    Integration::read(row);
    m_host = row.text("host");
    m_username = row.text("username");
    m_lastSelectedContent = row.text("last_selected_content");
}

void GithubIntegration::write(RowWriter& w) const {
    Integration::write(w);
    w.set("host", m_host);
    w.set("username", m_username);
    w.set("last_selected_content", m_lastSelectedContent);
}

// ---- LinearIntegration ----

QString LinearIntegration::identifier(const QString& workspaceUrlKey, const QString& userEmail) {
    return QStringLiteral("linear-") + workspaceUrlKey + QLatin1Char('-') + userEmail;
}

LinearIntegration::LinearIntegration(const QString& workspaceUrlKey, const QString& workspaceName,
                                     const QString& userName, const QString& userEmail)
    : Integration(identifier(workspaceUrlKey, userEmail), IntegrationType::linear,
                  QStringLiteral("Linear (") + workspaceName + QLatin1Char(')'), true,
                  QDateTime::currentDateTimeUtc()),
      m_workspaceUrlKey(workspaceUrlKey), m_workspaceName(workspaceName), m_userName(userName),
      m_userEmail(userEmail) {
    Z_TRACE();
}

LinearIntegration::LinearIntegration(const QString& uid, const QString& workspaceUrlKey,
                                     const QString& userEmail)
    : Integration(uid, IntegrationType::linear,
                  QStringLiteral("Linear (") + workspaceUrlKey + QLatin1Char(')'), true,
                  QDateTime::currentDateTimeUtc()),
      m_workspaceUrlKey(workspaceUrlKey), m_userEmail(userEmail) {
    Z_TRACE();
}

std::vector<LinearTeam*> LinearIntegration::teams() const {
    if (!context())
        return {};
    return context()->related<LinearTeam>(this, "integration_id", &LinearTeam::integrationRef,
                                          QStringLiteral("id"));
}

std::vector<LinearIssue*> LinearIntegration::issues() const {
    if (!context())
        return {};
    return context()->related<LinearIssue>(this, "integration_id", &LinearIssue::integrationRef,
                                           QStringLiteral("id"));
}

void LinearIntegration::read(const Row& row) {
    Integration::read(row);
    m_workspaceUrlKey = row.text("workspace_url_key");
    m_workspaceName = row.text("workspace_name");
    m_userName = row.text("user_name");
    m_userEmail = row.text("user_email");
}

void LinearIntegration::write(RowWriter& w) const {
    Integration::write(w);
    w.set("workspace_url_key", m_workspaceUrlKey);
    w.set("workspace_name", m_workspaceName);
    w.set("user_name", m_userName);
    w.set("user_email", m_userEmail);
}

// ---- Pinned items ----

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
