/*
 * Holds one usage account's stored state: its identity, settings, labels, last spend, last error
 * and links to its lanes and widgets. After a fetch, apply takes in a success and applyFailure
 * records an error; the display methods then derive titles, the headline lane, spend and the error
 * from what is stored. Kind, source and error are kept as raw text, so a row with an unknown value
 * still loads and the getters fall back. Lanes and widgets are looked up through the context and
 * are empty without one.
 */
#include "model/AgentUsageWidgetAccount.h"

#include "model/AgentUsageAccountLane.h"
#include "model/AgentUsageWidget.h"
#include "model/AgentUsageWidgetAccountLink.h"
#include "model/ModelContext.h"
#include "support/Log.h"

#include <algorithm>

namespace {

// Doesn't trim, so a label made only of spaces counts as text.
bool hasText(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

} // namespace

const EntityInfo& AgentUsageWidgetAccount::entityInfo() {
    static const EntityInfo info{QStringLiteral("AgentUsageWidgetAccount"), "agent_usage_widget_accounts",
                                 nullptr, &AgentUsageWidgetAccount::makeEmpty};
    return info;
}

std::vector<AgentUsageWidgetAccount*> AgentUsageWidgetAccount::inListOrder(ModelContext& context) {
    std::vector<AgentUsageWidgetAccount*> list = context.fetch<AgentUsageWidgetAccount>();
    std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
        if (a->order() != b->order())
            return a->order() < b->order();
        // Creation time settles equal order values; accounts equal in both keep the order of the
        // fetch.
        return a->createdAt() < b->createdAt();
    });
    return list;
}

// The source isn't part of the identifier, so setSource can switch an account between sources
// without changing it. Two accounts with the same kind and key get the same identifier whatever
// their sources.
QString AgentUsageWidgetAccount::makeIdentifier(AgentType type, const QString& accountKey) {
    Z_TRACE();
    return AgentTypes::rawValue(type) + QLatin1Char('/') + accountKey;
}

AgentUsageWidgetAccount::AgentUsageWidgetAccount(AgentType type, AgentUsageSource source,
                                                 const QString& accountKey, bool enabled, qint64 order,
                                                 const std::optional<QString>& name,
                                                 const std::optional<QString>& keychainAccount,
                                                 const QDateTime& createdAt) {
    Z_TRACE();
    m_identifier = makeIdentifier(type, accountKey);
    m_typeRaw = AgentTypes::rawValue(type);
    m_sourceRaw = AgentUsageSources::rawValue(source);
    m_accountKey = accountKey;
    m_enabled = enabled;
    m_order = order;
    m_name = name;
    m_keychainAccount = keychainAccount;
    m_createdAt = createdAt;
}

// Sorted by id, not by the lanes' own order value; use sortedLanes for display.
std::vector<AgentUsageAccountLane*> AgentUsageWidgetAccount::lanes() const {
    if (!context())
        return {};
    return context()->related<AgentUsageAccountLane>(this, "account_id", &AgentUsageAccountLane::accountRef,
                                                     QStringLiteral("id"));
}

std::vector<AgentUsageWidget*> AgentUsageWidgetAccount::widgets() const {
    std::vector<AgentUsageWidget*> result;
    if (!context())
        return result;
    for (AgentUsageWidgetAccountLink* link : context()->related<AgentUsageWidgetAccountLink>(
             this, "account_id", &AgentUsageWidgetAccountLink::accountRef, QStringLiteral("id")))
        if (AgentUsageWidget* widget = link->widget();
            widget && std::find(result.begin(), result.end(), widget) == result.end())
            result.push_back(widget);
    return result;
}

void AgentUsageWidgetAccount::setSource(AgentUsageSource source) {
    Z_TRACE();
    assign(m_sourceRaw, AgentUsageSources::rawValue(source));
}

void AgentUsageWidgetAccount::setKeychainAccount(const std::optional<QString>& keychainAccount) {
    Z_TRACE();
    assign(m_keychainAccount, keychainAccount);
}

// An absent or empty label is ignored, so this can replace the stored label but not clear it, the
// same rule that apply follows.
void AgentUsageWidgetAccount::setWorkspaceLabel(const std::optional<QString>& label) {
    Z_TRACE();
    if (hasText(label))
        assign(m_workspaceLabel, label);
}

void AgentUsageWidgetAccount::setName(const std::optional<QString>& name) {
    Z_TRACE();
    std::optional<QString> trimmed;
    // A blank name becomes none, which lets the titles fall back to the account label or agent
    // name; "  Work " is stored as "Work".
    if (name && !name->trimmed().isEmpty())
        trimmed = name->trimmed();
    assign(m_name, trimmed);
}

void AgentUsageWidgetAccount::setEnabled(bool enabled) {
    assign(m_enabled, enabled);
}

void AgentUsageWidgetAccount::setOrder(qint64 order) {
    assign(m_order, order);
}

void AgentUsageWidgetAccount::setNextAttemptAt(const std::optional<QDateTime>& date) {
    assign(m_nextAttemptAt, date);
}

