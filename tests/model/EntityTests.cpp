/*
 * Checks the rules the model's entities keep on their own values: token counts held within the
 * window, display titles, canonical project paths, ordering, effort labels, tool call status and
 * raw values read back. Tests that need the store build entities in one context and change them
 * there; several then save and read through a second context, so that what they compare comes from
 * the store and not from the objects just written. A save in one context reaches the main context
 * only once events are processed. Rules that need no store are checked on objects built directly
 * or on static functions.
 */
#include "StoreFixture.h"

#include "model/AgentMessage.h"
#include "model/AgentModel.h"
#include "model/ConversationItem.h"
#include "model/ConversationQueries.h"
#include "model/MessageBlock.h"
#include "model/SidebarWidget.h"
#include "model/TokenUsageSnapshot.h"
#include "model/ToolInvocation.h"
#include "support/DateText.h"
#include "support/DisplayBudget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

// The cached count of used tokens never exceeds the known window, while the total processed is
// kept as reported. The steps build on one another: 150 used in a window of 128 reads 128, then 90
// reads 90, then 200 reads 128 again with a total of 260.
TEST_F(StoreTest, ConversationUsageCacheStaysWithinTheWindow) {
    auto context = persistence->makeContext();
    Conversation* c = makeConversation(*context);
    EXPECT_EQ(c->lastPromptAt(), c->createdAt());
    EXPECT_FALSE(c->archived());
    EXPECT_EQ(c->lastUsedTokens(), std::nullopt);

    // By position, the fifth number is the tokens used, the sixth the total processed and the last
    // the window's size.
    c->updateTokenUsage(TokenUsageSnapshot(1, 2, 3, 4, 150, 160, 128));
    EXPECT_EQ(c->lastMaxTokens(), 128);
    EXPECT_EQ(c->lastUsedTokens(), 128);
    // A snapshot without a window size leaves the known one in place, so 128 still caps the 200
    // reported next.
    c->updateTokenUsage(TokenUsageSnapshot(1, 2, 3, 4, 90, 160, {}));
    EXPECT_EQ(c->lastUsedTokens(), 90);
    EXPECT_EQ(c->lastMaxTokens(), 128);
    c->updateTokenUsage(TokenUsageSnapshot(1, 2, 3, 4, 200, 260, {}));
    EXPECT_EQ(c->lastUsedTokens(), 128);
    EXPECT_EQ(c->lastTotalProcessedTokens(), 260);
    EXPECT_TRUE(c->lastUsageUpdatedAt());

    // Sizes of zero or less are ignored; taken as they are, they would cap the used count at
    // nothing.
    c->updateContextWindow(0);
    c->updateContextWindow(-3);
    EXPECT_EQ(c->lastMaxTokens(), 128);
    // A smaller window also lowers the count already cached: 128 used becomes 100 without a new
    // snapshot.
    c->updateContextWindow(100);
    EXPECT_EQ(c->lastMaxTokens(), 100);
    EXPECT_EQ(c->lastUsedTokens(), 100);
    context->save();

    // A context of its own has none of the writer's objects, so these values show what the save
    // stored.
    auto fresh = persistence->makeContext();
    Conversation* stored = fresh->object<Conversation>(c->id());
    EXPECT_EQ(stored->lastUsedTokens(), 100);
    EXPECT_EQ(stored->lastInputTokens(), 1);
    EXPECT_EQ(stored->lastPromptAt(), c->lastPromptAt());
}

