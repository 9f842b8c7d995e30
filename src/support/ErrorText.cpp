#include "support/ErrorText.h"

#include "support/Keychain.h"

namespace ErrorText {

QString describe(const std::exception_ptr& error) {
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString describe(const std::exception& error) {
    // A keyring whose trouble has a known cause says what to do about it.
    if (const auto* keychain = dynamic_cast<const KeychainError*>(&error);
        keychain && keychain->reason() != KeychainError::Reason::Other)
        return QStringLiteral("Keychain error: ") + keychain->guidance();
    return QString::fromUtf8(error.what());
}

} // namespace ErrorText
