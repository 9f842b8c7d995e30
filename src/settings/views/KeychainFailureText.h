#pragma once

// A keychain failure as the settings show it: "Keychain error: " and, where
// the cause is known (no Secret Service, a locked keyring, no session bus, no
// answer in time), what to do about it; any other error's own text.

#include "support/ErrorText.h"
#include "support/Keychain.h"

#include <exception>

inline QString keychainFailureText(const std::exception& error) {
    const auto* keychain = dynamic_cast<const KeychainError*>(&error);
    if (!keychain || keychain->reason() == KeychainError::Reason::Other)
        return ErrorText::describe(error);
    return QStringLiteral("Keychain error: ") + keychain->guidance();
}
