/*
 * Checks how stored usage accounts turn into sidebar rows: the name, icon and id, up to two
 * gauges, a status text when there are no lanes, and a help text of several lines. The fixture
 * tests store accounts with addAccount, pass them to the row model with a list of ids, and compare
 * the resulting texts. The gauge test needs no store, since it builds its lanes directly and looks
 * at rounding and clamping. The last test calls the row model itself, because it needs an id list
 * that differs from the account list.
 */
#include "UsageAccountsFixture.h"

#include "sidebar/SidebarAgentUsageRowModel.h"
#include "usage/AgentUsageFormatting.h"

using UsageRow = SidebarAgentUsageRowModel;

namespace {

class SidebarUsageRowTest : public UsageAccountsFixture {
protected:
    // Rows for every stored account, in the order given.
    QList<UsageRow> rowsOf(const std::vector<AgentUsageWidgetAccount*>& accounts) {
        // The ids come from the same accounts, so in these tests no account drops out for want of
        // an id.
        QStringList ids;
        for (const AgentUsageWidgetAccount* account : accounts)
            ids << account->identifier();
        return UsageRow::rows(ids, accounts, at(3600));
    }
    QStringList namesOf(const std::vector<AgentUsageWidgetAccount*>& accounts) {
        QStringList names;
        for (const UsageRow& row : rowsOf(accounts))
            names << row.name;
        return names;
    }
};

} // namespace

TEST_F(SidebarUsageRowTest, NamesAddTheAccountOnlyBesideAnAccountOfTheSameKind) {
    // Both snapshots have no lanes and differ in the account label, which is the one thing that
    // can tell the two unnamed Codex accounts apart.
    const auto a = fetched({}, QStringLiteral("a@x.org"));
    const auto b = fetched({}, QStringLiteral("b@x.org"));
    auto* codexA = addAccount({AgentType::codex, QStringLiteral("a"), std::nullopt, true, 0, a});
    auto* codexB = addAccount({AgentType::codex, QStringLiteral("b"), std::nullopt, true, 1, b});
    auto* named = addAccount({AgentType::codex, QStringLiteral("c"), QStringLiteral("Work"), true, 2, b});
    auto* claude = addAccount({AgentType::claude, QStringLiteral("d"), std::nullopt, true, 3, a});
    auto* bare = addAccount({AgentType::codex, QStringLiteral("e"), std::nullopt, true, 4});

    EXPECT_EQ(namesOf({codexA, codexB, named}),
              (QStringList{QStringLiteral("Codex · a@x.org"), QStringLiteral("Codex · b@x.org"),
                           QStringLiteral("Work")}));
    EXPECT_EQ(namesOf({codexA, claude}),
              (QStringList{QStringLiteral("Codex"), QStringLiteral("Claude Code")}));
    // An empty subtitle adds nothing.
    EXPECT_EQ(namesOf({codexA, bare}),
              (QStringList{QStringLiteral("Codex · a@x.org"), QStringLiteral("Codex")}));
    EXPECT_EQ(rowsOf({claude}).front().iconName, QStringLiteral("AgentClaude"));
    // A row id is the kind, a slash and the account's own id, so equal ids under two kinds stay
    // distinct.
    EXPECT_EQ(rowsOf({claude}).front().id, QStringLiteral("claude/d"));
}

TEST(SidebarUsageGauge, ClampsTheFractionAndFormatsThePercentage) {
    struct Case {
        double used;
        const char* text;
        double fraction;
    };
    // Usage comes in as a percentage and leaves as a fraction of 1. 0.4 would round to 0, so it
    // reads "<1%" while the bar keeps 0.004; an exact 0 reads "0%". 57.5 rounds up to 58 in the
    // text, but the fraction stays 0.575. 130 and -5 are held to the ends of the range, in the
    // text and in the bar alike.
    for (const Case& c : {Case{0.4, "<1%", 0.004}, Case{130, "100%", 1}, Case{-5, "0%", 0},
                          Case{57.5, "58%", 0.575}, Case{0, "0%", 0}}) {
        AgentUsageAccountLane lane(AgentUsageLane{QStringLiteral("w"), QStringLiteral("Weekly"), c.used,
                                                  std::nullopt, AgentUsageLane::Kind::quota, false},
                                   0);
        const UsageRow::Gauge gauge(lane);
        EXPECT_EQ(gauge.title, QStringLiteral("Weekly"));
        EXPECT_EQ(gauge.percentText, QString::fromUtf8(c.text)) << c.used;
        EXPECT_DOUBLE_EQ(gauge.fraction, c.fraction) << c.used;
    }
}