// The caller supplies the lane entities to keep, since snapshot.lanes isn't read here. Labels the
// provider left out stay as they were, but missing spend clears the old amounts. The next attempt
// date isn't touched; it has its own setter.
void AgentUsageWidgetAccount::apply(const AgentUsageSnapshot& snapshot,
                                    const std::vector<AgentUsageAccountLane*>& lanes) {
    Z_TRACE();
    if (hasText(snapshot.accountLabel))
        assign(m_accountLabel, snapshot.accountLabel);
    if (hasText(snapshot.planLabel))
        assign(m_planLabel, snapshot.planLabel);
    if (hasText(snapshot.workspaceLabel))
        assign(m_workspaceLabel, snapshot.workspaceLabel);
    // The parameter hides the method of the same name, hence `this->`. The method returns its own
    // vector, so detaching lanes doesn't disturb the loop. Lanes not passed in lose their account
    // here but aren't removed from the context.
    for (AgentUsageAccountLane* lane : this->lanes())
        if (std::find(lanes.begin(), lanes.end(), lane) == lanes.end())
            lane->setAccount(nullptr);
    for (AgentUsageAccountLane* lane : lanes)
        lane->setAccount(this);
    assign(m_fetchedAt, std::optional<QDateTime>(snapshot.fetchedAt));
    assign(m_spendUsed, snapshot.spend ? std::optional<double>(snapshot.spend->used) : std::nullopt);
    assign(m_spendLimit, snapshot.spend ? snapshot.spend->limit : std::nullopt);
    assign(m_spendCurrencyCode,
           snapshot.spend ? std::optional<QString>(snapshot.spend->currencyCode) : std::nullopt);
    // Both error fields are cleared, so lastError reports nothing after a success.
    assign(m_lastErrorKindRaw, std::optional<QString>());
    assign(m_lastErrorDetail, std::optional<QString>());
}

// Labels, lanes, spend and fetch time keep the values of the last success, so old figures can
// still be shown beside the error. The error's retry date isn't stored here: lastError reads it
// from the next attempt date, which has to be set separately.
void AgentUsageWidgetAccount::applyFailure(const AgentUsageError& error) {
    Z_TRACE();
    assign(m_lastErrorKindRaw, std::optional<QString>(AgentUsageError::rawValue(error.kind())));
    // Assigned even when there is no detail, so that text from an earlier error can't stay behind
    // under the new kind.
    assign(m_lastErrorDetail, error.storedDetail());
}

// Falls from the user's name to the account label, then to a phrase for the source, and at last to
// the raw kind when the source text isn't known.
QString AgentUsageWidgetAccount::summaryTitle() const {
    if (hasText(m_name))
        return *m_name;
    if (hasText(m_accountLabel))
        return *m_accountLabel;
    const auto source = AgentUsageSources::fromRaw(m_sourceRaw);
    if (source == AgentUsageSource::cli)
        return QStringLiteral("CLI sign-in");
    if (source == AgentUsageSource::web)
        return QStringLiteral("Web sign-in");
    if (source == AgentUsageSource::manual)
        return QStringLiteral("Added token");
    return m_typeRaw;
}

