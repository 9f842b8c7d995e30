/*
 * Runs the conversation and project actors against a store, handing them ids rather than objects.
 * A test first saves its rows through a context of its own, since the actor has to find them by
 * id; it then awaits the call and compares what is stored, usually through a newly made context.
 * Unknown ids take two routes: creating a conversation throws, while changing a conversation or
 * removing a project logs a line and returns. For projects, the tests also pin how sidebar
 * positions change on adding, reordering and removing.
 */
#include "StoreFixture.h"
#include "TestSupport.h"

#include "model/AgentModel.h"
#include "model/ConversationItem.h"
#include "model/ConversationModelActor.h"
#include "model/PersistenceError.h"
#include "model/ProjectModelActor.h"
#include "store/StoreError.h"

using TestSupport::await;

namespace {
// Builds an id that is expected to have no row, as the tests insert a handful of rows, far from
// key 9999. The entity name is part of the id's text, so gone("Project") appears in log messages
// as Project/9999.
PersistentIdentifier gone(const QString& entity) {
    return {entity, 9999};
}
} // namespace

// ---- Conversations ----

TEST_F(StoreTest, CreatedConversationsResolveElsewhere) {
    auto context = persistence->makeContext();
    Project* project = makeProject(*context);
    Agent* agent = makeAgent(*context);
    // The project and agent have to be saved before the actor is called, because it receives their
    // ids and cannot see unsaved objects in this context.
    context->save();
    ConversationModelActor conversations(persistence);

    TestSupport::LogCapture log;
    const PersistentIdentifier id = await(conversations.createConversation(project->id(), agent->id()));
    EXPECT_TRUE(log.contains(QStringLiteral("created conversation ") + id.toText() +
                             QStringLiteral(" for project demo")));
    // Looking the id up in a context made after the call shows that the conversation was stored,
    // not just held in memory by the actor.
    auto fresh = persistence->makeContext();
    Conversation* created = fresh->object<Conversation>(id);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->project()->id(), project->id());
    EXPECT_EQ(created->agent()->id(), agent->id());
    // The activity time may equal or follow the creation time, but the prompt time has to match
    // the creation time exactly, although no prompt has been sent yet.
    EXPECT_LE(created->createdAt(), created->lastActivityAt());
    EXPECT_EQ(created->lastPromptAt(), created->createdAt());
}

TEST_F(StoreTest, CreatingWithAVanishedProjectOrAgentThrows) {
    auto context = persistence->makeContext();
    Project* project = makeProject(*context);
    context->save();
    ConversationModelActor conversations(persistence);
    // Each case holds the two ids, the log text that must appear and the text that must not. With
    // both ids gone, the project alone is reported, so it is checked first; with a saved project
    // and a gone agent, the agent is reported.
    const std::vector<std::tuple<PersistentIdentifier, PersistentIdentifier, QString, QString>> cases = {
        {gone("Project"), gone("Agent"), "createConversation called with unknown project id Project/9999",
         "unknown agent id"},
        {project->id(), gone("Agent"), "createConversation called with unknown agent id Agent/9999",
         "unknown project id"},
    };
    for (const auto& [projectId, agentId, written, notWritten] : cases) {
        // Each case needs its own capture: the first one logs the unknown project text that the
        // second requires to be absent.
        TestSupport::LogCapture log;
        try {
            await(conversations.createConversation(projectId, agentId));
            ADD_FAILURE() << "no error";
        } catch (const PersistenceError& error) {
            // Both cases raise the same error, even when it is the agent that is gone; the log
            // text is what tells them apart.
            EXPECT_EQ(error.kind(), PersistenceError::Kind::projectNotFound);
            EXPECT_STREQ(error.what(), "The project no longer exists.");
        }
        EXPECT_TRUE(log.contains(written)) << written.toStdString();
        EXPECT_FALSE(log.contains(notWritten));
    }
    EXPECT_EQ(context->count<Conversation>(), 0);
}

