#pragma once

// Finds a provider's API key: the keychain first, then the provider's
// environment variable. A Mistral key left by earlier versions (in the
// settings or in a file) is moved into the keychain on the way.

#include "builtin_agent/ZorvanProvider.h"

#include <QString>

#include <functional>
#include <optional>

namespace ZorvanProviderKey {

// The trimmed key, or none when no usable key is found. Never throws.
std::optional<QString> resolve(ZorvanProvider provider);

// Moves a legacy Mistral key into the keychain when the keychain has none.
void migrateLegacyMistralStorageIfNeeded();

// The legacy key file (in the data folder's parent "Zorvan" folder).
QString legacyMistralKeyFile();
inline constexpr auto legacyMistralSettingsKey = "MISTRAL_API_KEY";

// The keychain as these lookups reach it; tests replace it to make storing
// fail. Empty functions restore the real keychain.
struct KeychainAccess {
    std::function<std::optional<QString>(const QString& account)> read;
    std::function<void(const QString& key, const QString& account)> write;
};
void setKeychainAccessForTesting(KeychainAccess access);

} // namespace ZorvanProviderKey
