// The conversation and project sources, their rows, and the row identifiers.

#include "PaletteFixture.h"
#include "commands/PaletteItemIDs.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/LinearIssue.h"

#include <QDir>

namespace {

using C = ContentViewType;
using D = DetailViewType;

// Fills a store with projects and conversations and compares the rows the palette returns: which
// are listed, in what order, and where the list is cut. Typed queries put better scores first and
// keep the order of the unfiltered list among equals, with at most six rows. Row actions are run
// both while their object exists and after it is gone, and the window shows whether they took
// effect. Row ids are checked as text, since they have to name the same object after the store is
// reopened.
class PaletteSourcesTest : public PaletteFixture {};

TEST_F(PaletteSourcesTest, AnEmptyQueryListsTheFiveLastPromptedConversations) {
    Project* project = addProject(QStringLiteral("Alpha"));
    // Prepending keeps the latest conversation at the front, so the expected rows are simply the
    // first entries.
    QStringList newestFirst;
    for (int i = 0; i < 8; ++i)
        newestFirst.prepend(addConversation(project, QStringLiteral("Chat %1").arg(i))->displayTitle());
    // Added last, this one would head the list if archived conversations were not left out.
    Conversation* archived = addConversation(project, QStringLiteral("Chat archived"));
    archived->archive();
    context().save();
    configure();
    EXPECT_EQ(titles(palette.matchingConversations()), newestFirst.mid(0, 5));

    // A query of one blank is a query: scored, and cut at six.
    palette.setQuery(QStringLiteral(" "));
    // The titles "Chat 0" to "Chat 7" have their blank at the same place, so they score alike and
    // only their age orders them.
    EXPECT_EQ(titles(palette.matchingConversations()), newestFirst.mid(0, 6));
    palette.setQuery(QStringLiteral("archived"));
    EXPECT_TRUE(palette.matchingConversations().isEmpty());
}

TEST_F(PaletteSourcesTest, EqualMatchesComeNewestFirstAfterBetterOnes) {
    Project* project = addProject(QStringLiteral("Alpha"));
    // Prompted before all the others: its better score still puts it first.
    addConversation(project, QStringLiteral("bug report"));
    QStringList equal;
    for (int i = 0; i < 10; ++i)
        equal.prepend(addConversation(project, QStringLiteral("Fix bug %1").arg(i))->displayTitle());
    addConversation(project, QStringLiteral("Unrelated"));
    configure();
    palette.setQuery(QStringLiteral("bug"));
    // "bug" starts "bug report", for a score of 0, and starts a later word in "Fix bug 9", for 1.
    // The better row takes one of the six places, which leaves five for the ten equal ones.
    EXPECT_EQ(titles(palette.matchingConversations()), QStringList{"bug report"} + equal.mid(0, 5));
    palette.setQuery(QStringLiteral("fix"));
    EXPECT_EQ(titles(palette.matchingConversations()), equal.mid(0, 6));
}

TEST_F(PaletteSourcesTest, AConversationWithoutATitleIsListedByItsFirstMessage) {
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* untitled = addConversation(project, std::nullopt);
    // The blanks and the line break around the text are deliberate: the row's title is expected
    // without them.
    context().insert(
        std::make_unique<UserMessage>(untitled, "{}", QStringLiteral("  Refactor the parser\n"), at(2)));
    // A second message must not replace the first as the source of the title.
    context().insert(std::make_unique<UserMessage>(untitled, "{}", QStringLiteral("later"), at(3)));
    context().save();
    configure();
    palette.setQuery(QStringLiteral("parser"));
    const QList<CommandPaletteItem> rows = palette.matchingConversations();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].title, QStringLiteral("Refactor the parser"));
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("Alpha"));
    EXPECT_EQ(rows[0].id, QStringLiteral("conversation.") + untitled->id().toText());
    EXPECT_EQ(rows[0].image, CommandPaletteItemImage::system(QStringLiteral("bubble.left.and.bubble.right")));
    EXPECT_FALSE(rows[0].shortcutHint);
}