TEST_F(StoreTest, ConversationChangesAndUnknownIds) {
    auto context = persistence->makeContext();
    Conversation* c = makeConversation(*context);
    AgentModel* model = addModel(*context, c->agent(), QStringLiteral("m"));
    context->save();
    const PersistentIdentifier id = c->id();
    ConversationModelActor conversations(persistence);

    TestSupport::LogCapture log;
    // The blanks around the title are to be trimmed, so "Named" is what the check below finds.
    await(conversations.renameConversation(id, QStringLiteral("  Named  ")));
    await(conversations.updateResumedSessionId(id, QStringLiteral("thread-1")));
    await(conversations.updateLastPromptSettings(id, model->id(), QStringLiteral("high")));
    await(conversations.archiveConversation(id));
    EXPECT_TRUE(log.contains(QStringLiteral("archived conversation ") + id.toText()));
    auto fresh = persistence->makeContext();
    Conversation* stored = fresh->object<Conversation>(id);
    EXPECT_EQ(stored->title(), QStringLiteral("Named"));
    EXPECT_EQ(stored->agentResumedSessionId(), QStringLiteral("thread-1"));
    // The comparison is strict: the calls above have to leave the activity time later than the
    // prompt time, and equal times fail.
    EXPECT_GT(stored->lastActivityAt(), stored->lastPromptAt());
    EXPECT_EQ(stored->lastUsedModel()->id(), model->id());
    EXPECT_TRUE(stored->archived());

    // A title with nothing left after trimming clears the stored one, giving nullopt rather than
    // an empty string.
    await(conversations.renameConversation(id, QStringLiteral(" \n")));
    // A model id without a row is no error here: the earlier model link becomes null, while the
    // effort from the same call is still saved.
    await(conversations.updateLastPromptSettings(id, gone("AgentModel"), QStringLiteral("low")));
    // This context has already loaded the conversation, so it is reset to read the new values, and
    // the object is fetched again instead of using the pointer from before the reset.
    fresh->reset();
    stored = fresh->object<Conversation>(id);
    EXPECT_EQ(stored->title(), std::nullopt);
    EXPECT_EQ(stored->lastUsedModel(), nullptr);
    EXPECT_EQ(stored->lastUsedEffortRawValue(), QStringLiteral("low"));

    const PersistentIdentifier missing = gone("Conversation");
    // Pairs the operation name that starts the log message with a call on an id that has no row.
    // The lambdas capture by reference, which works because they run inside this loop, while the
    // actor and the id are still alive.
    for (auto [operation, call] : std::vector<std::pair<QString, std::function<void()>>>{
             {"archiveConversation", [&] { await(conversations.archiveConversation(missing)); }},
             {"renameConversation",
              [&] { await(conversations.renameConversation(missing, QStringLiteral("x"))); }},
             {"updateResumedSessionId",
              [&] { await(conversations.updateResumedSessionId(missing, QStringLiteral("s"))); }},
             {"updateLastPromptSettings",
              [&] { await(conversations.updateLastPromptSettings(missing, std::nullopt, std::nullopt)); }}}) {
        TestSupport::LogCapture unknown;
        EXPECT_NO_THROW(call());
        EXPECT_TRUE(unknown.contains(operation + QStringLiteral(" called with unknown id Conversation/9999")))
            << operation.toStdString();
    }
}

// ---- Projects ----

namespace {
// Reads names and positions through a new context, so it sees what is stored and not objects a
// test still holds. Sorting by name within a position gives projects with equal positions a fixed
// order, which the exact comparisons rely on.
std::vector<std::pair<QString, qint64>> projectOrder(Persistence& persistence) {
    auto context = persistence.makeContext();
    std::vector<std::pair<QString, qint64>> result;
    for (Project* project : context->fetch<Project>({{}, {}, QStringLiteral("sidebar_order, name")}))
        result.emplace_back(project->name(), project->sidebarOrder());
    return result;
}
using Order = std::vector<std::pair<QString, qint64>>;
} // namespace

