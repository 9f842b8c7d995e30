#include "builtin_agent/ZorvanProviderKey.h"

#include "support/AppSettings.h"
#include "support/Keychain.h"
#include "support/Log.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

namespace ZorvanProviderKey {

namespace {

KeychainAccess& access() {
    static KeychainAccess current;
    return current;
}

// A keychain failure counts as no item.
std::optional<QString> readKeychain(const QString& account) {
    try {
        if (access().read)
            return access().read(account);
        return Keychain::zorvanProviderAPIKey(account);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void writeKeychain(const QString& key, const QString& account) {
    if (access().write)
        access().write(key, account);
    else
        Keychain::setZorvanProviderAPIKey(key, account);
}

// The legacy file's text when it is readable UTF-8.
std::optional<QString> readLegacyFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

void setKeychainAccessForTesting(KeychainAccess replacement) { access() = std::move(replacement); }

QString legacyMistralKeyFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Zorvan/mistral.key");
}

void migrateLegacyMistralStorageIfNeeded() {
    Z_TRACE();
    const QString account = ZorvanProviders::rawValue(ZorvanProvider::Mistral);
    if (const auto stored = readKeychain(account); stored && !stored->isEmpty())
        return;

    const QString filePath = legacyMistralKeyFile();
    AppSettings settings;
    QString candidate = settings.value(QLatin1String(legacyMistralSettingsKey)).toString().trimmed();
    if (candidate.isEmpty()) {
        const auto fileText = readLegacyFile(filePath);
        if (!fileText)
            return;
        candidate = fileText->trimmed();
    }
    if (candidate.isEmpty())
        return;

    try {
        writeKeychain(candidate, account);
    } catch (const std::exception&) {
        return; // both legacy places stay for the next attempt
    }
    settings.remove(QLatin1String(legacyMistralSettingsKey));
    settings.sync();
    QFile::remove(filePath);
    Z_LOG_NOTICE_CAT(QStringLiteral("ZorvanProviderKey"),
                     QStringLiteral("migrated legacy mistral key storage into the keychain"));
}

std::optional<QString> resolve(ZorvanProvider provider) {
    Z_TRACE();
    if (provider == ZorvanProvider::Mistral)
        migrateLegacyMistralStorageIfNeeded();
    if (const auto stored = readKeychain(ZorvanProviders::rawValue(provider))) {
        const QString key = stored->trimmed();
        if (!key.isEmpty())
            return key;
    }
    const char* variable = ZorvanProviders::environmentVariable(provider);
    if (qEnvironmentVariableIsSet(variable)) {
        const QString key = qEnvironmentVariable(variable).trimmed();
        if (!key.isEmpty())
            return key;
    }
    return std::nullopt;
}

} // namespace ZorvanProviderKey
