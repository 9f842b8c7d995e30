/*
 * Checks that agents without a path survive the schema change that allowed them, and that they are
 * stored and told apart correctly. One test writes a store file of the older version by SQL, opens
 * it through Persistence::setup and inspects it through a context and a raw SQLite connection; the
 * other works on the fixture's own store. In both, a missing path is an empty QString in memory
 * and NULL in the file.
 */
#include "AgentStoreFixture.h"

namespace {

// The last step before agents could be stored without a path.
constexpr int previousVersion = 4;

} // namespace

TEST_F(AgentStoreFixture, AStoreOfThePreviousSchemaKeepsEveryAgentAndModel) {
    // The fixture's store is let go before the member is pointed at the old file; context() must
    // not be used until setup has filled it again.
    persistence.reset();
    const QString path = dir.filePath(QStringLiteral("old/default.store"));
    // The ids have gaps on purpose: agents copied without their ids would become 1 and 2 instead
    // of 3 and 7, and the models and the conversation would point at the wrong rows. Agent 7 has
    // the older form of no path, an empty string.
    writeStoreOfVersion(path, previousVersion, R"sql(
INSERT INTO agents (id, path, type_raw, enabled, created_at, "order") VALUES
  (3, '/usr/bin/codex', 'codex', 1, 1000, 0),
  (7, '', 'claude', 0, 2000, 1);
INSERT INTO agent_models (id, slug, display_name, supports_thinking, supports_fast_mode, visibility,
                          refreshed_at, is_custom, agent_id) VALUES
  (11, 'gpt-5', 'GPT-5', 0, 0, 'list', 0, 0, 3),
  (12, 'org/mine', 'Mine', 0, 0, 'list', 0, 1, 3),
  (13, 'sonnet', 'Sonnet', 1, 0, 'list', 0, 0, 7);
INSERT INTO projects (id, path, name, created_at) VALUES (1, 'file:///tmp/p', 'p', 0);
INSERT INTO conversations (id, project_id, agent_id, last_used_model_id, created_at, last_activity_at)
  VALUES (21, 1, 7, 13, 0, 0);
)sql");

    persistence = Persistence::setup(path);
    ModelContext& main = persistence->mainContext();
    auto agents = main.fetch<Agent>({{}, {}, QStringLiteral("id")});
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0]->rowId(), 3);
    EXPECT_EQ(agents[0]->path(), QStringLiteral("/usr/bin/codex"));
    EXPECT_EQ(agents[0]->sortedModels().size(), 2u);
    EXPECT_EQ(agents[1]->rowId(), 7);
    EXPECT_EQ(agents[1]->path(), QString());
    EXPECT_FALSE(agents[1]->enabled());
    EXPECT_EQ(agents[1]->order(), 1);
    ASSERT_EQ(agents[1]->models().size(), 1u);
    EXPECT_EQ(agents[1]->models()[0]->slug(), QStringLiteral("sonnet"));
    // The conversation still names its agent and model.
    {
        // This connection lasts for the block, so it is closed before the saves below write to the
        // file.
        SQLite::Database raw(path.toStdString(), SQLite::OPEN_READONLY);
        EXPECT_EQ(raw.execAndGet("SELECT agent_id FROM conversations WHERE id = 21").getInt(), 7);
        EXPECT_EQ(raw.execAndGet("SELECT last_used_model_id FROM conversations WHERE id = 21").getInt(), 13);
        // Qt compares a null and an empty QString as equal, so the file itself is asked whether ''
        // became NULL.
        EXPECT_TRUE(raw.execAndGet("SELECT path IS NULL FROM agents WHERE id = 7").getInt());
        EXPECT_EQ(raw.execAndGet("PRAGMA integrity_check").getString(), "ok");
        SQLite::Statement dangling(raw, "PRAGMA foreign_key_check");
        EXPECT_FALSE(dangling.executeStep());
    }

    // A second pathless agent sits beside the first; a path stays unique.
    main.insert(std::make_unique<Agent>(AgentType::pi, QString(), true, 2, at(3)));
    EXPECT_NO_THROW(main.save());
    main.insert(std::make_unique<Agent>(AgentType::cursor, QStringLiteral("/usr/bin/codex"), true, 3, at(4)));
    // Agent 3 already has this path, so the save throws.
    EXPECT_THROW(main.save(), std::exception);
}

// The identity text is the path when there is one, and otherwise the text of the agent's id.
TEST_F(AgentStoreFixture, AgentsWithoutAPathAreTwoAgents) {
    Agent* first = addAgent(AgentType::codex, QString());
    Agent* second = addAgent(AgentType::claude, QString());
    Agent* located = addAgent(AgentType::pi, QStringLiteral("/opt/pi"));
    EXPECT_NE(first->identityText(), second->identityText());
    EXPECT_EQ(first->identityText(), first->id().toText());
    EXPECT_EQ(located->identityText(), QStringLiteral("/opt/pi"));

    // Read back from what is stored: the empty text, not NULL's absence.
    auto fresh = persistence->makeContext();
    auto agents = fresh->fetch<Agent>({QStringLiteral("path IS NULL"), {}, QStringLiteral("id")});
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0]->path(), QString());
    // A pathless agent stored as '' would be missed by the IS NULL query and would clash with the
    // next one.
    EXPECT_EQ(fresh->count<Agent>({QStringLiteral("path = ''")}), 0);
}