TEST_F(PaletteSourcesTest, ProjectsComeInSidebarOrderNewerFirstOnATie) {
    // Sidebar order 0 … 3, two projects on each, the newer one first.
    QStringList expected;
    // The last argument sets the age: for order 2 the pair gets 20 and 25, so the project added
    // second is the newer one and comes first.
    for (int order = 0; order < 4; ++order) {
        addProject(QStringLiteral("Older %1").arg(order), order, 10 * order);
        addProject(QStringLiteral("Newer %1").arg(order), order, 10 * order + 5);
        expected << QStringLiteral("Newer %1").arg(order) << QStringLiteral("Older %1").arg(order);
    }
    addProject(QStringLiteral("Last"), 9);
    configure();
    // Nine projects are cut to six, so the pairs with orders 0, 1 and 2 remain; at an empty query
    // projects get one row more than conversations do.
    EXPECT_EQ(titles(palette.matchingProjects()), expected.mid(0, 6));
    // Every project's "New Conversation …" starts with "new".
    palette.setQuery(QStringLiteral("new"));
    // A name such as "Newer 0" gains nothing over "Older 0" here, because the command text already
    // gives both the best score, 0.
    EXPECT_EQ(titles(palette.matchingProjects()), expected.mid(0, 6));
    // The name beats the command text; equal scores keep the sidebar order.
    palette.setQuery(QStringLiteral("o"));
    // The "Older" names start with "o" and score 0. The "Newer" names have no "o" and match only
    // inside "Conversation", for 2, so they fill the two places left.
    EXPECT_EQ(titles(palette.matchingProjects()),
              (QStringList{"Older 0", "Older 1", "Older 2", "Older 3", "Newer 0", "Newer 1"}));
}

TEST_F(PaletteSourcesTest, AProjectRowShowsItsFolderButMatchesOnlyItsName) {
    // The folder lies under the real home folder so that the subtitle can show the shortened form,
    // and its name has a blank to test the encoding in the id.
    Project* project =
        addProject(QStringLiteral("Alpha"), 0, 0, QDir::homePath() + QStringLiteral("/src/my app"));
    configure();
    palette.setQuery(QStringLiteral("alp"));
    const QList<CommandPaletteItem> rows = palette.matchingProjects();
    ASSERT_EQ(rows.size(), 1);
    // The id holds the fully encoded URL, with the blank as %20, while the subtitle shows the
    // folder as people read it.
    EXPECT_EQ(rows[0].id, QStringLiteral("project.") + project->path().toString(QUrl::FullyEncoded));
    EXPECT_EQ(rows[0].title, QStringLiteral("Alpha"));
    EXPECT_EQ(rows[0].subtitle, QString::fromUtf8("New Conversation \u00b7 ~/src/my app"));
    EXPECT_EQ(rows[0].image, CommandPaletteItemImage::system(QStringLiteral("folder")));
    // Neither "Alpha" nor "New Conversation" has an "m", so only the folder could match this
    // query.
    palette.setQuery(QStringLiteral("my app"));
    EXPECT_TRUE(palette.matchingProjects().isEmpty());
}

TEST_F(PaletteSourcesTest, TheHomeFolderBecomesATildeOnlyAtAPathBoundary) {
    const QString home = QStringLiteral("/home/al");
    const auto text = [&](const char* path) {
        return CommandPaletteModel::folderText(QUrl::fromLocalFile(path), home);
    };
    EXPECT_EQ(text("/home/al/src/app"), QStringLiteral("~/src/app"));
    EXPECT_EQ(text("/home/al"), QStringLiteral("~"));
    // The path begins with the same letters as the home folder but goes on with "i" and not a
    // slash, so it belongs to someone else's folder.
    EXPECT_EQ(text("/home/alice/x"), QStringLiteral("/home/alice/x"));
    // The home folder counts only at the start of a path, not in the middle.
    EXPECT_EQ(text("/srv/home/al/x"), QStringLiteral("/srv/home/al/x"));
    // A slash at the end of the home folder makes no difference: the result has one slash after
    // the tilde, neither none nor two.
    EXPECT_EQ(CommandPaletteModel::folderText(QUrl::fromLocalFile("/home/al/x"), QStringLiteral("/home/al/")),
              QStringLiteral("~/x"));
    // With "/" as home, all absolute paths would lie under it, so no tilde is used.
    EXPECT_EQ(CommandPaletteModel::folderText(QUrl::fromLocalFile("/x"), QStringLiteral("/")),
              QStringLiteral("/x"));
}