TEST_F(StoreTest, ConversationDatesTitlesAndPromptSettings) {
    auto context = persistence->makeContext();
    Conversation* c = makeConversation(*context);
    // Written as the page's creation line is: hours and minutes, no seconds.
    EXPECT_EQ(c->displayTitle(),
              DateText::format(c->createdAt(), DateText::Style::brief, DateText::Style::brief));
    // Guards the format itself: the comparison above would still pass if the brief style began to
    // write seconds, as in 9:41:07.
    EXPECT_FALSE(c->displayTitle().contains(QRegularExpression(QStringLiteral(R"(\d:\d\d:\d\d)"))))
        << c->displayTitle().toStdString();

    c->touchLastPrompt();
    EXPECT_EQ(c->lastPromptAt(), c->lastActivityAt());
    // Kept to show that archiving, even twice, and a new session id leave the prompt date alone.
    // Conversations are listed by that date, so moving it here would reorder them.
    const QDateTime prompted = c->lastPromptAt();
    c->archive();
    c->archive();
    EXPECT_TRUE(c->archived());
    EXPECT_EQ(c->lastPromptAt(), prompted);
    c->updateResumedSessionId(QStringLiteral("s-1"));
    EXPECT_EQ(c->agentResumedSessionId(), QStringLiteral("s-1"));
    EXPECT_EQ(c->lastPromptAt(), prompted);

    // Display title: the oldest user message, trimmed; agent messages do not count.
    context->insert(
        std::make_unique<AgentMessage>(c, "{}", QStringLiteral("agent"), std::nullopt, std::nullopt, at(1)));
    // Inserted out of time order: this message, at 3, goes in before the one at 2, so a title
    // taken by insertion order would read "second". The agent's message at 1 is older than both
    // and must be passed over.
    context->insert(std::make_unique<UserMessage>(c, "{}", QStringLiteral("second"), at(3)));
    context->insert(std::make_unique<UserMessage>(c, "{}", QStringLiteral("  first\n line\n"), at(2)));
    EXPECT_EQ(c->displayTitle(), QStringLiteral("first")); // pending items count too
    context->save();
    EXPECT_EQ(c->displayTitle(), QStringLiteral("first"));
    // A given title wins over the first message and is stored trimmed.
    c->rename(QStringLiteral("  Title \n"));
    EXPECT_EQ(c->title(), QStringLiteral("Title"));
    EXPECT_EQ(c->displayTitle(), QStringLiteral("Title"));
    // A title that is blank after trimming is stored as none, not as empty text, so the
    // conversation counts as untitled again.
    c->rename(QStringLiteral(" \n "));
    EXPECT_EQ(c->title(), std::nullopt);
    c->rename(QString());
    EXPECT_EQ(c->title(), std::nullopt);

    // The model is kept only when the conversation's agent offers its slug.
    AgentModel* offered = addModel(*context, c->agent(), QStringLiteral("opus"), 0);
    // A second agent, whose model the conversation's own agent does not offer.
    Agent* otherAgent = makeAgent(*context, QStringLiteral("/other"));
    AgentModel* foreign = addModel(*context, otherAgent, QStringLiteral("gpt"), 0);
    context->save();
    c->updateLastPromptSettings(offered, QStringLiteral("high"));
    EXPECT_EQ(c->lastUsedModel(), offered);
    EXPECT_EQ(c->lastUsedEffortRawValue(), QStringLiteral("high"));
    // Only the model is dropped when it belongs to another agent; the effort given with it is
    // still recorded.
    c->updateLastPromptSettings(foreign, QStringLiteral("low"));
    EXPECT_EQ(c->lastUsedModel(), nullptr);
    EXPECT_EQ(c->lastUsedEffortRawValue(), QStringLiteral("low"));
    // No effort clears the one kept before, here "low", instead of leaving it in place.
    c->updateLastPromptSettings(offered, std::nullopt);
    EXPECT_EQ(c->lastUsedEffortRawValue(), std::nullopt);
    c->updateLastPromptSettings(nullptr, QStringLiteral("max"));
    EXPECT_EQ(c->lastUsedModel(), nullptr);
}

// Only the oldest user message is considered. When it is blank the title is the creation date, and
// the search does not go on to "later".
TEST_F(StoreTest, BlankFirstUserMessageFallsBackToTheDate) {
    auto context = persistence->makeContext();
    Conversation* c = makeConversation(*context);
    context->insert(std::make_unique<UserMessage>(c, "{}", QStringLiteral("  \n"), at(1)));
    context->insert(std::make_unique<UserMessage>(c, "{}", QStringLiteral("later"), at(2)));
    context->save();
    EXPECT_EQ(c->displayTitle(),
              DateText::format(c->createdAt(), DateText::Style::brief, DateText::Style::brief));
}

