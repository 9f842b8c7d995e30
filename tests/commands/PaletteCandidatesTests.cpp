// The candidates a palette keeps for its session: the rows they give are
// those a palette reading the store on every keystroke gives, for every
// query and after a change of every kind; they are read again only when the
// store reports a change; and listing them loads no stored objects.

#include "IntegrationContentFixture.h"
#include "model/ConversationModelActor.h"
#include "model/PaletteQueries.h"

#include <SQLiteCpp/Database.h>

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// Compares two palettes over the same store and window: `palette` keeps its candidates, while
// `fresh` has that switched off and serves as the reference. Tests change the store, mostly
// through saveElsewhere(), and then expect the same rows from both.
class PaletteCandidatesTest : public IntegrationContentFixture {
protected:
    // The content goes in first and the palettes are configured last, so both start from a filled
    // and saved store.
    void SetUp() override {
        IntegrationContentFixture::SetUp();
        Project* alpha = addProject(QStringLiteral("Alpha"), 0);
        Project* beta = addProject(QStringLiteral("Beta crash lab"), 1);
        for (int i = 0; i < 9; ++i) {
            Conversation* conversation = addConversation(i % 2 ? alpha : beta, std::nullopt);
            // i = 0, 3 and 6 stay untitled and get a first prompt instead; the other six are
            // renamed. Both ways of naming a row are thus in the store.
            if (i % 3)
                conversation->rename(QStringLiteral("Fix the crash %1").arg(i));
            else
                context().insert(std::make_unique<UserMessage>(
                    conversation, "{}", QStringLiteral("Why does sync %1 crash").arg(i), at(5)));
        }
        // addConversation() has saved the conversation itself, but the renames and messages made
        // after it are stored only by this save.
        context().save();
        octo = addGithub(QStringLiteral("octo"));
        acme = addLinear(QStringLiteral("Acme"));
        pinIssues(acme, QStringLiteral("ENG"), 0);
        pinPulls(octo, 1, QStringLiteral("Crash reports"));
        for (int i = 0; i < 8; ++i) {
            addIssue(acme, QStringLiteral("ENG-%1").arg(i), QStringLiteral("Sync crash %1").arg(i), i);
            // The numbers run from 40 to 47, so the query "#44" names the pull request of i = 4,
            // in octo/app1.
            addPull(octo, QStringLiteral("octo/app%1").arg(i % 3), 40 + i,
                    QStringLiteral("Fix crash %1").arg(i));
        }
        // Switched off before `fresh` is configured, so the setting already holds when that
        // palette first reads the store.
        fresh.setKeepsCandidates(false);
        configure();
        fresh.configure(&window, &context(), [] {});
    }

