/*
 * Checks how the agent actor keeps model lists: seeding one when an agent is added, merging a
 * later catalogue into it, and adding or removing custom models. The fixture and the actor share
 * one source object, so a test changes the catalogue or the failure flag there and the next add or
 * refresh picks it up. Stored rows are read back through new or reset contexts. A failed probe or
 * an unknown agent on refresh shows up in the log, whereas a rejected custom model arrives as an
 * AgentModelError.
 */
#include "StoreFixture.h"
#include "TestSupport.h"

#include "model/AgentModel.h"
#include "model/AgentModelActor.h"

#include <QFile>

#include <sqlite3.h>

#include <stdexcept>

using TestSupport::await;

namespace {

// Fills in a model as a source would report it, with the same efforts and context window each
// time, so that catalogues in the tests differ in slug, default enabling, name and sequence alone.
ProbedAgentModel probed(const QString& slug, bool enabled = true, const QString& name = {}) {
    ProbedAgentModel model;
    model.slug = slug;
    model.enabledByDefault = enabled;
    // Without a name, the slug in capitals is used, so "d" is shown as "D" until a test passes
    // another name, such as "Dee", to act as a rename.
    model.displayName = name.isEmpty() ? slug.toUpper() : name;
    model.efforts = {QStringLiteral("low"), QStringLiteral("high")};
    model.defaultEffort = QStringLiteral("low");
    model.contextWindowOptions = {QStringLiteral("200k")};
    return model;
}

// Stand-in model sources: fixed catalogues, and probes that fail when asked to.
class StandInSources : public AgentModelSources {
public:
    // Returned for whichever kind of agent is asked about; a test replaces it between calls to
    // play a changed catalogue.
    std::vector<ProbedAgentModel> catalogue;
    // Affects the pi and cursor probes; the other three sources ignore it and still return the
    // catalogue.
    bool probeFails = false;

    std::vector<ProbedAgentModel> zorvanModels() override { return catalogue; }
    std::vector<ProbedAgentModel> codexModels() override { return catalogue; }
    std::vector<ProbedAgentModel> claudeModels() override { return catalogue; }
    QCoro::Task<std::vector<ProbedAgentModel>> piModels(QString) override {
        // The co_return below makes this function a coroutine, so the exception is held in the
        // task and reaches the caller when it awaits the result, not at the call itself.
        if (probeFails)
            throw std::runtime_error("pi exited with status 127");
        co_return catalogue;
    }
    // Passes on the task from piModels, so it obeys the same flag and fails with the same text,
    // which names pi.
    QCoro::Task<std::vector<ProbedAgentModel>> cursorModels(QString path) override { return piModels(path); }
};

class AgentActorTest : public StoreTest {
protected:
    void SetUp() override {
        // The base fixture is set up first because the actor is built with the persistence object
        // inherited from it.
        StoreTest::SetUp();
        sources = std::make_shared<StandInSources>();
        agents = std::make_unique<AgentModelActor>(persistence, sources);
    }
    // Finds the new agent's id by its path, as the result of the actor's call is not used. Paths
    // therefore have to differ between agents within a test, or the first match could be another
    // agent.
    PersistentIdentifier addAgent(AgentType type, const QString& path) {
        await(agents->addAgent(type, path));
        auto context = persistence->makeContext();
        return context->fetch<Agent>({QStringLiteral("path = ?"), {path}}).front()->id();
    }
    // slug → (order, enabled, custom) of an agent's rows, by order.
    std::vector<std::tuple<QString, qint64, bool, bool>> rows(const PersistentIdentifier& id) {
        // A new context per call makes this show what the actor has stored so far. The id has to
        // belong to an existing agent, since the looked-up object is used without a check.
        auto context = persistence->makeContext();
        std::vector<std::tuple<QString, qint64, bool, bool>> result;
        for (AgentModel* model : context->object<Agent>(id)->sortedModels())
            result.emplace_back(model->slug(), model->order(), model->enabled(), model->isCustom());
        return result;
    }
    using Rows = std::vector<std::tuple<QString, qint64, bool, bool>>;

    // Shared with the actor, so changes a test makes here after SetUp take effect on the actor's
    // next call.
    std::shared_ptr<StandInSources> sources;
    std::unique_ptr<AgentModelActor> agents;
};

} // namespace

