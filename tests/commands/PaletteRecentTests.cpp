// The palette's Recent list: what a run records, and which stored ids come
// back as rows at an empty query.

#include "IntegrationContentFixture.h"
#include "commands/PaletteItemIDs.h"

namespace {

// Records runs with recordExecution() and reads the id list back from the configuration store,
// then checks how that list becomes the leading "recent" section. The sections are built by
// configure(), setQuery() and rebuildResults(), so a test that writes the list itself calls
// configure() afterwards. The stored list is what palettes in different windows share: one writes
// it, and another shows the change at its next rebuild with an empty query. Ids that cannot be
// shown are skipped in the section but stay in the list.
class PaletteRecentTest : public IntegrationContentFixture {
protected:
    // Recording needs only the id, so the title repeats it. The action is empty: these rows are
    // for recording, not for running.
    static CommandPaletteItem row(const QString& id) { return {id, id, std::nullopt, {}, std::nullopt, {}}; }
    void store(const QStringList& ids) { config.setCommandPaletteRecentItemIDs(ids); }
    // An absent list and an empty one look the same here; a test that must tell them apart asks
    // the configuration store directly.
    QStringList stored() const { return config.commandPaletteRecentItemIDs().value_or(QStringList()); }
    // Looks at the first section only, so a Recent section in any other place counts as missing.
    QList<CommandPaletteItem> recentSection() const {
        const QList<CommandPaletteSection>& sections = palette.sections();
        if (sections.isEmpty() || sections.constFirst().id != QLatin1String("recent"))
            return {};
        return sections.constFirst().items;
    }
    // Searches all sections; a section that is absent gives an empty list, just like one without
    // rows.
    QList<CommandPaletteItem> section(const QString& id) const {
        for (const CommandPaletteSection& s : palette.sections())
            if (s.id == id)
                return s.items;
        return {};
    }
};

// A run takes the id out of its old place, puts it at the head and cuts the list to five. Running
// a, b, a gives [a], [b, a], [a, b]; running 9 on 1 to 7 makes eight entries, of which 9, 1, 2, 3,
// 4 stay.
TEST_F(PaletteRecentTest, RunsMoveTheirIdToTheHeadOfAtMostFive) {
    configure();
    const struct {
        const char* name;
        QStringList before;
        QStringList runs;
        QStringList after;
    } cases[] = {
        {"six runs keep the last five", {}, {"a", "b", "c", "d", "e", "f"}, {"f", "e", "d", "c", "b"}},
        {"a row run twice is one entry at the head", {}, {"a", "b", "a"}, {"a", "b"}},
        {"seven stored, one run: five",
         {"1", "2", "3", "4", "5", "6", "7"},
         {"9"},
         {"9", "1", "2", "3", "4"}},
        {"a run of a stored row moves it", {"x", "y", "z"}, {"z"}, {"z", "x", "y"}},
    };
    // Each case sets the list anew, so no ids carry over from the one before; an empty "before"
    // removes the setting instead of storing an empty list.
    for (const auto& c : cases) {
        if (c.before.isEmpty())
            config.setCommandPaletteRecentItemIDs(std::nullopt);
        else
            store(c.before);
        for (const QString& id : c.runs)
            palette.recordExecution(row(id));
        EXPECT_EQ(stored(), c.after) << c.name;
    }

    // The head run again writes the list again, unchanged.
    int writes = 0;
    // Connected after the table so that its writes are not counted. The last case left z, x, y,
    // which makes z the head.
    QObject::connect(&config, &ConfigStore::commandPaletteRecentItemIDsChanged, [&] { ++writes; });
    palette.recordExecution(row(QStringLiteral("z")));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(stored(), (QStringList{QStringLiteral("z"), QStringLiteral("x"), QStringLiteral("y")}));

    // Without a configuration store nothing is recorded.
    WindowState bare;
    CommandPaletteModel other;
    // The palette reaches the configuration store through its window, and this window was never
    // given one.
    other.configure(&bare, &context(), {});
    other.recordExecution(row(QStringLiteral("lost")));
    // A recorded id would go to the head, so looking at the head is enough to show that "lost" was
    // not stored.
    EXPECT_EQ(stored().constFirst(), QStringLiteral("z"));
}

TEST_F(PaletteRecentTest, AStoredObjectReadsAsAbsentAndTheNextRunWritesOneId) {
    // Written past the configuration store, to put a JSON object where a list of ids is expected.
    AppSettings().setValue(QStringLiteral("commandPaletteRecentItemIDs"), QByteArray(R"({"ids":["a"]})"));
    configure();
    EXPECT_FALSE(config.commandPaletteRecentItemIDs());
    EXPECT_TRUE(recentSection().isEmpty());
    // value(0) gives an empty string when there are no sections, so a failure is reported instead
    // of reading past the end.
    EXPECT_EQ(sectionIDs().value(0), QStringLiteral("commands"));
    palette.recordExecution(row(QStringLiteral("command.settings")));
    EXPECT_EQ(stored(), QStringList{QStringLiteral("command.settings")});

    // Read back by a new configuration store, as after a restart.
    ConfigStore restarted;
    EXPECT_EQ(restarted.commandPaletteRecentItemIDs(), QStringList{QStringLiteral("command.settings")});
}

TEST_F(PaletteRecentTest, RecentRowsComeFromThePoolOrTheStoreAndAreNotRepeated) {
    Project* alpha = addProject(QStringLiteral("Alpha"), 0);
    Project* gone = addProject(QStringLiteral("Gone"), 1);
    // Seven conversations against a source that lists five at an empty query: talks 6 to 2 are in
    // the pool, while 1 and 0 must be fetched from the store.
    QList<Conversation*> talks;
    for (int i = 0; i < 7; ++i)
        talks.append(addConversation(alpha, QStringLiteral("Talk %1").arg(i)));
    Conversation* archived = addConversation(alpha, QStringLiteral("Archived"));
    Conversation* deleted = addConversation(alpha, QStringLiteral("Deleted"));
    LinearIntegration* acme = addLinear(QStringLiteral("Acme"));
    LinearIntegration* removed = addLinear(QStringLiteral("Removed"));
    LinearIssue* issue = addIssue(acme, QStringLiteral("ENG-1"), QStringLiteral("Crash"), 1);
    LinearIssue* orphaned = addIssue(removed, QStringLiteral("ENG-2"), QStringLiteral("Hang"), 2);
    GithubIntegration* octo = addGithub(QStringLiteral("octo"));
    GithubPullRequest* pull = addPull(octo, QStringLiteral("octo/app"), 42, QStringLiteral("Fix"));

    // The ids are taken while the objects still exist, because after the removal and save below
    // they could no longer be read from them.
    const QString goneID = PaletteItemIDs::project(*gone);
    const QString archivedID = PaletteItemIDs::conversation(*archived);
    const QString deletedID = PaletteItemIDs::conversation(*deleted);
    const QString orphanedID = PaletteItemIDs::linearIssue(*orphaned);
    archived->archive();
    context().remove(deleted);
    context().remove(gone);
    context().remove(removed); // its issues go with it
    context().save();

    const QString oldest = PaletteItemIDs::conversation(*talks[0]); // older than the source's five
    const QString newest = PaletteItemIDs::conversation(*talks[6]);
    const QStringList cases[] = {
        // Skipped: gone, archived, deleted, the issue of a removed account; kept stored.
        {goneID, archivedID, PaletteItemIDs::conversation(*talks[1]), deletedID, orphanedID},
        // Beyond the fifth: never looked at.
        {goneID, archivedID, deletedID, orphanedID, QStringLiteral("command.nothing"), newest, oldest},
        // From the pool, from the store, and rows outside the pool.
        {newest, oldest, PaletteItemIDs::linearIssue(*issue), PaletteItemIDs::githubPull(*pull),
         PaletteItemIDs::project(*alpha)},
    };
    // The second case is empty although its last two ids are valid: the first five are four
    // vanished objects and an unknown command, and the search ends there. The third keeps the
    // stored order exactly.
    const QList<QStringList> expected = {
        {PaletteItemIDs::conversation(*talks[1])},
        {},
        cases[2],
    };
    for (int i = 0; i < 3; ++i) {
        store(cases[i]);
        configure();
        EXPECT_EQ(ids(recentSection()), expected[i]) << i;
        // Showing the list does not prune it, so ids that were skipped are still stored.
        EXPECT_EQ(stored(), cases[i]) << i;
    }

    // No row shows twice: Recent takes the newest conversation and the project out of their sections.
    const QStringList conversations = ids(section(QStringLiteral("conversations")));
    EXPECT_FALSE(conversations.contains(newest));
    // The source lists five and Recent takes the newest, which leaves four; the section is not
    // topped up with an older conversation.
    EXPECT_EQ(conversations.size(), 4);
    // Alpha is the only project left after the removal, and Recent has taken it.
    EXPECT_TRUE(section(QStringLiteral("projects")).isEmpty());
    // A conversation fetched from the store is built as the source builds it.
    const CommandPaletteItem fetched = recentSection()[1];
    const CommandPaletteItem built = palette.conversationItem(*talks[0], &window);
    EXPECT_EQ(fetched.title, built.title);
    EXPECT_EQ(fetched.subtitle, built.subtitle);
    EXPECT_EQ(fetched.image, built.image);
    fetched.action();
    EXPECT_EQ(window.detail(), DetailViewType::conversation(talks[0]->id()));
    recentSection()[2].action();
    EXPECT_EQ(window.detail(), DetailViewType::linearIssue(issue->id()));

    // A query hides Recent.
    palette.setQuery(QStringLiteral("talk"));
    EXPECT_TRUE(recentSection().isEmpty());
}

TEST_F(PaletteRecentTest, AStoredCommandShowsOnlyWhileTheCommandsSourceListsIt) {
    Project* alpha = addProject(QStringLiteral("Alpha"));
    store({QStringLiteral("command.goBack"), QStringLiteral("command.settings")});
    configure();
    EXPECT_EQ(ids(recentSection()), QStringList{QStringLiteral("command.settings")}); // no history yet
    EXPECT_FALSE(ids(section(QStringLiteral("commands"))).contains(QStringLiteral("command.settings")));

    // Two moves give the window a history, which makes the command for going back available.
    window.openProject(alpha->id());
    window.openAllConversations();
    palette.rebuildResults();
    // The command returns without a new run, ahead of settings as stored, so its id was kept while
    // it could not be shown.
    EXPECT_EQ(ids(recentSection()),
              (QStringList{QStringLiteral("command.goBack"), QStringLiteral("command.settings")}));
    EXPECT_FALSE(ids(section(QStringLiteral("commands"))).contains(QStringLiteral("command.goBack")));
}

TEST_F(PaletteRecentTest, ARunInOneWindowShowsAtTheNextEmptyRebuildOfAnother) {
    Project* alpha = addProject(QStringLiteral("Alpha"));
    WindowState otherWindow;
    // Both windows use the same configuration store, which is the only way a run in one palette
    // reaches the other.
    otherWindow.setConfigStore(&config);
    CommandPaletteModel other;
    other.configure(&otherWindow, &context(), {});
    EXPECT_TRUE(other.sections().constFirst().id != QLatin1String("recent"));

    configure();
    palette.recordExecution(palette.projectItem(*alpha, &window));
    // Typing and then clearing a query takes this palette through a rebuild with an empty query,
    // the point at which it reads the stored list again.
    other.setQuery(QStringLiteral("x"));
    other.setQuery(QString());
    ASSERT_EQ(other.sections().constFirst().id, QStringLiteral("recent"));
    EXPECT_EQ(ids(other.sections().constFirst().items), QStringList{PaletteItemIDs::project(*alpha)});
}

} // namespace
