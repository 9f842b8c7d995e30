// What a main window and the settings window show as the store opens or
// fails, a notification click reaching every window, where windows come
// back after a restart, and a second start reaching this process's windows.

#include "../../model/FaultyVfs.h"
#include "../../model/ReadOnlyFolder.h"
#include "StoreFixture.h"
#include "TestSupport.h"
#include "app/SingleInstance.h"
#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "app/views/SettingsWindow.h"
#include "app/views/SidebarView.h"
#include "app/views/WindowGeometry.h"
#include "conversation/views/PromptEditor.h"
#include "model/AgentModel.h"
#include "model/ConversationItem.h"
#include "runners/AgentRunner.h"
#include "runners/AgentRunnerStore.h"
#include "runners/AgentRunnerTranscript.h"
#include "settings/views/SettingsGeneralView.h"
#include "shell/ConfigStore.h"
#include "shell/LowPowerMonitor.h"
#include "shell/Notifier.h"
#include "shell/StoreGuard.h"
#include "shell/WindowState.h"
#include "shell/views/ElidedLabel.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/Legible.h"
#include "store/StoreError.h"
#include "support/AppSettings.h"
#include "support/DisplayBudget.h"
#include "update/AppUpdateStore.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <map>

#include <sqlite3.h>
#include <sys/stat.h>

// The application's images, as main() registers them.
static void initAppResources() {
    Q_INIT_RESOURCE(app);
}

namespace {

class MainWindowTest : public StoreFixture {
protected:
    LowPowerMonitor power{QDBusConnection(QStringLiteral("none"))};
};

TEST_F(MainWindowTest, ShowingTheFirstWindowOpensTheStoreAndShowsTheRoot) {
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    auto* settings = windows.openSettings();
    auto* settingsBody = settings->findChild<QWidget*>(QStringLiteral("settings.body"));
    ASSERT_TRUE(settingsBody);
    EXPECT_TRUE(qobject_cast<QProgressBar*>(settingsBody)); // still loading

    auto* first = windows.openMainWindow(); // shown: the bootstrap runs
    ASSERT_EQ(app.persistence().kind, Zorvan::PersistenceState::Kind::ready);
    ASSERT_TRUE(first->rootView());
    EXPECT_TRUE(first->findChild<QSplitter*>(QStringLiteral("splitView")));
    EXPECT_EQ(first->centralWidget(), first->rootView());
    // The settings window followed without being reopened.
    EXPECT_FALSE(qobject_cast<QProgressBar*>(settings->findChild<QWidget*>(QStringLiteral("settings.body"))));

    auto* second = windows.openMainWindow();
    ASSERT_TRUE(second->rootView());
    EXPECT_NE(&first->rootView()->windowState(), &second->rootView()->windowState());
    EXPECT_EQ(windows.openSettings(), settings); // one settings window
}

// What had started when the first main window first painted.
class FirstPaintWatch : public QObject {
public:
    explicit FirstPaintWatch(std::function<void(QWidget*)> seen) : m_seen(std::move(seen)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("mainWindow") &&
            !m_done) {
            m_done = true;
            m_seen(static_cast<QWidget*>(watched));
        }
        return false;
    }

private:
    std::function<void(QWidget*)> m_seen;
    bool m_done = false;
};

TEST_F(MainWindowTest, BackgroundWorkStartsAfterTheFirstPaintWhichShowsTheOpenStore) {
    TestSupport::LogCapture log;
    const auto updaterStarted = [&log] {
        return log.contains(QStringLiteral("Updater"), QStringLiteral("] started"));
    };
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    // (A test build runs from no release folder, so its update store starts
    // no checks of its own: the updater shows the order here; the start-up
    // tests show that every deferred start keeps its place.)
    bool painted = false, rootShown = false, updaterRunning = true;
    FirstPaintWatch watch([&](QWidget* window) {
        painted = true;
        rootShown = static_cast<MainWindow*>(window)->rootView() != nullptr;
        updaterRunning = updaterStarted();
    });
    windows.openMainWindow();
    EXPECT_FALSE(updaterStarted());

    ASSERT_TRUE(QTest::qWaitFor([&] { return painted; }, 20000));
    EXPECT_TRUE(rootShown); // the store opened before: the window shows it
    EXPECT_FALSE(updaterRunning);
    EXPECT_TRUE(QTest::qWaitFor(updaterStarted, 20000));
}

// A start's first window paints its frame (no menus, no views, the store's
// outcome not yet taken) before anything else, then fills itself in with
// the open store; the work kept for after the first paint waits for the
// content, and the commands' shortcuts work from the frame on.
TEST_F(MainWindowTest, AStartsFirstWindowPaintsItsFrameFirstThenItsContent) {
    TestSupport::LogCapture log;
    const auto updaterStarted = [&log] {
        return log.contains(QStringLiteral("Updater"), QStringLiteral("] started"));
    };
    // Opened on its thread, as at a start.
    Zorvan app([path = dir.filePath(QStringLiteral("default.store"))] { return Persistence::setup(path); });
    app.openInBackground();
    AppWindows windows(app, power);
    bool painted = false, frameOnly = false, contentAtFrame = true, menusAtFrame = true,
         updaterAtFrame = true;
    bool fillWaitedFor = false, storeTakenAtFrame = true;
    FirstPaintWatch watch([&](QWidget* window) {
        auto* main = static_cast<MainWindow*>(window);
        painted = true;
        frameOnly = main->isFrameOnly();
        contentAtFrame = main->rootView() != nullptr || !main->centralWidget()->objectName().isEmpty();
        menusAtFrame = main->menuWidget() != nullptr;
        updaterAtFrame = updaterStarted();
        storeTakenAtFrame = app.persistence().kind != Zorvan::PersistenceState::Kind::loading;
    });
    MainWindow* window = windows.openFirstMainWindow([&] { fillWaitedFor = true; });
    EXPECT_TRUE(window->actions().contains(windows.command(QStringLiteral("command.newWindow"))));

    ASSERT_TRUE(QTest::qWaitFor([&] { return painted; }, 20000));
    EXPECT_TRUE(frameOnly);
    EXPECT_FALSE(contentAtFrame);
    EXPECT_FALSE(menusAtFrame);
    EXPECT_FALSE(updaterAtFrame);
    EXPECT_FALSE(storeTakenAtFrame); // what it sets going waits for the content
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->rootView() != nullptr; }, 20000));
    EXPECT_TRUE(fillWaitedFor);
    EXPECT_FALSE(window->isFrameOnly());
    EXPECT_TRUE(window->findChild<QMenu*>(QStringLiteral("menu.file")));
    EXPECT_EQ(window->centralWidget(), window->rootView());
    EXPECT_TRUE(QTest::qWaitFor(updaterStarted, 20000));
}

