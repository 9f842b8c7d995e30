// The conversations a list holds stay those a fresh read gives (the first
// `limit` of the list of all conversations, or all of a project's), page
// after page and save after save, though a save re-reads only what it
// touched.

#include "StoreFixture.h"

#include "model/LiveConversationList.h"

#include <QSignalSpy>

#include <functional>

namespace {

// Changes are made in `writer`, a context apart from the main one the lists read from. The main
// context therefore learns of them by its `changed` signal, as it would of work done elsewhere,
// and saveInto passes that on to the list under test.
class LiveConversationListTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        writer = persistence->makeContext();
    }
    ModelContext& main() { return persistence->mainContext(); }
    Project* addProject(const QString& name, qint64 order) {
        Project* project = writer->insert(
            std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/projects/") + name),
                                      std::nullopt, true, order, at(order)));
        writer->save();
        return project;
    }
    // Made and saved on first use, then shared by all the conversations of a test.
    Agent* agent() {
        if (!m_agent) {
            m_agent = makeAgent(*writer);
            writer->save();
        }
        return m_agent;
    }

    // A conversation last prompted `minutesAgo` minutes ago; untitled ones get a first prompt.
    Conversation* conversation(Project* project, int minutesAgo, const std::optional<QString>& title) {
        // Used as both creation and last prompt time, so `minutesAgo` alone sets the place in the
        // list. Nothing is saved here; the caller saves, which lets several conversations go into
        // one save.
        const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        auto* made = writer->insert(std::make_unique<Conversation>(project, agent(), at, at));
        if (title)
            made->rename(*title);
        else
            writer->insert(
                std::make_unique<UserMessage>(made, "{}", QStringLiteral("prompt %1").arg(minutesAgo), at));
        return made;
    }
    // Saves the writer's changes and hands what the main context is told to `pages`.
    bool saveInto(LiveConversationList& pages) {
        // The spy must exist before the save, or a signal sent early would be missed.
        QSignalSpy told(&main(), &ModelContext::changed);
        writer->save();
        // Runs the event loop until a signal arrives, for at most five seconds.
        EXPECT_TRUE(told.wait(5000));
        bool changed = false;
        // apply() stands on the left of the || so that it runs for each signal; the other way
        // round, the first change would skip the rest and leave the list behind.
        for (const QList<QVariant>& signal : told)
            changed = pages.apply(main(), signal.at(0).value<StoreChanges>()) || changed;
        return changed;
    }
    // Short texts such as "a1@alpha", so a failed comparison prints something readable.
    static QStringList titles(const std::vector<ConversationSummary>& rows) {
        QStringList result;
        for (const ConversationSummary& row : rows)
            result << row.displayTitle + QLatin1Char('@') + row.projectName;
        return result;
    }

    std::unique_ptr<ModelContext> writer;
    // Not owned here; it must not be used after `writer` is gone.
    Agent* m_agent = nullptr;
};

