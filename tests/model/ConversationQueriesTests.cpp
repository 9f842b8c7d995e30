// Conversations read as summaries: the display title resolved for many in
// one query agrees with each conversation's own, pages follow one another,
// and nothing is loaded that was not asked for.

#include "StoreFixture.h"

#include "model/ConversationQueries.h"

#include <algorithm>

namespace {

using ConversationQueriesTest = StoreTest;

// Each case becomes one conversation, and its summary must carry the title that the conversation's
// own displayTitle() gives: from a given title with spaces round it, the first of two prompts, a
// prompt after an agent's reply, a blank prompt, or no prompt at all. The expected text is not
// spelled out, so a change to the title rules has to reach both the query and the object.
TEST_F(ConversationQueriesTest, SummariesTitleConversationsAsTheyTitleThemselves) {
    auto writer = persistence->makeContext();
    Project* project = makeProject(*writer);
    Agent* agent = makeAgent(*writer);
    struct Case {
        std::optional<QString> title;
        QStringList prompts; // user messages, oldest first
        bool reply = false;  // an agent message before them
    } cases[] = {
        {QStringLiteral("  Titled  "), {QStringLiteral("ignored")}},
        {std::nullopt, {QStringLiteral("  first\n"), QStringLiteral("second")}},
        {std::nullopt, {QStringLiteral("after a reply")}, true},
        {std::nullopt, {QStringLiteral(" \n ")}},
        {std::nullopt, {}},
    };
    QList<PersistentIdentifier> ids;
    // The clock runs on across the cases, so the conversations and prompts made here have times of
    // their own: the first conversation is at 10 with its prompt at 11, the next at 12 with
    // prompts at 13 and 14.
    int second = 10;
    for (const Case& c : cases) {
        auto* conversation =
            writer->insert(std::make_unique<Conversation>(project, agent, at(second), at(second)));
        if (c.title)
            conversation->rename(*c.title);
        if (c.reply)
            addReply(*writer, conversation, QStringLiteral("reply first"));
        for (const QString& prompt : c.prompts)
            writer->insert(std::make_unique<UserMessage>(conversation, "{}", prompt, at(++second)));
        writer->save();
        ids.append(conversation->id());
        ++second;
    }
    auto reader = persistence->makeContext();
    const std::vector<ConversationSummary> summaries = ConversationQueries::withIDs(*reader, ids);
    ASSERT_EQ(summaries.size(), size_t(ids.size()));
    // Checked before the loop, because object() there loads the conversations and would raise the
    // count.
    EXPECT_EQ(reader->loadedCount(), 0u);
    for (const ConversationSummary& summary : summaries) {
        Conversation* conversation = reader->object<Conversation>(summary.id);
        EXPECT_EQ(summary.displayTitle, conversation->displayTitle()) << summary.id.toText().toStdString();
        EXPECT_EQ(summary.project, project->id());
        EXPECT_EQ(summary.agentTypeRaw, QStringLiteral("claude"));
    }
}

TEST_F(ConversationQueriesTest, PagesFollowTheLastRowAndLatestLoadsOnlyItsLimit) {
    auto writer = persistence->makeContext();
    Project* project = makeProject(*writer);
    for (int i = 0; i < 9; ++i) {
        // Three share each prompt time: the newer row comes first.
        auto* conversation =
            writer->insert(std::make_unique<Conversation>(project, nullptr, at(i / 3), at(i / 3)));
        conversation->rename(QStringLiteral("c%1").arg(i));
        if (i == 4)
            conversation->archive();
    }
    writer->save();
    auto reader = persistence->makeContext();
    const std::vector<ConversationSummary> all = ConversationQueries::latest(*reader, std::nullopt);
    QStringList order;
    for (const ConversationSummary& summary : all)
        order << summary.displayTitle;
    EXPECT_EQ(order, (QStringList{"c8", "c7", "c6", "c5", "c3", "c2", "c1", "c0"}));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), ConversationQueries::listedBefore));

    // Eight rows in threes: c8 c7 c6, then c5 c3 c2, then c1 c0. The last cursor, c2, shares its
    // prompt time with the two rows after it, so a cursor that went by time alone would skip or
    // repeat rows.
    std::vector<ConversationSummary> paged = ConversationQueries::latest(*reader, 3);
    while (true) {
        const std::vector<ConversationSummary> next = ConversationQueries::latest(*reader, 3, &paged.back());
        paged.insert(paged.end(), next.begin(), next.end());
        // A short page is the last. Were the row count a multiple of three, one more query would
        // come back empty and end the loop the same way.
        if (next.size() < 3)
            break;
    }
    EXPECT_EQ(paged, all);

    // The same order as objects; with a limit, only that many are loaded.
    QList<PersistentIdentifier> ids;
    for (const ConversationSummary& summary : all)
        ids << summary.id;
    EXPECT_EQ(Conversation::latestIDs(*reader), ids);
    EXPECT_EQ(reader->loadedCount(), 0u);
    // This reader has loaded nothing up to here, so the three conversations counted below come
    // from this call.
    const std::vector<Conversation*> three = Conversation::latest(*reader, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2]->id(), ids[2]);
    EXPECT_EQ(reader->loadedCount(Conversation::entityInfo()), 3u);
}

} // namespace
