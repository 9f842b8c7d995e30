// The sidebar toggle, the window background and the activity indicator.

#include "../../shell/SettingsFixture.h"
#include "app/views/ContentColumn.h"
#include "app/views/SidebarView.h"
#include "app/views/WindowBackground.h"
#include "shell/ConfigStore.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"
#include "shell/views/ActiveIndicator.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDirIterator>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

using Visibility = WindowState::ColumnVisibility;
using Background = SettingsAppearanceWindowTranslucentBackground;
using Style = SettingsAppearanceSidebarActiveStyle;

TEST(SidebarViewTest, ToggleIgnoresPressesWithinAThirdOfASecond) {
    WindowState window;
    SidebarView sidebar(window);
    EXPECT_EQ(sidebar.toggleAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    EXPECT_EQ(sidebar.minimumWidth(), 250);
    EXPECT_EQ(sidebar.maximumWidth(), 400);
    QDateTime t0 = QDateTime::currentDateTimeUtc();
    sidebar.toggle(t0);
    EXPECT_EQ(window.columnVisibility(), Visibility::doubleColumn);
    sidebar.toggle(t0.addMSecs(200));
    EXPECT_EQ(window.columnVisibility(), Visibility::doubleColumn);
    sidebar.toggle(t0.addMSecs(-200)); // either direction
    EXPECT_EQ(window.columnVisibility(), Visibility::doubleColumn);
    sidebar.toggle(t0.addMSecs(350));
    EXPECT_EQ(window.columnVisibility(), Visibility::all);
    window.setColumnVisibility(Visibility::detailOnly);
    sidebar.toggle(t0.addMSecs(1000));
    EXPECT_EQ(window.columnVisibility(), Visibility::all); // anything but all becomes all
}

// The layout measure is taken once and kept in the cache folder: a second
// start judges by the same rates, read, not measured again (rates written
// into the kept file are what the next start reads).
TEST(TextLayoutCostTest, EveryStartOfAMachineJudgesByTheMeasureKept) {
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const auto start = [&] {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZORVAN_HELPER_LAYOUTCOST), QStringList());
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput().trimmed();
    };
    const QByteArray first = start();
    ASSERT_EQ(first.split(' ').size(), 4) << first.toStdString();
    EXPECT_EQ(start(), first);

    QStringList kept;
    QDirIterator files(cache.path(), {QStringLiteral("text-layout-cost.json")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        kept << files.next();
    ASSERT_EQ(kept.size(), 1);
    QFile file(kept.front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    object.insert(QStringLiteral("latin"), 0.25);
    object.insert(QStringLiteral("ordinary"), 0.5);
    object.insert(QStringLiteral("undrawn"), 8.0);
    object.insert(QStringLiteral("emoji"), 2.0);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
    file.close();
    EXPECT_EQ(start(), QByteArray("0.25 0.5 8 2"));
    // Kept under another key (other fonts, another Qt): measured again.
    object.insert(QStringLiteral("key"), QStringLiteral("another machine"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
    file.close();
    EXPECT_NE(start(), QByteArray("0.25 0.5 8 2"));
}

class AppearanceViewsTest : public SettingsFixture {
protected:
    ConfigStore config;
    LowPowerMonitor power{QDBusConnection(QStringLiteral("none"))};
};

TEST_F(AppearanceViewsTest, BackgroundFollowsTheOptionsAndThePowerProfile) {
    QWidget window;
    WindowBackground background(config, power, &window);
    EXPECT_EQ(background.material(), Background::ultraThin); // defaults
    config.setTranslucentWindowBackground(Background::thick);
    EXPECT_EQ(background.material(), Background::thick);
    power.setProfile(QStringLiteral("power-saver"));
    EXPECT_EQ(background.material(), Background::thick); // option off: power saving changes nothing
    config.setDisableTranslucencyInLowPowerMode(true);
    EXPECT_EQ(background.material(), std::nullopt);
    power.setProfile(QStringLiteral("balanced"));
    EXPECT_EQ(background.material(), Background::thick);
    config.setUseTranslucentWindow(false);
    EXPECT_EQ(background.material(), std::nullopt);
    EXPECT_DOUBLE_EQ(background.opacity(), 1.0);
}

// Plays power-profiles-daemon on a connection of its own: answers that the
// computer saves power, counts how often it was asked, and answers a ping.
class FakePowerDaemon : public QDBusVirtualObject {
public:
    std::atomic<int> asked = 0;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("Get")) {
            ++asked;
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("power-saver")))));
            return true;
        }
        if (message.member() == QLatin1String("Ping")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
};