    // Every row of both palettes for `query`, as text.
    static QStringList shown(CommandPaletteModel& model, const QString& query) {
        // For a query already set, the rebuild is asked for outright, so the rows do not depend on
        // whether setting an equal query has an effect.
        if (model.query() == query)
            model.rebuildResults();
        else
            model.setQuery(query);
        QStringList rows;
        for (const CommandPaletteSection& section : model.sections())
            for (const CommandPaletteItem& item : section.items)
                rows << section.id + QLatin1Char('|') + item.id + QLatin1Char('|') + item.title +
                            QLatin1Char('|') + item.subtitle.value_or(QStringLiteral("-")) +
                            QLatin1Char('|') + item.image.name;
        return rows;
    }
    void expectSameRows(const char* when) {
        // The lists are compared in order, so a row in the wrong place fails as well as a missing
        // or extra one.
        for (const QString& query : queries) {
            const QStringList kept = shown(palette, query);
            EXPECT_EQ(kept, shown(fresh, query)) << when << ", query \"" << query.toStdString() << "\"";
        }
    }
    // Saves through a context of its own, as the store actors do, and waits
    // until the main context has been told.
    void saveElsewhere(const std::function<void(ModelContext&)>& change) {
        auto writer = persistence->makeContext();
        change(*writer);
        // The spy has to be connected before the main context is told. Its wait() returns true
        // only for a signal that arrives while it waits, so this relies on the news coming through
        // the event loop and not from inside save().
        QSignalSpy told(&context(), &ModelContext::changed);
        writer->save();
        // A failed assertion returns from this helper only; the calling test goes on to its next
        // statement.
        ASSERT_TRUE(told.wait(20000));
    }
    // Every row for every query, of one palette.
    QStringList everything(CommandPaletteModel& model) {
        QStringList rows;
        for (const QString& query : queries)
            rows += shown(model, query);
        return rows;
    }
    // The store must hold at least one T, since front() on an empty result is undefined. Which row
    // comes first is left to the fetch.
    template <typename T> static T* first(ModelContext& context) { return context.fetch<T>().front(); }
    // Each conversation candidate as the palette shows and orders it.
    static QStringList listed(const PaletteQueries::ConversationCandidates& read) {
        // A row holds an index into the project names and a reference into the shared text, and
        // both mean something only within their own `read`. Resolving them to strings lets two
        // lists be compared that number their projects differently.
        QStringList rows;
        for (const PaletteQueries::ConversationCandidates::Row& row : read.rows)
            rows << QString::number(row.id) + QLatin1Char('|') + QString::number(row.lastPromptAt) +
                        QLatin1Char('|') + read.projectNames[size_t(row.project)] + QLatin1Char('|') +
                        read.text.text(row.title);
        return rows;
    }
    // The conversation prompted last (`newest`) or first.
    static Conversation* prompted(ModelContext& context, bool newest) {
        // Only the sort order differs: descending puts the latest prompt in front, ascending the
        // earliest. There must be a conversation in the store for front() to be valid.
        return context
            .fetch<Conversation>(
                {{},
                 {},
                 newest ? QStringLiteral("last_prompt_at DESC") : QStringLiteral("last_prompt_at"),
                 1})
            .front();
    }

    // Besides plain words there is the empty query, one made of a single space, an issue
    // identifier, a pull request number and a word that no text in SetUp contains.
    const QStringList queries = {QString(),
                                 QStringLiteral("c"),
                                 QStringLiteral("crash"),
                                 QStringLiteral("fix"),
                                 QStringLiteral("eng-3"),
                                 QStringLiteral("#44"),
                                 QStringLiteral("octo"),
                                 QStringLiteral("new"),
                                 QStringLiteral("linear"),
                                 QStringLiteral(" "),
                                 QStringLiteral("zqxjv")};
    // Both accounts belong to the main context. Code that works in another context looks up its
    // own object by id instead of using these pointers.
    GithubIntegration* octo = nullptr;
    LinearIntegration* acme = nullptr;
    CommandPaletteModel fresh;
};

