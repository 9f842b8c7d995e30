/*
 * Runs the whole sidebar list against a real store: its rows, selection, context menu, badge,
 * running markers, removal and drop positions. Tests change the store or the window state, let the
 * event loop carry the change to the list, and then read rows by identifier and role. Clicks go
 * through the widget as a user's would, so selection and window content are checked together. Most
 * tests use the fixture's runs; the one that stops a real process brings its own runner store and
 * its own list.
 */
#include "../../runners/ProcessChecks.h"
#include "../SidebarFixture.h"

#include "model/ConversationModelActor.h"
#include "model/ProjectModelActor.h"
#include "shell/ConfigStore.h"
#include "shell/views/LiveQueryListModel.h"
#include "sidebar/SidebarProjectsSection.h"
#include "sidebar/views/SidebarList.h"
#include "sidebar/views/SidebarRows.h"
#include "support/AppSettings.h"
#include "support/LoginShell.h"
#include "support/NotificationHub.h"

#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace {

using SidebarRows::Kind;
using Style = SettingsAppearanceSidebarActiveStyle;

// Builds one list per test, on first use, over the store, runs and window the base fixture
// provides.
class SidebarListTest : public SidebarFixture {
protected:
    // Test mode comes first, so that the settings path is asked for only once standard paths point
    // to their test location. The file goes before the base sets up, so no test starts with
    // settings left from an earlier run.
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        QFile::remove(AppSettings::filePath());
        SidebarFixture::SetUp();
    }
    // Settings written during a test must not reach the next one.
    void TearDown() override { QFile::remove(AppSettings::filePath()); }

    // Projects added before the first call are in the list's first fetch; later ones arrive only
    // as the event loop turns, so tests wait for those. The list is sized and shown here because
    // clicks and painting need rows that are laid out.
    SidebarList& list() {
        if (!m_list) {
            m_list = std::make_unique<SidebarList>(persistence, runs, config, window);
            m_list->resize(280, 600);
            m_list->show();
        }
        return *m_list;
    }
    LiveQueryListModel& rows() { return list().rows(); }
    // Rows as "kind:title" for a quick look at the whole list.
    QStringList shown() {
        // The number is the raw value of KindRole. In the lists expected below, 0 is a heading, 1
        // the row of all conversations, 2 a project and 3 the row that adds one.
        QStringList result;
        for (const LiveQueryListModel::Row& row : rows().rows())
            result << QString::number(row.values.value(SidebarRows::KindRole).toInt()) + QLatin1Char(':') +
                          row.values.value(Qt::DisplayRole).toString();
        return result;
    }
    // An identifier with no row gives an invalid QVariant, which reads as 0, false or an empty
    // string. To tell a missing row from an empty value, use rowOfIdentifier, which is negative
    // then.
    QVariant value(const QString& identifier, int role) {
        const int row = rows().rowOfIdentifier(identifier);
        return row < 0 ? QVariant() : rows().index(row).data(role);
    }
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // itself. The row has to be in view.
    void click(int row) {
        const QRect rect = list().visualRect(rows().index(row));
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Must stay above m_list, which is built with it: members are destroyed in reverse order, so
    // the list goes before the store it was given.
    ConfigStore config;
    std::unique_ptr<SidebarList> m_list;
};