// The title is kept between reads and follows user messages that come or go,
// also when another context writes them.
TEST_F(StoreTest, DisplayTitleFollowsUserMessagesOfAnyContext) {
    auto writer = persistence->makeContext();
    Conversation* written = makeConversation(*writer);
    ModelContext& main = persistence->mainContext();
    Conversation* shown = main.object<Conversation>(written->id());
    // Read before anything is written, so that a title is already held when the messages arrive.
    // Without this read, the checks below could pass even if a held title were never renewed.
    const QString date = shown->displayTitle();

    writer->insert(std::make_unique<UserMessage>(written, "{}", QStringLiteral("newer"), at(5)));
    writer->save();
    QCoreApplication::processEvents(); // the main context learns of the save
    EXPECT_EQ(shown->displayTitle(), QStringLiteral("newer"));
    // Stored after "newer" but dated before it, so the title has to change to this one. The reply
    // at 3 is older still and must not take its place.
    auto* oldest =
        writer->insert(std::make_unique<UserMessage>(written, "{}", QStringLiteral("oldest"), at(4)));
    writer->insert(std::make_unique<AgentMessage>(written, "{}", QStringLiteral("reply"), std::nullopt,
                                                  std::nullopt, at(3)));
    writer->save();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown->displayTitle(), QStringLiteral("oldest"));
    // With the oldest message gone, the title has to fall back to the remaining one and not keep
    // the removed text.
    writer->remove(oldest);
    writer->save();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown->displayTitle(), QStringLiteral("newer"));
    // Shows that the first change was a real one: the title read at the start was not "newer"
    // already.
    EXPECT_NE(date, QStringLiteral("newer"));
}

// An untitled conversation's title is its first user message, read alone:
// neither the items before it nor the later messages are made into objects,
// however many there are.
TEST_F(StoreTest, DisplayTitleReadsTheFirstUserMessageAlone) {
    struct Case {
        int agentMessagesBefore;
        int userMessages;
    };
    auto writer = persistence->makeContext();
    const Conversation* first = makeConversation(*writer);
    // The shapes put the first user message at the very start, behind 300 replies, and nowhere.
    // The last must fall back to the date, again without loading the replies it looks through.
    for (const Case& shape : {Case{0, 300}, Case{300, 300}, Case{300, 0}}) {
        SCOPED_TRACE(QStringLiteral("%1 agent messages, then %2 user messages")
                         .arg(shape.agentMessagesBefore)
                         .arg(shape.userMessages)
                         .toStdString());
        Conversation* written =
            writer->insert(std::make_unique<Conversation>(first->project(), first->agent(), at(0), at(0)));
        // Each item gets the next second, so the user message with i at 0 is the oldest one and
        // the only text that may become the title.
        int second = 1;
        for (int i = 0; i < shape.agentMessagesBefore; ++i)
            writer->insert(std::make_unique<AgentMessage>(written, "{}", QStringLiteral("reply %1").arg(i),
                                                          std::nullopt, std::nullopt, at(second++)));
        for (int i = 0; i < shape.userMessages; ++i)
            writer->insert(std::make_unique<UserMessage>(written, "{}",
                                                         i == 0 ? QStringLiteral("  first prompt\n")
                                                                : QStringLiteral("prompt %1").arg(i),
                                                         at(second++)));
        writer->save();

        auto reader = persistence->makeContext();
        const Conversation* shown = reader->object<Conversation>(written->id());
        ASSERT_TRUE(shown);
        // The conversation itself is loaded by now, so the count is compared with this value and
        // not with zero.
        const size_t before = reader->loadedCount();
        const QString title = shown->displayTitle();
        EXPECT_EQ(reader->loadedCount(), before);
        if (shape.userMessages > 0) {
            EXPECT_EQ(title, QStringLiteral("first prompt"));
        } else {
            EXPECT_EQ(title,
                      DateText::format(shown->createdAt(), DateText::Style::brief, DateText::Style::brief));
        }
    }
}