// The changes build on each other: each one meets the store as the earlier ones left it, and the
// removals come last because they take content away that the others need. After each change two
// palettes are held against the reference, one that has been in use all along and one configured
// just before the save.
TEST_F(PaletteCandidatesTest, KeptCandidatesGiveTheRowsOfAFreshReadAfterEveryKindOfChange) {
    expectSameRows("at first");
    struct Change {
        const char* what;
        std::function<void(ModelContext&)> make;
    } changes[] = {
        {"a conversation renamed",
         [](ModelContext& c) { prompted(c, true)->rename(QStringLiteral("Crash course")); }},
        {"a conversation archived", [](ModelContext& c) { prompted(c, true)->archive(); }},
        {"a conversation prompted again", [](ModelContext& c) { prompted(c, false)->touchLastPrompt(); }},
        {"an untitled conversation's first prompt",
         [this](ModelContext& c) {
             // `agent` lives in the main context, so the writer's own object for it is looked up
             // by id before the new conversation refers to it.
             auto* conversation = c.insert(std::make_unique<Conversation>(
                 c.fetch<Project>().front(), c.object<Agent>(agent->id()), at(9), at(9)));
             c.insert(
                 std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("crash on start"), at(9)));
         }},
        {"a project moved", [](ModelContext& c) { c.fetch<Project>().back()->updateSidebarOrder(-1); }},
        {"a project added",
         [](ModelContext& c) {
             c.insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/projects/Crash")),
                                                QStringLiteral("Crash"), true, 5, at(7)));
         }},
        {"a pinned view retitled",
         [](ModelContext& c) { first<PinnedItem>(c)->setCustomTitle(QStringLiteral("Octo crashes")); }},
        {"an account disabled", [](ModelContext& c) { first<Integration>(c)->setEnabled(false); }},
        {"an issue updated",
         [](ModelContext& c) {
             // The new title drops "crash", so the issue no longer matches that query by its
             // title, and at(99) makes it the latest update, as SetUp went no further than at(7).
             LinearIssuePayload payload;
             payload.id = QStringLiteral("issue-ENG-3");
             payload.identifier = QStringLiteral("ENG-3");
             payload.title = QStringLiteral("Sync stalls");
             payload.createdAt = at(0);
             payload.updatedAt = at(99);
             c.fetch<LinearIssue>({QStringLiteral("issue_id = ?"), {payload.id}}).front()->update(payload);
         }},
        {"a pull request added",
         [this](ModelContext& c) {
             GithubPullRequestPayload payload;
             payload.id = QStringLiteral("pr-new");
             payload.number = 4;
             payload.title = QStringLiteral("Crash fix");
             payload.repositoryName = QStringLiteral("octo/aaa");
             auto pull = std::make_unique<GithubPullRequest>(payload, true, at(0));
             // The account is fetched by id from the context that inserts the pull request, so the
             // link stays within one context.
             pull->setIntegration(c.object<GithubIntegration>(octo->id()));
             c.insert(std::move(pull));
         }},
        {"a project removed with its conversations",
         [](ModelContext& c) { c.remove(c.fetch<Project>().front()); }},
        {"an account removed with its content", [](ModelContext& c) { c.remove(first<Integration>(c)); }},
    };
    for (const Change& change : changes) {
        // Taken from the palette that reads the store each time, so it shows the state before the
        // change whatever the kept candidates hold.
        const QStringList before = everything(fresh);
        // Opened just before the save: its worker may still be reading.
        CommandPaletteModel opening;
        // A new palette for each change. Its first query is set after the save, so candidates read
        // before the save would show up as a difference.
        opening.configure(&window, &context(), [] {});
        saveElsewhere(change.make);
        // Guards the comparisons after it: if a change altered no row for any of the queries,
        // equal lists would prove nothing.
        EXPECT_NE(everything(fresh), before) << change.what << ": nothing shown changed";
        expectSameRows(change.what);
        for (const QString& query : queries)
            EXPECT_EQ(shown(opening, query), shown(fresh, query))
                << change.what << " while opening, query \"" << query.toStdString() << "\"";
    }
}