// The application's mark stands in the window until the store is open; it
// is drawn when painted (at start-up the store opens first, so it is not).
TEST_F(MainWindowTest, TheMarkShownWhileTheStoreOpensIsDrawnWhenPainted) {
    initAppResources();
    Zorvan app([this] { return persistence; });
    MainWindow window(app, power); // not shown: the store stays closed
    auto* mark = window.findChild<QWidget*>(QStringLiteral("persistence.loading"));
    ASSERT_TRUE(mark);
    const QImage image = mark->grab().toImage();
    QRect square(0, 0, 40, 40);
    square.moveCenter(image.rect().center());
    // Drawn pixels, inside and outside the centred 40 × 40 square.
    int inside = 0, outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != image.pixelColor(0, 0))
                ++(square.contains(x, y) ? inside : outside);
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(app.persistence().kind, Zorvan::PersistenceState::Kind::loading);
}

TEST_F(MainWindowTest, AFailedStoreShowsItsTextInRedEverywhere) {
    Zorvan app(
        []() -> std::shared_ptr<Persistence> { throw std::runtime_error("unable to open database file"); });
    AppWindows windows(app, power);
    auto* window = windows.openMainWindow();
    auto* failure = window->findChild<QLabel*>(QStringLiteral("persistence.failed"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), QStringLiteral("unable to open database file"));
    EXPECT_EQ(failure->palette().color(QPalette::WindowText),
              Legible::errorText(failure->palette().color(QPalette::Window)));
    EXPECT_FALSE(window->rootView());

    auto* body =
        qobject_cast<QLabel*>(windows.openSettings()->findChild<QWidget*>(QStringLiteral("settings.body")));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->text(), QStringLiteral("unable to open database file"));
    EXPECT_TRUE(body->styleSheet().isEmpty());
}

