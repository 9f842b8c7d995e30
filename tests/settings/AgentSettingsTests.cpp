/*
 * Exercises the rules behind the settings window's panes and agent list against a temporary store.
 * The agent tests make rows with the fixture's addAgent, which saves at once, then call an
 * AgentSettings function on the main context and look at the list or result it gives. Where a
 * change must have reached the file, a second context from makeContext() reads it back, because
 * the main context would also show a value that was never saved. storeSql writes behind the
 * contexts' backs, to make a save fail or to store a value the C++ types cannot express.
 */
#include "AgentStoreFixture.h"

#include "settings/AgentSettings.h"
#include "settings/SettingsStore.h"

#include <QSignalSpy>

using AgentSettings::PathCommit;

namespace {

// Row ids stand for the agents, in list order, so that a list read by one context can be compared
// with a list read by another.
std::vector<qint64> rowIds(const std::vector<Agent*>& agents) {
    std::vector<qint64> ids;
    for (const Agent* agent : agents)
        ids.push_back(agent->rowId());
    return ids;
}

} // namespace

TEST(SettingsStore, PanesInDisplayOrderGeneralFirstAndSilentRewrites) {
    SettingsStore store;
    EXPECT_EQ(store.rows(), (QList<SettingsRowType>{SettingsRowType::general, SettingsRowType::appearance,
                                                    SettingsRowType::agents, SettingsRowType::integrations,
                                                    SettingsRowType::widgets, SettingsRowType::keybindings}));
    EXPECT_EQ(store.selectedTab(), SettingsRowType::general);
    // The spies are attached after construction, so their counts cover just the setters called
    // below. Setting the tab or the rows to what they already are must emit nothing.
    QSignalSpy tab(&store, &SettingsStore::selectedTabChanged);
    QSignalSpy rows(&store, &SettingsStore::rowsChanged);
    store.setSelectedTab(SettingsRowType::general);
    store.setRows(SettingsStore::defaultRows());
    EXPECT_EQ(tab.size(), 0);
    EXPECT_EQ(rows.size(), 0);
    // The first call changes general to agents and signals; the second finds agents already
    // selected, so the count stays at one.
    store.setSelectedTab(SettingsRowType::agents);
    store.setSelectedTab(SettingsRowType::agents);
    EXPECT_EQ(tab.size(), 1);
    EXPECT_EQ(SettingsRowTypes::fromRaw(QStringLiteral("agents")), SettingsRowType::agents);
    // The raw name is matched with its case: "agents" is found, "Agents" gives no value rather
    // than a default pane.
    EXPECT_EQ(SettingsRowTypes::fromRaw(QStringLiteral("Agents")), std::nullopt);
    EXPECT_EQ(SettingsRowTypes::title(SettingsRowType::integrations), QStringLiteral("Integrations"));
}

TEST_F(AgentStoreFixture, ConfiguredAgentsLeaveOutTheBuiltInOneAndOfferTheRest) {
    EXPECT_EQ(AgentSettings::availableTypes({}), (std::vector<AgentType>{AgentType::codex, AgentType::claude,
                                                                         AgentType::pi, AgentType::cursor}));
    // The built-in agent's order does not count; equal orders go oldest first.
    addAgent(AgentType::zorvan, Agent::builtInPath, true, 9);
    // A new agent is numbered after the configured ones: codex gets 0 and claude 1. If the
    // built-in agent's 9 counted, codex would start at 10.
    AgentSettings::addConfigured(context(), AgentType::codex, QString());
    AgentSettings::addConfigured(context(), AgentType::claude, QString());
    // This agent ties with claude at order 1, and its creation offset of -10 makes it the older of
    // the two, so the list runs codex, pi, claude.
    Agent* older = addAgent(AgentType::pi, QStringLiteral("/opt/pi"), false, 1, -10);
    auto listed = AgentSettings::configuredAgents(context());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]->typeRaw(), QStringLiteral("codex"));
    EXPECT_EQ(listed[0]->order(), 0);
    EXPECT_EQ(listed[0]->path(), QString());
    EXPECT_TRUE(listed[0]->enabled());
    EXPECT_EQ(listed[1], older);
    EXPECT_EQ(listed[2]->typeRaw(), QStringLiteral("claude"));
    EXPECT_EQ(listed[2]->order(), 1);
    // Codex, pi and claude are taken, which leaves cursor. The pi agent is disabled and still uses
    // up its type.
    EXPECT_EQ(AgentSettings::availableTypes(listed), std::vector<AgentType>{AgentType::cursor});
    AgentSettings::addConfigured(context(), AgentType::cursor, QString());
    EXPECT_TRUE(AgentSettings::availableTypes(AgentSettings::configuredAgents(context())).empty());
    EXPECT_EQ(AgentSettings::builtInAgent(context())->typeRaw(), QStringLiteral("zorvan"));
}