TEST_F(AgentActorTest, AddingAgentsSeedsTheirCatalogue) {
    sources->catalogue = {probed(QStringLiteral("a")), probed(QStringLiteral("b"), false)};
    TestSupport::LogCapture log;
    const PersistentIdentifier first = addAgent(AgentType::claude, QStringLiteral("/bin/claude"));
    EXPECT_TRUE(log.contains(QStringLiteral("added claude with 2 models")));
    // The place in the catalogue becomes the order, and enabledByDefault becomes the enabled
    // state, so b is stored but switched off.
    EXPECT_EQ(rows(first), (Rows{{"a", 0, true, false}, {"b", 1, false, false}}));

    auto context = persistence->makeContext();
    AgentModel* seeded = context->object<Agent>(first)->sortedModels().front();
    // The helper that builds the probed models sets no visibility, so "list" has to come from a
    // default.
    EXPECT_EQ(seeded->visibility(), QStringLiteral("list"));
    EXPECT_EQ(seeded->efforts(), (QStringList{"low", "high"}));
    EXPECT_EQ(seeded->defaultEffort(), QStringLiteral("low"));

    // A failed probe adds the agent without models; the next agent goes last.
    sources->probeFails = true;
    const PersistentIdentifier pi = addAgent(AgentType::pi, QStringLiteral("/bin/pi"));
    // The log line carries the agent's kind, its path and the text of the exception, while the add
    // itself completes without throwing.
    EXPECT_TRUE(
        log.contains(QStringLiteral("model fetch failed for pi at /bin/pi: pi exited with status 127")));
    EXPECT_TRUE(rows(pi).empty());
    // This context was in use before the second agent was added, so it is reset to read the
    // current rows.
    context->reset();
    EXPECT_EQ(context->object<Agent>(first)->order(), 0);
    EXPECT_EQ(context->object<Agent>(pi)->order(), 1);
    EXPECT_TRUE(context->object<Agent>(pi)->enabled());
}

TEST_F(AgentActorTest, RefreshMergesTheCatalogueKeepingTheUsersChoices) {
    sources->catalogue = {probed(QStringLiteral("a")), probed(QStringLiteral("b")),
                          probed(QStringLiteral("c")), probed(QStringLiteral("d"))};
    const PersistentIdentifier id = addAgent(AgentType::codex, QStringLiteral("/bin/codex"));
    // Takes the place after the four catalogue models, order 4, and must survive the refreshes
    // below although no catalogue lists it.
    await(agents->addCustomModel(id, QStringLiteral("mine"), QString()));
    {
        auto context = persistence->makeContext();
        for (AgentModel* model : context->object<Agent>(id)->models())
            if (model->slug() == QStringLiteral("d"))
                model->setEnabled(false); // the user's choice
        context->save();
    }
    // Maps each slug to its refresh time, so that comparing two snapshots reveals which rows a
    // refresh has written.
    auto stamps = [&] {
        auto context = persistence->makeContext();
        QHash<QString, QDateTime> result;
        for (AgentModel* model : context->object<Agent>(id)->models())
            result.insert(model->slug(), model->refreshedAt());
        return result;
    };
    const auto before = stamps();

    // The same catalogue again writes nothing.
    await(agents->refreshModels(id));
    // Compares the times of all five rows at once, the custom one included, so rewriting a row
    // with equal values but a new time would fail.
    EXPECT_EQ(stamps(), before);

    // d moves to the top (and is renamed), b is dropped, e is new and starts disabled.
    sources->catalogue = {probed(QStringLiteral("d"), true, QStringLiteral("Dee")),
                          probed(QStringLiteral("a")), probed(QStringLiteral("c")),
                          probed(QStringLiteral("e"), false)};
    await(agents->refreshModels(id));
    // The new catalogue gives d, a, c and e the orders 0 to 3. The dropped b keeps its row and its
    // old order 1, which it now shares with a, and "mine" stays at 4. For d, the user's switch-off
    // wins over the catalogue's default; e has no earlier choice and takes the default.
    EXPECT_EQ(rows(id), (Rows{{"d", 0, false, false},
                              {"a", 1, true, false},
                              {"b", 1, true, false},
                              {"c", 2, true, false},
                              {"e", 3, false, false},
                              {"mine", 4, true, true}}));
    const auto after = stamps();
    // The time moves for d, which changed in name and order. It stays for b, which the catalogue
    // no longer lists, and for c, which is listed again with the same values at the same order 2.
    EXPECT_GT(after[QStringLiteral("d")], before[QStringLiteral("d")]);
    EXPECT_EQ(after[QStringLiteral("b")], before[QStringLiteral("b")]);
    EXPECT_EQ(after[QStringLiteral("c")], before[QStringLiteral("c")]);

    // A failed probe changes nothing.
    sources->probeFails = true;
    // The failure flag is already set when this agent is added, so it starts without models; the
    // refresh then has to fail quietly and leave it that way.
    const PersistentIdentifier pi = addAgent(AgentType::pi, QStringLiteral("/bin/pi"));
    await(agents->refreshModels(pi));
    EXPECT_TRUE(rows(pi).empty());
}

