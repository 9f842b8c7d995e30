/*
 * Stores, reads and removes secrets in the desktop keyring through the Secret Service, found by a
 * service name and an account name. A keyring operation opens a DeadlineScope, which starts a
 * watchdog and publishes its cancellable for the thread; the helpers pass that cancellable to
 * their blocking calls. GLib errors go through fromGError, which sorts them into a KeychainError
 * reason that guidance turns into advice. The functions for GitHub, Linear, provider keys and web
 * cookies settle the account name and hand over to value, set and removeValue.
 */
#include "support/Keychain.h"

#include "support/LoadedLibrary.h"

#include "support/Log.h"

#include <QByteArray>
#include <QStringDecoder>

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Each function the keychain calls: the name it is used by here, and the
// library symbol (g_object_unref comes from libgobject, which libsecret loads).
#define ZORVAN_SECRET_FUNCTIONS(X)                                                                           \
    X(serviceGetSync, secret_service_get_sync)                                                               \
    X(serviceSearchSync, secret_service_search_sync)                                                         \
    X(serviceStoreSync, secret_service_store_sync)                                                           \
    X(itemLoadSecretSync, secret_item_load_secret_sync)                                                      \
    X(itemSetSecretSync, secret_item_set_secret_sync)                                                        \
    X(itemDeleteSync, secret_item_delete_sync)                                                               \
    X(itemGetLocked, secret_item_get_locked)                                                                 \
    X(itemGetSecret, secret_item_get_secret)                                                                 \
    X(valueNew, secret_value_new)                                                                            \
    X(valueGet, secret_value_get)                                                                            \
    X(valueUnref, secret_value_unref)                                                                        \
    X(passwordClearvSync, secret_password_clearv_sync)                                                       \
    X(cancellableNew, g_cancellable_new)                                                                     \
    X(cancellableCancel, g_cancellable_cancel)                                                               \
    X(objectUnref, g_object_unref)

// The Secret Service library and the GObject stack below it (eight shared
// libraries) are loaded at the first keychain operation, not with the
// program: start-up never reads a secret. The header gives each function its
// type; the library is the one the linker would have named.
struct SecretLibrary {
// Makes a typed pointer of a list entry: the first becomes decltype(&secret_service_get_sync)
// serviceGetSync = nullptr. The header supplies the type at compile time without the program
// linking to the symbol.
#define ZORVAN_SECRET_FIELD(name, symbol) decltype(&symbol) name = nullptr;
    ZORVAN_SECRET_FUNCTIONS(ZORVAN_SECRET_FIELD)
#undef ZORVAN_SECRET_FIELD
    QString failure; // why the library could not be used, when it could not
};

const SecretLibrary& secretLibrary() {
    // Loaded once, by whichever thread comes first, and the outcome is kept until the program
    // ends, a failure included. Failure is a field and not an exception here, so destructors and
    // the watchdog can call this where secret() might throw.
    static const SecretLibrary library = [] {
        SecretLibrary loaded;
        // Never closed: GObject types cannot be unloaded.
        LoadedLibrary library("libsecret-1.so.0");
#define ZORVAN_SECRET_RESOLVE(name, symbol) library.resolve(loaded.name, #symbol);
        ZORVAN_SECRET_FUNCTIONS(ZORVAN_SECRET_RESOLVE)
#undef ZORVAN_SECRET_RESOLVE
        loaded.failure = library.failure();
        return loaded;
    }();
    return library;
}

// The loaded library, or the keychain error that says why there is none.
const SecretLibrary& secret() {
    const SecretLibrary& library = secretLibrary();
    if (!library.failure.isEmpty())
        throw KeychainError::unexpectedStatus(
            -1, QStringLiteral("The Secret Service library could not be loaded: ") + library.failure);
    return library;
}