TEST_F(MainWindowTest, AStoreReplacedAtStartIsSaidAboveTheContentUntilDismissed) {
    // A damaged store: the start keeps it aside and makes a new one.
    const QString path = dir.filePath(QStringLiteral("damaged/default.store"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    }
    Zorvan app([path] { return Persistence::setup(path); });
    AppWindows windows(app, power);
    auto* window = windows.openMainWindow();
    ASSERT_TRUE(window->rootView());
    ASSERT_EQ(app.persistence().container->keptAside().size(), 1u);
    const QString keptAs = app.persistence().container->keptAside()[0].keptAs;
    EXPECT_TRUE(QFileInfo::exists(keptAs));

    auto* notice = window->findChild<QWidget*>(QStringLiteral("persistence.notice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(QTest::qWaitFor([notice] { return notice->isVisible(); }, 20000));
    auto* text = window->findChild<QLabel*>(QStringLiteral("persistence.notice.text"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("Zorvan could not read its store at ") + path));
    EXPECT_TRUE(text->text().contains(QFileInfo(keptAs).fileName()));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    // Above the content, in the window's central widget.
    QLayout* column = window->centralWidget()->layout();
    ASSERT_TRUE(column);
    EXPECT_LT(column->indexOf(notice), column->indexOf(window->rootView()));
    EXPECT_EQ(Persistence::setup(path)->keptAside().size(), 1u); // said again at the next start
    auto* second = windows.openMainWindow();
    auto* secondNotice = second->findChild<QWidget*>(QStringLiteral("persistence.notice"));
    ASSERT_TRUE(secondNotice);
    EXPECT_TRUE(QTest::qWaitFor([secondNotice] { return secondNotice->isVisible(); }, 20000));

    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("persistence.notice.dismiss")),
                      Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(secondNotice->isVisible()); // every window
    EXPECT_TRUE(app.persistence().container->keptAside().empty());
    EXPECT_TRUE(QFileInfo::exists(keptAs)); // only the word goes, never the files

    // Until dismissed it is said at every start; then no more.
    EXPECT_TRUE(Persistence::setup(path)->keptAside().empty());
}

// A store the start leaves where it is because it cannot open it, though
// Repair may still read it (its first bytes lost): the window says so with
// Repair below the words and the copies kept beside the store, and nothing
// of the store changes until the user presses Repair.
TEST_F(MainWindowTest, AStoreTheStartCannotOpenIsOfferedRepairWithTheCopiesKeptBesideIt) {
    const QString path = dir.filePath(QStringLiteral("headerless/default.store"));
    {
        auto store = Persistence::setup(path);
        store->mainContext().insert(
            std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/kept/")), std::nullopt, true,
                                      0, QDateTime::currentDateTimeUtc()));
        store->mainContext().save();
    }
    QByteArray bytes;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(QByteArray(100, '\0'));
        file.seek(0);
        bytes = file.readAll();
    }
    // An earlier copy alone, and a store file kept with a -wal that holds writes.
    const QString kept = QStringLiteral("default.store.corrupt-20250101T000000Z");
    const QString pair = QStringLiteral("default.store.corrupt-20250102T000000Z");
    for (const auto& [name, bytes] :
         {std::pair{kept, QByteArray("an earlier copy")}, std::pair{pair, QByteArray("a store file")},
          std::pair{pair + QStringLiteral("-wal"), QByteArray(4096 + 56, 'w')}}) {
        QFile copy(QFileInfo(path).absolutePath() + QLatin1Char('/') + name);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(bytes);
    }
    Zorvan app([path] { return Persistence::setup(path); });
    AppWindows windows(app, power);
    auto* window = windows.openMainWindow();
    auto* failure = window->findChild<QLabel*>(QStringLiteral("persistence.failed"));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->text().contains(QStringLiteral("press Repair"))) << failure->text().toStdString();
    auto* copies = window->findChild<QLabel*>(QStringLiteral("persistence.failed.copies"));
    ASSERT_TRUE(copies);
    EXPECT_TRUE(copies->text().contains(kept)) << copies->text().toStdString();
    // The pair is never offered for removal; the lone copy is.
    EXPECT_TRUE(
        copies->text().contains(QStringLiteral("Keep ") + pair +
                                QStringLiteral(" with its -wal: the two may hold rows the store lacks.")))
        << copies->text().toStdString();
    EXPECT_TRUE(copies->text().endsWith(QStringLiteral("Remove the others once you no longer need them.")))
        << copies->text().toStdString();
    auto* repair = window->findChild<QPushButton*>(QStringLiteral("persistence.failed.repair"));
    ASSERT_TRUE(repair);
    EXPECT_TRUE(QTest::qWaitFor([repair] { return repair->isVisible(); }, 20000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    file.close();

    // Repair answers in the window: what it did in place of the words, or why it could not below the button.
    auto* caption = window->findChild<ErrorCaption*>(QStringLiteral("persistence.failed.failure"));
    ASSERT_TRUE(caption);
    QTest::mouseClick(repair, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return failure->text().contains(QStringLiteral("Zorvan repaired its store")) ||
                   caption->error().has_value();
        },
        60000));
    if (caption->error()) {
        EXPECT_TRUE(repair->isEnabled());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
    } else {
        EXPECT_FALSE(repair->isVisible());
        auto store = Persistence::setup(path);
        EXPECT_EQ(store->mainContext().count<Project>(), 1);
    }
}

// A store in a folder that cannot be written to opens read-only, and the
// window says so above the content for as long as it runs that way.
TEST_F(MainWindowTest, AReadOnlyStoreIsSaidAboveTheContent) {
    const QString path = dir.filePath(QStringLiteral("readonly/default.store"));
    Persistence::setup(path).reset();
    ReadOnlyFolder readOnly(QFileInfo(path).absolutePath());
    if (readOnly.skipReason())
        GTEST_SKIP() << readOnly.skipReason()->toStdString();
    Zorvan app([path] { return Persistence::setup(path); });
    AppWindows windows(app, power);
    auto* window = windows.openMainWindow();
    ASSERT_TRUE(window->rootView());
    ASSERT_TRUE(app.persistence().container->isReadOnly());
    auto* notice = window->findChild<QWidget*>(QStringLiteral("persistence.notice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(QTest::qWaitFor([notice] { return notice->isVisible(); }, 20000));
    auto* text = window->findChild<QLabel*>(QStringLiteral("persistence.notice.text"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), StoreGuard::readOnlyStore(path));
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("persistence.notice.dismiss")));
}

// A store found damaged while the window shows it: the notice comes at
// once, with the repair, which keeps every row that still reads and the
// damaged store beside the new one; the next start is as ever.
TEST_F(MainWindowTest, AStoreDamagedWhileShownIsSaidAtOnceAndRepairedFromTheNotice) {
    const QString path = dir.filePath(QStringLiteral("damagedLater/default.store"));
    {
        auto store = Persistence::setup(path);
        store->mainContext().insert(
            std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/kept/")), std::nullopt, true,
                                      0, QDateTime::currentDateTimeUtc()));
        store->mainContext().save();
    }
    // The conversations' table, which the window does not need to show itself.
    quint32 root = 0;
    {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'conversations'", -1,
                           &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW)
            root = quint32(sqlite3_column_int(statement, 0));
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    ASSERT_GT(root, 1u);
    QString kept;
    {
        Zorvan app([path] { return Persistence::setup(path); });
        AppWindows windows(app, power);
        auto* window = windows.openMainWindow();
        ASSERT_TRUE(window->rootView());
        EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("persistence.notice")));
        // Bytes changed behind the app (by another process: a descriptor
        // opened here would drop SQLite's locks), then a read meets them.
        QProcess dd;
        dd.start(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path,
                                        QStringLiteral("bs=4096"), QStringLiteral("seek=%1").arg(root - 1),
                                        QStringLiteral("count=1"), QStringLiteral("conv=notrunc")});
        ASSERT_TRUE(dd.waitForFinished(60000));
        EXPECT_THROW(app.persistence().container->makeContext()->fetch<Conversation>(), StoreError);

        // Said at once (read-only while SQLite checks the store), then with
        // the repair once SQLite's check finds the damage.
        QWidget* notice = window->findChild<QWidget*>(QStringLiteral("persistence.notice"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                notice = window->findChild<QWidget*>(QStringLiteral("persistence.notice"));
                return notice && notice->isVisible() &&
                       notice->findChild<QPushButton*>(QStringLiteral("persistence.notice.repair"));
            },
            60000));
        auto* text = notice->findChild<QLabel*>(QStringLiteral("persistence.notice.text"));
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->text().contains(QStringLiteral("is damaged"))) << text->text().toStdString();
        auto* repair = notice->findChild<QPushButton*>(QStringLiteral("persistence.notice.repair"));
        QTest::mouseClick(repair, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor(
            [text] { return text->text().contains(QStringLiteral("Zorvan repaired its store")); }, 60000))
            << text->text().toStdString();
        EXPECT_FALSE(repair->isVisible());
        const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                      .entryList({QStringLiteral("default.store.corrupt-*Z")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
        kept = aside[0];
        EXPECT_TRUE(text->text().contains(kept));
    }
    auto store = Persistence::setup(path);
    EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
    EXPECT_EQ(store->mainContext().count<Project>(), 1);
    store->mainContext().insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/after/")),
                                                          std::nullopt, true, 1,
                                                          QDateTime::currentDateTimeUtc()));
    EXPECT_NO_THROW(store->mainContext().save());
    EXPECT_EQ(store->mainContext().count<Project>(), 2);
}