TEST_F(AppearanceViewsTest, ThePowerDaemonIsAskedOnlyOnceItsAnswerCanChangeTheBackground) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    const QString service = QStringLiteral("net.hadess.PowerProfiles");
    const QString path = QStringLiteral("/net/hadess/PowerProfiles");
    auto daemonBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("powerDaemon"));
    FakePowerDaemon daemon;
    ASSERT_TRUE(daemonBus.registerService(service));
    ASSERT_TRUE(daemonBus.registerVirtualObject(path, &daemon));

    LowPowerMonitor followed(bus);
    QWidget window;
    WindowBackground background(config, followed, &window);
    config.setTranslucentWindowBackground(Background::thick);
    config.setUseTranslucentWindow(false);
    config.setUseTranslucentWindow(true);
    // A call sent after anything the monitor sent is answered after it.
    const QDBusPendingCall ping = bus.asyncCall(
        QDBusMessage::createMethodCall(service, path, QStringLiteral("test.Ping"), QStringLiteral("Ping")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ping.isFinished(); }, 20000));
    EXPECT_EQ(daemon.asked, 0);
    EXPECT_EQ(background.material(), Background::thick);

    config.setDisableTranslucencyInLowPowerMode(true);
    // The daemon's answer arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return background.material() == std::nullopt; }, 20000));
    EXPECT_EQ(daemon.asked, 1);

    daemonBus.unregisterObject(path);
    daemonBus.unregisterService(service);
    QDBusConnection::disconnectFromBus(QStringLiteral("powerDaemon"));
}

TEST_F(AppearanceViewsTest, IndicatorDrawsOnlyWhileActiveInADrawnStyleAndReachesByTheBleed) {
    QWidget list;
    auto* row = new QWidget(&list);
    row->setGeometry(20, 30, 200, 28);
    ActiveIndicator indicator(config, row, 6, QMargins(10, 10, 10, 10));
    EXPECT_FALSE(indicator.isVisible());
    EXPECT_TRUE(indicator.testAttribute(Qt::WA_TransparentForMouseEvents));
    list.show();
    indicator.setActive(true);
    EXPECT_TRUE(indicator.draws());
    EXPECT_TRUE(indicator.isVisible());
    EXPECT_EQ(indicator.geometry(), QRect(10, 20, 220, 48));
    for (Style style : {Style::none, Style::spinner}) {
        config.setSidebarActiveStyle(style);
        EXPECT_FALSE(indicator.draws());
        EXPECT_FALSE(indicator.isVisible());
    }
    config.setSidebarActiveStyle(Style::pulseBorder);
    EXPECT_TRUE(indicator.isVisible());
    row->setGeometry(20, 60, 200, 28);
    EXPECT_EQ(indicator.geometry().top(), 50);
}

TEST(ContentColumnTest, KeepsToItsWidthCentred) {
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    layout->addWidget(new ContentColumn(content, 800));
    for (auto [width, expected, margin] : {std::tuple{600, 600, 0}, std::tuple{1200, 800, 200}}) {
        host.resize(width, 300);
        host.show();
        host.layout()->activate();
        EXPECT_EQ(content->width(), expected) << width;
        EXPECT_NEAR(content->x(), margin, 1) << width;
    }
}

} // namespace