const SecretSchema* schema() {
    // Matching ignores the schema name, so items written by other tools with
    // the same two attributes are the same items.
    static const SecretSchema s = {"io.quintell.zorvan.Secret",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SecretSchemaAttributeType(0)},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Atomic because operations on several threads may read it while a test changes it. A Deadline
// copies it at the start, so a later change does not move a running watchdog.
std::atomic<qint64> timeoutMs{Keychain::defaultTimeout.count()};

// The operation under way on this thread: its cancellable, cancelled by a
// watchdog once the time-out has passed. Every call to the service takes it.
struct Deadline {
    GCancellable* cancellable = nullptr;
    std::atomic<bool> expired{false};
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::thread watchdog;

    Deadline() {
        // Throws when the library could not be loaded, before the watchdog exists, so there is no
        // thread left to join.
        cancellable = secret().cancellableNew();
        const auto limit = std::chrono::milliseconds(timeoutMs.load());
        watchdog = std::thread([this, limit] {
            std::unique_lock guard(lock);
            // Returns false just when the limit passes with finished still false. The predicate
            // covers stray wake-ups and an operation that ended before this wait began.
            if (!wake.wait_for(guard, limit, [this] { return finished; })) {
                // Set before the cancel, so the operation that the cancel releases already finds
                // it and reports a time-out rather than a plain cancellation.
                expired = true;
                secretLibrary().cancellableCancel(cancellable);
            }
        });
    }
    ~Deadline() {
        {
            std::lock_guard guard(lock);
            finished = true;
        }
        wake.notify_all();
        // The join must come before the unref: until the watchdog has ended it may still cancel
        // this object.
        watchdog.join();
        secretLibrary().objectUnref(cancellable);
    }
};
// Scopes must not nest on one thread: the end of an inner one would clear this pointer and leave
// the outer operation's later calls without a time-out.
thread_local Deadline* currentDeadline = nullptr;

// Each operation runs with a main context of its own as the thread's
// default, run dry at the end: GDBus hands the clean-up of the proxies an
// operation made and let go to that context, and a worker thread runs no
// loop that would ever do it (each proxy would leave its subscription data).
struct DeadlineScope {
    GMainContext* context = g_main_context_new();
    Deadline deadline;
    DeadlineScope() {
        g_main_context_push_thread_default(context);
        currentDeadline = &deadline;
    }
    ~DeadlineScope() {
        currentDeadline = nullptr;
        // FALSE means do not wait: a pass handles what is ready, and the loop ends with the first
        // pass that handled nothing.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};

GCancellable* cancellable() {
    return currentDeadline ? currentDeadline->cancellable : nullptr;
}

QString timeoutText() {
    return QStringLiteral("the keyring did not answer within ") +
           QString::number(double(timeoutMs.load()) / 1000.0) + QStringLiteral(" s");
}

KeychainError::Reason reasonOf(const GError* error) {
    // Domains are compared by name, so libsecret's quark function need not be among the loaded
    // symbols. The order of the tests decides: an error that fits several reasons gets the first.
    const QString domain = QString::fromUtf8(g_quark_to_string(error->domain));
    const QString message = QString::fromUtf8(error->message);
    // Asked first, because a call ended by the watchdog returns a cancellation error that by
    // itself does not mention the time-out.
    if (currentDeadline && currentDeadline->expired)
        return KeychainError::Reason::TimedOut;
    if (domain == QLatin1String("g-io-error-quark") && error->code == G_IO_ERROR_TIMED_OUT)
        return KeychainError::Reason::TimedOut;
    if (domain == QLatin1String("g-dbus-error-quark") &&
        (error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
         error->code == G_DBUS_ERROR_TIMED_OUT))
        return KeychainError::Reason::TimedOut;
    // org.freedesktop.secrets is the bus name of the service. An error that mentions it counts as
    // a missing service even when its text also speaks of the session bus, so this comes before
    // the NoBus test.
    if ((domain == QLatin1String("g-dbus-error-quark") &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER)) ||
        message.contains(QLatin1String("org.freedesktop.secrets")))
        return KeychainError::Reason::NoService;
    if (message.contains(QLatin1String("autolaunch"), Qt::CaseInsensitive) ||
        message.contains(QLatin1String("DBUS_SESSION_BUS_ADDRESS")) ||
        message.contains(QLatin1String("session bus"), Qt::CaseInsensitive) ||
        (domain == QLatin1String("g-io-error-quark") &&
         (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED)))
        return KeychainError::Reason::NoBus;
    if (message.contains(QLatin1String("locked"), Qt::CaseInsensitive) ||
        (domain == QLatin1String("secret-error") && error->code == SECRET_ERROR_IS_LOCKED))
        return KeychainError::Reason::Locked;
    return KeychainError::Reason::Other;
}

KeychainError fromGError(GError* error) {
    // Takes over the error and frees it. Code, reason and text are read out first, and callers
    // must not touch the pointer afterwards. It has to run while the operation's scope is open,
    // since reasonOf looks at currentDeadline.
    const int status = error->code;
    const KeychainError::Reason reason = reasonOf(error);
    const QString message =
        reason == KeychainError::Reason::TimedOut ? timeoutText() : QString::fromUtf8(error->message);
    g_error_free(error);
    return KeychainError::unexpectedStatus(status, message, reason);
}

QString labelFor(const QString& service, const QString& account) {
    return service + QLatin1Char('/') + account;
}

// The two attributes of an item, as the schema names them.
GHashTable* attributesFor(const QString& service, const QString& account) {
    // The table frees its keys and values with g_free, so they must be g_strdup copies; the toUtf8
    // buffers also end with their statement. The caller releases the table with
    // g_hash_table_unref.
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attributes, g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(attributes, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return attributes;
}

// The service with an open session, or the error of reaching it.
SecretService* connectedService() {
    GError* error = nullptr;
    // The caller owns the returned reference and puts it in a ServiceRef. The open session is what
    // secrets are passed through later.
    SecretService* service = secret().serviceGetSync(SECRET_SERVICE_OPEN_SESSION, cancellable(), &error);
    if (error)
        throw fromGError(error);
    // No service and no error: status -1 with an empty message becomes "Keychain error: OSStatus
    // -1".
    if (!service)
        throw KeychainError::unexpectedStatus(-1, QString());
    return service;
}

// Every item with these two attributes, locked ones included, whoever made
// it (the schema name is not matched). Nothing is unlocked: that would ask
// the user, and a read must tell a locked keyring from a missing item.
GList* findItems(SecretService* service, const QString& serviceName, const QString& account,
                 bool loadSecrets) {
    GHashTable* attributes = attributesFor(serviceName, account);
    GError* error = nullptr;
    const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GList* items = secret().serviceSearchSync(service, schema(), attributes, SecretSearchFlags(flags),
                                              cancellable(), &error);
    g_hash_table_unref(attributes);
    if (error)
        throw fromGError(error);
    return items;
}

// Frees the list and drops the references on its items. Neither this nor ServiceRef may be copied:
// a second destructor would release the same objects again.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() {
        if (items)
            g_list_free_full(items, secretLibrary().objectUnref);
    }
};

struct ServiceRef {
    SecretService* service;
    ~ServiceRef() { secretLibrary().objectUnref(service); }
};

// The secret of a locked item cannot be read: the service says why.
[[noreturn]] void throwLocked(SecretItem* item) {
    // Tries the load to get the service's own error; if the load reports none, the fixed text and
    // the reason Locked are thrown instead.
    GError* error = nullptr;
    secret().itemLoadSecretSync(item, cancellable(), &error);
    if (error)
        throw fromGError(error);
    throw KeychainError::unexpectedStatus(-1, QStringLiteral("The keyring is locked."),
                                          KeychainError::Reason::Locked);
}

void storeBytes(const QByteArray& bytes, const char* contentType, const QString& service,
                const QString& account) {
    // Expects a DeadlineScope opened by the caller, else the calls below run without a time-out.
    // found is declared after connection and so released before it.
    ServiceRef connection{connectedService()};
    ItemList found{findItems(connection.service, service, account, false)};
    SecretValue* secretValue = secret().valueNew(bytes.constData(), bytes.size(), contentType);
    GError* error = nullptr;
    if (found.items) {
        // Replace the value of the item that is there, whoever made it; one item stays.
        auto* item = static_cast<SecretItem*>(found.items->data);
        secret().itemSetSecretSync(item, secretValue, cancellable(), &error);
        // With three matching items the first gets the new value and the other two are deleted.
        // The loop stops at the first error, so a throw from here can mean that the new value is
        // stored but a duplicate remains.
        for (GList* other = found.items->next; other && !error; other = other->next)
            secret().itemDeleteSync(static_cast<SecretItem*>(other->data), cancellable(), &error);
    } else {
        const QByteArray label = labelFor(service, account).toUtf8();
        GHashTable* attributes = attributesFor(service, account);
        secret().serviceStoreSync(connection.service, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                  label.constData(), secretValue, cancellable(), &error);
        g_hash_table_unref(attributes);
    }
    // Both branches leave their error in one variable, so that the value is released before the
    // throw.
    secret().valueUnref(secretValue);
    if (error)
        throw fromGError(error);
}

QString checkedPart(const QString& part) {
    // The slash joins the two parts, so it must not occur inside one: host "a/b" with user "c" and
    // host "a" with user "b/c" would both become "a/b/c" and share an item.
    if (part.contains(QLatin1Char('/')))
        throw KeychainError::invalidAccountPart(part);
    return part;
}

} // namespace