namespace {

// A runner that stores the prompt, as every runner does first, and ends.
class StoringRunner : public AgentRunner {
public:
    explicit StoringRunner(AgentRunnerTranscriptFactory transcripts)
        : m_transcripts(std::move(transcripts)) {}
    QCoro::Task<> send(AgentRunRequest request) override {
        std::unique_ptr<AgentRunnerTranscript> transcript = m_transcripts();
        co_await transcript->appendUserPrompt(request.conversationId, request.prompt, AgentType::claude);
    }
    QCoro::Task<> cancel(PersistentIdentifier) override { co_return; }

private:
    AgentRunnerTranscriptFactory m_transcripts;
};

// The root page of a table, read on a connection of the test's own.
quint32 rootPageOf(const QString& path, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    quint32 root = 0;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The store's pages in its file, where the disk's failed read can meet them.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW)
        root = quint32(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return root;
}

} // namespace

// A prompt whose save meets a failed read of the disk: the send returns,
// the prompt comes back into the editor with the store's words, the notice
// says the store is read-only, and what the user types meanwhile (before the
// notice, and after SQLite's check has answered) goes into the editor, whose
// keys the notice does not take; a prompt sent then is refused in words.
TEST_F(MainWindowTest, TextTypedDuringAndAfterTheChecksIsKeptOrRefusedInWords) {
    {
        ModelContext& context = persistence->mainContext();
        Agent* agent = context.fetch<Agent>().front();
        auto* model = context.insert(std::make_unique<AgentModel>(
            QStringLiteral("sonnet"), 0, true, QStringLiteral("Sonnet"), QStringList{}, std::nullopt, false,
            false, QStringList{}, std::nullopt, QStringList{}, QStringLiteral("list"),
            QDateTime::currentDateTimeUtc(), false));
        model->setAgent(agent);
        context.save();
    }
    Zorvan app([this] { return persistence; });
    Features::install(app);
    app.runnerStore().setRunnerFactory(AgentType::claude, [](const AgentRunnerStore::RunnerContext& context) {
        return std::make_shared<StoringRunner>(context.transcripts);
    });
    AppWindows windows(app, power);
    MainWindow* window = windows.openMainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    RootView* root = window->rootView();
    ASSERT_TRUE(root);
    root->windowState().openConversation(conversationA);
    PromptEditor* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            editor = root->findChild<PromptEditor*>(QStringLiteral("conversation.input"));
            return editor && editor->isVisible();
        },
        20000));
    editor->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == editor; }, 20000));
    // Keys as the keyboard gives them: to the window, which hands them to whatever has the focus.
    const auto type = [window](const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(window->windowHandle(), *c);
    };
    const auto caption = [root] {
        auto* label = root->findChild<QLabel*>(QStringLiteral("conversation.inputError"));
        return label ? label->text() : QString();
    };

    auto* send = root->findChild<QWidget*>(QStringLiteral("conversation.send"));
    ASSERT_TRUE(send);
    FaultyVfs vfs;
    const QString path = persistence->storePath();
    vfs.failNextReads(path, qint64(rootPageOf(path, "conversations") - 1) * 4096,
                      {FaultyVfs::Fault::shortRead});
    type("first");
    ASSERT_TRUE(QTest::qWaitFor([&] { return send->isEnabled(); }, 20000));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    type(" during");
    // Said at once, and again once SQLite's check has answered (it reads the store whole).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* text = window->findChild<QLabel*>(QStringLiteral("persistence.notice.text"));
            return text && text->isVisible() && text->text().contains(QStringLiteral("not damaged"));
        },
        60000))
        << vfs.readsFailed() << " | " << editor->toPlainText().toStdString() << " | "
        << caption().toStdString() << " | " << persistence->readOnlyReason().toStdString();
    EXPECT_EQ(vfs.readsFailed(), 1);
    // The prompt came back, with what was typed since after it, and the store's words.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return editor->toPlainText().startsWith(QStringLiteral("first")); }, 20000))
        << editor->toPlainText().toStdString();
    EXPECT_TRUE(editor->toPlainText().contains(QStringLiteral("during")))
        << editor->toPlainText().toStdString();
    EXPECT_TRUE(caption().contains(QStringLiteral("malformed")) ||
                caption().contains(QStringLiteral("read-only")))
        << caption().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), editor);
    type(" after");
    EXPECT_TRUE(editor->toPlainText().endsWith(QStringLiteral(" after")))
        << editor->toPlainText().toStdString();
    // Sent now, it is refused in the notice's words, and stays.
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return caption().contains(QStringLiteral("not damaged")); }, 20000))
        << caption().toStdString();
    EXPECT_TRUE(editor->toPlainText().contains(QStringLiteral("after")))
        << editor->toPlainText().toStdString();
    EXPECT_EQ(persistence->mainContext().count<ConversationItem>(), 0);
}