// Titles of plain ASCII are scored from the bytes read, in any case; the
// others from their prepared form. Either way the rows are a fresh read's.
TEST_F(PaletteCandidatesTest, TextsOfAnyScriptAndCaseGiveTheRowsOfAFreshRead) {
    // The first two begin with words that look alike but differ in code points: a single é against
    // an e followed by U+0301. The others bring letters with upper and lower case beyond ASCII, a
    // ß, a carriage return and a script without case.
    const QStringList titles = {QStringLiteral("Café CRASH"), QStringLiteral("Cafe\u0301 crash"),
                                QStringLiteral("ÜBER sync"),  QStringLiteral("straße Crash"),
                                QStringLiteral("Fix\rCrash"), QStringLiteral("日本語 crash")};
    // saveElsewhere() runs the change before it returns, so the lambda can capture locals by
    // reference.
    saveElsewhere([&](ModelContext& c) {
        Project* project = c.fetch<Project>().front();
        for (qsizetype i = 0; i < titles.size(); ++i) {
            auto* conversation =
                c.insert(std::make_unique<Conversation>(project, nullptr, at(20 + int(i)), at(20 + int(i))));
            // Half titled, half named by their first prompt.
            if (i % 2)
                conversation->rename(titles[i]);
            else
                c.insert(std::make_unique<UserMessage>(conversation, "{}", titles[i], at(20 + int(i))));
        }
    });
    saveElsewhere([&](ModelContext& c) {
        auto* linear = c.object<LinearIntegration>(acme->id());
        auto* github = c.object<GithubIntegration>(octo->id());
        for (qsizetype i = 0; i < titles.size(); ++i) {
            LinearIssuePayload issue;
            issue.id = QStringLiteral("issue-x%1").arg(i);
            issue.identifier = QStringLiteral("ÉNG-%1").arg(i);
            issue.title = titles[i];
            issue.createdAt = at(0);
            issue.updatedAt = at(50 + int(i));
            // The issue is linked after its insert and the pull request below before it; both
            // links are in place when the writer saves.
            c.insert(std::make_unique<LinearIssue>(issue))->setIntegration(linear);
            GithubPullRequestPayload pull;
            pull.id = QStringLiteral("pr-x%1").arg(i);
            // The numbers 900 to 905 follow the titles, so the query "#903" belongs to the title
            // at index 3.
            pull.number = 900 + i;
            pull.title = titles[i];
            // The remainder gives two repositories, octo/ünï0 and octo/ünï1, with three pull
            // requests each.
            pull.repositoryName = QStringLiteral("octo/ünï%1").arg(i % 2);
            auto made = std::make_unique<GithubPullRequest>(pull, true, at(0));
            made->setIntegration(github);
            c.insert(std::move(made));
        }
    });
    // Several queries are variants of one word: upper and lower case, composed and decomposed
    // accents, "STRASSE" beside "straße". The test does not fix which titles each one finds, only
    // that both palettes agree.
    const QStringList scripts = {
        QStringLiteral("café"),    QStringLiteral("CAFÉ"),  QStringLiteral("cafe"), QStringLiteral("é"),
        QStringLiteral("e\u0301"), QStringLiteral("über"),  QStringLiteral("ü"),    QStringLiteral("STRASSE"),
        QStringLiteral("straße"),  QStringLiteral("CRASH"), QStringLiteral("Cr"),   QStringLiteral("fix\rc"),
        QStringLiteral("日本"),    QStringLiteral("ÉNG-2"), QStringLiteral("éng"),  QStringLiteral("ünï1 #"),
        QStringLiteral("#903"),    QStringLiteral("F")};
    for (const QString& query : scripts) {
        const QStringList kept = shown(palette, query);
        EXPECT_EQ(kept, shown(fresh, query)) << "query \"" << query.toStdString() << "\"";
    }
    // Two empty lists are equal too, so one query beyond ASCII and one within it must find
    // something.
    EXPECT_FALSE(shown(palette, QStringLiteral("café")).isEmpty());
    EXPECT_FALSE(shown(palette, QStringLiteral("CRASH")).isEmpty());
}

// Plants a title in the store file that only a new read can bring up. The kept palette must miss
// it until a save is reported, and must find it afterwards.
TEST_F(PaletteCandidatesTest, CandidatesAreReadAgainOnlyWhenTheStoreReportsAChange) {
    // Makes the kept palette read its candidates before the file is changed; a first read after
    // that would already contain the new title.
    expectSameRows("at first");
    const qint64 newest = prompted(context(), true)->id().id;
    // Written behind the app's back: no context reports it.
    {
        // The block closes this connection before the next save, so it cannot stand in the way of
        // the writer.
        SQLite::Database raw(dir.filePath(QStringLiteral("default.store")).toStdString(),
                             SQLite::OPEN_READWRITE);
        raw.exec("UPDATE conversations SET title = 'Zqxjv one' WHERE id = " + std::to_string(newest));
    }
    // The outdated answer is the expected one here: finding the title would mean that the store
    // was read without a reported change.
    EXPECT_TRUE(shown(palette, QStringLiteral("zqxjv")).isEmpty());
    EXPECT_EQ(shown(fresh, QStringLiteral("zqxjv")).size(), 1);
    // A save that touches the conversation: it is read again.
    saveElsewhere([newest](ModelContext& c) {
        // The title is left alone. The writer is a new context that fetches the row after the raw
        // update, so it holds the new title and its save cannot bring the old one back.
        c.fetch<Conversation>({QStringLiteral("id = ?"), {newest}}).front()->touchLastActivity();
    });
    EXPECT_EQ(shown(palette, QStringLiteral("zqxjv")), shown(fresh, QStringLiteral("zqxjv")));
    // Equal lists alone could both be empty, so the row itself is counted too.
    EXPECT_EQ(shown(palette, QStringLiteral("zqxjv")).size(), 1);
}