KeychainError::KeychainError(Kind kind, int status, const QString& text, Reason reason)
    : std::runtime_error(text.toStdString()), m_kind(kind), m_status(status), m_reason(reason) {}

KeychainError KeychainError::unexpectedStatus(int status, const QString& serviceMessage, Reason reason) {
    const QString detail =
        serviceMessage.isEmpty() ? QStringLiteral("OSStatus ") + QString::number(status) : serviceMessage;
    return KeychainError(Kind::UnexpectedStatus, status, QStringLiteral("Keychain error: ") + detail, reason);
}

QString KeychainError::guidance() const {
    switch (m_reason) {
    case Reason::NoService:
        return QStringLiteral("No Secret Service is running (the desktop keyring, such as GNOME Keyring or "
                              "KWallet). Start one (for example gnome-keyring-daemon --start "
                              "--components=secrets) and try again.");
    case Reason::Locked:
        return QStringLiteral("The keyring is locked. Unlock it (in your desktop's password manager, such as "
                              "Seahorse) and try again.");
    case Reason::NoBus:
        return QStringLiteral(
            "There is no session bus to reach the keyring through (DBUS_SESSION_BUS_ADDRESS "
            "is not set or leads nowhere). Start Zorvan from your desktop session, or inside "
            "dbus-run-session, and try again.");
    case Reason::TimedOut:
        return QStringLiteral("The keyring did not answer within ") +
               QString::number(double(timeoutMs.load()) / 1000.0) +
               QStringLiteral(" s. It may be waiting for a password prompt, or hung: answer the prompt, or "
                              "restart the keyring service, and try again.");
    case Reason::Other:
        break;
    }
    return description();
}