TEST_F(SidebarListTest, AnEmptyStoreShowsTheHeaderAndAddProjectOnly) {
    EXPECT_EQ(shown(), (QStringList{"0:Integrations", "0:Projects", "3:Add Project…"}));
    // A heading can't be selected, so it can never become the window's content.
    EXPECT_EQ(rows().flags(rows().index(0)) & Qt::ItemIsSelectable, Qt::NoItemFlags);
    EXPECT_EQ(value(QStringLiteral("sidebar.addProject"), Qt::DisplayRole).toString(),
              QStringLiteral("Add Project…"));

    // Watches from before the click: the row opens the picker but is an action, not a place, so
    // neither the selection nor the content may change.
    QSignalSpy content(&window, &WindowState::contentChanged);
    click(rows().rowOfIdentifier(QStringLiteral("sidebar.addProject")));
    EXPECT_TRUE(window.showingProjectPicker());
    EXPECT_TRUE(list().selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(content.size(), 0);

    // A project added as the picker adds it lands on top, and is not selected.
    addProject(QStringLiteral("older"), 0);
    // The actor sets the order itself: "fresh" lands above "older", although "older" was stored
    // with order 0.
    ProjectModelActor projects(persistence);
    QDir().mkpath(dir.filePath(QStringLiteral("fresh")));
    TestSupport::await(projects.addProject(QUrl::fromLocalFile(dir.filePath(QStringLiteral("fresh")))));
    // Six rows: two headings, the row of all conversations, which an empty store doesn't show, two
    // projects and the row that adds one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().rowCount() == 6; }, 20000));
    EXPECT_EQ(shown(), (QStringList{"0:Integrations", "0:Projects", "1:All conversations", "2:fresh",
                                    "2:older", "3:Add Project…"}));
    EXPECT_EQ(window.content(), std::nullopt);
}

TEST_F(SidebarListTest, ChoosingARowSelectsItsContentAndChangesElsewhereOnlyMoveTheList) {
    Project* a = addProject(QStringLiteral("A"), 0);
    Project* b = addProject(QStringLiteral("B"), 1);
    const int rowA = rows().rowOfIdentifier(QStringLiteral("sidebar.project.A"));
    click(rowA);
    EXPECT_EQ(window.content(), ContentViewType::project(a->id()));
    click(rows().rowOfIdentifier(QStringLiteral("sidebar.latestConversations")));
    EXPECT_EQ(window.content(), ContentViewType::latestConversations());

    // Created after the clicks, so it counts only the two changes below. If the list answered a
    // selection it was told to make by setting the content again, the count would be higher.
    QSignalSpy content(&window, &WindowState::contentChanged);
    window.setContent(ContentViewType::project(b->id()));
    ASSERT_EQ(window.content(), ContentViewType::project(b->id()));
    ASSERT_EQ(list().selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(
        list().selectionModel()->selectedIndexes().constFirst().data(LiveQueryListModel::IdentifierRole),
        QStringLiteral("sidebar.project.B"));
    // With no content there is no row to mark, so the selection is emptied and not left on the
    // last project.
    window.assignContent(std::nullopt);
    EXPECT_TRUE(list().selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(content.size(), 2); // the two changes made here, nothing written back
    EXPECT_EQ(window.content(), std::nullopt);
}

TEST_F(SidebarListTest, AContextClickOpensTheMenuWithoutChangingTheContent) {
    Project* a = addProject(QStringLiteral("A"), 0);
    addProject(QStringLiteral("B"), 1);
    addConversation(a);
    // The clicks below are sent to the list's native window, so it must be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list()));
    // Project A is the content while other rows are clicked, so a right click that selected its
    // row would show as a change.
    window.setContent(ContentViewType::project(a->id()));
    const auto detail = window.detail();
    const qsizetype back = window.history().back().size();
    QStringList menus;
    // The list hands its menu to this hook, which notes the names of the actions. If no menu is
    // built the hook isn't called and the names stay empty, which is what the row of all
    // conversations expects.
    list().inspectMenu = [&](QMenu& menu) {
        for (QAction* action : menu.actions())
            menus << action->objectName();
    };
    struct Case {
        const char* row;
        QStringList menu;
    } cases[] = {
        {"sidebar.project.B", {"sidebar.project.remove"}},
        {"sidebar.latestConversations", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        menus.clear();
        const QRect rect =
            list().visualRect(rows().index(rows().rowOfIdentifier(QString::fromLatin1(c.row))));
        // As the window system delivers it: the press, then the menu's event.
        QTest::mouseClick(list().windowHandle(), Qt::RightButton, {},
                          list().viewport()->mapTo(&list(), rect.center()));
        EXPECT_EQ(menus, c.menu);
        EXPECT_EQ(window.content(), ContentViewType::project(a->id()));
        EXPECT_EQ(window.detail(), detail);
        EXPECT_EQ(window.history().back().size(), back);
        ASSERT_EQ(list().selectionModel()->selectedIndexes().size(), 1);
        EXPECT_EQ(
            list().selectionModel()->selectedIndexes().constFirst().data(LiveQueryListModel::IdentifierRole),
            QStringLiteral("sidebar.project.A"));
    }
}

TEST_F(SidebarListTest, TheBadgeCountsConversationsNotArchived) {
    const QString latest = QStringLiteral("sidebar.latestConversations");
    Project* one = addProject(QStringLiteral("one"), 0);
    Project* two = addProject(QStringLiteral("two"), 1);
    // Reading the badge builds the list while there are no conversations, so everything added
    // below has to reach it as an update.
    EXPECT_EQ(value(latest, SidebarRows::BadgeRole).toLongLong(), 0);
    Conversation* first = addConversation(one);
    addConversation(one);
    Conversation* third = addConversation(two);
    // Five conversations in all, two of them stored as archived: two remain in "one" and one in
    // "two", so the badge reads 3. Archiving the first makes it 2.
    addConversation(two, true);
    addConversation(one, true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return value(latest, SidebarRows::BadgeRole).toLongLong() == 3; }, 20000));

    ConversationModelActor worker(persistence);
    TestSupport::await(worker.archiveConversation(first->id()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return value(latest, SidebarRows::BadgeRole).toLongLong() == 2; }, 20000));
    for (Conversation* conversation : writer->fetch<Conversation>())
        conversation->archive();
    writer->save();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return value(latest, SidebarRows::BadgeRole).toLongLong() == 0; }, 20000));
    Q_UNUSED(third);
}

