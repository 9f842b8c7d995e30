/*
 * Implements the accounts and the pinned views that show their cached content. Each family shares
 * one table, and a subclass reads and writes the base columns before its own. A pinned view turns
 * its saved settings into a fetch description for its account; the two templates below run that
 * description, one for the rows and one for the count. Accounts reach their content through the
 * model context, so an account outside a context has none to show.
 */
#include "model/Integration.h"

#include "model/GithubPullListOrder.h"
#include "model/ModelContext.h"
#include "support/Log.h"

namespace {

// A pinned view's rows: its fetch description's rows put in the view's
// order. No description (no account) or a failed fetch shows as an empty
// view, a failed count as 0.
template <typename T, typename Item, typename Order>
QList<PersistentIdentifier> listedRows(const Item& item, ModelContext& context, Order order) {
    QList<PersistentIdentifier> ids;
    // The description is built inside the try as well, so a failure while resolving the account
    // also ends in an empty list rather than an exception reaching the view.
    try {
        const std::optional<FetchDescriptor> descriptor = item.fetchDescriptor();
        if (!descriptor)
            return ids;
        // The order callable takes the fetched vector by value and returns it arranged;
        // identifiers are then copied in that order.
        const std::vector<T*> rows = order(context.fetch<T>(*descriptor));
        ids.reserve(qsizetype(rows.size()));
        for (const T* row : rows)
            ids.append(row->id());
    } catch (const std::exception&) {
        // Drops identifiers already appended, so a failure part way never shows as a shortened
        // list.
        ids.clear();
    }
    return ids;
}

// Counts from the same description as listedRows but leaves out the ordering step, which cannot
// change the number, and loads no rows for it.
template <typename T, typename Item> qint64 countedRows(const Item& item, ModelContext& context) {
    try {
        const std::optional<FetchDescriptor> descriptor = item.fetchDescriptor();
        return descriptor ? context.count<T>(*descriptor) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

const EntityInfo& Integration::entityInfo() {
    // Inserting an account whose uid is stored updates that row.
    static const EntityInfo info{QStringLiteral("Integration"), "integrations", nullptr, nullptr, "uid"};
    return info;
}

const EntityInfo& GithubIntegration::entityInfo() {
    // Shares the table of the base entity and names it as parent; unlike the base it has a maker,
    // since rows of this kind can be built.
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
    // The kind is held as its raw text, the form the column stores; kind() converts it back on
    // demand.
    m_kindString = IntegrationTypes::rawValue(kind);
    m_displayName = displayName;
    m_enabled = enabled;
    m_createdAt = createdAt;
}

// Gives the pins in row order, not in sidebar order; a caller that shows them must sort by
// sidebarOrder itself.
std::vector<PinnedItem*> Integration::pinnedItems() const {
    if (!context())
        return {};
    return context()->related<PinnedItem>(this, "integration_id", &PinnedItem::integrationRef,
                                          QStringLiteral("id"));
}

void Integration::setDisplayName(const QString& displayName) {
    Z_TRACE();
    // The change is announced before the field is touched, and also when the new name equals the
    // old one. Keep this call ahead of the assignment.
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

// Both the identifier and the stored host go through this function, so an account created with no
// host and one created with an empty host get the same uid.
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

// Host "ghe" and user "octo" give "github-ghe-octo". The result is the unique uid, so changing
// this format would make an account added again miss its stored row and become a second one.
QString GithubIntegration::identifier(const QString& host, const QString& username) {
    return QStringLiteral("github-") + host + QLatin1Char('-') + username;
}

// The host text is resolved once for the identifier passed to the base and once for m_host; the
// two must stay the same expression, or the uid would name another host than the account holds.
GithubIntegration::GithubIntegration(const std::optional<QString>& host, const QString& username,
                                     GithubIntegrationSelectedContent selectedContent)
    : Integration(identifier(githubHost(host), username), IntegrationType::github,
                  githubDisplayName(username), true, QDateTime::currentDateTimeUtc()),
      m_host(githubHost(host)), m_username(username),
      m_lastSelectedContent(GithubIntegrationSelectedContents::rawValue(selectedContent)) {
    Z_TRACE();
}

// Takes the uid as given and does not check it against host and user name. The host comes from a
// QUrl here, so its text is the fully encoded form, and the selection starts at pulls.
GithubIntegration::GithubIntegration(const QString& uid, const QUrl& host, const QString& username)
    : Integration(uid, IntegrationType::github, githubDisplayName(username), true,
                  QDateTime::currentDateTimeUtc()),
      m_host(host.toString(QUrl::FullyEncoded)), m_username(username),
      m_lastSelectedContent(
          GithubIntegrationSelectedContents::rawValue(GithubIntegrationSelectedContent::pulls)) {
    Z_TRACE();
}

GithubIntegrationSelectedContent GithubIntegration::selectedContent() const {
    // The stored text is interpreted on each call, while lastSelectedContent() still returns it
    // unchanged.
    return GithubIntegrationSelectedContents::fromStored(m_lastSelectedContent);
}

std::vector<GithubRepository*> GithubIntegration::repositories() const {
    if (!context())
        return {};
    // Related rows are found by their integration_id column and come in row order;
    // GithubRepository::ofAccountByPush gives the order by last push.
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
    // Stored as text, so write can hand it to the column without converting.
    m_lastSelectedContent = GithubIntegrationSelectedContents::rawValue(content);
}

void GithubIntegration::read(const Row& row) {
    // The base columns come first; uid, name and kind live in the same row as the GitHub ones.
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
    // Built from the workspace's URL key and not its display name, so a renamed workspace with the
    // same key still matches its stored account.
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

// With no workspace name to show, the URL key stands in for it: key "acme" displays as "Linear
// (acme)". The workspace and user names stay null strings.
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
    // Found by integration_id and given in row order, as the issues below are.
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
    // Names no unique column, unlike the accounts, so one account can hold several pins, even with
    // equal settings.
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

PinnedItem::PinnedItem(qint64 sidebarOrder, const std::optional<QString>& customTitle,
                       Integration* integration, const QDateTime& createdAt)
    : m_sidebarOrder(sidebarOrder), m_createdAt(createdAt) {
    Z_TRACE();
    // Goes through the setter instead of the initializer list so that a blank title given at
    // creation is dropped too.
    setCustomTitle(customTitle);
    m_integration.set(integration);
}

PinnedItem::PinnedItem(Integration* integration)
    : PinnedItem(0, std::nullopt, integration, QDateTime::currentDateTimeUtc()) {}

Integration* PinnedItem::integration() const {
    return m_integration.get(this);
}

QString PinnedItem::displayTitle() const {
    // title() is virtual, so the fallback is the concrete kind's own title, worked out from its
    // current settings.
    return m_customTitle ? *m_customTitle : title();
}

QString PinnedItem::title() const {
    return QStringLiteral("Pinned");
}

QString PinnedItem::systemImage() const {
    return QStringLiteral("pin");
}

QList<PersistentIdentifier> PinnedItem::listItems(ModelContext&) const {
    Z_TRACE();
    return {};
}

qint64 PinnedItem::itemCount(ModelContext&) const {
    Z_TRACE();
    return 0;
}

void PinnedItem::updateSidebarOrder(qint64 sidebarOrder) {
    Z_TRACE();
    assign(m_sidebarOrder, sidebarOrder);
}

void PinnedItem::setCustomTitle(const std::optional<QString>& customTitle) {
    std::optional<QString> title = customTitle;
    // Trimming serves the test alone: "   " clears the title, but " Work " is kept with its
    // spaces.
    if (title && title->trimmed().isEmpty())
        title.reset();
    assign(m_customTitle, title);
}

void PinnedItem::read(const Row& row) {
    m_customTitle = row.optionalText("custom_title");
    m_sidebarOrder = row.integer("sidebar_order");
    m_createdAt = row.date("created_at");
    m_integration.load(row.reference("integration_id"));
}

void PinnedItem::write(RowWriter& w) const {
    w.set("custom_title", m_customTitle);
    w.set("sidebar_order", m_sidebarOrder);
    w.set("created_at", m_createdAt);
    w.set("integration_id", m_integration);
}

// Splits the filter in two: the names go into a sorted list, which gives the column a stable
// order, and the five options stay in m_filter.
GithubPullRequestsPinnedItem::GithubPullRequestsPinnedItem(GithubIntegration* integration,
                                                           const GithubContentFilter& filter,
                                                           qint64 sidebarOrder,
                                                           const std::optional<QString>& customTitle)
    : PinnedItem(sidebarOrder, customTitle, integration, QDateTime::currentDateTimeUtc()),
      m_repositoryFullNames(filter.sortedRepositoryFullNames()), m_filter(filter) {
    Z_TRACE();
    // Leaves the list as the one holder of the names. Code that needs the complete filter must
    // call filter() and not use m_filter directly.
    m_filter.repositoryFullNames.clear();
}

GithubPullRequestsPinnedItem::GithubPullRequestsPinnedItem(Integration* integration)
    : PinnedItem(integration) {}

GithubContentFilter GithubPullRequestsPinnedItem::filter() const {
    GithubContentFilter filter = m_filter;
    // Puts the names back into the copy, undoing the split made in the constructor and in read.
    filter.repositoryFullNames = QSet<QString>(m_repositoryFullNames.begin(), m_repositoryFullNames.end());
    return filter;
}

QString GithubPullRequestsPinnedItem::title() const {
    if (m_repositoryFullNames.isEmpty())
        return QStringLiteral("My Pull Requests");
    if (m_repositoryFullNames.size() == 1) {
        const QString& name = m_repositoryFullNames.front();
        // "octo/app" gives "app". A name of slashes alone has no pieces, so it is shown whole. Two
        // or more names are counted instead, such as "3 Repositories".
        const QStringList pieces = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        return pieces.isEmpty() ? name : pieces.back();
    }
    return QString::number(m_repositoryFullNames.size()) + QStringLiteral(" Repositories");
}

QString GithubPullRequestsPinnedItem::systemImage() const {
    return QStringLiteral("arrow.trianglehead.pull");
}

std::optional<FetchDescriptor> GithubPullRequestsPinnedItem::fetchDescriptor() const {
    Z_TRACE();
    // The cast yields null both for a missing account and for one of another service, so one test
    // covers the two. The account must also have a positive row number before its rows can be
    // asked for.
    const auto* account = dynamic_cast<const GithubIntegration*>(integration());
    if (!account || account->rowId() <= 0)
        return std::nullopt;
    // Built from filter(), since m_filter alone carries no repository names and would lose that
    // restriction.
    return filter().pullsPredicate(account->id(), account->username());
}

QList<PersistentIdentifier> GithubPullRequestsPinnedItem::listItems(ModelContext& context) const {
    Z_TRACE();
    // The lambda owns its vector, so it can sort in place and hand it back.
    return listedRows<GithubPullRequest>(*this, context, [](std::vector<GithubPullRequest*> pulls) {
        GithubPullListOrder::sort(pulls);
        return pulls;
    });
}

qint64 GithubPullRequestsPinnedItem::itemCount(ModelContext& context) const {
    Z_TRACE();
    return countedRows<GithubPullRequest>(*this, context);
}

void GithubPullRequestsPinnedItem::read(const Row& row) {
    PinnedItem::read(row);
    using namespace GithubFilterOptions;
    // Supplies the fallback for each option on its own: an unknown text in "state" resets the
    // state alone and leaves the review, checks and other choices as stored. The next write then
    // stores the default's text in place of the unknown one.
    const GithubContentFilter defaults;
    m_repositoryFullNames = row.list("repository_full_names");
    m_filter.involvement =
        fromRaw<GithubFilterInvolvement>(row.text("involvement")).value_or(defaults.involvement);
    m_filter.state = fromRaw<GithubFilterState>(row.text("state")).value_or(defaults.state);
    m_filter.review = fromRaw<GithubFilterReview>(row.text("review")).value_or(defaults.review);
    m_filter.checks = fromRaw<GithubFilterChecks>(row.text("checks")).value_or(defaults.checks);
    m_filter.draft = fromRaw<GithubFilterDraft>(row.text("draft")).value_or(defaults.draft);
}

void GithubPullRequestsPinnedItem::write(RowWriter& w) const {
    PinnedItem::write(w);
    using GithubFilterOptions::rawValue;
    // The names come from the list, as the set inside m_filter is kept empty.
    w.set("repository_full_names", m_repositoryFullNames);
    w.set("involvement", rawValue(m_filter.involvement));
    w.set("state", rawValue(m_filter.state));
    w.set("review", rawValue(m_filter.review));
    w.set("checks", rawValue(m_filter.checks));
    w.set("draft", rawValue(m_filter.draft));
}

LinearIssuesPinnedItem::LinearIssuesPinnedItem(LinearIntegration* integration,
                                               const std::optional<QString>& teamKey,
                                               const std::optional<QString>& teamName,
                                               LinearIssuesSortOrder sortOrder, qint64 sidebarOrder,
                                               const std::optional<QString>& customTitle)
    : PinnedItem(sidebarOrder, customTitle, integration, QDateTime::currentDateTimeUtc()), m_teamKey(teamKey),
      m_teamName(teamName), m_sortOrderString(LinearIssuesSortOrders::rawValue(sortOrder)) {
    Z_TRACE();
}

// Leaving the team key unset is what makes this pin cover every team.
LinearIssuesPinnedItem::LinearIssuesPinnedItem(Integration* integration)
    : PinnedItem(integration),
      m_sortOrderString(LinearIssuesSortOrders::rawValue(LinearIssuesSortOrder::lastUpdated)) {}

LinearIssuesSortOrder LinearIssuesPinnedItem::sortOrder() const {
    // The fallback happens on reading the value and does not alter m_sortOrderString, so an
    // unknown order text is written back as it was.
    return LinearIssuesSortOrders::fromRaw(m_sortOrderString).value_or(LinearIssuesSortOrder::lastUpdated);
}

QString LinearIssuesPinnedItem::title() const {
    // The name is preferred because it reads better than the key; the key alone decides which
    // issues are fetched.
    if (m_teamName)
        return *m_teamName + QStringLiteral(" Issues");
    if (m_teamKey)
        return *m_teamKey + QStringLiteral(" Issues");
    return QStringLiteral("My Issues");
}

QString LinearIssuesPinnedItem::systemImage() const {
    return QStringLiteral("smallcircle.filled.circle");
}

std::optional<FetchDescriptor> LinearIssuesPinnedItem::fetchDescriptor() const {
    Z_TRACE();
    const auto* account = dynamic_cast<const LinearIntegration*>(integration());
    if (!account || account->rowId() <= 0)
        return std::nullopt;
    // Passes the key even when it is unset, which selects the issues of all teams. The pin's sort
    // order is not part of the description.
    return LinearIssue::listDescriptor(account->rowId(), m_teamKey);
}

QList<PersistentIdentifier> LinearIssuesPinnedItem::listItems(ModelContext& context) const {
    Z_TRACE();
    // Read once and captured by value, so the whole list is arranged by one order; the store's
    // order by last update is the starting point for it.
    const LinearIssuesSortOrder order = sortOrder();
    return listedRows<LinearIssue>(*this, context, [order](std::vector<LinearIssue*> issues) {
        return LinearIssuesSortOrders::sorted(order, std::move(issues));
    });
}

qint64 LinearIssuesPinnedItem::itemCount(ModelContext& context) const {
    Z_TRACE();
    // The sort order plays no part here, so changing it leaves the count as it is.
    return countedRows<LinearIssue>(*this, context);
}

void LinearIssuesPinnedItem::read(const Row& row) {
    PinnedItem::read(row);
    m_teamKey = row.optionalText("team_key");
    m_teamName = row.optionalText("team_name");
    // A NULL column becomes a null string, which sortOrder() answers as last updated.
    m_sortOrderString = row.optionalText("sort_order_string").value_or(QString());
}

void LinearIssuesPinnedItem::write(RowWriter& w) const {
    PinnedItem::write(w);
    // An unset team key or name is passed on as an empty optional, matching the optional reads
    // above.
    w.set("team_key", m_teamKey);
    w.set("team_name", m_teamName);
    w.set("sort_order_string", m_sortOrderString);
}
