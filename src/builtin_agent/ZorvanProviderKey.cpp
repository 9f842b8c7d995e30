#include "builtin_agent/ZorvanProviderKey.h"

#include "support/AppSettings.h"
#include "support/Keychain.h"
#include "support/Log.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace ZorvanProviderKey {

namespace {

KeychainAccess& access() {
    static KeychainAccess current;
    return current;
}

// Throws the keychain's error (no Secret Service, a locked keyring).
std::optional<QString> readKeychainOrThrow(const QString& account) {
    if (access().read)
        return access().read(account);
    return Keychain::zorvanProviderAPIKey(account);
}

// A keychain failure counts as no item.
std::optional<QString> readKeychain(const QString& account) {
    try {
        return readKeychainOrThrow(account);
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

struct EnvironmentKeys {
    std::mutex lock;
    std::map<ZorvanProvider, QString> values; // as the variables held them, untrimmed
};

EnvironmentKeys& environmentKeys() {
    static EnvironmentKeys keys;
    return keys;
}

// The start and end of the environment block the process started with, the
// text /proc/<pid>/environ shows (fields 50 and 51 of /proc/self/stat).
std::optional<std::pair<quintptr, quintptr>> initialEnvironmentBlock() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')'); // the command name may hold spaces
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(nameEnd + 2).trimmed().split(' ');
    // fields[0] is field 3 of the file.
    if (fields.size() < 49)
        return std::nullopt;
    bool startOk = false;
    bool endOk = false;
    const quintptr start = fields[47].toULongLong(&startOk);
    const quintptr end = fields[48].toULongLong(&endOk);
    if (!startOk || !endOk || start == 0 || end <= start)
        return std::nullopt;
    return std::make_pair(start, end);
}

// Blanks a variable's value where the kernel still shows it: unsetting only
// drops the pointer, the text stays in the block the process started with.
void blankInitialCopy(const char* variable) {
    char* value = std::getenv(variable);
    if (!value)
        return;
    const std::size_t length = std::strlen(value);
    static const auto block = initialEnvironmentBlock();
    const auto at = reinterpret_cast<quintptr>(value);
    if (block && at >= block->first && at + length <= block->second)
        std::memset(value, 'x', length);
}

std::optional<QString> environmentKey(ZorvanProvider provider) {
    takeEnvironmentKeys();
    EnvironmentKeys& keys = environmentKeys();
    std::lock_guard guard(keys.lock);
    const auto found = keys.values.find(provider);
    if (found == keys.values.end())
        return std::nullopt;
    return found->second;
}

} // namespace

void takeEnvironmentKeys() {
    EnvironmentKeys& keys = environmentKeys();
    std::lock_guard guard(keys.lock);
    for (ZorvanProvider provider : ZorvanProviders::all) {
        const char* variable = ZorvanProviders::environmentVariable(provider);
        if (!qEnvironmentVariableIsSet(variable))
            continue;
        keys.values[provider] = qEnvironmentVariable(variable);
        blankInitialCopy(variable);
        qunsetenv(variable);
    }
}

QStringList knownKeys() {
    Z_TRACE_FREE();
    QStringList keys;
    for (ZorvanProvider provider : ZorvanProviders::all) {
        for (const auto& value :
             {readKeychain(ZorvanProviders::rawValue(provider)), environmentKey(provider)}) {
            const QString key = value.value_or(QString()).trimmed();
            if (!key.isEmpty() && !keys.contains(key))
                keys.append(key);
        }
    }
    return keys;
}

void forgetEnvironmentKeysForTesting() {
    EnvironmentKeys& keys = environmentKeys();
    std::lock_guard guard(keys.lock);
    keys.values.clear();
}

void setKeychainAccessForTesting(KeychainAccess replacement) {
    access() = std::move(replacement);
}

QString legacyMistralKeyFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Zorvan/mistral.key");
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
    std::exception_ptr keychainFailure;
    try {
        if (const auto stored = readKeychainOrThrow(ZorvanProviders::rawValue(provider))) {
            const QString key = stored->trimmed();
            if (!key.isEmpty())
                return key;
        }
    } catch (const std::exception&) {
        keychainFailure = std::current_exception();
    }
    if (const auto variable = environmentKey(provider)) {
        const QString key = variable->trimmed();
        if (!key.isEmpty())
            return key;
    }
    // A keyring that could not be read is not the absence of a key.
    if (keychainFailure)
        std::rethrow_exception(keychainFailure);
    return std::nullopt;
}

} // namespace ZorvanProviderKey
