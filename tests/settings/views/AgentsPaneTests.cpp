/*
 * Tests the pane that lists the configured agents: adding from its menu, reordering by drag and
 * drop, opening an agent's page and adding the built-in agent. Rows are reduced to plain values,
 * so a whole list can be compared in one step, order included. List updates are queued, so a test
 * changes something, lets events run and then reads the rows again. Row pointers are fetched anew
 * after a change instead of being kept.
 */
#include "SettingsViewFixture.h"

#include "model/AgentModelActor.h"
#include "settings/AgentSettings.h"
#include "settings/views/AgentRow.h"
#include "settings/views/SettingsAgentDetailView.h"
#include "settings/views/SettingsAgentsView.h"
#include "settings/views/SettingsConfiguredAgentsSection.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsRow.h"

#include <QAction>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>

namespace {

// A row as the user sees it. The defaulted comparison covers all three fields, which lets whole
// vectors be checked with EXPECT_EQ.
struct Listed {
    QString title;
    QString subtitle;
    bool disabled;
    friend bool operator==(const Listed&, const Listed&) = default;
};

// Reads the widgets and not the store: an absent subtitle becomes an empty string, and a row
// counts as disabled when it carries a badge.
std::vector<Listed> listed(const QWidget& pane) {
    std::vector<Listed> rows;
    for (auto* row : pane.findChildren<AgentRow*>(QStringLiteral("agents.row")))
        rows.push_back({row->row()->title(), row->row()->subtitle().value_or(QString()),
                        row->findChild<QLabel*>(QStringLiteral("settingsRow.badge")) != nullptr});
    return rows;
}

// A disabled entry gets " (disabled)" added to its text, so one string comparison checks wording
// and state together.
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    return texts;
}

} // namespace

class AgentsPaneTest : public SettingsViewFixture {
protected:
    SettingsConfiguredAgentsSection* configured(const QWidget& pane) {
        return find<SettingsConfiguredAgentsSection>(pane, "agents.configured");
    }
    // Lets queued list updates run.
    static void settle() {
        // Two passes, so that work queued during the first gets its turn in the second.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST_F(AgentsPaneTest, ConfiguredAgentsTheirRowsAndTheAddMenu) {
    SettingsAgentsView pane(persistence);
    EXPECT_TRUE(listed(pane).empty());
    EXPECT_TRUE(find<QLabel>(pane, "agents.empty"));
    QMenu* menu = configured(pane)->addMenu();
    // With nothing stored, all four kinds are on offer in this fixed order; the built-in agent is
    // not among them.
    EXPECT_EQ(menuTexts(menu), (QStringList{"Add Codex…", "Add Claude Code…", "Add Pi…", "Add Cursor…"}));

    // Codex, then Claude Code, from the menu: two rows without a path.
    menu->actions()[0]->trigger();
    settle();
    // The menu is asked for again because its entries have changed: Codex is gone, so entry 0 is
    // now Claude Code.
    configured(pane)->addMenu()->actions()[0]->trigger();
    settle();
    EXPECT_EQ(listed(pane), (std::vector<Listed>{{"Codex", "Path not set", false},
                                                 {"Claude Code", "Path not set", false}}));
    EXPECT_FALSE(find<QLabel>(pane, "agents.empty"));
    EXPECT_EQ(menuTexts(configured(pane)->addMenu()), (QStringList{"Add Pi…", "Add Cursor…"}));
    auto reader = fresh();
    // Sorted by the order column, quoted because ORDER is an SQL keyword. The two agents got 0 and
    // 1, so a new agent goes to the end.
    auto stored = reader->fetch<Agent>({{}, {}, QStringLiteral("\"order\"")});
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->order(), 0);
    EXPECT_EQ(stored[1]->order(), 1);

    // Pi is listed like the others, the built-in agent is not; a disabled
    // agent carries its badge.
    addAgent(AgentType::zorvan, Agent::builtInPath, false, 5);
    addAgent(AgentType::pi, QStringLiteral("/opt/pi"), false, 3);
    addAgent(AgentType::cursor, QStringLiteral("/opt/cursor-agent"), true, 4);
    settle();
    // The rows follow the stored order and not the order of insertion. The gap between 1 and 3
    // does no harm.
    EXPECT_EQ(listed(pane), (std::vector<Listed>{{"Codex", "Path not set", false},
                                                 {"Claude Code", "Path not set", false},
                                                 {"Pi", "/opt/pi", true},
                                                 {"Cursor", "/opt/cursor-agent", false}}));
    // With nothing left to add, the menu holds one disabled line instead of being empty.
    EXPECT_EQ(menuTexts(configured(pane)->addMenu()), QStringList{"All agents added (disabled)"});
}