// A title is the first line of what it is made of, cut to a display length
// at a character's end, whatever the size of the text: a pasted log, a line
// of emoji sequences or of combining marks, as a saved or an unsaved first
// prompt or as a given title.
TEST_F(StoreTest, DisplayTitleIsTheFirstLineCutToADisplayLength) {
    // Counted in UTF-16 units, as QString sizes are. Each text below is about this long, far
    // beyond what a title shows.
    const qsizetype mega = 1024 * 1024;
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                             "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    // Each line is 48 units with its line break, so 22000 of them make 1,056,000, just over the
    // size above.
    const QString log = QStringLiteral("2024-01-01 12:00:00 INFO a line of a pasted log\n").repeated(22000);
    struct Case {
        const char* name;
        QString text;
        QString title; // empty: checked by shape alone
    } cases[] = {
        {"a log", log, QStringLiteral("2024-01-01 12:00:00 INFO a line of a pasted log")},
        {"one long line", QStringLiteral("0123456789").repeated(mega / 10),
         QStringLiteral("0123456789").repeated(Conversation::titleLength / 10)},
        {"blank lines first", QString(mega, QChar(u'\n')) + QStringLiteral("  title \u2028rest"),
         QStringLiteral("title")},
        {"emoji sequences", family.repeated(mega / family.size()), {}},
        {"flags", QStringLiteral("x") + flag.repeated(mega / flag.size()), {}},
        {"combining marks", QStringLiteral("a") + QString(mega, QChar(0x0301)), {}},
    };
    // Each text is tried in two roles, as the first prompt of one conversation and as the given
    // title of another, and both must come out alike.
    auto context = persistence->makeContext();
    const Conversation* first = makeConversation(*context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* pending =
            context->insert(std::make_unique<Conversation>(first->project(), first->agent(), at(0), at(0)));
        context->insert(std::make_unique<UserMessage>(pending, "{}", c.text, at(1)));
        auto* titled =
            context->insert(std::make_unique<Conversation>(first->project(), first->agent(), at(0), at(0)));
        titled->rename(c.text);
        // Must be read before the save, while the message is still pending; the read through the
        // second context below covers the saved one.
        const QString unsaved = pending->displayTitle();
        context->save();
        auto reader = persistence->makeContext();
        const QString saved = reader->object<Conversation>(pending->id())->displayTitle();
        const std::vector<ConversationSummary> summaries =
            ConversationQueries::withIDs(*reader, {pending->id(), titled->id()});
        ASSERT_EQ(summaries.size(), 2u);
        // Six readings of the same text: the prompt unsaved and saved, the given title in the
        // writer and in the reader, and both summaries. They must all be equal, so a cut made
        // differently in the query and in the object shows up here.
        const QStringList titles{unsaved,
                                 saved,
                                 titled->displayTitle(),
                                 reader->object<Conversation>(titled->id())->displayTitle(),
                                 summaries[0].displayTitle,
                                 summaries[1].displayTitle};
        for (const QString& title : titles)
            EXPECT_EQ(title, titles.front());
        const QString title = titles.front();
        // Where no exact title is given, the checks below judge the result by its shape.
        if (!c.title.isEmpty()) {
            EXPECT_EQ(title, c.title);
        }
        ASSERT_FALSE(title.isEmpty());
        // The title is a plain beginning of the trimmed text, with nothing added to mark the cut.
        EXPECT_TRUE(c.text.trimmed().startsWith(title));
        // Two bounds are needed, since the weight and the number of UTF-16 units are separate
        // measures and either could run over alone.
        EXPECT_LE(DisplayBudget::displayWeight(title), DisplayBudget::limit);
        EXPECT_LE(title.size(), DisplayBudget::limit);
        // A high surrogate at the end would be half of a character whose other half was cut off.
        EXPECT_FALSE(title.back().isHighSurrogate());
        if (c.text.startsWith(family)) {
            EXPECT_TRUE(title.endsWith(family)) << "a sequence cut in two";
        }
        // The leading x takes one unit; what remains must be a whole number of flags.
        if (c.text.contains(flag)) {
            EXPECT_EQ((title.size() - 1) % flag.size(), 0) << "a flag cut in two";
        }
    }
}

