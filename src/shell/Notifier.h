#pragma once

// Desktop notifications and what a click on one opens. Notifications go to
// the freedesktop notification server (org.freedesktop.Notifications on the
// session bus) with a default action; the conversation or integration a
// notification is about stays in this process, keyed by the server's id.
//
// A click (ActionInvoked) counts only when it comes from the current owner
// of the server's bus name and names a notification this Notifier created;
// it brings the main window forward and asks the windows, through the
// notification hub, to open the conversation (which wins) or else the
// integration's content.

#include "support/PersistentIdentifier.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Notifier : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr auto conversationIDKey = "zorvan_conversation_id";
    static constexpr auto integrationIDKey = "zorvan_integration_id";
    static constexpr auto serviceName = "org.freedesktop.Notifications";

    // What a delivered notification is about: the encoded identifiers.
    struct Targets {
        std::optional<QString> conversationEncodedID;
        std::optional<QString> integrationEncodedID;
    };

    // Over the session bus. The bus is joined, and clicks listened for, when
    // the first notification goes out: none of this process can be clicked before.
    explicit Notifier(QObject* parent = nullptr);
    explicit Notifier(QDBusConnection bus, QObject* parent = nullptr);

    // Brings the first main window forward; set by the application.
    void setActivateMainWindow(std::function<void()> activate) { m_activate = std::move(activate); }

    // Sends a notification; a click on it opens `targets`. Asynchronous: the
    // server's id arrives later, and a failed send is logged.
    void deliver(const QString& summary, const QString& body, const Targets& targets);

    // The standard Base64 text of the identifier's JSON form.
    static QString encode(const PersistentIdentifier& id);
    // Nothing when the text is not strict Base64 of such JSON.
    static std::optional<PersistentIdentifier> decode(const QString& text);

    void openApp(const std::optional<QString>& conversationEncodedID,
                 const std::optional<QString>& integrationEncodedID);

    // Notifications awaiting a click; for tests.
    void rememberForTesting(uint id, const Targets& targets) {
        listen();
        m_delivered.insert(id, targets);
    }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    bool fromServer() const;
    // Joins the bus (the session bus unless given one) and listens for clicks, once.
    QDBusConnection& listen();

    std::optional<QDBusConnection> m_bus;
    bool m_listening = false;
    QHash<uint, Targets> m_delivered;
    std::function<void()> m_activate;
};