// Measures how many Conversation objects the main context holds before and after a palette is
// opened and queried. Forty stored rows that are listed without being loaded must not raise that
// number.
TEST_F(PaletteCandidatesTest, ListingConversationsLoadsAtMostTheRowsShown) {
    // Saved through another context, so the main one holds none of them.
    saveElsewhere([](ModelContext& c) {
        Project* project = c.fetch<Project>().front();
        for (int i = 0; i < 40; ++i)
            c.insert(std::make_unique<Conversation>(project, nullptr, at(100 + i), at(100 + i)))
                ->rename(QStringLiteral("Bulk %1").arg(i));
    });
    CommandPaletteModel opened;
    // Gives zero when the section is absent, so a missing section fails the count that follows.
    const auto conversations = [&] {
        for (const CommandPaletteSection& section : opened.sections())
            if (section.id == QStringLiteral("conversations"))
                return section.items.size();
        return qsizetype(0);
    };
    // SetUp has already created conversations in the main context, so the test measures growth
    // from here and not an absolute number.
    const size_t before = context().loadedCount(Conversation::entityInfo());
    opened.configure(&window, &context(), [] {});
    EXPECT_EQ(conversations(), 5);
    // An upper bound and not an exact number, because a row shown may belong to a conversation
    // that was loaded before.
    EXPECT_LE(context().loadedCount(Conversation::entityInfo()), before + 5);
    opened.setQuery(QStringLiteral("bulk"));
    EXPECT_EQ(conversations(), 6);
    // `before` is not taken again, so the limit of six covers both listings together, the one
    // without a query and this one.
    EXPECT_LE(context().loadedCount(Conversation::entityInfo()), before + 6);
}

} // namespace