// The form is worked out from the text of the path: a trailing slash, doubled slashes, "." and
// ".." go, so /home/u/code/y/../x/ becomes /home/u/code/x. The root keeps its only slash.
TEST(ProjectPath, OneCanonicalFormWithLinksKept) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"/home/u/code/x", "/home/u/code/x"},   {"/home/u/code/x/", "/home/u/code/x"},
        {"/home/u/code/./x", "/home/u/code/x"}, {"/home/u/code/y/../x/", "/home/u/code/x"},
        {"/home/u//code/x", "/home/u/code/x"},  {"/", "/"},
    };
    for (const auto& [given, kept] : cases)
        EXPECT_EQ(Project::canonicalPath(QUrl::fromLocalFile(given)), QUrl::fromLocalFile(kept))
            << given.toStdString();
    // A link stays the folder the user chose, not where it points.
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("target"));
    QFile::link(dir.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral("link")));
    // The slash after the link is the risky part: it must be dropped without the link being
    // followed to its target.
    EXPECT_EQ(Project::canonicalPath(QUrl::fromLocalFile(dir.filePath(QStringLiteral("link/")))),
              QUrl::fromLocalFile(dir.filePath(QStringLiteral("link"))));
}

// A project is named after its folder unless it was given a name, and its identity text leaves out
// the trailing slash of the path it was made with.
TEST_F(StoreTest, ProjectNameOrderAndMostRecentConversation) {
    auto context = persistence->makeContext();
    Project* demo = makeProject(*context, QStringLiteral("/tmp/demo/"));
    EXPECT_EQ(demo->name(), QStringLiteral("demo"));
    auto* named = context->insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/x")),
                                                            QStringLiteral("Demo App"), true, 0, at(0)));
    EXPECT_EQ(named->name(), QStringLiteral("Demo App"));
    EXPECT_EQ(demo->identityText(), QStringLiteral("file:///tmp/demo"));
    EXPECT_EQ(demo->mostRecentConversation(), nullptr);
    demo->updateSidebarOrder(-4);
    EXPECT_EQ(demo->sidebarOrder(), -4);

    Agent* agent = makeAgent(*context);
    // The archived conversation has the latest prompt of the three, at 5, so picking the one at 1
    // shows that archived ones are skipped and not merely sorted low.
    auto* older = context->insert(std::make_unique<Conversation>(demo, agent, at(0), at(0)));
    auto* prompted = context->insert(std::make_unique<Conversation>(demo, agent, at(1), at(1)));
    auto* archived = context->insert(std::make_unique<Conversation>(demo, agent, at(5), at(5)));
    archived->archive();
    context->save();
    EXPECT_EQ(demo->mostRecentConversation(), prompted);
    // Not saved before the next check: the most recent conversation must follow changes still
    // pending in this context.
    older->touchLastPrompt();
    EXPECT_EQ(demo->mostRecentConversation(), older);
    // A new prompt date does not bring an archived conversation back into the choice, though
    // conversations() below still counts it.
    archived->touchLastPrompt();
    EXPECT_EQ(demo->mostRecentConversation(), older);
    EXPECT_EQ(demo->conversations().size(), 3u);
}