QString AgentUsageWidgetAccount::accountSubtitle() const {
    QStringList parts;
    for (const auto& label : {m_accountLabel, m_workspaceLabel})
        if (hasText(label))
            parts << *label;
    // The separator appears only between two labels: "Home" and "Team" give "Home · Team", "Team"
    // alone stays "Team", and with neither the result is empty.
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString AgentUsageWidgetAccount::displayName() const {
    return hasText(m_name) ? *m_name : agentDisplayName();
}

QString AgentUsageWidgetAccount::agentDisplayName() const {
    const auto type = AgentTypes::fromRaw(m_typeRaw);
    // An agent kind this build doesn't know shows its raw text.
    return type ? AgentTypes::displayName(*type) : m_typeRaw;
}

QString AgentUsageWidgetAccount::agentIconName() const {
    const auto type = AgentTypes::fromRaw(m_typeRaw);
    return type ? AgentTypes::iconName(*type) : QStringLiteral("terminal");
}

// Names the service the user signed in to, which can differ from the agent: codex from the web is
// ChatGPT, but from the CLI it keeps its agent name. lastError puts this name in its messages, as
// in "ChatGPT rejected the stored credentials."
QString AgentUsageWidgetAccount::providerDisplayName() const {
    if (AgentUsageSources::fromRaw(m_sourceRaw) == AgentUsageSource::web) {
        const auto type = AgentTypes::fromRaw(m_typeRaw);
        if (type == AgentType::codex)
            return QStringLiteral("ChatGPT");
        if (type == AgentType::claude)
            return QStringLiteral("Claude");
    }
    return agentDisplayName();
}

std::optional<AgentUsageError> AgentUsageWidgetAccount::lastError() const {
    if (!m_lastErrorKindRaw)
        return std::nullopt;
    const auto kind = AgentUsageError::kindFromRaw(*m_lastErrorKindRaw);
    // An unknown kind text is treated as no error, since there is no message to build for it.
    if (!kind)
        return std::nullopt;
    return AgentUsageError::rebuild(*kind, providerDisplayName(), m_lastErrorDetail, m_nextAttemptAt);
}

std::vector<AgentUsageAccountLane*> AgentUsageWidgetAccount::sortedLanes() const {
    std::vector<AgentUsageAccountLane*> result = lanes();
    std::stable_sort(result.begin(), result.end(),
                     [](const auto* a, const auto* b) { return a->order() < b->order(); });
    return result;
}

// Picks the fullest lane, preferring quota over budget and then longer-term lanes over session
// ones. With a session lane at 90, a plain quota lane at 60 and a budget lane at 95, the result is
// the one at 60; without it, the session lane at 90. Null only when there are no lanes.
AgentUsageAccountLane* AgentUsageWidgetAccount::headlineLane() const {
    const std::vector<AgentUsageAccountLane*> all = lanes();
    const auto keep = [](const std::vector<AgentUsageAccountLane*>& from, auto&& test) {
        std::vector<AgentUsageAccountLane*> kept;
        std::copy_if(from.begin(), from.end(), std::back_inserter(kept), test);
        // A filter that would leave nothing is skipped, so an account with only budget lanes still
        // gets a headline.
        return kept.empty() ? from : kept;
    };
    const QString budget = AgentUsageLane::rawValue(AgentUsageLane::Kind::budget);
    const auto quota =
        keep(all, [&](const AgentUsageAccountLane* lane) { return lane->kindRaw() != budget; });
    // Lanes are compared by raw text, so one of an unknown kind counts as quota.
    const auto candidates = keep(quota, [](const AgentUsageAccountLane* lane) { return !lane->isSession(); });
    AgentUsageAccountLane* best = nullptr;
    for (AgentUsageAccountLane* lane : candidates)
        if (!best || lane->usedPercent() > best->usedPercent())
            best = lane;
    return best;
}

// With several session lanes, the one with the lowest order value is taken.
AgentUsageAccountLane* AgentUsageWidgetAccount::sessionLane() const {
    for (AgentUsageAccountLane* lane : sortedLanes())
        if (lane->isSession())
            return lane;
    return nullptr;
}

std::optional<AgentUsageSpend> AgentUsageWidgetAccount::spend() const {
    // An amount means nothing without its currency, so both are required; the limit may be missing
    // and is passed on as no known cap.
    if (!m_spendUsed || !m_spendCurrencyCode)
        return std::nullopt;
    return AgentUsageSpend{*m_spendUsed, m_spendLimit, *m_spendCurrencyCode};
}

// Column names must match those in write, and a new stored field needs a line in both. The
// identifier is read as stored, not rebuilt from kind and key.
void AgentUsageWidgetAccount::read(const Row& row) {
    m_identifier = row.text("identifier");
    m_typeRaw = row.text("type_raw");
    m_sourceRaw = row.text("source_raw");
    m_accountKey = row.text("account_key");
    m_enabled = row.boolean("enabled");
    m_order = row.integer("order");
    m_name = row.optionalText("name");
    m_accountLabel = row.optionalText("account_label");
    m_planLabel = row.optionalText("plan_label");
    m_workspaceLabel = row.optionalText("workspace_label");
    m_fetchedAt = row.optionalDate("fetched_at");
    m_spendUsed = row.optionalReal("spend_used");
    m_spendLimit = row.optionalReal("spend_limit");
    m_spendCurrencyCode = row.optionalText("spend_currency_code");
    m_lastErrorKindRaw = row.optionalText("last_error_kind_raw");
    m_lastErrorDetail = row.optionalText("last_error_detail");
    m_nextAttemptAt = row.optionalDate("next_attempt_at");
    m_keychainAccount = row.optionalText("keychain_account");
    m_createdAt = row.date("created_at");
}

// Lanes and widget links aren't written here: they refer to the account from their own side,
// through account_id.
void AgentUsageWidgetAccount::write(RowWriter& w) const {
    w.set("identifier", m_identifier);
    w.set("type_raw", m_typeRaw);
    w.set("source_raw", m_sourceRaw);
    w.set("account_key", m_accountKey);
    w.set("enabled", m_enabled);
    w.set("order", m_order);
    w.set("name", m_name);
    w.set("account_label", m_accountLabel);
    w.set("plan_label", m_planLabel);
    w.set("workspace_label", m_workspaceLabel);
    w.set("fetched_at", m_fetchedAt);
    w.set("spend_used", m_spendUsed);
    w.set("spend_limit", m_spendLimit);
    w.set("spend_currency_code", m_spendCurrencyCode);
    w.set("last_error_kind_raw", m_lastErrorKindRaw);
    w.set("last_error_detail", m_lastErrorDetail);
    w.set("next_attempt_at", m_nextAttemptAt);
    w.set("keychain_account", m_keychainAccount);
    w.set("created_at", m_createdAt);
}
