// The sidebar toggle, the window background and the activity indicator.

#include "../../shell/SettingsFixture.h"
#include "app/views/ContentColumn.h"
#include "app/views/SidebarView.h"
#include "app/views/WindowBackground.h"
#include "shell/ConfigStore.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"
#include "shell/views/ActiveIndicator.h"
#include "support/DisplayBudget.h"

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
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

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

// A start of the layout measure's second process with its cache folder in
// `cache`, its arguments `arguments`.
void startLayoutCost(QProcess& process, const QString& cache, const QStringList& arguments = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ZORVAN_HELPER_LAYOUTCOST), arguments);
}

// What it printed once it ended: a line of rates each time.
QList<QByteArray> printedRates(QProcess& process) {
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed().split('\n');
}

// The file the measure is kept in under `cache`.
QString keptMeasure(const QString& cache) {
    QStringList kept;
    QDirIterator files(cache, {QStringLiteral("text-layout-cost.json")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        kept << files.next();
    EXPECT_EQ(kept.size(), 1);
    return kept.value(0);
}

// The layout measure is taken once and kept in the cache folder: a second
// start judges by the same rates, read, not measured again (rates written
// into the kept file are what the next start reads).
TEST(TextLayoutCostTest, EveryStartOfAMachineJudgesByTheMeasureKept) {
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const auto start = [&] {
        QProcess process;
        startLayoutCost(process, cache.path());
        return printedRates(process).front();
    };
    const QByteArray first = start();
    ASSERT_EQ(first.split(' ').size(), 5) << first.toStdString();
    EXPECT_EQ(start(), first);

    QFile file(keptMeasure(cache.path()));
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
    EXPECT_EQ(start(), QByteArray("0.25 0.5 8 2 32"));
    // Measured again where what is kept is not a measure of this machine:
    // under another key (other fonts, another Qt), or rates no machine gives,
    // and what is not a file of a measure is not read as one: a FIFO (its
    // open would wait for a writer for good), a link to a device that never
    // ends and a folder are left as they are, a file of megabytes is
    // replaced by this machine's measure. Each in a cache folder of its own,
    // the starts side by side.
    const QJsonObject believable = object;
    const auto keeping = [&believable](const char* field, const QJsonValue& value) {
        QJsonObject kept = believable;
        kept.insert(QLatin1String(field), value);
        return [kept](const QString& path) {
            QFile written(path);
            return written.open(QIODevice::WriteOnly) && written.write(QJsonDocument(kept).toJson()) > 0;
        };
    };
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
        mode_t after;
    } cases[] = {
        {"another key", keeping("key", QStringLiteral("another machine")), S_IFREG},
        {"a letter in a ten-thousandth of a microsecond", keeping("latin", 1e-4), S_IFREG},
        {"other scripts cheaper than ASCII", keeping("ordinary", 0.05), S_IFREG},
        {"a character no face draws a hundred thousand letters", keeping("undrawn", 25000.0), S_IFREG},
        {"an emoji's glyph cheaper than a letter", keeping("emoji", 0.001), S_IFREG},
        {"a rate that is not a number", keeping("emoji", QStringLiteral("fast")), S_IFREG},
        {"a file of megabytes", keeping("padding", QString(4 * 1024 * 1024, QLatin1Char(' '))), S_IFREG},
        {"a FIFO",
         [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         S_IFIFO},
        {"a link to /dev/zero",
         [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); }, S_IFLNK},
        {"a folder", [](const QString& path) { return QDir().mkdir(path); }, S_IFDIR},
    };
    const QString relative = QDir(cache.path()).relativeFilePath(file.fileName());
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    std::vector<std::unique_ptr<QProcess>> starts;
    for (const auto& c : cases) {
        folders.push_back(std::make_unique<QTemporaryDir>());
        const QString path = folders.back()->filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()) && c.make(path)) << c.name;
        starts.push_back(std::make_unique<QProcess>());
        startLayoutCost(*starts.back(), folders.back()->path());
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QByteArray rates = printedRates(*starts[i]).front();
        EXPECT_EQ(rates.split(' ').size(), 5) << rates.toStdString();
        EXPECT_FALSE(rates.startsWith("0.25 0.5 8 2 "));
        const QString path = folders[i]->filePath(relative);
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & S_IFMT, cases[i].after);
        if (cases[i].after == S_IFREG) {
            EXPECT_LT(status.st_size, 16 * 1024) << "replaced by this machine's measure";
        }
    }
}

// The kept measure under `cache`, as JSON.
QJsonObject readKept(const QString& cache) {
    QFile file(keptMeasure(cache));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Keeps `object` where `cache` keeps the measure, as `like` keeps it.
void plant(const QString& cache, const QString& like, const QJsonObject& object) {
    const QString ownFile = keptMeasure(like);
    QFile written(QDir(cache).filePath(QDir(like).relativeFilePath(ownFile)));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(written).absolutePath()));
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(QJsonDocument(object).toJson());
}