TEST_F(MainWindowTest, ANotificationClickSelectsItsConversationInEveryWindow) {
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    auto* first = windows.openMainWindow();
    auto* second = windows.openMainWindow();
    Notifier notifier(QDBusConnection(QStringLiteral("none")));
    notifier.setActivateMainWindow([&] { windows.activateMainWindow(); });

    notifier.openApp(Notifier::encode(conversationB), std::nullopt);
    for (auto* window : {first, second}) {
        auto& state = window->rootView()->windowState();
        EXPECT_EQ(state.detail(), DetailViewType::conversation(conversationB));
        EXPECT_EQ(state.content(), ContentViewType::project(projectB));
    }
    // An identifier of something else or of nothing changes nothing.
    notifier.openApp(Notifier::encode({QStringLiteral("Conversation"), 999}), std::nullopt);
    EXPECT_EQ(first->rootView()->windowState().detail(), DetailViewType::conversation(conversationB));
}

// "Reset Everything" in the settings forgets the projects with their
// conversations and the accounts: a window showing one of them shows
// nothing of it afterwards, neither its page with the title in its header
// nor a way back to it.
TEST_F(MainWindowTest, ResetLeavesNothingOfWhatItRemovedInTheWindows) {
    {
        ModelContext& context = persistence->mainContext();
        context.object<Conversation>(conversationB)->rename(QStringLiteral("Fix the login page"));
        context.save();
    }
    Zorvan app([this] { return persistence; });
    Features::install(app);
    AppWindows windows(app, power);
    auto* window = windows.openMainWindow();
    WindowState& state = window->rootView()->windowState();
    state.setSelection(ContentViewType::github(githubId), std::nullopt);
    state.setSelection(ContentViewType::project(projectA), DetailViewType::conversation(conversationA));
    state.setSelection(ContentViewType::project(projectB), DetailViewType::conversation(conversationB));
    const auto shownTitle = [&]() -> QString {
        for (auto* label : window->findChildren<ElidedLabel*>(QStringLiteral("conversation.title")))
            if (label->isVisible())
                return label->fullText();
        return {};
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownTitle() == QStringLiteral("Fix the login page"); }, 20000));
    ASSERT_EQ(state.history().back().size(), 2);

    auto* settings = windows.openSettings();
    auto* general = settings->findChild<SettingsGeneralView*>();
    ASSERT_TRUE(general);
    general->findChild<QPushButton*>(QStringLiteral("general.reset"))->click();
    auto* confirmation = general->findChild<QMessageBox*>(QStringLiteral("general.resetConfirmation"));
    ASSERT_TRUE(confirmation);
    confirmation->findChild<QPushButton*>(QStringLiteral("general.resetConfirm"))->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.detail() && !state.content(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTitle(), QString());
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("conversation.page")), nullptr);
    for (const auto& entry : state.history().back() + state.history().forward())
        EXPECT_TRUE(entry.isEmpty());
    const auto saved = app.configStore().lastSelection();
    EXPECT_TRUE(!saved || (!saved->content && !saved->detail));
}

TEST_F(MainWindowTest, ApplicationCommandsWorkFromTheSettingsWindow) {
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    // The settings window alone: its shortcuts reach the application's commands.
    auto* settings = windows.openSettings();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QTest::keyClick(settings, Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(windows.mainWindows().size(), 1);
    // And again while main windows are open, each with the same commands in its menus.
    windows.openSettings();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QTest::keyClick(settings, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(windows.mainWindows().size(), 2);
    for (const char* name : {"command.quit", "command.settings", "command.newWindow"}) {
        QAction* action = windows.command(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut) << name;
        EXPECT_TRUE(settings->actions().contains(action)) << name;
        for (MainWindow* window : windows.mainWindows())
            EXPECT_TRUE(window->actions().contains(action)) << name;
    }
    EXPECT_EQ(windows.command(QStringLiteral("command.quit"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Each kind of window comes back as it was left, whether it was closed or
// the application quit with it open (its windows deleted, never closed).
TEST_F(MainWindowTest, WindowsComeBackWhereTheyWereAfterARestart) {
    Zorvan app([this] { return persistence; });
    const std::vector<std::pair<const char*, std::function<QWidget*(AppWindows&)>>> kinds{
        {"main window", [](AppWindows& windows) -> QWidget* { return windows.openMainWindow(); }},
        {"settings window", [](AppWindows& windows) -> QWidget* { return windows.openSettings(); }},
    };
    for (const auto& [kind, open] : kinds) {
        SCOPED_TRACE(kind);
        for (const bool quit : {false, true}) {
            SCOPED_TRACE(quit ? "quit with it open" : "closed");
            // Inside the test's screen (800 × 600): where it is left is where it comes back.
            const QRect placed(20, 40, 720 + (quit ? 37 : 0), 500);
            {
                auto windows = std::make_unique<AppWindows>(app, power);
                QWidget* window = open(*windows);
                window->setGeometry(placed);
                ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == placed; }, 20000));
                if (!quit)
                    window->close();
            }
            AppWindows windows(app, power);
            QWidget* window = open(windows);
            EXPECT_EQ(window->size(), placed.size());
            EXPECT_EQ(window->geometry().topLeft(), placed.topLeft());
        }

        // Maximised, it comes back maximised.
        {
            AppWindows windows(app, power);
            QWidget* window = open(windows);
            window->showMaximized();
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 20000));
            window->close();
        }
        AppWindows windows(app, power);
        EXPECT_TRUE(open(windows)->isMaximized());
    }
}

// A window moved or resized is stored once it settles, while it is still
// open: a session ended by SIGTERM closes no window and runs no destructor.
TEST_F(MainWindowTest, WhereAWindowIsIsStoredOnceItSettlesWhileItIsOpen) {
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    const std::vector<std::pair<const char*, QWidget*>> kinds{{"main", windows.openMainWindow()},
                                                              {"settings", windows.openSettings()}};
    for (const auto& [kind, opened] : kinds) {
        SCOPED_TRACE(kind);
        QWidget* window = opened; // a binding lambdas can take
        auto* settle = window->findChild<QTimer*>(QStringLiteral("windowGeometrySettle"));
        ASSERT_TRUE(settle);
        // The settle time is driven here rather than waited for.
        settle->setInterval(3600 * 1000);
        const QRect placed(120, 70, 900 + int(std::strlen(kind)), 640);
        window->setGeometry(placed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == placed; }, 20000));
        ASSERT_TRUE(settle->isActive());
        AppSettings().remove(WindowGeometry::key(QLatin1String(kind)));
        settle->stop();
        QMetaObject::invokeMethod(settle, "timeout");
        QWidget restored;
        ASSERT_TRUE(restored.restoreGeometry(
            AppSettings().value(WindowGeometry::key(QLatin1String(kind))).toByteArray()));
        EXPECT_EQ(restored.geometry().size(), placed.size());
        EXPECT_EQ(restored.geometry().topLeft(), placed.topLeft());
    }
}