TEST_F(StoreTest, ProjectsEnterAtTheTopAndKeepTheirOrder) {
    ProjectModelActor projects(persistence);
    await(projects.addProject(QUrl::fromLocalFile(QStringLiteral("/work/a/"))));
    EXPECT_EQ(projectOrder(*persistence), (Order{{"a", 0}}));

    {
        auto context = persistence->makeContext();
        // Positions 1 and 3 leave a gap at 2. Adding d at 0 then moves each other project up by
        // one, so 0, 1, 3 become 1, 2, 4 and the gap stays.
        for (auto [name, order] : Order{{"b", 1}, {"c", 3}})
            context->insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/work/") + name),
                                                      std::nullopt, true, order, at(0)));
        context->save();
    }
    await(projects.addProject(QUrl::fromLocalFile(QStringLiteral("/work/d"))));
    EXPECT_EQ(projectOrder(*persistence), (Order{{"d", 0}, {"a", 1}, {"b", 2}, {"c", 4}}));

    // The same folder again, in any spelling, fails with its own kind and changes nothing.
    for (const char* spelling : {"/work/a/", "/work/a", "/work//a/.", "/work/b/../a", "/work/./a/"}) {
        try {
            await(projects.addProject(QUrl::fromLocalFile(QString::fromLatin1(spelling))));
            ADD_FAILURE() << spelling << " added twice";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::ProjectExists) << spelling;
            EXPECT_EQ(error.description(), QStringLiteral("This folder is already a project."));
        }
    }
    // If a rejected add had already moved the others up and saved that, the higher numbers would
    // show here.
    EXPECT_EQ(projectOrder(*persistence), (Order{{"d", 0}, {"a", 1}, {"b", 2}, {"c", 4}}));

    auto context = persistence->makeContext();
    // Takes the first match without a check, so the name has to belong to a stored project.
    auto byName = [&](const char* name) {
        return context->fetch<Project>({QStringLiteral("name = ?"), {QString::fromLatin1(name)}})
            .front()
            ->id();
    };
    // A project's new position is its index in the list, and an id without a row still uses up its
    // index: c gets 0, index 1 goes to nobody, a gets 2. The unlisted d and b keep 0 and 2, so
    // positions may be shared afterwards.
    await(projects.reorderProjects({byName("c"), gone("Project"), byName("a")}));
    EXPECT_EQ(projectOrder(*persistence), (Order{{"c", 0}, {"d", 0}, {"a", 2}, {"b", 2}}));
}

TEST_F(StoreTest, RemovingAProjectRenumbersAndTakesItsConversations) {
    auto context = persistence->makeContext();
    Agent* agent = makeAgent(*context);
    std::vector<Project*> list;
    // The last folder name becomes the project name, so the projects are called 0 to 3 and sit at
    // the positions of the same number.
    for (int i = 0; i < 4; ++i)
        list.push_back(context->insert(std::make_unique<Project>(
            QUrl::fromLocalFile(QStringLiteral("/p/%1").arg(i)), std::nullopt, true, i, at(0))));
    // Gives the project to be removed a conversation with one message, so that the removal has two
    // levels of dependent rows to take along.
    auto* conversation = context->insert(std::make_unique<Conversation>(list[1], agent, at(0), at(0)));
    context->insert(std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("hi"), at(1)));
    context->save();

    ProjectModelActor projects(persistence);
    TestSupport::LogCapture log;
    await(projects.removeProject(list[1]->id()));
    EXPECT_EQ(projectOrder(*persistence), (Order{{"0", 0}, {"2", 1}, {"3", 2}}));
    EXPECT_TRUE(log.contains(QStringLiteral("removing project 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("removed project 1")));
    auto fresh = persistence->makeContext();
    EXPECT_EQ(fresh->count<Conversation>(), 0);
    EXPECT_EQ(fresh->count<ConversationItem>(), 0);

    TestSupport::LogCapture unknown;
    // The objects in the list belong to the first context, which is not reset, so the id can still
    // be read although its row is gone. The second removal therefore takes the unknown id route.
    EXPECT_NO_THROW(await(projects.removeProject(list[1]->id())));
    EXPECT_TRUE(
        unknown.contains(QStringLiteral("removeProject called with unknown id ") + list[1]->id().toText()));
}

TEST_F(StoreTest, RemovingRenumbersSharedPositions) {
    auto context = persistence->makeContext();
    // With x and y sharing 0 and z at 5, merely lowering the positions above the removed 2 would
    // give 0, 0, 4. The expected 0, 1, 2 requires numbering the remaining projects afresh in their
    // order.
    for (auto [name, order] : Order{{"x", 0}, {"y", 0}, {"z", 5}, {"gone", 2}})
        context->insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/q/") + name),
                                                  std::nullopt, true, order, at(0)));
    context->save();
    ProjectModelActor projects(persistence);
    await(projects.removeProject(context->fetch<Project>({QStringLiteral("name = 'gone'")}).front()->id()));
    EXPECT_EQ(projectOrder(*persistence), (Order{{"x", 0}, {"y", 1}, {"z", 2}}));
}
