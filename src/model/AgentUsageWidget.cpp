/*
 * Keeps a widget's account list as link entities in the model context, each tying one account to
 * one widget. Reads go through linksOf, which gives the links by id, and setAccounts changes the
 * list by removing and inserting links. A widget outside a context therefore has no accounts and
 * can't be given some. The enabled lists are derived from accounts() on each call, with nothing
 * cached.
 */
#include "model/AgentUsageWidget.h"

#include "model/AgentUsageWidgetAccount.h"
#include "model/AgentUsageWidgetAccountLink.h"
#include "model/ModelContext.h"
#include "support/Log.h"

#include <algorithm>
#include <stdexcept>

namespace {

std::vector<AgentUsageWidgetAccountLink*> linksOf(const AgentUsageWidget* widget) {
    if (!widget->context())
        return {};
    return widget->context()->related<AgentUsageWidgetAccountLink>(
        widget, "widget_id", &AgentUsageWidgetAccountLink::widgetRef, QStringLiteral("id"));
}

} // namespace

const EntityInfo& AgentUsageWidget::entityInfo() {
    static const EntityInfo info{QStringLiteral("AgentUsageWidget"), "sidebar_widgets",
                                 &SidebarWidget::entityInfo(), &AgentUsageWidget::makeEmpty};
    return info;
}

AgentUsageWidget::AgentUsageWidget(qint64 sidebarOrder)
    : AgentUsageWidget(sidebarOrder, true, QDateTime::currentDateTimeUtc()) {}

AgentUsageWidget::AgentUsageWidget(qint64 sidebarOrder, bool enabled, const QDateTime& createdAt)
    : SidebarWidget(SidebarWidgetKind::agentUsage, sidebarOrder, enabled, createdAt) {
    Z_TRACE();
}

std::vector<AgentUsageWidgetAccount*> AgentUsageWidget::accounts() const {
    std::vector<AgentUsageWidgetAccount*> result;
    // Links whose account is null are skipped, and an account linked twice appears once, at its
    // first link.
    for (AgentUsageWidgetAccountLink* link : linksOf(this))
        if (AgentUsageWidgetAccount* account = link->account();
            account && std::find(result.begin(), result.end(), account) == result.end())
            result.push_back(account);
    return result;
}

void AgentUsageWidget::setAccounts(const std::vector<AgentUsageWidgetAccount*>& accounts) {
    Z_TRACE();
    ModelContext* context = this->context();
    // Thrown before any link is touched, so a failed call changes nothing.
    if (!context)
        throw std::logic_error("a plan-usage widget takes accounts only once it is in a context");
    std::vector<AgentUsageWidgetAccount*> linked;
    // Existing links are kept where possible and so hold their place; new ones follow. With A and
    // B linked, passing C, B removes A's link, keeps B's and adds C's, giving B, C rather than the
    // order passed. Links to a null account and second links to the same one are removed.
    for (AgentUsageWidgetAccountLink* link : linksOf(this)) {
        AgentUsageWidgetAccount* account = link->account();
        const bool kept = account && std::find(accounts.begin(), accounts.end(), account) != accounts.end() &&
                          std::find(linked.begin(), linked.end(), account) == linked.end();
        if (kept)
            linked.push_back(account);
        else
            context->remove(link);
    }
    // `linked` grows with each insert, so an account passed twice gets one link; null entries are
    // skipped.
    for (AgentUsageWidgetAccount* account : accounts)
        if (account && std::find(linked.begin(), linked.end(), account) == linked.end()) {
            context->insert(std::make_unique<AgentUsageWidgetAccountLink>(account, this));
            linked.push_back(account);
        }
}

std::vector<AgentUsageWidgetAccount*> AgentUsageWidget::enabledAccounts() const {
    std::vector<AgentUsageWidgetAccount*> result;
    for (AgentUsageWidgetAccount* account : accounts())
        if (account->enabled())
            result.push_back(account);
    // The sort is stable, so accounts with equal order values stay in the order of their links.
    std::stable_sort(result.begin(), result.end(),
                     [](const auto* a, const auto* b) { return a->order() < b->order(); });
    return result;
}

QStringList AgentUsageWidget::enabledAccountIdentifiers() const {
    QStringList result;
    for (const AgentUsageWidgetAccount* account : enabledAccounts())
        result << account->identifier();
    return result;
}
