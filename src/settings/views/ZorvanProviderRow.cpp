#include "settings/views/ZorvanProviderRow.h"

#include "settings/views/SettingsRow.h"
#include "support/Keychain.h"

ZorvanProviderRow::ZorvanProviderRow(ZorvanProvider provider, QWidget* parent)
    : SettingsLinkRow(new SettingsRow(SettingsRowIcon::symbol(QStringLiteral("cpu")),
                                      ZorvanProviders::displayName(provider), QStringLiteral("No API key")),
                      parent),
      m_provider(provider) {
    setObjectName(QStringLiteral("provider.row.") + ZorvanProviders::rawValue(provider));
    refreshStoredState();
}

bool ZorvanProviderRow::keyIsStored(ZorvanProvider provider) {
    try {
        const std::optional<QString> key =
            Keychain::zorvanProviderAPIKey(ZorvanProviders::rawValue(provider));
        return key && !key->isEmpty();
    } catch (...) {
        return false;
    }
}

void ZorvanProviderRow::refreshStoredState() {
    m_hasStoredKey = keyIsStored(m_provider);
    row()->setSubtitle(m_hasStoredKey ? QStringLiteral("API key saved") : QStringLiteral("No API key"));
}

void ZorvanProviderRow::showEvent(QShowEvent* event) {
    SettingsLinkRow::showEvent(event);
    refreshStoredState();
}