TEST_F(LiveConversationListTest, PagesFollowEverySaveAsAFreshReadWould) {
    Project* alpha = addProject(QStringLiteral("alpha"), 0);
    Project* beta = addProject(QStringLiteral("beta"), 1);
    // Twelve conversations, 10 to 21 minutes old and one minute apart: odd numbers in alpha, even
    // ones in beta. Numbers 0, 3, 6 and 9 have no title, so number 3 shows "prompt 13".
    for (int i = 0; i < 12; ++i)
        conversation(i % 2 ? alpha : beta, 10 + i,
                     i % 3 ? std::optional(QStringLiteral("c%1").arg(i)) : std::nullopt);
    writer->save();

    LiveConversationList latest = LiveConversationList::latest(4);
    LiveConversationList ofAlpha = LiveConversationList::ofProject(alpha->id());
    latest.load(main());
    ofAlpha.load(main());
    latest.loadMore(main());
    // Two pages of four: numbers 0 to 7 are held and 8 to 11 lie past the end, which the changes
    // below rely on.
    ASSERT_EQ(latest.limit(), 8);
    ASSERT_TRUE(latest.isFull());

    // Finds a conversation by its number, that is by its age of 10 + number minutes. Neighbours
    // are 60 seconds apart, so a tolerance under 30 cannot match two. The result is null when none
    // fits, and the callers use it unchecked, so a conversation that an earlier step prompted
    // again can no longer be found by its old number.
    const auto byMinutes = [&](int minutesAgo) {
        const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-60 * (10 + minutesAgo));
        for (Conversation* c : writer->fetch<Conversation>())
            if (qAbs(c->lastPromptAt().secsTo(at)) < 30)
                return c;
        return static_cast<Conversation*>(nullptr);
    };
    struct Change {
        const char* what;
        // Run one at a time inside the loop, since each change works on the state the earlier ones
        // left.
        std::function<void()> make;
    } changes[] = {
        {"a new conversation on top", [&] { conversation(alpha, 0, QStringLiteral("new")); }},
        {"one in the middle archived", [&] { byMinutes(3)->archive(); }},
        {"one past the rows held archived", [&] { byMinutes(11)->archive(); }},
        {"one past the rows held prompted again", [&] { byMinutes(8)->touchLastPrompt(); }},
        {"one renamed", [&] { byMinutes(4)->rename(QStringLiteral("renamed")); }},
        {"a title cleared: the first prompt shows", [&] { byMinutes(5)->rename(QString()); }},
        {"a first prompt to an untitled one",
         [&] {
             auto* bare = writer->insert(
                 std::make_unique<Conversation>(beta, agent(), QDateTime::currentDateTimeUtc().addSecs(-30),
                                                QDateTime::currentDateTimeUtc().addSecs(-30)));
             // Saved on its own first, so that the prompt is added to a conversation already in
             // the store.
             writer->save();
             writer->insert(std::make_unique<UserMessage>(bare, "{}", QStringLiteral("hello"),
                                                          QDateTime::currentDateTimeUtc()));
         }},
        {"an agent changed", [&] { writer->fetch<Agent>().front()->setEnabled(false); }},
        {"a project removed with its conversations",
         [&] { writer->remove(writer->object<Project>(beta->id())); }},
    };
    // The list is never reloaded between steps, so a row one step got wrong is carried into the
    // next comparison.
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // A copy, because apply() changes the rows in place.
        const std::vector<ConversationSummary> before = latest.conversations();
        change.make();
        const bool changed = saveInto(latest);
        // apply() must report whether the rows differ, not whether the save touched a
        // conversation. Archiving number 11, which is past the eight rows held, must give false.
        EXPECT_EQ(changed, before != ConversationQueries::latest(main(), latest.limit()));
        EXPECT_EQ(titles(latest.conversations()),
                  titles(ConversationQueries::latest(main(), latest.limit())));
        // Compares whole summaries, which also catches differences the titles do not show.
        EXPECT_EQ(latest.conversations(), ConversationQueries::latest(main(), latest.limit()));
    }
    // The project list, told of the same saves, holds the project's.
    LiveConversationList again = LiveConversationList::ofProject(alpha->id());
    again.load(main());
    EXPECT_EQ(titles(again.conversations()), titles(ConversationQueries::openOfProject(main(), alpha->id())));
    // Loading more goes on after the last row.
    latest.loadMore(main());
    EXPECT_EQ(latest.conversations(), ConversationQueries::latest(main(), 12));
    // With beta gone and numbers 3 and 11 archived, five open conversations remain: the new one
    // and numbers 1, 5, 7 and 9. That is fewer than the limit, so there is no further page.
    EXPECT_FALSE(latest.isFull());
}

TEST_F(LiveConversationListTest, AProjectListFollowsItsOwnConversations) {
    Project* alpha = addProject(QStringLiteral("alpha"), 0);
    Project* beta = addProject(QStringLiteral("beta"), 1);
    conversation(alpha, 5, QStringLiteral("a1"));
    conversation(beta, 4, QStringLiteral("b1"));
    writer->save();
    LiveConversationList pages = LiveConversationList::ofProject(alpha->id());
    pages.load(main());
    EXPECT_EQ(titles(pages.conversations()), QStringList{"a1@alpha"});

    conversation(beta, 1, QStringLiteral("b2"));
    // A save in another project must leave the list alone and be reported as no change.
    EXPECT_FALSE(saveInto(pages));
    conversation(alpha, 1, QStringLiteral("a2"));
    EXPECT_TRUE(saveInto(pages));
    // Fetched by its title through `writer`, so the archiving too reaches the list by way of a
    // save.
    writer->fetch<Conversation>({QStringLiteral("title = 'a1'")}).front()->archive();
    EXPECT_TRUE(saveInto(pages));
    EXPECT_EQ(titles(pages.conversations()), QStringList{"a2@alpha"});
    // A project's list has no page limit, so it has nothing more to load.
    EXPECT_FALSE(pages.isFull());
}

} // namespace