TEST_F(StoreTest, AgentNamesAndModelLists) {
    auto context = persistence->makeContext();
    Agent* agent = makeAgent(*context);
    EXPECT_EQ(agent->displayName(), QStringLiteral("Claude Code"));
    EXPECT_EQ(agent->iconName(), QStringLiteral("AgentClaude"));
    EXPECT_TRUE(agent->sortedModels().empty());
    // Added in the order 2, 0, 1, with the one at 1 disabled: the sorted list has all three by
    // position, and the enabled list keeps that order without the disabled one.
    AgentModel* two = addModel(*context, agent, QStringLiteral("two"), 2);
    AgentModel* zero = addModel(*context, agent, QStringLiteral("zero"), 0);
    AgentModel* one = addModel(*context, agent, QStringLiteral("one"), 1, false);
    context->save();
    EXPECT_EQ(agent->sortedModels(), (std::vector<AgentModel*>{zero, one, two}));
    EXPECT_EQ(agent->enabledModels(), (std::vector<AgentModel*>{zero, two}));

    auto fresh = persistence->makeContext();
    Agent* stored = fresh->object<Agent>(agent->id());
    EXPECT_EQ(stored->models().size(), 3u);
    EXPECT_EQ(stored->typeRaw(), QStringLiteral("claude"));
    auto* builtIn =
        fresh->insert(std::make_unique<Agent>(AgentType::zorvan, Agent::builtInPath, true, 1, at(0)));
    EXPECT_EQ(builtIn->displayName(), QStringLiteral("Zorvan"));
    EXPECT_EQ(builtIn->iconName(), QStringLiteral("zorvan"));
}

// Only the exact id "xhigh" has a title of its own. Other ids get a capital at the start of each
// word and small letters after it, so "XHIGH" becomes "Xhigh" and "very high" becomes "Very High".
TEST(ReasoningEffortLabel, TitlesAndOptions) {
    const std::vector<std::pair<QString, QString>> cases = {{"low", "Low"},
                                                            {"medium", "Medium"},
                                                            {"Medium", "Medium"},
                                                            {"xhigh", "Extra High"},
                                                            {"XHIGH", "Xhigh"},
                                                            {"max", "Max"},
                                                            {"ultrathink", "Ultrathink"},
                                                            {"minimal", "Minimal"},
                                                            {"", ""},
                                                            {"very high", "Very High"}};
    for (const auto& [id, title] : cases)
        EXPECT_EQ(ReasoningEffortLabel::label(id), title) << id.toStdString();
}

TEST_F(StoreTest, EffortOptionsMarkTheDefault) {
    // Builds a model outside any context, with only the efforts and the default left to vary.
    auto model = [](std::optional<QString> defaultEffort, QStringList efforts) {
        return AgentModel(QStringLiteral("m"), 0, true, QStringLiteral("M"), efforts, defaultEffort, false,
                          false, {}, std::nullopt, {}, QStringLiteral("list"), at(0), false);
    };
    const QStringList three = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    EXPECT_EQ(model(QStringLiteral("medium"), three).effortOptions(),
              (std::vector<EffortOption>{
                  {"low", "Low", false}, {"medium", "Medium", true}, {"high", "High", false}}));
    // No default, or one the model does not list, marks no option; the first is not marked in its
    // place.
    for (auto other : {std::optional<QString>(), std::optional<QString>(QStringLiteral("xhigh"))})
        for (const EffortOption& option : model(other, three).effortOptions())
            EXPECT_FALSE(option.isDefault);
    // A default alone creates no option: without efforts the list is empty.
    EXPECT_TRUE(model(QStringLiteral("low"), {}).effortOptions().empty());
}