TEST_F(SidebarUsageRowTest, WithoutLanesTheRowShowsAStatus) {
    // Three ways to have no lanes: nothing fetched and no error, a fetched snapshot whose lane
    // list is empty, and an error without a snapshot. Each gives a different status text.
    auto* loading = addAccount({AgentType::codex, QStringLiteral("a")});
    auto* empty = addAccount({AgentType::claude, QStringLiteral("b"), std::nullopt, true, 1, fetched({})});
    auto* limited = addAccount({AgentType::cursor, QStringLiteral("c"), std::nullopt, true, 2, std::nullopt,
                                AgentUsageError::rateLimited(std::nullopt)});
    const QList<UsageRow> rows = rowsOf({loading, empty, limited});
    // A fatal check, because the rows are indexed below.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].statusText, QStringLiteral("Loading…"));
    EXPECT_EQ(rows[0].help, QStringLiteral("Codex usage hasn't loaded yet."));
    EXPECT_EQ(rows[1].statusText, QStringLiteral("No usage reported"));
    EXPECT_EQ(rows[1].help, QStringLiteral("Claude Code usage hasn't loaded yet."));
    EXPECT_EQ(rows[2].statusText, QStringLiteral("Rate limited"));
    EXPECT_EQ(rows[2].help, QStringLiteral("Rate limited. Try again shortly."));
    for (const UsageRow& row : rows) {
        EXPECT_FALSE(row.headline);
        EXPECT_FALSE(row.session);
    }
}

TEST_F(SidebarUsageRowTest, MetersAndHelpOfAFetchedAccount) {
    const QDateTime reset = at(7200);
    // This account holds fetched data and an error at the same time. The error must not hide the
    // data: the gauges still show, no status text is set, and the failure becomes the last line of
    // the help.
    auto* account = addAccount(
        {AgentType::codex, QStringLiteral("a"), std::nullopt, true, 0,
         fetched({lane("session", 12, true, reset), lane("weekly", 40)}, QStringLiteral("me@x.org"),
                 QStringLiteral("Plus"), AgentUsageSpend{3, 10, QStringLiteral("USD")}),
         AgentUsageError::http(500)});
    const UsageRow row = rowsOf({account}).front();
    ASSERT_TRUE(row.headline && row.session);
    // The session lane is first in the list, but the weekly one is the headline and the session
    // lane gets the second gauge.
    EXPECT_EQ(row.headline->percentText, QStringLiteral("40%"));
    EXPECT_EQ(row.session->percentText, QStringLiteral("12%"));
    EXPECT_FALSE(row.statusText);

    const QStringList lines = row.help.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7) << row.help.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Codex — Plus"));
    EXPECT_EQ(lines[1], QStringLiteral("me@x.org"));
    // The expected reset and spend texts come from the shared formatter, so these lines check
    // where the texts stand and not how they are worded. The weekly lane has no reset time and
    // therefore no suffix.
    EXPECT_EQ(lines[2], QStringLiteral("SESSION: 12% · ") + *AgentUsageFormatting::reset(reset));
    EXPECT_EQ(lines[3], QStringLiteral("WEEKLY: 40%"));
    EXPECT_EQ(lines[4], QStringLiteral("Extra usage: ") +
                            AgentUsageFormatting::spend(AgentUsageSpend{3, 10, QStringLiteral("USD")}));
    // The start alone is compared, as the rest of the line depends on a date.
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("Updated "))) << lines[5].toStdString();
    EXPECT_EQ(lines[6], QStringLiteral("Last refresh failed: Usage endpoint returned HTTP 500."));
}

TEST_F(SidebarUsageRowTest, ASessionLaneThatIsTheHeadlineGivesOneMeter) {
    auto* account = addAccount(
        {AgentType::claude, QStringLiteral("a"), std::nullopt, true, 0, fetched({lane("five", 30, true)})});
    const UsageRow row = rowsOf({account}).front();
    ASSERT_TRUE(row.headline);
    EXPECT_EQ(row.headline->percentText, QStringLiteral("30%"));
    // The one lane is both the session lane and the headline. Filling both gauges would draw the
    // same 30% twice.
    EXPECT_FALSE(row.session);
    // Without a plan or account label the help is the name, the lane and the date.
    EXPECT_TRUE(row.help.startsWith(QStringLiteral("Claude Code\nFIVE: 30%\nUpdated ")))
        << row.help.toStdString();
}

TEST_F(SidebarUsageRowTest, RowsFollowTheAccountOrderAndSkipWhatIsNotShown) {
    auto* second = addAccount({AgentType::codex, QStringLiteral("b"), std::nullopt, true, 1});
    auto* first = addAccount({AgentType::claude, QStringLiteral("a"), std::nullopt, true, 0});
    auto* off = addAccount({AgentType::cursor, QStringLiteral("c"), std::nullopt, false, 2});
    // The account list and the id list are in different orders on purpose. The rows must come out
    // in the order of the account list; the ids just select. An id without an account gives no
    // row, and neither does the account stored with its flag set to false.
    const std::vector<AgentUsageWidgetAccount*> accounts{first, second, off};
    const QStringList all{second->identifier(), QStringLiteral("codex/gone"), off->identifier(),
                          first->identifier()};

    // An empty id list selects nothing; it does not mean that there is no filter.
    EXPECT_TRUE(UsageRow::rows({}, accounts).isEmpty());
    const QList<UsageRow> rows = UsageRow::rows(all, accounts);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].id, first->identifier());
    EXPECT_EQ(rows[1].id, second->identifier());
}