TEST_F(SidebarListTest, ARunningProjectShowsTheChosenMarker) {
    Project* busy = addProject(QStringLiteral("busy"), 0);
    Project* calm = addProject(QStringLiteral("calm"), 1);
    Conversation* conversation = addConversation(busy);
    addConversation(calm);
    const QString busyRow = QStringLiteral("sidebar.project.busy");
    const QString calmRow = QStringLiteral("sidebar.project.calm");
    EXPECT_FALSE(list().isAnimating());
    // Kept from before any run, to compare with the calm row under each style.
    const QVariantList calmBefore = {value(calmRow, SidebarRows::SubtitleRole),
                                     value(calmRow, SidebarRows::SpinnerRole),
                                     value(calmRow, SidebarRows::IndicatorRole)};

    startRun(conversation);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return value(busyRow, SidebarRows::RunningRole).toInt() == 1; }, 20000));
    EXPECT_EQ(value(busyRow, SidebarRows::SubtitleRole).toString(), QStringLiteral("1 running"));
    // The spinner and the indicator exclude each other, and with the style none the list must stop
    // animating although the run goes on. The subtitle "1 running" doesn't depend on the style.
    struct Case {
        Style style;
        bool spinner;
        bool indicator;
    } cases[] = {
        {Style::spinner, true, false}, {Style::angularShimmer, false, true}, {Style::none, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(SettingsAppearance::rawValue(c.style).toStdString());
        config.setSidebarActiveStyle(c.style);
        // The rows take the style on their next fetch.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return value(busyRow, SidebarRows::SpinnerRole).toBool() == c.spinner &&
                       value(busyRow, SidebarRows::IndicatorRole).toBool() == c.indicator &&
                       list().isAnimating() == (c.spinner || c.indicator);
            },
            20000));
        EXPECT_EQ(value(busyRow, SidebarRows::SubtitleRole).toString(), QStringLiteral("1 running"));
        EXPECT_FALSE(list().grab().isNull()); // every style paints
        if (c.spinner || c.indicator) {
            // A frame draws again the moving row alone, not the whole list.
            const QRect moving = list().visualRect(rows().index(rows().rowOfIdentifier(busyRow)));
            struct Painted : QObject {
                QList<QRect> regions;
                // Returns false so the viewport still gets its event: the filter only notes which
                // area was to be painted.
                bool eventFilter(QObject*, QEvent* event) override {
                    if (event->type() == QEvent::Paint)
                        regions << static_cast<QPaintEvent*>(event)->region().boundingRect();
                    return false;
                }
            } painted;
            // An item view paints its rows on the viewport, so the filter goes there and not on
            // the list.
            list().viewport()->installEventFilter(&painted);
            // Past what the style's change itself repainted, frame by frame.
            ASSERT_TRUE(QTest::qWaitFor([&] { return painted.regions.size() >= 6; }, 20000));
            list().viewport()->removeEventFilter(&painted);
            // Only the last three of at least six paints count, since the earlier ones may still
            // belong to the style change. A frame inside the moving row leaves their union equal
            // to that row; one that reaches beyond it makes the union larger.
            for (const QRect& frame : painted.regions.sliced(painted.regions.size() - 3))
                EXPECT_EQ(frame.united(moving), moving);
        }
        // A run in another project changes nothing in this row.
        EXPECT_EQ(
            (QVariantList{value(calmRow, SidebarRows::SubtitleRole), value(calmRow, SidebarRows::SpinnerRole),
                          value(calmRow, SidebarRows::IndicatorRole)}),
            calmBefore);
    }
    // The last case left the style at none, under which nothing moves anyway. With the spinner
    // back, the final checks show that the end of the run stops the animation.
    config.setSidebarActiveStyle(Style::spinner);
    TestSupport::await(runs.cancelRunner(conversation->id()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return value(busyRow, SidebarRows::RunningRole).toInt() == 0; }, 20000));
    EXPECT_TRUE(value(busyRow, SidebarRows::SubtitleRole).toString().isEmpty());
    EXPECT_FALSE(value(busyRow, SidebarRows::SpinnerRole).toBool());
    EXPECT_FALSE(list().isAnimating());
}