// A second main window opened beside the first is set off from it, not laid
// over it.
TEST_F(MainWindowTest, ASecondMainWindowIsSetOffFromTheFirst) {
    Zorvan app([this] { return persistence; });
    {
        AppWindows windows(app, power);
        windows.openMainWindow()->setGeometry(20, 40, 720, 450);
    }
    AppWindows windows(app, power);
    MainWindow* first = windows.openMainWindow();
    MainWindow* second = windows.openMainWindow();
    EXPECT_EQ(first->geometry(), QRect(20, 40, 720, 450));
    EXPECT_EQ(second->geometry(), QRect(50, 70, 720, 450));
}

// A window narrower than its columns need collapses the sidebar first, then
// the content column, and brings them back as it widens; the sidebar's
// toggle shows the sidebar in place of the content column, and a choice in
// the sidebar brings the content column back in its place.
TEST_F(MainWindowTest, ANarrowWindowCollapsesColumnsRatherThanGrow) {
    Zorvan app([this] { return persistence; });
    Features::install(app);
    AppWindows windows(app, power);
    MainWindow* window = windows.openMainWindow();
    RootView* root = window->rootView();
    ASSERT_TRUE(root);
    root->windowState().openConversation(conversationA);
    auto* sidebar = root->findChild<QWidget*>(QStringLiteral("sidebarColumn"));
    auto* list = root->findChild<QWidget*>(QStringLiteral("contentColumn"));
    ASSERT_TRUE(sidebar && list);
    // The conversation's send button, while the page shows.
    const auto send = [&] { return root->findChild<QWidget*>(QStringLiteral("conversation.send")); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return send() != nullptr; }, 20000));
    const auto shows = [&](int width, bool withSidebar, bool withList) {
        window->resize(width, 500);
        return QTest::qWaitFor(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                const QWidget* button = send();
                return window->width() == width && sidebar->isVisible() == withSidebar &&
                       list->isVisible() == withList &&
                       (!button ||
                        (button->isVisible() &&
                         QRect(QPoint(0, 0), window->size())
                             .contains(QRect(button->mapTo(window, QPoint(0, 0)), button->size()))));
            },
            20000);
    };
    EXPECT_TRUE(shows(1300, true, true));
    EXPECT_TRUE(shows(780, false, true));
    // Nothing chosen in the sidebar yet: the sidebar, where one of the two fits.
    root->windowState().assignContent(std::nullopt);
    EXPECT_TRUE(shows(600, true, false));
    root->windowState().openConversation(conversationA);
    EXPECT_TRUE(shows(780, false, true));
    EXPECT_LE(window->minimumWidth(), 500);
    EXPECT_TRUE(shows(500, false, false));
    EXPECT_TRUE(shows(780, false, true));
    // The toggle, pressed where there is room for only one of them, says
    // what a press shows, and the note beside it that the sidebar stands in
    // the list's place; then a click on the project already chosen, and
    // another project chosen.
    QAction* toggle = root->sidebar().toggleAction();
    auto* note = root->findChild<QWidget*>(QStringLiteral("sidebar.placement"));
    ASSERT_TRUE(note);
    const auto says = [&](bool checked, const QString& tip, bool noted) {
        return toggle->isChecked() == checked &&
               toggle->toolTip() == tip + QStringLiteral(" (Ctrl+Shift+S)") && note->isVisible() == noted;
    };
    EXPECT_TRUE(says(false, QStringLiteral("Show the sidebar in place of the list"), false));
    toggle->trigger();
    EXPECT_TRUE(shows(780, true, false));
    EXPECT_TRUE(says(true, QStringLiteral("Show the list in place of the sidebar"), true));
    auto* rows = sidebar->findChild<QAbstractItemView*>();
    ASSERT_TRUE(rows);
    QModelIndex chosen;
    for (int row = 0; row < rows->model()->rowCount(); ++row)
        if (rows->model()->index(row, 0).data().toString() == QLatin1String("a"))
            chosen = rows->model()->index(row, 0);
    ASSERT_TRUE(chosen.isValid());
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(chosen).center());
    EXPECT_TRUE(shows(780, false, true));
    root->sidebar().toggle(QDateTime::currentDateTimeUtc().addSecs(1));
    EXPECT_TRUE(shows(780, true, false));
    root->windowState().assignContent(ContentViewType::project(projectB));
    EXPECT_TRUE(shows(780, false, true));
    EXPECT_TRUE(says(false, QStringLiteral("Show the sidebar in place of the list"), false));
    EXPECT_TRUE(shows(1300, true, true));
    EXPECT_TRUE(says(true, QStringLiteral("Toggle Sidebar visibility"), false));
    // Hidden where both fit: the toggle is unchecked, and says nothing of the list.
    toggle->trigger();
    EXPECT_TRUE(shows(1300, false, true));
    EXPECT_TRUE(says(false, QStringLiteral("Toggle Sidebar visibility"), false));
}