TEST_F(AgentActorTest, RefreshOfAnUnknownAgentIsLogged) {
    const PersistentIdentifier odd = addAgent(AgentType::claude, QStringLiteral("/bin/odd"));
    // A kind this build does not know, as a newer build might have stored it.
    sqlite3* db = nullptr;
    // Opens the database file directly, since the kind is to be set to text that AgentType has no
    // value for. The update has no condition and so touches every agent, which here is the single
    // one just added, and the connection is closed before the actor reads the row.
    sqlite3_open(QFile::encodeName(storePath()).constData(), &db);
    sqlite3_exec(db, "UPDATE agents SET type_raw = 'Claude'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // An agent whose row exists but whose kind cannot be read is treated like one without a row.
    // The stored text differs from a known kind in its capital letter alone, so kinds are matched
    // by exact case.
    for (const PersistentIdentifier& id : {odd, PersistentIdentifier{QStringLiteral("Agent"), 9999}}) {
        TestSupport::LogCapture log;
        EXPECT_NO_THROW(await(agents->refreshModels(id)));
        EXPECT_TRUE(log.contains(QStringLiteral("refreshModels called with unknown id ") + id.toText()));
    }
}

TEST_F(AgentActorTest, CustomModelSlugRules) {
    sources->catalogue = {probed(QStringLiteral("gpt-x"))};
    const PersistentIdentifier id = addAgent(AgentType::codex, QStringLiteral("/bin/codex"));
    using Kind = AgentModelError::Kind;
    // Each case holds the slug, the expected error or nullopt for acceptance, and the message,
    // where an empty one means it is not compared. The cases run in sequence on one agent, so
    // accepted slugs stay in its list. " gpt-x " is trimmed and then clashes with the catalogue
    // model, while "GPT-X" passes because case counts. "-rf" fails although its characters are all
    // allowed, so a leading dash is refused.
    const std::vector<std::tuple<QString, std::optional<Kind>, QString>> cases = {
        {" gpt-x ", Kind::duplicateSlug, "\u201Cgpt-x\u201D is already in the list."},
        {"GPT-X", std::nullopt, ""},
        {"a b", Kind::invalidSlug, "Use only letters, numbers, and the characters . _ / -"},
        {"  \n", Kind::emptySlug, "Enter a model name."},
        {".", std::nullopt, ""},
        {"org/model-1.5_b", std::nullopt, ""},
        {"a:b", Kind::invalidSlug, ""},
        {"a+b", Kind::invalidSlug, ""},
        {"modèle", Kind::invalidSlug, ""},
        {"-rf", Kind::invalidSlug, ""},
        {"--model=x", Kind::invalidSlug, ""},
    };
    for (const auto& [slug, kind, description] : cases) {
        try {
            await(agents->addCustomModel(id, slug, QString()));
            // Reached when the slug was accepted, so a case that expects an error fails here; the
            // catch below covers the opposite, as an error never equals nullopt.
            EXPECT_FALSE(kind) << slug.toStdString();
        } catch (const AgentModelError& error) {
            EXPECT_EQ(std::optional<Kind>(error.kind()), kind) << slug.toStdString();
            if (!description.isEmpty()) {
                EXPECT_EQ(error.errorDescription(), description);
            }
        }
    }
    // Accepted models are numbered on from the catalogue's 0 in the sequence they were added, and
    // rejected ones use up no number.
    EXPECT_EQ(rows(id), (Rows{{"gpt-x", 0, true, false},
                              {"GPT-X", 1, true, true},
                              {".", 2, true, true},
                              {"org/model-1.5_b", 3, true, true}}));
    auto context = persistence->makeContext();
    auto custom = context->fetch<AgentModel>({QStringLiteral("slug = 'GPT-X'")}).front();
    // With an empty display name, the slug is used unchanged as the name.
    EXPECT_EQ(custom->displayName(), QStringLiteral("GPT-X"));
    EXPECT_TRUE(custom->supportsThinking());

    // An agent that is gone wins over an invalid slug.
    try {
        // The slug "a b" gives invalidSlug in the cases above, so getting unknownAgent here shows
        // that the agent is looked up first.
        await(agents->addCustomModel({QStringLiteral("Agent"), 9999}, QStringLiteral("a b"), QString()));
        ADD_FAILURE();
    } catch (const AgentModelError& error) {
        EXPECT_EQ(error.kind(), Kind::unknownAgent);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("This agent is no longer available."));
    }

    // Only custom rows are removed, by their exact slug.
    TestSupport::LogCapture log;
    // The first call names a catalogue model and the second has a leading blank, which removal
    // does not trim although adding does. Neither throws, and all four rows remain.
    await(agents->removeCustomModel(id, QStringLiteral("gpt-x")));
    await(agents->removeCustomModel(id, QStringLiteral(" GPT-X")));
    EXPECT_EQ(rows(id).size(), 4u);
    await(agents->removeCustomModel(id, QStringLiteral("GPT-X")));
    EXPECT_EQ(rows(id).size(), 3u);
    EXPECT_TRUE(log.contains(QStringLiteral("removed custom model GPT-X from codex")));
}

TEST_F(AgentActorTest, CustomModelNamesAndOrder) {
    const PersistentIdentifier id = addAgent(AgentType::claude, QStringLiteral("/bin/claude"));
    // The catalogue is empty in this test, so the custom model is the agent's first and gets order
    // 0. The given name is trimmed before it is stored.
    await(agents->addCustomModel(id, QStringLiteral("first"), QStringLiteral("  My First  ")));
    auto context = persistence->makeContext();
    AgentModel* model = context->object<Agent>(id)->sortedModels().front();
    EXPECT_EQ(model->order(), 0);
    EXPECT_EQ(model->displayName(), QStringLiteral("My First"));
}
