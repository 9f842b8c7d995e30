/*
 * Finds a provider's API key, looking in the keychain first and then at what the environment
 * variable held. The variables are moved into a locked map shared by all threads and then unset,
 * so that map is where later calls find them. lookup turns errors into a failure text and, when
 * there is none, also gathers the known keys of every provider; a thread-local memo spares it
 * repeated keychain tries. answerWithin races such work against a time limit on two detached
 * threads, and the first to finish delivers the answer.
 */
#include "builtin_agent/ZorvanProviderKey.h"

#include "support/AppSettings.h"
#include "support/Keychain.h"
#include "support/Log.h"

#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace ZorvanProviderKey {

namespace {

// An empty read or write function means the real keychain is used. There is no lock around it, so
// it may be replaced only while no other thread is reading keys.
KeychainAccess& access() {
    static KeychainAccess current;
    return current;
}

// While a lookup runs on this thread: what each item read gave, so no item
// is read twice, and the failure that says the keyring cannot be reached at
// all (then no other item is tried: each try would wait out the time-out).
struct ReadMemo {
    std::map<QString, std::optional<QString>> values;
    std::map<QString, std::exception_ptr> failures;
    std::exception_ptr unreachable;
};
// Points at a memo on lookup's own stack and is null outside lookup, where each read goes to the
// keychain afresh. Being per thread, it keeps parallel lookups apart without a lock.
thread_local ReadMemo* t_memo = nullptr;

std::optional<QString> readKeychainDirect(const QString& account) {
    if (access().read)
        return access().read(account);
    return Keychain::zorvanProviderAPIKey(account);
}

// Throws the keychain's error (no Secret Service, a locked keyring).
std::optional<QString> readKeychainOrThrow(const QString& account) {
    if (!t_memo)
        return readKeychainDirect(account);
    if (t_memo->unreachable)
        std::rethrow_exception(t_memo->unreachable);
    if (const auto found = t_memo->values.find(account); found != t_memo->values.end())
        return found->second;
    if (const auto failed = t_memo->failures.find(account); failed != t_memo->failures.end())
        std::rethrow_exception(failed->second);
    try {
        const auto value = readKeychainDirect(account);
        t_memo->values[account] = value;
        return value;
    } catch (const KeychainError& error) {
        const std::exception_ptr failure = std::current_exception();
        t_memo->failures[account] = failure;
        // Locked and Other are held against this item alone. After a reason such as TimedOut,
        // reading the next account rethrows at once instead of waiting a second time.
        if (error.reason() != KeychainError::Reason::Locked && error.reason() != KeychainError::Reason::Other)
            t_memo->unreachable = failure;
        throw;
    } catch (...) {
        t_memo->failures[account] = std::current_exception();
        throw;
    }
}

// A keychain failure counts as no item.
std::optional<QString> readKeychain(const QString& account) {
    // Suits callers that can do without the item. resolve uses the throwing form for its own read,
    // since it must tell a failure from a missing key.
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
    // Skips the bracket and the space after it: "12 (my app) S 1" is split from "S" on.
    const QList<QByteArray> fields = text.mid(nameEnd + 2).trimmed().split(' ');
    // fields[0] is field 3 of the file.
    if (fields.size() < 49)
        return std::nullopt;
    bool startOk = false;
    bool endOk = false;
    // Field n sits at index n - 3, so 50 is at 47 and 51 at 48, which is why at least 49 entries
    // are required.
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
    // Read once, as the range the process started with is needed for each variable.
    static const auto block = initialEnvironmentBlock();
    const auto at = reinterpret_cast<quintptr>(value);
    // Only memory inside the starting block is overwritten; a value set later by setenv lies
    // elsewhere and is left as it is. The terminating zero is kept, so the string keeps its
    // length.
    if (block && at >= block->first && at + length <= block->second)
        std::memset(value, 'x', length);
}

std::optional<QString> environmentKey(ZorvanProvider provider) {
    // Must come before the lock below: it takes the same mutex, which is not recursive, and would
    // deadlock under it.
    takeEnvironmentKeys();
    EnvironmentKeys& keys = environmentKeys();
    std::lock_guard guard(keys.lock);
    const auto found = keys.values.find(provider);
    if (found == keys.values.end())
        return std::nullopt;
    return found->second;
}

} // namespace

