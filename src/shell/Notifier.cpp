/*
 * Sends notifications over D-Bus and turns a click on one into a request to open what it is about.
 * deliver() files the targets in m_delivered under the id the server answers with. actionInvoked()
 * takes the entry out again and hands it to openApp(), which decodes the identifiers and emits on
 * the notification hub; notificationClosed() drops an entry that was not clicked. Both slots act
 * only if fromServer() accepts the sender.
 */
#include "shell/Notifier.h"

#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QJsonDocument>
#include <QPointer>
#include <QVariantMap>

namespace {
constexpr auto objectPath = "/org/freedesktop/Notifications";
constexpr auto interfaceName = "org.freedesktop.Notifications";
} // namespace

Notifier::Notifier(QObject* parent) : QObject(parent) {}

Notifier::Notifier(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

QDBusConnection& Notifier::listen() {
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    // An unconnected bus returns before m_listening is set, so the next call checks again; once
    // listening, repeated calls don't subscribe twice.
    if (m_listening || !m_bus->isConnected())
        return *m_bus;
    Z_TRACE();
    m_listening = true;
    // The empty service name matches this signal from any sender, so the slots have to check the
    // sender themselves.
    m_bus->connect(QString(), QLatin1String(objectPath), QLatin1String(interfaceName),
                   QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    m_bus->connect(QString(), QLatin1String(objectPath), QLatin1String(interfaceName),
                   QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
    return *m_bus;
}

void Notifier::deliver(const QString& summary, const QString& body, const Targets& targets) {
    Z_TRACE();
    auto call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                               QLatin1String(interfaceName), QStringLiteral("Notify"));
    // Id 0 asks for a new notification rather than replacing one, the action list holds a key
    // followed by its label, and -1 leaves the expiry to the server.
    call << QStringLiteral("Zorvan") << uint(0) << QStringLiteral("io.quintell.zorvan") << summary << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap() << int(-1);
    // listen() runs before the call goes out, so the signals are subscribed before the server can
    // report a click.
    auto* watcher = new QDBusPendingCallWatcher(listen().asyncCall(call), this);
    // `targets` is captured by value, since the caller's reference may be gone when the reply
    // comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, targets](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            Z_LOG_ERROR(QStringLiteral("notification not delivered: ") + reply.error().message());
            return;
        }
        m_delivered.insert(reply.value(), targets);
    });
}

QString Notifier::encode(const PersistentIdentifier& id) {
    Z_TRACE_FREE();
    return QString::fromLatin1(QJsonDocument(id.toJson()).toJson(QJsonDocument::Compact).toBase64());
}

std::optional<PersistentIdentifier> Notifier::decode(const QString& text) {
    Z_TRACE_FREE();
    // Padding is required: the length of strict Base64 is a multiple of four.
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters outside Latin-1 into '?', which is no Base64
    // character; check anyway that nothing was lost.
    if (!decoded || QString::fromLatin1(text.toLatin1()) != text)
        return std::nullopt;
    QJsonParseError error;
    auto document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return PersistentIdentifier::fromJson(document.object());
}

void Notifier::openApp(const std::optional<QString>& conversationEncodedID,
                       const std::optional<QString>& integrationEncodedID) {
    Z_TRACE();
    if (m_activate)
        m_activate();
    // If this identifier fails to decode, the integration is tried next; if it decodes, the return
    // keeps it to one request.
    if (conversationEncodedID) {
        if (auto id = decode(*conversationEncodedID)) {
            Q_EMIT NotificationHub::instance().openConversation(*id);
            return;
        }
    }
    if (integrationEncodedID) {
        if (auto id = decode(*integrationEncodedID))
            Q_EMIT NotificationHub::instance().openIntegrationContent(*id);
    }
}

bool Notifier::fromServer() const {
    if (!calledFromDBus())
        return false;
    auto* bus = m_bus ? m_bus->interface() : nullptr;
    if (!bus)
        return false;
    // Asked afresh for each signal, so a restarted server is recognised. The owner is a unique bus
    // name such as ":1.42", the form in which a signal names its sender.
    QDBusReply<QString> owner = bus->serviceOwner(QLatin1String(serviceName));
    return owner.isValid() && owner.value() == message().service();
}

void Notifier::actionInvoked(uint id, const QString& actionKey) {
    Z_TRACE_D(QString::number(id) + QLatin1Char(' ') + actionKey);
    if (!fromServer()) {
        Z_LOG_DEBUG(QStringLiteral("notification click from a foreign sender ignored"));
        return;
    }
    auto found = m_delivered.constFind(id);
    if (found == m_delivered.constEnd())
        return;
    // Copied before the erase, which destroys the entry. Erasing before opening means a second
    // click with the same id finds nothing.
    Targets targets = *found;
    m_delivered.erase(found);
    openApp(targets.conversationEncodedID, targets.integrationEncodedID);
}

void Notifier::notificationClosed(uint id, uint /*reason*/) {
    Z_TRACE();
    if (fromServer())
        m_delivered.remove(id);
}
