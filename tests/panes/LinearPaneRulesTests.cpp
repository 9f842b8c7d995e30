/*
 * Pins down the rules behind the Linear panes: reading colours, ordering and narrowing the issue
 * list, the status after a sync, the team filter's search and placeholders, and an issue's
 * property rows. Static functions are tested with plain values, while the state classes work on
 * the fixture's store and loopback server. There a test stores data or sets an answer, awaits a
 * refresh where one is needed, and reads the result through the main context or the state itself.
 * Expected values include wording and order, so changing either has to be matched here.
 */
#include "LinearPaneFixture.h"

#include "model/Integration.h"
#include "panes/LinearColor.h"
#include "panes/LinearIssueDetail.h"
#include "panes/LinearIssuesSectionState.h"
#include "panes/LinearTeamFilterState.h"

#include <cmath>

namespace {

// Turns the components, which run from 0 to 1, back into bytes. Rounding matters, as a plain cast
// would make 189 of 189.9999. A refused text stays nullopt, so one table can hold both outcomes.
std::optional<std::array<int, 3>> bytes(const QString& text) {
    const std::optional<LinearColor> color = LinearColor::fromHexString(text);
    if (!color)
        return std::nullopt;
    return std::array<int, 3>{int(std::lround(color->red * 255)), int(std::lround(color->green * 255)),
                              int(std::lround(color->blue * 255))};
}

// Keeps the order of the list, since order is what the sorting test compares.
QStringList titles(const std::vector<LinearIssue*>& issues) {
    QStringList result;
    for (const LinearIssue* issue : issues)
        result << issue->title();
    return result;
}

using LinearRules = LinearPaneFixture;

} // namespace