TEST_F(StoreTest, ToolInvocationStatusAndCompletion) {
    // Raw values match exactly, with case and spaces counted. The callers' fallback is part of the
    // check, so "Completed" and "failed " read as running.
    const std::vector<std::pair<QString, ToolInvocationStatus>> reads = {
        {"running", ToolInvocationStatus::running}, {"completed", ToolInvocationStatus::completed},
        {"failed", ToolInvocationStatus::failed},   {"Completed", ToolInvocationStatus::running},
        {"failed ", ToolInvocationStatus::running}, {"", ToolInvocationStatus::running}};
    for (const auto& [raw, status] : reads)
        EXPECT_EQ(ToolInvocationStatuses::fromRaw(raw).value_or(ToolInvocationStatus::running), status)
            << raw.toStdString();
    EXPECT_EQ(ToolInvocationStatuses::fromRaw(QStringLiteral("FAILED")), std::nullopt);

    ToolInvocation call("{}", QString(), QStringLiteral("ls"), QStringLiteral("7"), QByteArray("{}"),
                        QStringLiteral("early"), ToolInvocationStatus::running, at(0), std::nullopt);
    // A failure replaces the output held so far, "early", and sets the end time with the status.
    call.fail(QStringLiteral("boom"), at(1));
    EXPECT_EQ(call.status(), ToolInvocationStatus::failed);
    EXPECT_EQ(call.output(), QStringLiteral("boom"));
    EXPECT_EQ(call.completedAt(), at(1));
    // An ended call can be ended again, and the last word holds: status and time are replaced, and
    // an absent output clears "boom" instead of leaving it.
    call.complete(std::nullopt, at(2));
    EXPECT_EQ(call.status(), ToolInvocationStatus::completed);
    EXPECT_EQ(call.statusRawValue(), QStringLiteral("completed"));
    EXPECT_EQ(call.output(), std::nullopt);
    EXPECT_EQ(call.completedAt(), at(2));
}

TEST_F(StoreTest, AgentMessageUsageAndBlocks) {
    auto context = persistence->makeContext();
    Conversation* c = makeConversation(*context);
    auto* message = context->insert(std::make_unique<AgentMessage>(
        c, "{}", QStringLiteral(" "), QStringLiteral("opus"), std::nullopt, at(1)));
    EXPECT_TRUE(message->sortedBlocks().empty());
    // Zeros are stored as counts of zero, which differs from having no usage at all.
    message->applyTokenUsage(TokenUsageSnapshot(0, 0, 0, 0, 0, 0, {}));
    EXPECT_EQ(message->inputTokens(), 0);
    EXPECT_EQ(message->totalProcessedTokens(), 0);
    // A later snapshot replaces the earlier one instead of adding to it.
    message->applyTokenUsage(TokenUsageSnapshot(1, 2, 3, 4, 5, 6, 7));
    context->save();
    auto fresh = persistence->makeContext();
    auto* stored = fresh->object<AgentMessage>(message->id());
    EXPECT_EQ(stored->outputTokens(), 2);
    EXPECT_EQ(stored->usedTokens(), 5);
    EXPECT_EQ(stored->agentModel(), QStringLiteral("opus"));

    // Blocks come back by index whatever order they were stored in.
    for (int index : {2, 0, 1})
        fresh
            ->insert(std::make_unique<MessageBlock>(MessageBlockKind::prose, QString::number(index),
                                                    std::nullopt, index))
            ->setMessage(stored);
    fresh->save();
    // Read through a third context, so the order cannot come from the list the blocks were
    // attached to in memory, which was filled as 2, 0, 1.
    auto reader = persistence->makeContext();
    auto blocks = reader->object<AgentMessage>(message->id())->sortedBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->index(), 0);
    EXPECT_EQ(blocks[2]->index(), 2);
}

// A raw value that differs by a capital or a trailing space, or is empty, gives no kind at all
// instead of a near match.
TEST(SidebarWidgetKind, ReadsOnlyExactRawValues) {
    EXPECT_EQ(SidebarWidgetKinds::fromRaw(QStringLiteral("appResources")), SidebarWidgetKind::appResources);
    for (const char* raw : {"AppResources", "appResources ", ""})
        EXPECT_EQ(SidebarWidgetKinds::fromRaw(QString::fromLatin1(raw)), std::nullopt) << raw;
    SidebarWidget widget(SidebarWidgetKind::outageTracked, 0, true, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(widget.kindString(), QStringLiteral("outageTracked"));
}
