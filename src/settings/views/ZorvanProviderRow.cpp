/*
 * Each time the row is shown it starts a keychain look-up and turns the answer into its subtitle.
 * storedKey does the blocking read and folds a thrown error into its result, so refreshStoredState
 * awaits a single value on either outcome.
 */
#include "settings/views/ZorvanProviderRow.h"

#include "settings/views/SettingsRow.h"
#include "support/ErrorText.h"
#include "support/Keychain.h"
#include "support/OffThread.h"

#include <QPointer>

ZorvanProviderRow::ZorvanProviderRow(ZorvanProvider provider, QWidget* parent)
    // The subtitle's line is kept but says nothing until the keychain answers.
    : SettingsLinkRow(new SettingsRow(SettingsRowIcon::symbol(QStringLiteral("cpu")),
                                      ZorvanProviders::displayName(provider), QString()),
                      parent),
      m_provider(provider) {
    setObjectName(QStringLiteral("provider.row.") + ZorvanProviders::rawValue(provider));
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

QCoro::Task<> ZorvanProviderRow::refreshStoredState() {
    // The row can be destroyed during the await, so this guard is checked before any member is
    // used again.
    QPointer<ZorvanProviderRow> self(this);
    // Two quick showings take numbers 1 and 2; when read 1 answers it finds 2 here and is dropped.
    const quint64 read = ++m_latestRead;
    // The provider is copied into the lambda so that the worker does not touch the row.
    auto reading = Awaiters::offThread([provider = m_provider] { return storedKey(provider); });
    const StoredKey key = co_await std::move(reading);
    if (!self || self->m_latestRead != read)
        co_return;
    m_hasStoredKey = key.stored;
    row()->setSubtitle(key.keychainError ? *key.keychainError
                       : m_hasStoredKey  ? QStringLiteral("API key saved")
                                         : QStringLiteral("No API key"));
}

void ZorvanProviderRow::showEvent(QShowEvent* event) {
    SettingsLinkRow::showEvent(event);
    refreshStoredState();
}
