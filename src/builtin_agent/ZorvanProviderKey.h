#pragma once

// Finds a provider's API key: the keychain first, then the provider's
// environment variable. A Mistral key left by earlier versions (in the
// settings or in a file) is moved into the keychain on the way.

#include "builtin_agent/ZorvanProvider.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace ZorvanProviderKey {

// The trimmed key, or none when no usable key is found. When the keychain
// cannot be read (no Secret Service, a locked keyring) and the environment
// has no key either, throws the keychain's error: that is no missing key.
std::optional<QString> resolve(ZorvanProvider provider);

// Moves the providers' key variables out of the process environment into
// memory, so that no child process inherits them, and blanks their text in
// the environment block the kernel shows as /proc/<pid>/environ. Called at
// start-up and again by every lookup (a variable set later is taken then).
void takeEnvironmentKeys();

// Every key value the app holds for the providers (keychain items and the
// variables' values), trimmed and without blanks: what tool results must
// never carry.
QStringList knownKeys();

// What a turn needs of the keys, each keychain item read once: the
// provider's key, every key to keep out of tool results, and, when the
// keychain could not be read and the environment has no key either, the
// failure in words that say what to do. Blocks for as long as the keyring
// takes (at most Keychain::timeout per item, and no further item is read
// once the keyring has not answered): call it off the GUI thread.
struct Lookup {
    std::optional<QString> key;
    QStringList knownKeys;
    std::optional<QString> failure;
};
Lookup lookup(ZorvanProvider provider);

// Runs lookup() on a thread of its own and calls `answer` exactly once, from
// a thread that is not the caller's: with what the lookup found, or with a
// keyring that did not answer once `bound` has passed without an end. The
// bound is measured by a thread that waits for the keyring and for nothing
// else, so a caller whose thread is busy (a GUI thread laying out a long
// text) never makes an answer that came in time count as late.
void lookupOffThread(ZorvanProvider provider, std::chrono::milliseconds bound,
                     std::function<void(Lookup)> answer);
// How lookupOffThread runs its lookup: `work` on a thread of its own, the
// bound on another; `answer` is called once, by whichever ends first.
void answerWithin(std::function<Lookup()> work, std::chrono::milliseconds bound,
                  std::function<void(Lookup)> answer);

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
// Forgets the variables' values taken so far.
void forgetEnvironmentKeysForTesting();

} // namespace ZorvanProviderKey