// The dragged agent ends at the index the target had, so the direction decides the side: dragged
// up it lands before the target, dragged down it lands after it. First onto third turns 1 2 3 into
// 2 3 1.
TEST_F(AgentStoreFixture, ADropMovesTheDraggedAgentToTheTargetsPlace) {
    struct Case {
        const char* name;
        int from; // positions 1 to 5
        int onto;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"third onto first", 3, 1, {3, 1, 2, 4, 5}},
        {"first onto third", 1, 3, {2, 3, 1, 4, 5}},
        {"last onto second", 5, 2, {1, 5, 2, 3, 4}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The cases share one store, so the agents of the last case go first. Saving here frees
        // their paths, which must be unique, for the new /bin/a1 to /bin/a5.
        for (Agent* agent : AgentSettings::allAgents(context()))
            context().remove(agent);
        context().save();
        // Equal orders: listed by creation, so the numbering below is the list's.
        std::vector<Agent*> agents;
        for (int i = 1; i <= 5; ++i)
            agents.push_back(addAgent(AgentType::codex, QStringLiteral("/bin/a%1").arg(i), true, 7, i));
        const Agent& target = *agents[test.onto - 1];
        // With no id passed, the dragged agent is found by its path text.
        EXPECT_TRUE(AgentSettings::reorder(context(), {agents[test.from - 1]->path()}, std::nullopt, target));
        auto listed = AgentSettings::configuredAgents(context());
        std::vector<qint64> expected;
        for (int position : test.expected)
            expected.push_back(agents[position - 1]->rowId());
        EXPECT_EQ(rowIds(listed), expected);
        // A drop renumbers the whole list from 0. All five agents began at order 7, and moving one
        // without renumbering the rest could not express the new sequence.
        for (size_t i = 0; i < listed.size(); ++i)
            EXPECT_EQ(listed[i]->order(), qint64(i));
        // The test does not save after the drop, so a new context sees the new order only if
        // reorder saved it. The column name is quoted because ORDER is an SQL keyword.
        auto reader = persistence->makeContext();
        auto stored = reader->fetch<Agent>({{}, {}, QStringLiteral("\"order\"")});
        EXPECT_EQ(rowIds(stored), expected);
    }
}

TEST_F(AgentStoreFixture, DropsThatMoveNothing) {
    Agent* a = addAgent(AgentType::codex, QStringLiteral("/bin/a"), true, 0);
    Agent* b = addAgent(AgentType::claude, QStringLiteral("/bin/b"), true, 1);
    Agent* c = addAgent(AgentType::pi, QString(), true, 2);
    EXPECT_FALSE(AgentSettings::reorder(context(), {}, std::nullopt, *a));
    // A path that names the target itself is a drop onto its own place and reports no move, as
    // does the drop by id further down.
    EXPECT_FALSE(AgentSettings::reorder(context(), {QStringLiteral("/bin/a")}, std::nullopt, *a));
    EXPECT_FALSE(AgentSettings::reorder(context(), {QStringLiteral("/elsewhere")}, std::nullopt, *a));
    // Empty text names no agent, though one has no path.
    EXPECT_FALSE(AgentSettings::reorder(context(), {QString()}, std::nullopt, *a));
    EXPECT_FALSE(AgentSettings::reorder(context(), {}, c->id(), *c));
    // After the refused drops the list is still a, b, c.
    EXPECT_EQ(rowIds(AgentSettings::configuredAgents(context())),
              (std::vector<qint64>{a->rowId(), b->rowId(), c->rowId()}));
    // Several strings: the first counts.
    EXPECT_TRUE(AgentSettings::reorder(context(), {QStringLiteral("/bin/b"), QStringLiteral("/bin/a")},
                                       std::nullopt, *a));
    // b took a's place. Had the second string counted, this would have been a dropped onto itself,
    // and the call would have returned false.
    EXPECT_EQ(rowIds(AgentSettings::configuredAgents(context())),
              (std::vector<qint64>{b->rowId(), a->rowId(), c->rowId()}));
}

TEST_F(AgentStoreFixture, OfTwoAgentsWithoutAPathTheDraggedOneMoves) {
    Agent* located = addAgent(AgentType::codex, QStringLiteral("/bin/codex"), true, 0);
    Agent* first = addAgent(AgentType::claude, QString(), true, 1);
    Agent* second = addAgent(AgentType::pi, QString(), true, 2);
    // Both pathless agents give the same empty text, so the id has to tell them apart. Taking the
    // first agent without a path would have put `first` at the head instead of `second`.
    EXPECT_TRUE(AgentSettings::reorder(context(), {QString()}, second->id(), *located));
    EXPECT_EQ(rowIds(AgentSettings::configuredAgents(context())),
              (std::vector<qint64>{second->rowId(), located->rowId(), first->rowId()}));
}