TEST_F(SidebarListTest, TheRemovalConfirmationSaysWhatStops) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    QList<Conversation*> conversations;
    for (int i = 0; i < 3; ++i)
        conversations << addConversation(project);
    const QString base = QStringLiteral("The project leaves the sidebar and its conversations are deleted. "
                                        "The folder on disk is not touched.");
    const QString row = QStringLiteral("sidebar.project.demo");
    struct Case {
        int running;
        QString message;
    } cases[] = {{0, base},
                 {1, QStringLiteral("1 running agent will be stopped. ") + base},
                 {3, QStringLiteral("3 running agents will be stopped. ") + base}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.running);
        // Runs carry over from case to case, so the loop starts at the number already running: the
        // second case starts conversation 0, the third conversations 1 and 2.
        for (int i = value(row, SidebarRows::RunningRole).toInt(); i < c.running; ++i)
            startRun(conversations[i]);
        ASSERT_TRUE(QTest::qWaitFor([&] { return value(row, SidebarRows::RunningRole).toInt() == c.running; },
                                    20000));
        // Returns with the box open rather than waiting for an answer, so the test can read it and
        // press a key.
        list().requestRemoval(rows().rowOfIdentifier(row));
        QMessageBox* box = list().removalConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Remove demo?"));
        EXPECT_EQ(box->informativeText(), c.message);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        // Cancel (Escape) leaves everything as it was.
        QTest::keyClick(box, Qt::Key_Escape);
        // The box goes away through the event loop. Waiting for that gives the next case a box of
        // its own with a new message.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list().removalConfirmation() == nullptr; }, 20000));
        EXPECT_EQ(storedOrder().size(), 1);
        EXPECT_EQ(value(row, SidebarRows::RunningRole).toInt(), c.running);
    }
}