// Read in parts of row ids on connections of their own and merged, the list
// is the list read at once: order (ties on the last prompt, never prompted),
// project names and texts of any script, whatever the parts' edges, and
// whether later rows were prompted later, earlier or in between.
TEST_F(PaletteCandidatesTest, ConversationsReadInPartsAreTheListReadAtOnce) {
    // Reads the list once through the main context as the reference, then for each number of parts
    // reads the ranges one by one through readers and merges them. `rows` only names the data set
    // in failure messages.
    const auto expectPartsReadAsOnce = [this](const char* rows) {
        const QStringList once = listed(PaletteQueries::conversationCandidates(context()));
        // More than twenty rows give the larger numbers of parts something to split. A failure
        // leaves the lambda, not the test.
        ASSERT_GT(once.size(), 20) << rows;
        // 1 puts a single list through the merge. 1000 asks for more parts than the 79
        // conversations this test ever stores, which is why fewer ranges than asked for are
        // accepted.
        for (const int parts : {1, 2, 3, 7, 1000}) {
            const std::vector<PaletteQueries::ConversationRange> ranges =
                PaletteQueries::conversationRanges(context(), parts);
            ASSERT_FALSE(ranges.empty());
            EXPECT_LE(ranges.size(), size_t(parts));
            // Both ends of a range are included: if one ends at 12, the next has to start at 13. A
            // gap would lose rows and an overlap would list them twice.
            for (size_t i = 1; i < ranges.size(); ++i)
                EXPECT_EQ(ranges[i].first, ranges[i - 1].last + 1) << parts << " parts";
            std::vector<PaletteQueries::ConversationCandidates> read;
            for (const PaletteQueries::ConversationRange& range : ranges) {
                // The reader is given back at the end of each pass, while the candidates it
                // produced live on until the merge.
                const Persistence::Reader reader = persistence->reader();
                read.push_back(PaletteQueries::conversationCandidates(reader.context(), range));
            }
            EXPECT_EQ(listed(PaletteQueries::mergedConversationCandidates(std::move(read))), once)
                << rows << ", " << parts << " parts";
        }
    };
    const QStringList titles = {QStringLiteral("Café crash"), QStringLiteral("日本語 sync"),
                                QStringLiteral("  padded  "), QStringLiteral("Über\nzwei"),
                                QStringLiteral("plain crash")};
    saveElsewhere([&](ModelContext& c) {
        // The two projects from SetUp and the one added here make three, which the index i % 3
        // below relies on.
        std::vector<Project*> projects = c.fetch<Project>();
        projects.push_back(
            c.insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/projects/uni")),
                                               QStringLiteral("Ünï 項目"), true, 2, at(1))));
        for (int i = 0; i < 40; ++i) {
            // Three a second: ties on the last prompt, broken by id.
            auto* conversation = c.insert(std::make_unique<Conversation>(projects[size_t(i % 3)], nullptr,
                                                                         at(30 + i / 3), at(30 + i / 3)));
            // By the remainder of i: 0 gets a title, 1 a first prompt, 2 a prompt time of now, and
            // 3 stays as it was made, with neither title nor prompt text.
            if (i % 4 == 0)
                conversation->rename(titles[i % titles.size()]);
            else if (i % 4 == 1)
                c.insert(std::make_unique<UserMessage>(conversation, "{}", titles[(i + 1) % titles.size()],
                                                       at(30 + i / 3)));
            else if (i % 4 == 2)
                conversation->touchLastPrompt();
            // Archives i = 8, 17, 26 and 35, which scatters archived rows among the ids that the
            // ranges cut through.
            if (i % 9 == 8)
                conversation->archive();
        }
    });
    expectPartsReadAsOnce("later rows prompted later, some at once");

    // Only rows prompted earlier the later they were made.
    saveElsewhere([&](ModelContext& c) {
        // Archiving the earlier conversations leaves the order to the thirty new ones, which is
        // still enough for the check on more than twenty rows.
        for (Conversation* conversation : c.fetch<Conversation>())
            conversation->archive();
        const std::vector<Project*> projects = c.fetch<Project>();
        for (int i = 0; i < 30; ++i) {
            // Ids rise while times fall, from at(200) for the first to at(171) for the last, so
            // the merge cannot simply append one part to the next.
            auto* conversation = c.insert(std::make_unique<Conversation>(
                projects[size_t(i % projects.size())], nullptr, at(200 - i), at(200 - i)));
            conversation->rename(titles[i % titles.size()]);
        }
    });
    expectPartsReadAsOnce("later rows prompted earlier");
}

// A connection kept between palette sessions reads what was saved since
// its last use; one that loaded objects is not kept.
TEST_F(PaletteCandidatesTest, AKeptReaderSeesWhatWasSavedSinceItsLastUse) {
    // Holds a reader for the length of one call and returns plain text, so no reader is in use
    // when the idle ones are counted.
    const auto titles = [this] {
        const Persistence::Reader reader = persistence->reader();
        return listed(PaletteQueries::conversationCandidates(reader.context())).join(QLatin1Char('\n'));
    };
    // The palette's worker is done, and with it every other use of a reader.
    shown(palette, QStringLiteral("c"));
    EXPECT_FALSE(titles().contains(QStringLiteral("Zqxjv later")));
    const size_t kept = persistence->idleReaderCount();
    // At least one idle reader is needed for the next read to have one to reuse; with zero, `kept
    // - 1` at the end would also wrap around.
    EXPECT_GE(kept, 1u);
    saveElsewhere([](ModelContext& c) {
        c.insert(std::make_unique<Conversation>(c.fetch<Project>().front(), nullptr, at(90), at(90)))
            ->rename(QStringLiteral("Zqxjv later"));
    });
    EXPECT_TRUE(titles().contains(QStringLiteral("Zqxjv later")));
    // The same number as before shows that the reader used for the last call went back among the
    // idle ones and that no extra one was left over.
    EXPECT_EQ(persistence->idleReaderCount(), kept);
    {
        // Fetching projects creates objects in the reader's context, unlike listing candidates.
        // The block ends the reader's use before the count is taken.
        const Persistence::Reader reader = persistence->reader();
        EXPECT_FALSE(reader.context().fetch<Project>().empty());
    }
    EXPECT_EQ(persistence->idleReaderCount(), kept - 1);
}