// The path is trimmed before it is compared or stored, and the outcome tells four ends apart:
// stored, unchanged, refused for a clash, and failed for another error in the save.
TEST_F(AgentStoreFixture, APathIsCommittedTrimmedAndNeverTakenFromAnother) {
    Agent* codex = addAgent(AgentType::codex, QString());
    Agent* other = addAgent(AgentType::claude, QStringLiteral("/opt/claude"));
    EXPECT_EQ(AgentSettings::commitPath(context(), *codex, QStringLiteral("  /opt/x/codex ")).outcome,
              PathCommit::Outcome::stored);
    EXPECT_EQ(persistence->makeContext()->object<Agent>(codex->id())->path(), QStringLiteral("/opt/x/codex"));
    // Without its newline this is the path already stored, hence unchanged.
    EXPECT_EQ(AgentSettings::commitPath(context(), *codex, QStringLiteral("/opt/x/codex\n")).outcome,
              PathCommit::Outcome::unchanged);

    const PathCommit clash = AgentSettings::commitPath(context(), *codex, QStringLiteral(" /opt/claude"));
    EXPECT_EQ(clash.outcome, PathCommit::Outcome::refused);
    EXPECT_EQ(clash.message, QStringLiteral("Another agent already uses this path."));
    // A refusal must also leave the object in memory at its old path, or a later save of the same
    // context would run into the clash again.
    EXPECT_EQ(codex->path(), QStringLiteral("/opt/x/codex"));
    EXPECT_EQ(other->path(), QStringLiteral("/opt/claude"));
    EXPECT_EQ(persistence->makeContext()->count<Agent>(), 2);

    // Blank text trims to nothing and clears the path, which counts as a change because one was
    // stored.
    EXPECT_EQ(AgentSettings::commitPath(context(), *codex, QStringLiteral(" \t ")).outcome,
              PathCommit::Outcome::stored);
    EXPECT_EQ(codex->path(), QString());
    // A second agent without a path beside the first.
    EXPECT_EQ(AgentSettings::commitPath(context(), *other, QString()).outcome, PathCommit::Outcome::stored);
    // Both rows hold NULL. SQLite does not treat NULLs as equal in a unique constraint, so many
    // agents may lack a path while real paths stay unique.
    EXPECT_EQ(persistence->makeContext()->count<Agent>({QStringLiteral("path IS NULL")}), 2);

    // Any other failed save says why and keeps what is stored.
    storeSql("CREATE TRIGGER refuse BEFORE UPDATE OF path ON agents "
             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    // The trigger aborts the update of the path, and its text has to come through in the message,
    // unlike the fixed sentence given for a clash.
    const PathCommit failed = AgentSettings::commitPath(context(), *codex, QStringLiteral("/opt/new"));
    EXPECT_EQ(failed.outcome, PathCommit::Outcome::failed);
    EXPECT_TRUE(failed.message.contains(QStringLiteral("disk is full"))) << failed.message.toStdString();
    EXPECT_EQ(persistence->makeContext()->object<Agent>(codex->id())->path(), QString());
}

// The cases fit one rule: a page refreshes by itself when the agent has no models yet and either
// has a path or is claude. Blank text counts as no path, and a codex agent that has a model stays
// as it is.
TEST_F(AgentStoreFixture, WhichPagesRefreshOnTheirOwn) {
    struct Case {
        AgentType type;
        const char* path;
        bool hasModels;
        bool refreshes;
    };
    const Case cases[] = {
        {AgentType::claude, "", false, true},          {AgentType::codex, "  ", false, false},
        {AgentType::cursor, "", false, false},         {AgentType::pi, "/opt/pi", false, true},
        {AgentType::codex, "/opt/codex", true, false},
    };
    for (const Case& test : cases) {
        Agent* agent = addAgent(test.type, QString::fromLatin1(test.path));
        if (test.hasModels)
            addModel(agent, QStringLiteral("m"));
        EXPECT_EQ(AgentSettings::refreshesOnItsOwn(*agent), test.refreshes) << agent->typeRaw().toStdString();
        context().remove(agent);
        context().save();
    }
    // With a path and no models this agent would refresh if its type were known. The type is
    // changed by SQL since AgentType has no value for it, and the update needs no WHERE because
    // the loop removed its agents. A new context then reads the changed row.
    Agent* unknown = addAgent(AgentType::codex, QStringLiteral("/opt/foo"));
    storeSql("UPDATE agents SET type_raw = 'foo'");
    auto fresh = persistence->makeContext();
    EXPECT_FALSE(AgentSettings::refreshesOnItsOwn(*fresh->object<Agent>(unknown->id())));
}

TEST_F(AgentStoreFixture, DiscoveryOffersEveryKindNotConfigured) {
    const std::vector<DetectedAgent> detected{{AgentType::codex, QStringLiteral("/bin/codex"), false},
                                              {AgentType::pi, QStringLiteral("/bin/pi"), false},
                                              {AgentType::cursor, QStringLiteral("/bin/cursor-agent"), false},
                                              {AgentType::zorvan, QStringLiteral("/bin/z"), false}};
    // Four are detected and three offered: the built-in type is left out even when nothing is
    // configured.
    EXPECT_EQ(AgentSettings::suggestions(detected, {}).size(), 3u);
    // A Cursor agent at another path, disabled, still hides the executable.
    addAgent(AgentType::cursor, QStringLiteral("/elsewhere/cursor-agent"), false);
    const auto offered = AgentSettings::suggestions(detected, AgentSettings::allAgents(context()));
    // Matching goes by type, not path, so cursor drops out too, and the rest keep the order of
    // detection.
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].type, AgentType::codex);
    EXPECT_EQ(offered[1].type, AgentType::pi);
}