TEST_F(AgentsPaneTest, ARowDroppedOntoAnotherMovesItsAgent) {
    // Gives the paths /bin/a1 to /bin/a5 the orders 0 to 4, so a path's number tells where its row
    // began.
    for (int i = 1; i <= 5; ++i)
        addAgent(AgentType::codex, QStringLiteral("/bin/a%1").arg(i), true, i - 1);
    SettingsAgentsView pane(persistence);
    auto rows = pane.findChildren<AgentRow*>(QStringLiteral("agents.row"));
    ASSERT_EQ(rows.size(), 5);
    // The caller owns the drag data. The event just points to it, so it has to live until the drop
    // has been handled.
    std::unique_ptr<QMimeData> data(rows[2]->dragData());
    EXPECT_EQ(data->text(), QStringLiteral("/bin/a3"));
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // event() is protected in QWidget but public in QObject. The cast makes the call possible, and
    // the virtual call still reaches the row.
    static_cast<QObject*>(rows[0])->event(&drop);
    settle();
    QStringList order;
    for (const Listed& row : listed(pane))
        order << row.subtitle;
    // The agent from index 2 takes the place of the row it was dropped on; a1 and a2 move down by
    // one, and a4 and a5 stay.
    EXPECT_EQ(order, (QStringList{"/bin/a3", "/bin/a1", "/bin/a2", "/bin/a4", "/bin/a5"}));

    // Plain text from elsewhere moves the agent of that path.
    rows = pane.findChildren<AgentRow*>(QStringLiteral("agents.row"));
    QMimeData text;
    text.setText(QStringLiteral("/bin/a5"));
    QDropEvent plain(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(rows[0])->event(&plain);
    settle();
    order.clear();
    for (const Listed& row : listed(pane))
        order << row.subtitle;
    // The last row moves to the front and the other four keep their order. It is a move even
    // though the drop was offered as a copy.
    EXPECT_EQ(order, (QStringList{"/bin/a5", "/bin/a3", "/bin/a1", "/bin/a2", "/bin/a4"}));
}

TEST_F(AgentsPaneTest, TheSecondOfTwoPathlessAgentsMovesItself) {
    // Both paths are empty, so the path text cannot tell these agents apart; the drag data has to
    // identify the dragged one in some other way.
    addAgent(AgentType::codex, QString(), true, 0);
    addAgent(AgentType::claude, QString(), true, 1);
    SettingsAgentsView pane(persistence);
    auto rows = pane.findChildren<AgentRow*>(QStringLiteral("agents.row"));
    ASSERT_EQ(rows.size(), 2);
    std::unique_ptr<QMimeData> data(rows[1]->dragData());
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(rows[0])->event(&drop);
    settle();
    const auto now = listed(pane);
    ASSERT_EQ(now.size(), 2u);
    // If the drop had been resolved by the empty path, the first match could have been Codex, and
    // the order would not have changed.
    EXPECT_EQ(now[0].title, QStringLiteral("Claude Code"));
}

TEST_F(AgentsPaneTest, ARowOpensItsAgentsPageAndAStaleOneSaysSo) {
    Agent* codex = addAgent(AgentType::codex, QStringLiteral("/opt/codex"));
    addModel(codex, QStringLiteral("gpt-5"));
    SettingsAgentsView pane(persistence);
    auto* row = find<AgentRow>(pane, "agents.row");
    Q_EMIT row->activated();
    EXPECT_EQ(pane.stack()->depth(), 2);
    EXPECT_EQ(pane.stack()->currentTitle(), QStringLiteral("Codex"));
    EXPECT_TRUE(qobject_cast<SettingsAgentDetailView*>(pane.stack()->currentPage()));
    // Returns to the list, so the stale id below is opened from there and not on top of the Codex
    // page.
    pane.stack()->pop();

    // The id is copied before the removal, because the object must not be used afterwards.
    const PersistentIdentifier stale = codex->id();
    context().remove(codex);
    context().save();
    pane.openAgent(stale);
    // A missing agent still gets a page, but it is a bare label, so the cast to QLabel tells it
    // from a detail view.
    auto* missing = qobject_cast<QLabel*>(pane.stack()->currentPage());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text(), QStringLiteral("AgentType not found."));
}

TEST_F(AgentsPaneTest, TheBuiltInAgentIsAddedWithItsCatalogueThenLinksToItsPage) {
    SettingsAgentsView pane(persistence);
    auto* add = find<QPushButton>(pane, "agents.zorvan.add");
    ASSERT_TRUE(add);
    add->click();
    // The add finishes after the click has returned; the link appearing in the pane is the sign
    // that it is done.
    ASSERT_TRUE(waitFor([&] { return find<QWidget>(pane, "agents.zorvan.link") != nullptr; }));
    auto reader = fresh();
    auto agents = reader->fetch<Agent>();
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0]->path(), QStringLiteral("zorvan://builtin-agent"));
    // Compared by size with the catalogue itself, so the test keeps working when models are added
    // to it.
    EXPECT_EQ(agents[0]->models().size(), ZorvanAgent::models().size());
    EXPECT_TRUE(listed(pane).empty());

    Q_EMIT find<SettingsLinkRow>(pane, "agents.zorvan.link")->activated();
    EXPECT_EQ(pane.stack()->currentTitle(), QStringLiteral("Zorvan"));
}

TEST_F(AgentsPaneTest, AFailingBuiltInAddIsLoggedAndShowsNothing) {
    // Installed before the click, so that the insert made by the add is the statement that aborts.
    storeSql("CREATE TRIGGER refuse BEFORE INSERT ON agents BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    SettingsAgentsView pane(persistence);
    find<QPushButton>(pane, "agents.zorvan.add")->click();
    // The log entry is the one sign of this failure, so it is what the test waits for.
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("addAgent failed: ")); }));
    QCoreApplication::processEvents();
    // The button is still there instead of the link, so the user can try again.
    EXPECT_TRUE(find<QPushButton>(pane, "agents.zorvan.add"));
    EXPECT_EQ(fresh()->count<Agent>(), 0);
}
