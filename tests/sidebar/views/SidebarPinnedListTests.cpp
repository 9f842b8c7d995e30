/*
 * Drives the real sidebar list through its model, mouse and keyboard, and checks what it shows
 * against what is stored. A fixture builds the list lazily inside a window, and small helpers read
 * its rows by kind, title or badge. Tests add integrations and views through the base fixture,
 * then wait for the model to catch up, since rows built earlier change only when it fetches again.
 * A test that adds its data before first touching the list can check the rows at once.
 */
#include "../PinnedFixture.h"

#include "shell/ConfigStore.h"
#include "shell/views/LiveQueryListModel.h"
#include "sidebar/SidebarPinnedSection.h"
#include "sidebar/views/SidebarList.h"
#include "sidebar/views/SidebarRows.h"
#include "support/AppSettings.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

using SidebarRows::Kind;

// The list is built on first use, so each test decides whether its data exists before the list or
// reaches it as an update. The helpers go through list(), and so build it too.
class SidebarPinnedListTest : public PinnedFixture {
protected:
    void SetUp() override {
        // Test mode is on before the settings path is asked for, so that a path taken from
        // QStandardPaths is the test one and not the user's. The file goes before the base setup,
        // so that no test starts with settings left by another.
        QStandardPaths::setTestModeEnabled(true);
        QFile::remove(AppSettings::filePath());
        PinnedFixture::SetUp();
    }
    void TearDown() override { QFile::remove(AppSettings::filePath()); }

    // The list beside a text field, in an active window (focus moves between them).
    SidebarList& list() {
        // Built once per test; later calls return the same list. Adding both widgets to the layout
        // makes them children of m_window, which then deletes them.
        if (!m_list) {
            m_window = std::make_unique<QWidget>();
            auto* layout = new QHBoxLayout(m_window.get());
            m_list = new SidebarList(persistence, runs, config, window);
            other = new QLineEdit;
            other->setObjectName(QStringLiteral("elsewhere"));
            layout->addWidget(m_list);
            layout->addWidget(other);
            m_window->resize(560, 600);
            m_window->show();
            m_window->activateWindow();
            // Focus changes and shortcuts need an active window, so the wait is part of building
            // the list.
            EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        }
        return *m_list;
    }
    LiveQueryListModel& rows() { return list().rows(); }
    // Titles of the rows of one kind, in model order, so a comparison with a list checks the order
    // as well.
    QStringList shown(Kind kind) {
        QStringList result;
        for (const LiveQueryListModel::Row& row : rows().rows())
            if (row.values.value(SidebarRows::KindRole).toInt() == int(kind))
                result << row.values.value(Qt::DisplayRole).toString();
        return result;
    }
    // The identifier holds the displayed title, so a renamed view is found only under its new
    // name, once the model has it. Negative when there is no such row.
    int rowOf(const QString& title) {
        return rows().rowOfIdentifier(QStringLiteral("sidebar.pinned.") + title);
    }
    // A missing row gives -1, which keeps it apart from a row whose badge is 0 or not set.
    qint64 badge(const QString& title) {
        const int row = rowOf(title);
        return row < 0 ? -1 : rows().index(row).data(SidebarRows::BadgeRole).toLongLong();
    }
    // Null while no rename is open. Look it up again after each startRename, as an earlier pointer
    // may belong to a field that is gone.
    QLineEdit* nameField() {
        return list().findChild<QLineEdit*>(QStringLiteral("sidebar.pinned.nameField"));
    }
    // Reads through a new context, so the answer is what was saved and not what the test's own
    // object holds. An empty optional means that the view has no title of its own.
    std::optional<QString> storedTitle(const PinnedItem* item) {
        return persistence->makeContext()->object<PinnedItem>(item->id())->customTitle();
    }