// A geometry is made to fit the screen's available geometry with the
// window manager's frame around it: no larger, and moved in, never out.
TEST(WindowGeometryTest, AGeometryIsFittedInsideTheAvailableGeometryWithItsFrame) {
    const QRect available(0, 24, 1024, 744); // a panel above
    const QMargins frame(2, 30, 2, 2);
    const struct {
        const char* name;
        QRect geometry;
        QMargins frame;
        QRect fitted;
    } cases[] = {
        {"inside already", {100, 100, 800, 600}, frame, {100, 100, 800, 600}},
        {"stored on 1920 × 1080", {100, 60, 1700, 960}, frame, {2, 54, 1020, 712}},
        {"past the right and bottom edges", {600, 500, 600, 400}, frame, {422, 366, 600, 400}},
        {"above and left of the screen", {-300, -10, 500, 300}, frame, {2, 54, 500, 300}},
        {"no frame known", {100, 60, 1700, 960}, {}, {0, 24, 1024, 744}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowGeometry::fitted(c.geometry, available, c.frame), c.fitted);
    }
}

// A start's first window, on screens from 640 × 480 to 1024 × 768 and at a
// scale of 2, as it opens the first time and after a geometry or a
// maximised window stored on a larger screen: inside the screen, the send
// button and the git panel's footer in it, a minimum size the screen holds
// (panes collapse instead), a maximised window maximised again. Each start
// is a process of its own, on an offscreen screen of the size given.
TEST_F(MainWindowTest, TheFirstWindowFitsItsScreenFirstAndAfterALargerOne) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const auto screen = [&scratch](int width, int height) {
        const QString path = scratch.filePath(QStringLiteral("screen-%1x%2.json").arg(width).arg(height));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, )"
                                  R"("height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                       .arg(width)
                       .arg(height)
                       .toUtf8());
        return QStringLiteral("offscreen:configfile=") + path;
    };
    const QString store = dir.filePath(QStringLiteral("default.store"));
    const QString conversation = QString::number(conversationA.id);
    // Each start prints "<name> <x> <y> <width> <height>" lines.
    const auto start = [&](const QString& settings, const QString& platform, const QStringList& arguments,
                           const QString& scale = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(QLatin1String(name), scratch.filePath(settings + QLatin1String(name)));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!scale.isEmpty())
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZORVAN_HELPER_SCREEN), QStringList{store, conversation} + arguments);
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        std::map<QString, QRect> rects;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 5)
                rects[QString::fromLatin1(fields[0])] =
                    QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt());
        }
        return rects;
    };
    const auto text = [](const QRect& rect) {
        return QStringLiteral("%1,%2 %3×%4")
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height())
            .toStdString();
    };
    const QStringList stored{QStringLiteral("100"), QStringLiteral("60"), QStringLiteral("1700"),
                             QStringLiteral("960")};
    const QStringList maximized{QStringLiteral("maximized")};
    const struct {
        const char* name;
        QSize screen;
        QString scale;
        QStringList before; // what a start on 1920 × 1080 left, if anything
        QSize available;    // the screen as the application sees it
        bool maximized;
    } cases[] = {
        {"a first start on 1024 × 768", {1024, 768}, {}, {}, {1024, 768}, false},
        {"a geometry stored on 1920 × 1080, on 1024 × 768", {1024, 768}, {}, stored, {1024, 768}, false},
        {"a session restored on 800 × 600", {800, 600}, {}, stored, {800, 600}, false},
        {"a first start on 640 × 480", {640, 480}, {}, {}, {640, 480}, false},
        {"a first start at a scale of 2 on 1280 × 800",
         {1280, 800},
         QStringLiteral("2"),
         {},
         {640, 400},
         false},
        {"a window maximised on 1920 × 1080, on 800 × 600", {800, 600}, {}, maximized, {800, 600}, true},
    };
    int settings = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("settings%1-").arg(++settings);
        if (!c.before.isEmpty())
            start(folder, screen(1920, 1080), c.before);
        auto rects = start(folder, screen(c.screen.width(), c.screen.height()), {}, c.scale);
        const QRect available = rects[QStringLiteral("available")];
        EXPECT_EQ(available, QRect(QPoint(0, 0), c.available));
        const QRect window = rects[QStringLiteral("window")];
        EXPECT_TRUE(available.contains(window)) << text(window);
        const QSize minimum = rects[QStringLiteral("minimum")].size();
        EXPECT_TRUE(minimum.width() <= available.width() && minimum.height() <= available.height())
            << text(rects[QStringLiteral("minimum")]);
        EXPECT_EQ(rects[QStringLiteral("maximized")].x(), c.maximized ? 1 : 0);
        for (const char* control : {"send", "footer"}) {
            const QRect rect = rects[QLatin1String(control)];
            EXPECT_FALSE(rect.isEmpty()) << control;
            EXPECT_TRUE(window.contains(rect)) << control << " " << text(rect);
        }
        for (const char* pane : {"sidebar", "list"}) {
            if (rects.count(QLatin1String(pane))) {
                EXPECT_TRUE(window.contains(rects[QLatin1String(pane)])) << pane;
            }
        }
    }
}