KeychainError KeychainError::dataEncodingFailed() {
    return KeychainError(Kind::DataEncodingFailed, 0,
                         QStringLiteral("Couldn't encode the value for the keychain."));
}

KeychainError KeychainError::invalidAccountPart(const QString&) {
    // The part itself may be personal (an e-mail); it is not repeated here.
    return KeychainError(Kind::InvalidAccountPart, 0,
                         QStringLiteral("Keychain error: an account name part must not contain \"/\"."));
}

namespace Keychain {

std::chrono::milliseconds timeout() {
    return std::chrono::milliseconds(timeoutMs.load());
}

void setTimeoutForTesting(std::chrono::milliseconds limit) {
    timeoutMs = limit.count() > 0 ? limit.count() : defaultTimeout.count();
}

// None stands for no item, an item without a loaded secret, or bytes that are not UTF-8. A locked
// or unreachable keyring throws instead, so a caller can tell the two apart.
std::optional<QString> value(const QString& service, const QString& account) {
    Z_TRACE_FREE();
    // Declared first so that it is destroyed last: found and connection let go of their objects
    // while the context is still there to run the clean-up.
    const DeadlineScope deadline;
    ServiceRef connection{connectedService()};
    ItemList found{findItems(connection.service, service, account, true)};
    if (!found.items)
        return std::nullopt;
    auto* item = static_cast<SecretItem*>(found.items->data);
    // Must come before the read: a locked item has no secret to give and would otherwise pass for
    // a missing one.
    if (secret().itemGetLocked(item))
        throwLocked(item);
    SecretValue* secretValue = secret().itemGetSecret(item);
    if (!secretValue)
        return std::nullopt;
    gsize length = 0;
    const gchar* data = secret().valueGet(secretValue, &length);
    // Copies the bytes, because data belongs to secretValue and may be gone after the unref.
    QByteArray bytes(data, qsizetype(length));
    secret().valueUnref(secretValue);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt; // not UTF-8: reads like a missing item
    return text;
}

void set(const QString& text, const QString& service, const QString& account) {
    Z_TRACE_FREE();
    // Encoding comes before the scope, so text that has no UTF-8 form, such as a lone surrogate,
    // is refused without reaching the keyring or starting a watchdog.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        throw KeychainError::dataEncodingFailed();
    const DeadlineScope deadline;
    storeBytes(bytes, "text/plain", service, account);
}

void removeValue(const QString& service, const QString& account) {
    Z_TRACE_FREE();
    const DeadlineScope deadline;
    GHashTable* attributes = attributesFor(service, account);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove: success.
    secret().passwordClearvSync(schema(), attributes, cancellable(), &error);
    g_hash_table_unref(attributes);
    if (error)
        throw fromGError(error);
}

void setRawBytesForTesting(const QByteArray& bytes, const QString& service, const QString& account) {
    // Skips the UTF-8 encoding of set, so a test can store bytes that value() then reads as none.
    const DeadlineScope deadline;
    storeBytes(bytes, "application/octet-stream", service, account);
}

QString githubAccount(const QString& host, const QString& username) {
    Z_TRACE_FREE();
    // Joins without a check; the token functions pass both parts through checkedPart first. Host
    // "github.com" and user "me" give "github.com/me".
    return host + QLatin1Char('/') + username;
}

QString linearAccount(const QString& workspace, const QString& userEmail) {
    Z_TRACE_FREE();
    return workspace + QLatin1Char('/') + userEmail;
}

std::optional<QString> githubToken(const QString& host, const QString& username) {
    Z_TRACE_FREE();
    // A part with a slash throws here, before value opens its scope.
    return value(githubService, githubAccount(checkedPart(host), checkedPart(username)));
}

void setGithubToken(const QString& token, const QString& host, const QString& username) {
    Z_TRACE_FREE();
    set(token, githubService, githubAccount(checkedPart(host), checkedPart(username)));
}

void removeGithubToken(const QString& host, const QString& username) {
    Z_TRACE_FREE();
    removeValue(githubService, githubAccount(checkedPart(host), checkedPart(username)));
}

std::optional<QString> linearAPIKey(const QString& workspace, const QString& userEmail) {
    Z_TRACE_FREE();
    // Same checks and joining as for GitHub. Setting, reading and removing must build the
    // identical name, or they would address different items.
    return value(linearService, linearAccount(checkedPart(workspace), checkedPart(userEmail)));
}

void setLinearAPIKey(const QString& key, const QString& workspace, const QString& userEmail) {
    Z_TRACE_FREE();
    set(key, linearService, linearAccount(checkedPart(workspace), checkedPart(userEmail)));
}

void removeLinearAPIKey(const QString& workspace, const QString& userEmail) {
    Z_TRACE_FREE();
    removeValue(linearService, linearAccount(checkedPart(workspace), checkedPart(userEmail)));
}

std::optional<QString> zorvanProviderAPIKey(const QString& account) {
    Z_TRACE_FREE();
    // The account is taken as one name and not joined from parts here, so it is not checked for a
    // slash.
    return value(zorvanAgentService, account);
}

void setZorvanProviderAPIKey(const QString& key, const QString& account) {
    Z_TRACE_FREE();
    set(key, zorvanAgentService, account);
}

void removeZorvanProviderAPIKey(const QString& account) {
    Z_TRACE_FREE();
    removeValue(zorvanAgentService, account);
}

std::optional<QString> agentUsageWebCookies(const QString& account) {
    Z_TRACE_FREE();
    // Cookies take the same path as a token: one text under one account, replaced whole by the
    // setter.
    return value(agentUsageWebService, account);
}

void setAgentUsageWebCookies(const QString& cookies, const QString& account) {
    Z_TRACE_FREE();
    set(cookies, agentUsageWebService, account);
}

void removeAgentUsageWebCookies(const QString& account) {
    Z_TRACE_FREE();
    removeValue(agentUsageWebService, account);
}

} // namespace Keychain