    ConfigStore config;
    // Owns the list and the text field. Declared after config, it is destroyed before it, so the
    // list never outlives the configuration it was given.
    std::unique_ptr<QWidget> m_window;
    SidebarList* m_list = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(SidebarPinnedListTest, PinnedIsAbsentWithoutViewsAndIntegrationsAlwaysShows) {
    // This first call builds the list while there are no views, so everything added below has to
    // arrive as an update. startsWith compares the first header as a whole, not a prefix of its
    // text.
    EXPECT_TRUE(shown(Kind::header).startsWith(QStringLiteral("Integrations")));
    EXPECT_FALSE(shown(Kind::header).contains(QStringLiteral("Pinned")));
    EXPECT_TRUE(shown(Kind::integration).isEmpty());

    GithubIntegration* github = addGithub(QStringLiteral("octocat"));
    LinearIntegration* linear = addLinear(QStringLiteral("Acme"));
    // One case for each way a title comes about: one repository gives its name without the owner,
    // three give their count, none gives the general title, a team gives its name, and a title of
    // the view's own wins over the default.
    struct Case {
        std::function<PinnedItem*(qint64)> pin;
        QString title;
    } cases[] = {
        {[&](qint64 o) { return pinPulls(github, {QStringLiteral("acme/tools")}, o); },
         QStringLiteral("tools")},
        {[&](qint64 o) {
             return pinPulls(github, {QStringLiteral("a/x"), QStringLiteral("a/y"), QStringLiteral("a/z")},
                             o);
         },
         QStringLiteral("3 Repositories")},
        {[&](qint64 o) { return pinPulls(github, {}, o); }, QStringLiteral("My Pull Requests")},
        {[&](qint64 o) { return pinIssues(linear, QStringLiteral("CORE"), QStringLiteral("Core"), o); },
         QStringLiteral("Core Issues")},
        {[&](qint64 o) { return pinIssues(linear, std::nullopt, std::nullopt, o); },
         QStringLiteral("My Issues")},
        {[&](qint64 o) { return pinIssues(linear, std::nullopt, std::nullopt, o, QStringLiteral("Mine")); },
         QStringLiteral("Mine")},
    };
    QStringList expected;
    qint64 order = 0;
    // Each view gets its position in the table as its order, 0 to 5, so the expected titles are
    // also the expected sequence.
    for (const Case& c : cases) {
        c.pin(order++);
        expected << c.title;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(Kind::pinned).size() == 6; }, 20000));
    EXPECT_EQ(shown(Kind::pinned), expected);
    EXPECT_EQ(shown(Kind::header), (QStringList{"Pinned", "Integrations", "Projects"}));
    const int row = rowOf(QStringLiteral("tools"));
    EXPECT_EQ(rows().index(row).data(SidebarRows::SymbolRole).toString(), QStringLiteral("pin"));
    // Grabbing renders the widget, so the painting of the visible rows runs too.
    EXPECT_FALSE(list().grab().isNull());
}

TEST_F(SidebarPinnedListTest, RenameInPlaceCommitsOnceAndEscapeCancels) {
    GithubIntegration* github = addGithub(QStringLiteral("octocat"));
    PinnedItem* item = pinPulls(github, {QStringLiteral("acme/tools")}, 0);

    // Return commits, trimmed.
    list().startRename(rowOf(QStringLiteral("tools")));
    QLineEdit* field = nameField();
    ASSERT_NE(field, nullptr);
    // The default title is only the placeholder. The text stays empty because this view has no
    // title of its own yet.
    EXPECT_EQ(field->placeholderText(), QStringLiteral("tools"));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Name"));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 20000));
    QTest::keyClicks(field, QStringLiteral("  Mine "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedTitle(item) == QStringLiteral("Mine"); }, 20000));
    // The stored title and the row are waited for separately, since the row changes only when the
    // model fetches again, and the next rename looks it up by the new title.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("Mine")) >= 0; }, 20000));

    // Escape leaves the title, also when the focus then moves.
    list().startRename(rowOf(QStringLiteral("Mine")));
    field = nameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Mine"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Other"));
    QTest::keyClick(field, Qt::Key_Escape);
    // Losing the focus is what commits in the last part of this test, so this checks that a
    // cancelled field does not commit on its way out.
    other->setFocus();
    // A commit saves at once; once the field is gone, none can come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return nameField() == nullptr; }, 20000));
    EXPECT_EQ(storedTitle(item), QStringLiteral("Mine"));

    // A click elsewhere commits what was typed; emptied, the default returns.
    list().startRename(rowOf(QStringLiteral("Mine")));
    field = nameField();
    ASSERT_NE(field, nullptr);
    // A field that never had the focus could not lose it, and the commit below depends on that
    // loss.
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 20000));
    field->clear();
    QTest::mouseClick(other, Qt::LeftButton);
    // Moves the focus explicitly, so the field loses it whether or not the simulated click already
    // took it.
    other->setFocus(Qt::MouseFocusReason);
    // Clearing the field removes the stored title instead of saving an empty one, so the row goes
    // back to "tools".
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedTitle(item) == std::nullopt; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("tools")) >= 0; }, 20000));
}