TEST_F(PaletteSourcesTest, RowsOpenWhatTheyStandForWhileItExists) {
    Project* alpha = addProject(QStringLiteral("Alpha"));
    Project* beta = addProject(QStringLiteral("Beta"), 1);
    Conversation* conversation = addConversation(alpha, QStringLiteral("One"));
    Conversation* doomed = addConversation(beta, QStringLiteral("Two"));
    configure();
    // The rows are fetched before anything is removed, as when the palette is open while the store
    // changes.
    const QList<CommandPaletteItem> conversations = palette.matchingConversations();
    const QList<CommandPaletteItem> projects = palette.matchingProjects();

    find(conversations, PaletteItemIDs::conversation(*conversation))->action();
    EXPECT_EQ(window.detail(), D::conversation(conversation->id()));
    EXPECT_EQ(window.content(), C::project(alpha->id()));
    // A project's row starts a new conversation in it; it does not just open the project.
    find(projects, PaletteItemIDs::project(*beta))->action();
    EXPECT_EQ(window.detail(), D::newConversation(beta->id()));
    EXPECT_EQ(window.content(), C::project(beta->id()));

    // Copies of the rows outlive their objects. An action therefore has to look its object up
    // again when it runs, as a pointer kept from the time the row was built would dangle.
    const CommandPaletteItem gone = *find(conversations, PaletteItemIDs::conversation(*doomed));
    const CommandPaletteItem goneProject = *find(projects, PaletteItemIDs::project(*alpha));
    context().remove(doomed);
    context().remove(alpha);
    context().save();
    gone.action();
    goneProject.action();
    // The detail is still the one Beta's row opened, so neither action moved the window. Without
    // the check, Alpha's row would have put its own new conversation here.
    EXPECT_EQ(window.detail(), D::newConversation(beta->id()));
}

TEST_F(PaletteSourcesTest, WithoutAStoreContextOnlyTheCommandsRemain) {
    addConversation(addProject(QStringLiteral("Alpha")), QStringLiteral("One"));
    // The store has a project and a conversation, but with a null context both sources return no
    // rows and the commands still work.
    palette.configure(&window, nullptr, {});
    EXPECT_TRUE(palette.matchingConversations().isEmpty());
    EXPECT_TRUE(palette.matchingProjects().isEmpty());
    EXPECT_EQ(sectionIDs(), QStringList{"commands"});
}

TEST_F(PaletteSourcesTest, IdentifiersNameOneObjectAcrossReopening) {
    // Kept in a local because the object that knows the path is destroyed before the store is
    // opened again.
    const QString storePath = persistence->storePath();
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* first = addConversation(project, QStringLiteral("One"));
    const PersistentIdentifier firstID = first->id();
    const QString firstText = PaletteItemIDs::conversation(*first);
    EXPECT_EQ(firstText, QStringLiteral("conversation.Conversation/") + QString::number(firstID.id));
    context().remove(first);
    context().save();
    const QString secondText = PaletteItemIDs::conversation(*addConversation(project, QStringLiteral("Two")));
    // The number of a removed conversation must not be given to a new one, or an id kept in the
    // Recent list would open the wrong conversation.
    EXPECT_NE(secondText, firstText);

    window.setResolver(nullptr);
    // The old store is closed first: with the assignment alone, setup() would run while it was
    // still open. Object pointers from before are unusable from here on, so only texts are
    // compared.
    persistence.reset();
    persistence = Persistence::setup(storePath);
    const std::vector<Conversation*> reopened = context().fetch<Conversation>();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(PaletteItemIDs::conversation(*reopened[0]), secondText);

    GithubPullRequestPayload payload;
    payload.repositoryName = QStringLiteral("acme/tools");
    payload.number = 42;
    // The object is never inserted in a store: the id of a pull request comes from its repository
    // and number, not from a stored record.
    EXPECT_EQ(PaletteItemIDs::githubPull(GithubPullRequest(payload, false, at(0))),
              QStringLiteral("githubPull.acme/tools#42"));
    LinearIssuePayload issue;
    issue.id = QStringLiteral("9f1c-issue");
    issue.identifier = QStringLiteral("ENG-7");
    EXPECT_EQ(PaletteItemIDs::linearIssue(LinearIssue(issue)), QStringLiteral("linearIssue.9f1c-issue"));
}

} // namespace
