#include "settings/views/ZorvanProviderRow.h"

#include "settings/views/SettingsRow.h"
#include "support/ErrorText.h"
#include "support/Keychain.h"

ZorvanProviderRow::ZorvanProviderRow(ZorvanProvider provider, QWidget* parent)
    : SettingsLinkRow(new SettingsRow(SettingsRowIcon::symbol(QStringLiteral("cpu")),
                                      ZorvanProviders::displayName(provider), QStringLiteral("No API key")),
                      parent),
      m_provider(provider) {
    setObjectName(QStringLiteral("provider.row.") + ZorvanProviders::rawValue(provider));
    refreshStoredState();
}

ZorvanProviderRow::StoredKey ZorvanProviderRow::storedKey(ZorvanProvider provider) {
    try {
        const std::optional<QString> key =
            Keychain::zorvanProviderAPIKey(ZorvanProviders::rawValue(provider));
        return {key && !key->isEmpty(), std::nullopt};
    } catch (const std::exception& error) {
        return {false, ErrorText::describe(error)};
    }
}

void ZorvanProviderRow::refreshStoredState() {
    const StoredKey key = storedKey(m_provider);
    m_hasStoredKey = key.stored;
    row()->setSubtitle(key.keychainError ? *key.keychainError
                       : m_hasStoredKey  ? QStringLiteral("API key saved")
                                         : QStringLiteral("No API key"));
}

void ZorvanProviderRow::showEvent(QShowEvent* event) {
    SettingsLinkRow::showEvent(event);
    refreshStoredState();
}