// The layout measure kept in a FIFO (as any file whose open waits for good:
// a hung network home, a FUSE file): a start ignores it, leaves it as it
// is, and takes the measure itself; a long paste into the prompt is decided
// at once, without waiting for the measure; and Quit (Ctrl+Q) ends the
// process within 2 s, whether the measure is known by then or still being
// taken. Each start is a process of its own.
TEST_F(MainWindowTest, AKeptLayoutMeasureThatNeverAnswersHoldsNeitherAPasteNorQuit) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    for (const char* mode : {"measured", "at-once"}) {
        SCOPED_TRACE(mode);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(QLatin1String(name),
                               scratch.filePath(QLatin1String(mode) + QLatin1String(name)));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZORVAN_HELPER_PASTEANDQUIT),
                      {dir.filePath(QStringLiteral("default.store")), QString::number(conversationA.id),
                       QLatin1String(mode)});
        const auto killing = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished(-1);
        });
        QByteArray output;
        QElapsedTimer sinceQuit;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                output += process.readAllStandardOutput();
                if (output.contains("quitting\n") && !sinceQuit.isValid())
                    sinceQuit.start();
                return sinceQuit.isValid() || process.state() == QProcess::NotRunning;
            },
            60000))
            << output.toStdString() << process.readAllStandardError().toStdString();
        ASSERT_TRUE(sinceQuit.isValid())
            << output.toStdString() << process.readAllStandardError().toStdString();
        EXPECT_TRUE(process.waitForFinished(2000)) << "still running after Quit";
        EXPECT_LT(sinceQuit.elapsed(), 2000);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        output += process.readAllStandardOutput();
        const QList<QByteArray> paste = output.split('\n').front().split(' ');
        ASSERT_EQ(paste.size(), 3) << output.toStdString();
        EXPECT_EQ(paste[0], "paste");
        EXPECT_EQ(paste[2], "1") << "15,000 letters in one line are held on every machine";
        EXPECT_EQ(output.contains("\nmeasured "), std::strcmp(mode, "measured") == 0) << output.toStdString();
        // The FIFO is left where it was, as it was.
        QStringList fifos;
        QDirIterator files(scratch.filePath(QLatin1String(mode) + QLatin1String("XDG_CACHE_HOME")),
                           {QStringLiteral("text-layout-cost.json")}, QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext())
            fifos << files.next();
        ASSERT_EQ(fifos.size(), 1);
        struct stat status {};
        EXPECT_EQ(::lstat(QFile::encodeName(fifos.front()).constData(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
    }
}

// A kept measure with this machine's key but of other fonts (a home shared
// with another machine, fonts installed since), where a character no face
// draws costs what a letter does: a start judges by the reference all the
// same, so 8,000 private-use characters pasted in its first second are
// held, and a letter typed after them is laid out with the caption alone.
TEST_F(MainWindowTest, AKeptMeasureOfOtherFontsNeverMakesAPasteLessCareful) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QLatin1String(name), scratch.filePath(QLatin1String(name)));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const auto start = [&](const char* mode) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZORVAN_HELPER_PASTEANDQUIT),
                      {dir.filePath(QStringLiteral("default.store")), QString::number(conversationA.id),
                       QLatin1String(mode)});
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    };
    ASSERT_EQ(start("plant"), QByteArray("planted\n"));
    const QList<QByteArray> lines = start("planted").trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    const QList<QByteArray> paste = lines[0].split(' ');
    ASSERT_EQ(paste.size(), 3);
    EXPECT_EQ(paste[2], "1") << "held, as on every machine without a measure of its own";
    EXPECT_TRUE(lines[1].startsWith("key ")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "measured " + QByteArray::number(DisplayBudget::heavyCharacterWeight))
        << "the kept measure is read, and judged by the reference";
    EXPECT_EQ(lines[3], "quitting");
    std::printf("planted measure: %s, %s\n", lines[0].constData(), lines[1].constData());
}

// With every window closed (the application keeps running), a start from
// another process with another temporary folder opens a main window here.
TEST_F(MainWindowTest, ASecondStartWithAnotherTemporaryFolderShowsAWindow) {
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    const QString name = QStringLiteral("zorvan-test-views-%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir storeFolder;
    ASSERT_TRUE(storeFolder.isValid());
    SingleInstance instance(name, storeFolder.path());
    ASSERT_TRUE(instance.claim());
    QObject::connect(&instance, &SingleInstance::activationRequested, &windows, &AppWindows::reopen);
    windows.openMainWindow()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.mainWindows().isEmpty(); }, 20000));

    QTemporaryDir otherTemp;
    ASSERT_TRUE(otherTemp.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), otherTemp.path());
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(ZORVAN_HELPER_INSTANCE), {name, storeFolder.path()});
    // This process answers from its event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitCode(), 3); // refused: this process holds the instance
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return windows.mainWindows().size() == 1 && windows.mainWindows().front()->isVisible(); },
        20000));
}

} // namespace