QList<QByteArray> fields(const QByteArray& line) {
    const QList<QByteArray> split = line.split(' ');
    EXPECT_EQ(split.size(), 5) << line.toStdString();
    return split;
}

// A kept measure this machine took is believed as it is, and a start lays
// no text out to check it. One not stamped as this machine's own (rates
// written over, a home from elsewhere) may make judgements more careful,
// never less: one of other fonts (a character no face draws as cheap as a
// letter, an emoji's glyph too) is judged by the reference until the process
// has taken its own, which replaces it in the file; one of a slower machine
// is believed as it is and not measured again.
TEST(TextLayoutCostTest, AKeptMeasureMakesJudgementsMoreCarefulNeverLess) {
    QTemporaryDir own, otherFonts, slower;
    ASSERT_TRUE(own.isValid() && otherFonts.isValid() && slower.isValid());
    QProcess first;
    startLayoutCost(first, own.path());
    const QByteArray measured = printedRates(first).front();
    const qlonglong ownWeight = fields(measured).value(4).toLongLong();
    QJsonObject object = readKept(own.path());
    const double latin = object.value(QStringLiteral("latin")).toDouble();
    // As taken at a quiet moment, which a start takes no measure to replace.
    object.insert(QStringLiteral("quiet"), true);

    QJsonObject cheap = object;
    cheap.insert(QStringLiteral("undrawn"), latin);
    cheap.insert(QStringLiteral("emoji"), latin / 32);
    cheap.insert(QStringLiteral("quiet"), true);
    plant(otherFonts.path(), own.path(), cheap);
    QJsonObject slow = object;
    for (const char* rate : {"latin", "ordinary", "emoji"})
        slow.insert(QLatin1String(rate), object.value(QLatin1String(rate)).toDouble() * 8);
    slow.insert(QStringLiteral("undrawn"), latin * 8 * 200);
    plant(slower.path(), own.path(), slow);

    QProcess checkedOwn, checkedCheap, checkedSlow;
    startLayoutCost(checkedOwn, own.path(), {QStringLiteral("settled")});
    startLayoutCost(checkedCheap, otherFonts.path(), {QStringLiteral("settled")});
    startLayoutCost(checkedSlow, slower.path(), {QStringLiteral("settled")});
    const QList<QByteArray> ownRates = printedRates(checkedOwn), cheapRates = printedRates(checkedCheap),
                            slowRates = printedRates(checkedSlow);
    ASSERT_EQ(ownRates.size(), 2);
    EXPECT_EQ(ownRates[0], measured);
    EXPECT_EQ(ownRates[1], measured) << "this machine's own measure is read, not taken again";

    ASSERT_EQ(cheapRates.size(), 2);
    const QList<QByteArray> believed = fields(cheapRates[0]), replaced = fields(cheapRates[1]);
    EXPECT_DOUBLE_EQ(believed.value(2).toDouble(), latin) << "read as kept";
    EXPECT_EQ(believed.value(4).toLongLong(), DisplayBudget::heavyCharacterWeight)
        << "judged by the reference, not by the kept measure, until measured here";
    EXPECT_GT(replaced.value(3).toDouble() / replaced.value(0).toDouble(), 2.0 / 32);
    EXPECT_EQ(replaced.value(4).toLongLong(), ownWeight);
    QProcess next;
    startLayoutCost(next, otherFonts.path());
    EXPECT_EQ(fields(printedRates(next).front()).mid(0, 4), replaced.mid(0, 4))
        << "the next start reads what replaced it";

    ASSERT_EQ(slowRates.size(), 2);
    EXPECT_EQ(slowRates[0], slowRates[1]) << "a more careful kept measure is believed, not taken again";
    EXPECT_EQ(fields(slowRates[0]).value(4).toLongLong(), 100) << "half of 200 letters";
}

// What a character no face draws weighs is one answer on one machine: the
// same in every fresh home, measured side by side (each measure stretched
// differently by the others).
TEST(TextLayoutCostTest, TheUndrawnWeightIsTheSameInEveryFreshHome) {
    std::vector<std::unique_ptr<QTemporaryDir>> homes;
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < 6; ++i) {
        homes.push_back(std::make_unique<QTemporaryDir>());
        starts.push_back(std::make_unique<QProcess>());
        startLayoutCost(*starts.back(), homes.back()->path());
    }
    QSet<QByteArray> weights;
    for (auto& start : starts)
        weights.insert(fields(printedRates(*start).front()).value(4));
    EXPECT_EQ(weights.size(), 1) << QByteArrayList(weights.values()).join(", ").toStdString();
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
