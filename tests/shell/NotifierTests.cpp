// Routing a click on a desktop notification to what it is about.

#include "TestSupport.h"
#include "shell/Notifier.h"
#include "support/NotificationHub.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace {

// Follows a notification click to the request it causes: an identifier is encoded as base64 text,
// decoded again, and announced through NotificationHub while the main window is activated. The
// first two tests call Notifier directly and need no bus. The last one sends real ActionInvoked
// signals over the session bus and is skipped if there is no bus or a notification server already
// owns the name. The hub is one shared instance, so each test watches it with spies of its own.
const PersistentIdentifier conversation{QStringLiteral("Conversation"), 4};
const PersistentIdentifier integration{QStringLiteral("GithubIntegration"), 7};

TEST(NotifierTest, DecodeAcceptsOnlyStrictBase64OfAnIdentifier) {
    QString valid = Notifier::encode(conversation);
    EXPECT_EQ(Notifier::decode(valid), conversation);
    QString unpadded = valid;
    // Removes the padding that strict decoding insists on. Without padding to remove, the first
    // invalid entry would equal the valid text, hence the assertion below.
    while (unpadded.endsWith(QLatin1Char('=')))
        unpadded.chop(1);
    ASSERT_NE(unpadded, valid) << "fixture needs padding";
    // The second entry replaces a character by a space and the third inserts a line break. The two
    // made with toBase64 are well-formed base64, but hold text that is not JSON and an identifier
    // without its row.
    const QString invalid[] = {
        unpadded,
        valid.left(8) + QLatin1Char(' ') + valid.mid(9),
        valid.left(8) + QLatin1Char('\n') + valid.mid(8),
        QStringLiteral("not base64!"),
        QString::fromLatin1(QByteArray("plain text").toBase64()),
        QString::fromLatin1(QByteArray(R"({"entity":"Conversation"})").toBase64()),
        QString(),
    };
    for (const auto& text : invalid)
        EXPECT_FALSE(Notifier::decode(text)) << text.toStdString();
}

TEST(NotifierTest, OpenAppPrefersTheConversationAndFallsBackToTheIntegration) {
    // A connection name that was never opened gives a disconnected bus, which is enough because
    // openApp is called directly.
    Notifier notifier(QDBusConnection(QStringLiteral("none")));
    int activated = 0;
    notifier.setActivateMainWindow([&] { ++activated; });
    auto& hub = NotificationHub::instance();
    QSignalSpy conversations(&hub, &NotificationHub::openConversation);
    QSignalSpy integrations(&hub, &NotificationHub::openIntegrationContent);

    notifier.openApp(Notifier::encode(conversation), Notifier::encode(integration));
    ASSERT_EQ(conversations.count(), 1);
    EXPECT_EQ(conversations.takeFirst().at(0).value<PersistentIdentifier>(), conversation);
    EXPECT_EQ(integrations.count(), 0);

    // Text that does not decode counts as no conversation, so the integration is opened instead.
    notifier.openApp(QStringLiteral("%%%"), Notifier::encode(integration));
    ASSERT_EQ(integrations.count(), 1);
    EXPECT_EQ(integrations.takeFirst().at(0).value<PersistentIdentifier>(), integration);

    notifier.openApp(std::nullopt, std::nullopt);
    // takeFirst emptied both spies above, so a sum of zero means that this call opened nothing.
    EXPECT_EQ(conversations.count() + integrations.count(), 0);
    EXPECT_EQ(activated, 3); // the window comes forward every time
}

// The test process plays the notification server: it owns the bus name, and a
// second connection plays a foreign sender.
TEST(NotifierTest, AClickCountsOnlyFromTheServerAndForOwnNotifications) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    auto* names = bus.interface();
    if (names->isServiceRegistered(QLatin1String(Notifier::serviceName)))
        GTEST_SKIP() << "a notification server runs on this bus";
    ASSERT_TRUE(bus.registerService(QLatin1String(Notifier::serviceName)));
    // A connection of its own has its own unique name on the bus, so its signals do not come from
    // the owner of the service name.
    auto foreign = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("foreign"));
    ASSERT_TRUE(foreign.isConnected());

    Notifier notifier(bus);
    // The keys 5 and 6 are the notification ids that the clicks below refer to; 9 is never
    // remembered.
    notifier.rememberForTesting(5, {Notifier::encode(conversation), std::nullopt});
    const PersistentIdentifier later{QStringLiteral("Conversation"), 6};
    notifier.rememberForTesting(6, {Notifier::encode(later), std::nullopt});
    QSignalSpy opened(&NotificationHub::instance(), &NotificationHub::openConversation);
    auto click = [](QDBusConnection& from, uint id) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        from.send(signal);
    };

    // The id is a remembered one, so only the sender can be the reason to ignore this click.
    click(foreign, 5);
    // A call on the same connection returns once the bus has passed the click
    // on, so it reaches us before anything sent from here afterwards.
    ASSERT_TRUE(foreign.interface()->isServiceRegistered(QLatin1String(Notifier::serviceName)).value());
    click(bus, 9); // not one of ours
    // A later click that counts: what came before it was handled first, and opened nothing.
    click(bus, 6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 20000));
    // Exactly one request, and it is for 6: neither the foreign click on 5 nor the click on 9
    // opened anything.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.takeFirst().at(0).value<PersistentIdentifier>(), later);

    // The same id now works from the server, which shows that the ignored foreign click did not
    // use up the entry.
    click(bus, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 20000));
    EXPECT_EQ(opened.takeFirst().at(0).value<PersistentIdentifier>(), conversation);

    bus.unregisterService(QLatin1String(Notifier::serviceName));
    QDBusConnection::disconnectFromBus(QStringLiteral("foreign"));
}

} // namespace