TEST_F(SidebarPinnedListTest, CountsFollowSavesOfWorkers) {
    LinearIntegration* linear = addLinear(QStringLiteral("Acme"));
    // Only "a" belongs to the CORE view. "w" is in another team and must not count, and no issue
    // matches NONE, hence 1 and 0 below.
    addIssue(linear, QStringLiteral("a"), QStringLiteral("CORE"));
    addIssue(linear, QStringLiteral("w"), QStringLiteral("WEB"));
    pinIssues(linear, QStringLiteral("CORE"), QStringLiteral("Core"), 0);
    pinIssues(linear, QStringLiteral("NONE"), QStringLiteral("Empty"), 1);
    EXPECT_EQ(badge(QStringLiteral("Core Issues")), 1);
    EXPECT_EQ(badge(QStringLiteral("Empty Issues")), 0); // no badge

    LinearIssueModelActor worker(persistence);
    // The worker saves two more CORE issues, not the context the test writes with, so the badge
    // must go from 1 to 3 by following that save.
    TestSupport::await(worker.store({issue(QStringLiteral("b"), QStringLiteral("CORE")),
                                     issue(QStringLiteral("c"), QStringLiteral("CORE"))},
                                    linear->id(), false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return badge(QStringLiteral("Core Issues")) == 3; }, 20000));
    EXPECT_EQ(badge(QStringLiteral("Empty Issues")), 0);

    // A disabled account's view is still listed and counted, once the list
    // has fetched again after the change (nothing else is pending).
    QSignalSpy refetched(&rows(), &LiveQueryListModel::refetched);
    // The badge is 3 before and after this change, so checking it at once would prove nothing. The
    // spy, set up before the save, shows that a fetch came after it.
    linear->setEnabled(false);
    writer->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refetched.isEmpty(); }, 20000));
    EXPECT_FALSE(persistence->mainContext().object<LinearIntegration>(linear->id())->enabled());
    EXPECT_EQ(badge(QStringLiteral("Core Issues")), 3);
}

