#pragma once

// One provider of the built-in agent in its page's provider list: "Mistral"
// or "OpenRouter", and whether the keychain holds a key for it, read each
// time the row comes on screen, on a worker thread: the subtitle keeps its
// text until the keyring answers. Only the keychain counts: a key that only
// the environment holds shows "No API key". A keychain that cannot be read
// (no Secret Service, a locked keyring, one that does not answer) is no
// missing key: the row shows the keychain's message.

#include "builtin_agent/ZorvanProvider.h"
#include "settings/views/SettingsLinkRow.h"

#include <QCoro/QCoroTask>

#include <optional>

class ZorvanProviderRow : public SettingsLinkRow {
    Q_OBJECT
public:
    explicit ZorvanProviderRow(ZorvanProvider provider, QWidget* parent = nullptr);

    ZorvanProvider provider() const { return m_provider; }
    bool hasStoredKey() const { return m_hasStoredKey; }
    // Asks the keychain again; only the latest answer is shown.
    QCoro::Task<> refreshStoredState();

    // Whether the keychain holds a non-empty key for the provider, or why it
    // could not be read. Blocks for up to Keychain::timeout: call it off the
    // GUI thread.
    struct StoredKey {
        bool stored = false;
        std::optional<QString> keychainError;
    };
    static StoredKey storedKey(ZorvanProvider provider);

protected:
    void showEvent(QShowEvent* event) override;

private:
    ZorvanProvider m_provider;
    bool m_hasStoredKey = false;
    quint64 m_latestRead = 0;
};