// The order in the loop matters: the value is copied before it is blanked, and blanked before
// unsetting, because afterwards getenv no longer finds the text. A variable that is not set leaves
// the value taken earlier in place, so the call can be repeated.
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
        // A keychain failure adds nothing and does not stop the loop. A key found both in the
        // keychain and in the variable is listed once, since the values are compared after
        // trimming.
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
    // The settings value has precedence; the file is read only when that value is blank.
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
    // Reached only once the keychain write has succeeded, so a failed write loses no key. Both
    // places are cleared whichever gave the key: if they differed, the file's key is dropped.
    settings.remove(QLatin1String(legacyMistralSettingsKey));
    settings.sync();
    QFile::remove(filePath);
    Z_LOG_NOTICE_CAT(QStringLiteral("ZorvanProviderKey"),
                     QStringLiteral("migrated legacy mistral key storage into the keychain"));
}

Lookup lookup(ZorvanProvider provider) {
    Z_TRACE_FREE();
    ReadMemo memo;
    t_memo = &memo;
    // Clears the pointer on every way out, or later reads on this thread would use a memo that no
    // longer exists.
    const auto done = qScopeGuard([] { t_memo = nullptr; });
    Lookup result;
    try {
        result.key = resolve(provider);
    } catch (const KeychainError& error) {
        result.failure = error.guidance();
    } catch (const std::exception& error) {
        result.failure = QString::fromUtf8(error.what());
    }
    // Finding no key is not a failure: the key stays empty and the known keys are still gathered.
    if (!result.failure)
        result.knownKeys = knownKeys();
    return result;
}

void lookupOffThread(ZorvanProvider provider, std::chrono::milliseconds bound,
                     std::function<void(Lookup)> answer) {
    Z_TRACE_FREE();
    answerWithin([provider] { return lookup(provider); }, bound, std::move(answer));
}

// The answer is called on one of the two new threads, not on the caller's. The limit does not stop
// the work; it runs on and its late result is dropped. The work must not throw, as an exception
// leaving a thread ends the process.
void answerWithin(std::function<Lookup()> work, std::chrono::milliseconds bound,
                  std::function<void(Lookup)> answer) {
    struct Pending {
        std::mutex lock;
        std::condition_variable settled;
        std::function<void(Lookup)> answer; // empty once called
        // The first to come answers; whoever comes later is not heard.
        void settle(Lookup found) {
            std::function<void(Lookup)> call;
            {
                std::lock_guard guard(lock);
                // Taking the function out under the lock lets only one thread have it. It is
                // called after the lock is released, so a slow answer does not hold up the other
                // thread.
                call = std::exchange(answer, nullptr);
            }
            settled.notify_all();
            if (call)
                call(std::move(found));
        }
    };
    // Shared by both threads, so it lives until the later one ends, even long after the answer was
    // given.
    const auto pending = std::make_shared<Pending>();
    pending->answer = std::move(answer);
    std::thread([pending, work = std::move(work)] { pending->settle(work()); }).detach();
    std::thread([pending, bound] {
        {
            std::unique_lock guard(pending->lock);
            // The condition also covers work that settled before this wait began, when the
            // notification would be missed. With a bound of 5 s and work done after 1 s, this
            // thread ends after 1 s.
            if (pending->settled.wait_for(guard, bound, [&] { return !pending->answer; }))
                return;
        }
        // The work may still settle between the wait and the call below; settle then finds no
        // function and this result is dropped.
        Lookup late;
        late.failure =
            KeychainError::unexpectedStatus(-1, QString(), KeychainError::Reason::TimedOut).guidance();
        pending->settle(std::move(late));
    }).detach();
}

std::optional<QString> resolve(ZorvanProvider provider) {
    Z_TRACE();
    if (provider == ZorvanProvider::Mistral)
        migrateLegacyMistralStorageIfNeeded();
    // Held back until the variable has been tried, so a locked keyring does not stop a key from
    // the environment being used.
    std::exception_ptr keychainFailure;
    try {
        if (const auto stored = readKeychainOrThrow(ZorvanProviders::rawValue(provider))) {
            // A stored value of nothing but spaces counts as no key and falls through to the
            // variable.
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