TEST_F(SidebarPinnedListTest, ControlDigitsChooseTheViewsAtOrdersZeroToEight) {
    GithubIntegration* github = addGithub(QStringLiteral("octocat"));
    // Ten views for nine keys: Ctrl+1 takes order 0 and Ctrl+9 order 8, which leaves order 9
    // without a key.
    QList<PinnedItem*> views;
    for (int order = 0; order < 10; ++order)
        views << pinPulls(github, {}, order, QStringLiteral("v%1").arg(order));
    // m_window is null until the list has been built, and the key clicks below go to it directly.
    list();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(Kind::pinned).size() == 10; }, 20000));
    QTest::keyClick(m_window.get(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(window.content(), ContentViewType::pinned(views[0]->id()));
    QTest::keyClick(m_window.get(), Qt::Key_9, Qt::ControlModifier);
    EXPECT_EQ(window.content(), ContentViewType::pinned(views[8]->id()));
    // The search covers the whole window, so a shortcut left over or added twice would raise the
    // count above nine.
    QStringList keys;
    for (QShortcut* shortcut : m_window->findChildren<QShortcut*>())
        keys << shortcut->key().toString();
    EXPECT_EQ(keys.size(), 9);
    EXPECT_FALSE(keys.contains(QStringLiteral("Ctrl+0")));

    // Two views at order 0: the newer, listed first, has the key.
    PinnedItem* newer = pinPulls(github, {}, 0, QStringLiteral("newer"));
    // The content is still the ninth view here, so Ctrl+1 has to change it, and to the new view
    // instead of views[0], which had the key before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(Kind::pinned).size() == 11; }, 20000));
    QTest::keyClick(m_window.get(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(window.content(), ContentViewType::pinned(newer->id()));
}

TEST_F(SidebarPinnedListTest, IntegrationRowsFollowTheSettingsAndChooseTheirPane) {
    addLinear(QStringLiteral("Acme"));
    GithubIntegration* a = addGithub(QStringLiteral("alice"));
    addGithub(QStringLiteral("bob"));
    EXPECT_EQ(shown(Kind::integration), (QStringList{"Acme", "alice", "bob"}));
    // Integration rows are identified by uid, unlike pinned rows, which go by title.
    const int row = rows().rowOfIdentifier(QStringLiteral("sidebar.integration.") + a->uid());
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows().index(row).data(SidebarRows::SymbolRole).toString(), QStringLiteral("github"));
    // Item views take mouse events on their viewport, and visualRect is in its coordinates, so the
    // click must go there and not to the list itself.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, list().visualRect(rows().index(row)).center());
    EXPECT_EQ(window.content(), ContentViewType::github(a->id()));

    a->setEnabled(false);
    writer->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(Kind::integration).size() == 2; }, 20000));
    EXPECT_EQ(shown(Kind::integration), (QStringList{"Acme", "bob"}));
    // Disabling the account removes its row but leaves the pane that was chosen through it.
    EXPECT_EQ(window.content(), ContentViewType::github(a->id()));
}

TEST_F(SidebarPinnedListTest, APinnedRowDropsOnlyWithinItsSection) {
    GithubIntegration* github = addGithub(QStringLiteral("octocat"));
    pinPulls(github, {}, 0, QStringLiteral("A"));
    pinPulls(github, {}, 1, QStringLiteral("B"));
    addProject(QStringLiteral("P"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(Kind::pinned).size() == 2; }, 20000));
    // Works the rectangle out anew on each call, from the row the identifier has at that moment.
    const auto rect = [&](const QString& identifier) {
        return list().visualRect(rows().index(rows().rowOfIdentifier(identifier)));
    };
    const QString pinned = SidebarRows::pinnedSection;
    // The result is the gap to insert at, not a row. With two views the gaps run from 0 to 2: just
    // inside the top edge of A is 0, just inside the bottom edge of B is 2.
    EXPECT_EQ(
        list().dropDestination(rect(QStringLiteral("sidebar.pinned.A")).topLeft() + QPoint(10, 2), pinned),
        0);
    EXPECT_EQ(list().dropDestination(rect(QStringLiteral("sidebar.pinned.B")).bottomLeft() + QPoint(10, -2),
                                     pinned),
              2);
    EXPECT_EQ(list().dropDestination(rect(QStringLiteral("sidebar.project.P")).center(), pinned),
              std::nullopt);
    // Without a section named, even a point on a pinned row is no destination.
    EXPECT_EQ(list().dropDestination(rect(QStringLiteral("sidebar.pinned.A")).center()), std::nullopt);
    // Counted from the first pinned row, without the header, so B is 1 wherever the section starts
    // in the list.
    EXPECT_EQ(list().sectionOffset(rows().rowOfIdentifier(QStringLiteral("sidebar.pinned.B"))), 1);
}

} // namespace