// A # is dropped wherever it stands, and surrounding spaces and tabs go too, but a newline does
// not. What is left must be six characters that read as one hexadecimal number. A single sign may
// be one of the six: +00ff0 is 0xff0, so 0, 15 and 240, and -00000 is zero, while -00001 is
// refused as negative. The prefix 0x and a second sign are refused as well.
TEST(LinearColorTest, ReadsOnlySixHexDigits) {
    // The bytes 0xbe, 0xc2 and 0xc8 in decimal.
    const std::array<int, 3> bec{190, 194, 200};
    const struct {
        QString text;
        std::optional<std::array<int, 3>> expected;
    } cases[] = {
        {QStringLiteral("bec2c8"), bec},
        {QStringLiteral(" #BEC2C8\t"), bec},
        {QStringLiteral("##bec2c8"), bec},
        {QStringLiteral("bec#2c8"), bec},
        {QString(QChar(0x2003)) + QStringLiteral("bec2c8"), bec}, // an em space is a space separator
        {QStringLiteral("+00ff0"), std::array<int, 3>{0, 15, 240}},
        {QStringLiteral("-00000"), std::array<int, 3>{0, 0, 0}},
        {QStringLiteral("fff"), std::nullopt},
        {QStringLiteral("bec2c8ff"), std::nullopt},
        {QStringLiteral("bec2c8\n"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("bec2cg"), std::nullopt},
        {QStringLiteral("-00001"), std::nullopt},
        {QStringLiteral("0x1234"), std::nullopt},
        {QStringLiteral("++1234"), std::nullopt},
    };
    for (const auto& test : cases)
        EXPECT_EQ(bytes(test.text), test.expected) << test.text.toStdString();
}

// The third and fourth arguments of issue are the update and creation offsets. Issues 1 to 6 were
// thus updated at 60, 50, 40, 70, 20 and 10, and created at 5, 5, 9, 1, 2 and 5.
TEST_F(LinearRules, ListsInTheChosenOrder) {
    // Priorities [0, 2, 1, 0, 4, 3]; issue 1 is the most recently updated.
    store({issue(1, 0, 60, 5), issue(2, 2, 50, 5), issue(3, 1, 40, 9), issue(4, 0, 70, 1), issue(5, 4, 20, 2),
           issue(6, 3, 10, 5)});
    LinearIssuesSectionState state(persistence, linear);
    ModelContext& main = persistence->mainContext();
    // Without a chosen order the last updated comes first, so issue 4 with offset 70 leads.
    EXPECT_EQ(titles(state.issues(main)),
              (QStringList{"Issue 4", "Issue 1", "Issue 2", "Issue 3", "Issue 5", "Issue 6"}));
    // Priority 1 ranks highest and 0 stands for none, so 0 goes last instead of first. Issues 4
    // and 1 both have 0 and follow by update time, 70 before 60.
    state.setSortOrder(LinearIssuesSortOrder::priority);
    EXPECT_EQ(titles(state.issues(main)),
              (QStringList{"Issue 3", "Issue 2", "Issue 6", "Issue 5", "Issue 4", "Issue 1"}));
    // Equal creation dates (2, 1 and 6) keep the query's order, last updated first.
    state.setSortOrder(LinearIssuesSortOrder::created);
    EXPECT_EQ(titles(state.issues(main)),
              (QStringList{"Issue 3", "Issue 1", "Issue 2", "Issue 6", "Issue 5", "Issue 4"}));
}

TEST_F(LinearRules, NarrowsToATeamAndCaptionsIt) {
    // Only the key is changed. The payload's team name stays Engineering, so the match on DES
    // below comes from the key.
    LinearIssuePayload design = issue(7);
    design.teamKey = QStringLiteral("DES");
    store({issue(1), design});
    LinearIssuesSectionState state(persistence, linear);
    EXPECT_EQ(state.caption(), QStringLiteral("Assigned to me"));
    // The key narrows the list; the name serves the caption, which falls back to the key when no
    // name is given.
    state.setTeam(QStringLiteral("DES"), QStringLiteral("Design"));
    EXPECT_EQ(state.caption(), QStringLiteral("Assigned to me in: Design"));
    EXPECT_EQ(titles(state.issues(persistence->mainContext())), QStringList{"Issue 7"});
    state.setTeam(QStringLiteral("DES"), std::nullopt);
    EXPECT_EQ(state.caption(), QStringLiteral("Assigned to me in: DES"));
    state.setTeam(QStringLiteral("des"), std::nullopt); // keys compare exactly
    EXPECT_TRUE(state.issues(persistence->mainContext()).empty());
}

// The type is compared exactly: Started with a capital gets the same plain circle as an unknown
// type.
TEST(LinearStateSymbolTest, ByStateType) {
    EXPECT_EQ(LinearIssuesSectionState::stateSymbol(QStringLiteral("duplicate")),
              QStringLiteral("square.on.square.dashed"));
    EXPECT_EQ(LinearIssuesSectionState::stateSymbol(QStringLiteral("started")),
              QStringLiteral("circle.lefthalf.filled"));
    EXPECT_EQ(LinearIssuesSectionState::stateSymbol(QStringLiteral("Started")), QStringLiteral("circle"));
    EXPECT_EQ(LinearIssuesSectionState::stateSymbol(QStringLiteral("paused")), QStringLiteral("circle"));
}

TEST_F(LinearRules, ARefreshSyncsTheFirstPageAndSetsTheStatus) {
    LinearIssuesSectionState state(persistence, linear);
    EXPECT_EQ(state.status().kind, LinearIssuesSectionState::Status::Kind::loading);
    // A refresh cancelled while it waits leaves the status to the one that replaced it.
    CancelToken cancelled;
    // Started but not awaited, so that the token is cancelled while the refresh is under way.
    // Afterwards the status is neither ready nor failure.
    auto pending = state.refresh(cancelled);
    cancelled.cancel();
    TestSupport::await(std::move(pending));
    EXPECT_EQ(state.status().kind, LinearIssuesSectionState::Status::Kind::loading);

    answeredIssues = {issue(1)};
    TestSupport::await(state.refresh({}));
    EXPECT_EQ(state.status().kind, LinearIssuesSectionState::Status::Kind::ready);
    EXPECT_EQ(state.issues(persistence->mainContext()).size(), 1u);
    // The cancelled refresh had sent its request as well, which makes two.
    ASSERT_EQ(issueRequests(), 2);
    // Every sync asks for the first page.
    for (const LocalHttpServer::Request& request : server.requests())
        EXPECT_FALSE(request.body.contains("\"after\"")) << request.body.toStdString();
}

TEST_F(LinearRules, AFailureShowsWhetherOrNotIssuesAreStored) {
    failWith = 401;
    LinearIssuesSectionState state(persistence, linear);
    TestSupport::await(state.refresh({}));
    // The wording follows from the status 401; the message in the response body does not appear in
    // it.
    EXPECT_EQ(state.status(),
              LinearIssuesSectionState::Status::failure(QStringLiteral(
                  "Linear rejected the API key. Check that the key is correct and not revoked.")));
    // Nothing is stored at this point, so the failure above is the case of an empty store.
    EXPECT_EQ(persistence->mainContext().count<LinearIssue>(), 0);

    // With issues stored, the same failure still shows (over the stored
    // issues); the next sync that works clears it.
    store({issue(1)});
    TestSupport::await(state.refresh({}));
    EXPECT_EQ(state.status().kind, LinearIssuesSectionState::Status::Kind::failure);
    failWith.reset();
    // No answered issues are set, so this sync brings none. The status turns ready because the
    // request succeeded, not because there is something to show.
    TestSupport::await(state.refresh({}));
    EXPECT_EQ(state.status().kind, LinearIssuesSectionState::Status::Kind::ready);
}

// Case is ignored and the text may be in the name or the key: eng is not in Platform, but it is in
// ENG. Blanks are not trimmed, so eng followed by a blank is in neither Engineering nor ENG, while
// core followed by a blank is in Core Eng. An empty text matches.
TEST(LinearTeamSearchTest, NameOrKeyContainsTheTextAsTyped) {
    const QString eng = QStringLiteral("Engineering");
    EXPECT_TRUE(LinearTeamFilterState::matches(QStringLiteral("Platform"), QStringLiteral("ENG"),
                                               QStringLiteral("eng")));
    EXPECT_TRUE(LinearTeamFilterState::matches(eng, QStringLiteral("ENG"), QString()));
    EXPECT_FALSE(LinearTeamFilterState::matches(eng, QStringLiteral("ENG"), QStringLiteral("eng ")));
    EXPECT_TRUE(LinearTeamFilterState::matches(QStringLiteral("Core Eng"), QStringLiteral("CE"),
                                               QStringLiteral("core ")));
}

TEST_F(LinearRules, TeamPlaceholders) {
    using Placeholder = LinearTeamFilterState::Placeholder;
    // The state starts out loading. A search text takes precedence over that, and over the failure
    // further down, by giving noResults; with true passed there is no placeholder even then.
    LinearTeamFilterState state(persistence, linear, std::nullopt);
    EXPECT_EQ(state.placeholder(false), Placeholder::loading);
    state.setSearchText(QStringLiteral("x"));
    EXPECT_EQ(state.placeholder(false), Placeholder::noResults);
    EXPECT_EQ(state.placeholder(true), Placeholder::none);
    state.setSearchText(QString());

    // A successful sync that stores nothing says so.
    TestSupport::await(state.refresh());
    EXPECT_EQ(state.placeholder(false), Placeholder::noTeams);

    failWith = 500;
    // A new state, because the first one has already synced successfully.
    LinearTeamFilterState failing(persistence, linear, std::nullopt);
    TestSupport::await(failing.refresh());
    EXPECT_EQ(failing.placeholder(false), Placeholder::failure);
    EXPECT_EQ(failing.loadError(), QStringLiteral("Linear returned HTTP 500."));
    failing.setSearchText(QStringLiteral("x"));
    EXPECT_EQ(failing.placeholder(false), Placeholder::noResults);

    // Teams stored: a failed sync keeps no error.
    storeTeam(QStringLiteral("t1"), QStringLiteral("ENG"), QStringLiteral("Engineering"));
    LinearTeamFilterState stored(persistence, linear, std::nullopt);
    // The server still answers 500 here. Unlike the issue list, whose status shows a failure over
    // stored issues, this filter drops the error when it has stored teams.
    TestSupport::await(stored.refresh());
    EXPECT_EQ(stored.loadError(), std::nullopt);
}

TEST_F(LinearRules, IssuePageProperties) {
    // Priority 0 leaves out the Priority row, and a colour that cannot be read leaves the State
    // row without a tint.
    LinearIssuePayload plain = issue(1, 0);
    plain.stateColor = QStringLiteral("not a colour");
    LinearIssuePayload full = issue(2, 2);
    full.projectName = QStringLiteral("Launch");
    full.stateColor = QStringLiteral("#FF8800");
    // The ids follow the order of the payloads: ids[0] is the plain issue and ids[1] the full one.
    const QList<PersistentIdentifier> ids = store({plain, full});
    ModelContext& main = persistence->mainContext();

    auto names = [](const QList<LinearIssueDetail::Property>& rows) {
        QStringList result;
        for (const auto& row : rows)
            result << row.title + QLatin1Char('=') + row.value;
        return result;
    };
    // A fixed locale keeps the rows from depending on the settings of the machine.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const auto first = LinearIssueDetail::properties(*main.object<LinearIssue>(ids[0]), english);
    // State, Team and Updated. The size is asserted because the lines below index up to 2; of the
    // Updated row only the title is compared, not its value.
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(names(first).mid(0, 2), (QStringList{"State=Todo", "Team=ENG"}));
    EXPECT_EQ(first[0].tint, std::nullopt);
    EXPECT_EQ(first[2].title, QStringLiteral("Updated"));

    const auto second = LinearIssueDetail::properties(*main.object<LinearIssue>(ids[1]), english);
    EXPECT_EQ(names(second).mid(0, 4),
              (QStringList{"State=Todo", "Priority=P2", "Team=ENG", "Project=Launch"}));
    // FF is 255 and gives 1.0, 88 is 136 of 255, and 00 is 0.
    EXPECT_EQ(second[0].tint, (LinearColor{1.0, 136 / 255.0, 0.0}));
    EXPECT_EQ(second[1].symbol, QStringLiteral("exclamationmark.circle"));

    // Blanks and newlines alone count as no description, whereas newlines in front of real text
    // make no difference.
    EXPECT_FALSE(LinearIssueDetail::hasDescription(QStringLiteral("   \n")));
    EXPECT_FALSE(LinearIssueDetail::hasDescription(std::nullopt));
    EXPECT_TRUE(LinearIssueDetail::hasDescription(QStringLiteral("\n\nText")));
}