TEST_F(SidebarListTest, RemovingStopsTheRunningAgentBeforeTheRowGoes) {
    // Processes started below inherit this environment, so they get a home inside the test
    // directory and a fixed shell instead of the user's own.
    const QByteArray savedHome = qgetenv("HOME"), savedShell = qgetenv("SHELL");
    QDir().mkpath(dir.filePath(QStringLiteral("home")));
    qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
    qputenv("SHELL", "/bin/bash");
    // The script writes the id of its background sleep here, not its own. Stopping only the script
    // would leave that child alive, so the child is what the test watches.
    const QString pidFile = dir.filePath(QStringLiteral("agent.pid"));
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    // A stand-in Claude Code that opens its session and hangs mid-turn.
    const QString claude = TestSupport::writeScript(
        dir.filePath(QStringLiteral("bin/claude")),
        QStringLiteral("#!/bin/sh\necho '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s-1\"}'\n"
                       "sleep 40 & echo $! > %1; wait\n")
            .arg(LoginShell::quote(pidFile)));

    addProject(QStringLiteral("A"), 0);
    Project* b = addProject(QStringLiteral("B"), 1);
    addProject(QStringLiteral("C"), 2);
    Conversation* conversation = addConversation(b);
    const QString folder = b->path().toLocalFile();
    AgentRunnerStore realRuns; // Claude Code's own runner, over the object store
    realRuns.setModelContainer(persistence);
    // The fixture's list is tied to the fixture's runs; this one has to see the real runner store.
    SidebarList sidebar(persistence, realRuns, config, window);
    LiveQueryListModel& model = sidebar.rows();
    ASSERT_TRUE(realRuns.send({QStringLiteral("go"), QStringLiteral("sonnet"), std::nullopt,
                               conversation->id(), folder, std::nullopt, claude},
                              AgentType::claude));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(pidFile); }, 20000));
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t sleeper = pid_t(pid.readAll().trimmed().toLongLong());
    const int row = model.rowOfIdentifier(QStringLiteral("sidebar.project.B"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.index(row).data(SidebarRows::RunningRole).toInt() == 1; }, 20000));

    // Both signals write to one list, so their order can be read from it: the cancelled run must
    // come before the row's removal.
    QStringList events;
    QObject::connect(&NotificationHub::instance(), &NotificationHub::shellPromptFinished, &sidebar,
                     [&](const PersistentIdentifier&, const QString& reason) { events << reason; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &sidebar,
                     [&] { events << QStringLiteral("rows gone"); });
    sidebar.requestRemoval(row);
    QMessageBox* box = sidebar.removalConfirmation();
    ASSERT_NE(box, nullptr);
    // The first 32 characters are exactly the sentence about the agent; the text after it is
    // checked in the confirmation test.
    EXPECT_EQ(box->informativeText().left(32), QStringLiteral("1 running agent will be stopped."));
    box->findChild<QPushButton*>(QStringLiteral("sidebar.project.removeConfirmation.remove"))->click();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.rowOfIdentifier(QStringLiteral("sidebar.project.B")) < 0; }, 20000));
    // value(0) gives an empty string if nothing was noted, so the check fails without reading past
    // the end.
    EXPECT_EQ(events.value(0), QStringLiteral("cancelled"));
    EXPECT_TRUE(events.contains(QStringLiteral("rows gone")));
    // By the time the row is gone the agent's child process must have ended too.
    EXPECT_FALSE(ProcessChecks::alive(sleeper));
    // The orders close up after the removal: C moves from 2 to 1, leaving no gap where B was.
    EXPECT_EQ(storedOrder(), (QList<QPair<QString, qint64>>{{"A", 0}, {"C", 1}}));
    EXPECT_TRUE(QDir(folder).exists());
    qputenv("HOME", savedHome);
    qputenv("SHELL", savedShell);
}

TEST_F(SidebarListTest, ADropLandsWithinTheProjectsSection) {
    addProject(QStringLiteral("A"), 0);
    addProject(QStringLiteral("B"), 1);
    const auto rect = [&](const char* identifier) {
        return list().visualRect(rows().index(rows().rowOfIdentifier(QString::fromLatin1(identifier))));
    };
    // A destination is a place between projects, here 0 to 2. Points above the section give 0 and
    // points below it give 2, so a drop can't leave the section.
    EXPECT_EQ(list().dropDestination(rect("sidebar.latestConversations").center()), 0);
    // Two pixels inside the top edge of A means before it; two pixels inside its bottom edge means
    // after it, which is 1.
    EXPECT_EQ(list().dropDestination(rect("sidebar.project.A").topLeft() + QPoint(10, 2)), 0);
    EXPECT_EQ(list().dropDestination(rect("sidebar.project.A").bottomLeft() + QPoint(10, -2)), 1);
    EXPECT_EQ(list().dropDestination(rect("sidebar.project.B").bottomLeft() + QPoint(10, -2)), 2);
    EXPECT_EQ(list().dropDestination(rect("sidebar.addProject").center()), 2);
    // Counted from the first project, not from the top of the list, where headings and the row of
    // all conversations come first.
    EXPECT_EQ(list().sectionOffset(rows().rowOfIdentifier(QStringLiteral("sidebar.project.B"))), 1);
}

} // namespace
