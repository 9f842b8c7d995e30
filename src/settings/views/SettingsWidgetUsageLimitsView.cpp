/*
 * Fills the shared widget page with the account list of this widget and the section for adding an
 * account, in that order.
 */
#include "settings/views/SettingsWidgetUsageLimitsView.h"

#include "settings/views/SettingsAddAgentUsageAccountSection.h"
#include "settings/views/SettingsAgentUsageAccountsSection.h"

SettingsWidgetUsageLimitsView::SettingsWidgetUsageLimitsView(std::shared_ptr<Persistence> container,
                                                             PersistentIdentifier widget, QWidget* parent)
    : SettingsWidgetPage(std::move(container), widget, QStringLiteral("settings.widget.usageLimits"),
                         parent) {
    // The parameter was moved into the base class, so the member is read here.
    m_accounts = new SettingsAgentUsageAccountsSection(m_container, m_id);
    finish({m_accounts, new SettingsAddAgentUsageAccountSection(m_container)},
           QStringLiteral("Usage limits"));
}
