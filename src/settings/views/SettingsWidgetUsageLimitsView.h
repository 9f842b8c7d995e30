#pragma once

// The page of a usage-limits widget: its switch, the usage accounts (which
// this card shows, and all of them renamed, removed or reordered), adding an
// account, and its removal.

#include "settings/views/SettingsWidgetPage.h"

class SettingsAgentUsageAccountsSection;

class SettingsWidgetUsageLimitsView : public SettingsWidgetPage {
    Q_OBJECT
public:
    SettingsWidgetUsageLimitsView(std::shared_ptr<Persistence> container, PersistentIdentifier widget,
                                  QWidget* parent = nullptr);

    SettingsAgentUsageAccountsSection* accountsSection() const { return m_accounts; }

private:
    SettingsAgentUsageAccountsSection* m_accounts = nullptr;
};
