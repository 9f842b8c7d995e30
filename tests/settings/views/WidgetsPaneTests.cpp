/*
 * Exercises the widgets settings pane and its usage-limits page against a stored database:
 * listing, adding, reordering, disabling and removing widgets, and linking, renaming, reordering
 * and removing accounts. Tests put rows in through the fixture's `writer`, build a view over the
 * shared `persistence`, then click controls or call the view's own methods. Results are read back
 * twice where it matters, from the store through a new context and from the rows on screen. A view
 * may save or refresh after the call that caused it has returned, so such checks poll with
 * `waitFor`. Controls are found by object name and dynamic property, so those strings must stay in
 * step with the views.
 */
#include "../../sidebar/UsageAccountsFixture.h"

#include "TestSupport.h"
#include "model/SidebarWidgetModelActor.h"
#include "settings/views/SettingsAgentUsageAccountsSection.h"
#include "settings/views/SettingsDragReorder.h"
#include "settings/views/SettingsLinkRow.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsRowBadge.h"
#include "settings/views/SettingsWidgetAppResourcesView.h"
#include "settings/views/SettingsWidgetEnabledSection.h"
#include "settings/views/SettingsWidgetRemoveSection.h"
#include "settings/views/SettingsWidgetUsageLimitsView.h"
#include "settings/views/SettingsWidgetsView.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Adds to the accounts fixture two kinds of helper: those that store widgets through `writer`, and
// those that turn views or stored rows into string lists, which compare in one step and print
// readably on failure.
class WidgetsPaneTest : public UsageAccountsFixture {
protected:
    ModelContext& main() { return persistence->mainContext(); }
    // Inserts an enabled widget. The save comes before the id is taken, so the id names a stored
    // row that a view or another context can look up.
    PersistentIdentifier addWidget(SidebarWidgetKind kind, qint64 order, int createdAt = 0) {
        auto* widget = writer->insert(std::make_unique<SidebarWidget>(kind, order, true, at(createdAt)));
        writer->save();
        return widget->id();
    }
    // Links the accounts before the save, so the widget and its links are stored together. An
    // empty list is allowed and makes a card with no accounts.
    PersistentIdentifier addUsageWidget(qint64 order, const std::vector<AgentUsageWidgetAccount*>& accounts) {
        auto* widget = writer->insert(std::make_unique<AgentUsageWidget>(order, true, at(0)));
        widget->setAccounts(accounts);
        writer->save();
        return widget->id();
    }
    // Runs the event loop while it polls, for up to ten seconds, and returns false on timeout, so
    // callers have to assert the result. The condition is called many times and must not change
    // anything.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }
    // The rows' titles, or the property `name` of each row.
    static QStringList rowTitles(const SettingsWidgetsView& pane) {
        // Titles follow the pane's child order, so comparing the whole list checks the order of
        // the rows as well as their text.
        QStringList titles;
        for (const SettingsLinkRow* row : pane.findChildren<SettingsLinkRow*>(QStringLiteral("widgets.row")))
            titles << row->row()->title();
        return titles;
    }
    // Looks the rows up anew on each call. The pane owns them, so after a change call this again
    // instead of holding on to a pointer from before.
    static QList<SettingsLinkRow*> rows(const SettingsWidgetsView& pane) {
        return pane.findChildren<SettingsLinkRow*>(QStringLiteral("widgets.row"));
    }
    // Picks the add buttons by the prefix of their object name but returns their accessible names,
    // which is why tests click `widgets.available.agentUsage` and expect "Usage limits".
    static QStringList offered(const SettingsWidgetsView& pane) {
        QStringList names;
        for (const QPushButton* button : pane.findChildren<QPushButton*>())
            if (button->objectName().startsWith(QStringLiteral("widgets.available.")))
                names << button->accessibleName();
        return names;
    }
    // The stored widgets' kinds in sidebar order.
    QStringList storedOrder() {
        // A separate context, so that the answer comes from what was saved and not from objects
        // `writer` already holds.
        auto reader = persistence->makeContext();
        std::vector<SidebarWidget*> widgets = reader->fetch<SidebarWidget>();
        // The fetch asks for no order, so the sidebar order has to be made here.
        std::sort(widgets.begin(), widgets.end(),
                  [](auto* a, auto* b) { return a->sidebarOrder() < b->sidebarOrder(); });
        QStringList result;
        // Each entry is the widget's id and its order number, as in "id@0". Comparing the lists
        // therefore checks both the sequence and that the numbers run without gaps.
        for (const SidebarWidget* widget : widgets)
            result << QStringLiteral("%1@%2").arg(widget->id().toText()).arg(widget->sidebarOrder());
        return result;
    }
    // Account identifiers such as "codex/a", in the order of the page's rows.
    static QStringList accountRows(const QWidget& page) {
        QStringList identifiers;
        for (const SettingsRow* row : page.findChildren<SettingsRow*>(QStringLiteral("usage.account")))
            identifiers << row->property("identifier").toString();
        return identifiers;
    }
    // Returns null when no row has that identifier. Tests use the result unchecked, so ask for
    // accounts the page is known to list.
    static SettingsRow* accountRow(const QWidget& page, const QString& identifier) {
        for (SettingsRow* row : page.findChildren<SettingsRow*>(QStringLiteral("usage.account")))
            if (row->property("identifier").toString() == identifier)
                return row;
        return nullptr;
    }
    // Reads the links of one stored card. The id must belong to an existing usage widget, because
    // the looked-up object is used without a null check; strings are handed out so nothing depends
    // on `reader` afterwards.
    QStringList linked(const PersistentIdentifier& widget) {
        auto reader = persistence->makeContext();
        QStringList identifiers;
        for (const AgentUsageWidgetAccount* account : reader->object<AgentUsageWidget>(widget)->accounts())
            identifiers << account->identifier();
        return identifiers;
    }
};

} // namespace

// The dropped key ends up at the index the target had, and the keys between shift by one. With A,
// B, C, D, dropping A onto C (index 2) gives B, C, A, D, so a move down lands after the target;
// dropping D onto B (index 1) gives A, D, B, C, so a move up lands before it.
TEST(SettingsDragReorderTest, MovesTheDroppedKeyToTheTargetsPlace) {
    const QStringList three{"A", "B", "C"};
    const QStringList four{"A", "B", "C", "D"};
    // An `expected` without a value means the drop changes nothing and there is no new order to
    // store.
    struct Case {
        QStringList keys;
        QString dropped, target;
        std::optional<QStringList> expected;
    };
    // Dropped text can come from outside the list, so an unknown key, an empty one and a missing
    // target have to be refused, as is a key dropped on itself.
    const std::vector<Case> cases = {
        {three, "A", "C", QStringList{"B", "C", "A"}},
        {three, "C", "A", QStringList{"C", "A", "B"}},
        {three, "A", "B", QStringList{"B", "A", "C"}},
        {three, "B", "B", std::nullopt},
        {three, "text from elsewhere", "B", std::nullopt},
        {three, "", "B", std::nullopt},
        {three, "A", "gone", std::nullopt},
        {four, "A", "C", QStringList{"B", "C", "A", "D"}},
        {four, "D", "B", QStringList{"A", "D", "B", "C"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsDragReorder::moved(c.keys, c.dropped, c.target), c.expected)
            << c.dropped.toStdString() << " onto " << c.target.toStdString();
}

TEST_F(WidgetsPaneTest, EmptyPaneOffersBothKindsAndAddsThem) {
    SettingsWidgetsView pane(persistence);
    EXPECT_TRUE(rows(pane).isEmpty());
    ASSERT_TRUE(pane.findChild<QLabel*>(QStringLiteral("widgets.empty")));
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("widgets.empty"))->text(),
              QStringLiteral("No widgets in the sidebar."));
    EXPECT_EQ(offered(pane), (QStringList{"Usage limits", "App resources"}));

    // The click stores a widget and the pane then refreshes, so the new row is waited for. Once a
    // kind has its widget, it leaves the offered list.
    pane.findChild<QPushButton*>(QStringLiteral("widgets.available.agentUsage"))->click();
    ASSERT_TRUE(waitFor([&] { return rowTitles(pane) == QStringList{"Usage limits"}; }));
    EXPECT_EQ(offered(pane), QStringList{"App resources"});
    pane.findChild<QPushButton*>(QStringLiteral("widgets.available.appResources"))->click();
    ASSERT_TRUE(waitFor([&] { return rows(pane).size() == 2; }));
    EXPECT_EQ(rowTitles(pane), (QStringList{"Usage limits", "App resources"}));
    EXPECT_TRUE(offered(pane).isEmpty());
    // The notice has to be gone from the pane altogether; hiding it would still let `findChild`
    // find it.
    EXPECT_FALSE(pane.findChild<QLabel*>(QStringLiteral("widgets.empty")));
    // Children of a window that was never shown report themselves as not visible, so the pane must
    // be shown before labels are filtered by visibility.
    pane.show();
    QStringList footers;
    for (const QLabel* label : pane.findChildren<QLabel*>())
        if (label->isVisible())
            footers << label->text();
    EXPECT_TRUE(footers.contains(QStringLiteral("No more available widgets")));
}

TEST_F(WidgetsPaneTest, ForeignKindsAreListedWithoutAPage) {
    // Plain SQL puts the kind strings straight into the table. The first kind has its own title
    // and icon; "weather" is still listed, under the generic title "Widget" and the grid icon.
    execSql("INSERT INTO sidebar_widgets (kind, enabled, sidebar_order, created_at, kind_string) VALUES "
            "('SidebarWidget', 1, 0, 0, 'outageTracked'), ('SidebarWidget', 1, 1, 0, 'weather');");
    SettingsWidgetsView pane(persistence);
    ASSERT_EQ(rows(pane).size(), 2);
    EXPECT_EQ(rowTitles(pane), (QStringList{"Outage tracking", "Widget"}));
    EXPECT_EQ(rows(pane)[0]->row()->subtitle(), QStringLiteral("Track providers and services outages."));
    EXPECT_EQ(rows(pane)[0]->row()->icon(),
              SettingsRowIcon::symbol(QStringLiteral("exclamationmark.triangle")));
    EXPECT_EQ(rows(pane)[1]->row()->icon(), SettingsRowIcon::symbol(QStringLiteral("square.grid.2x2")));
    // Rows of these kinds do not use up an offer: both kinds that can be added are still there.
    EXPECT_EQ(offered(pane), (QStringList{"Usage limits", "App resources"}));
    for (SettingsLinkRow* row : rows(pane)) {
        // The row carries its widget's id as text, and the id has to survive the trip back from
        // text to open a page.
        const auto id = PersistentIdentifier::fromText(row->property("widgetId").toString());
        ASSERT_TRUE(id);
        // The test owns the page made here and deletes it at the end of each pass. Both kinds get
        // a bare label in place of a settings page.
        std::unique_ptr<QWidget> page(pane.detailView(*id));
        auto* label = qobject_cast<QLabel*>(page.get());
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), QStringLiteral("Widget not found."));
    }
}

TEST_F(WidgetsPaneTest, SummariesNameThePickedEnabledAccounts) {
    // Account orders are 0 for the CLI one, 1 for the web one and 2 for the disabled one; the
    // summary below depends on them.
    auto* cli = addAccount({AgentType::codex, QStringLiteral("a"), std::nullopt, true, 0, std::nullopt,
                            std::nullopt, AgentUsageSource::cli});
    // No source is given here; the summary "Web sign-in" shows that web is the default.
    auto* web = addAccount({AgentType::claude, QStringLiteral("b"), std::nullopt, true, 1});
    auto* off = addAccount({AgentType::claude, QStringLiteral("c"), std::nullopt, false, 2});
    // Linked deliberately out of account order, with the web account first.
    addUsageWidget(0, {web, cli, off});
    addUsageWidget(1, {off});
    addWidget(SidebarWidgetKind::appResources, 2);
    SettingsWidgetsView pane(persistence);
    ASSERT_EQ(rows(pane).size(), 3);
    // The names follow the accounts' own order, 0 then 1, and not the order of linking. The
    // disabled account is left out.
    EXPECT_EQ(rows(pane)[0]->row()->subtitle(), QStringLiteral("CLI sign-in, Web sign-in"));
    // A card whose one linked account is disabled reads as if nothing were picked.
    EXPECT_EQ(rows(pane)[1]->row()->subtitle(), QStringLiteral("No accounts picked"));
    EXPECT_EQ(rows(pane)[2]->row()->subtitle(), QStringLiteral("Breakdown of app resources usage."));
    EXPECT_EQ(rows(pane)[2]->row()->icon(), SettingsRowIcon::symbol(QStringLiteral("cpu")));
}

TEST_F(WidgetsPaneTest, DropsReorderTheStoredWidgets) {
    const PersistentIdentifier a = addWidget(SidebarWidgetKind::appResources, 0);
    const PersistentIdentifier b = addWidget(SidebarWidgetKind::outageTracked, 1);
    const PersistentIdentifier c = addUsageWidget(2, {});
    SettingsWidgetsView pane(persistence);
    // A widget dropped on itself and text that is no widget id are both refused, and the false
    // result tells the caller so.
    EXPECT_FALSE(pane.handleDrop(b.toText(), b));
    EXPECT_FALSE(pane.handleDrop(QStringLiteral("from elsewhere"), b));
    // Dropping the first of a, b, c onto the third gives b, c, a, and all three are renumbered
    // from 0.
    ASSERT_TRUE(pane.handleDrop(a.toText(), c));
    const QStringList expected{b.toText() + "@0", c.toText() + "@1", a.toText() + "@2"};
    ASSERT_TRUE(waitFor([&] { return storedOrder() == expected; })) << storedOrder().join(' ').toStdString();
    // The store and the rows on screen are waited for separately, since the saved order can be
    // there before the pane has refreshed.
    ASSERT_TRUE(waitFor([&] {
        return rowTitles(pane) == QStringList{"Outage tracking", "Usage limits", "App resources"};
    }));
}

TEST_F(WidgetsPaneTest, RemovalIsConfirmedAndRenumbersTheRest) {
    const PersistentIdentifier first = addWidget(SidebarWidgetKind::outageTracked, 0);
    const PersistentIdentifier resources = addWidget(SidebarWidgetKind::appResources, 1);
    const PersistentIdentifier usage = addUsageWidget(2, {});
    SettingsWidgetsView pane(persistence);
    pane.show();
    // Opening a widget puts its page on top of the pane's stack, with the list still beneath it.
    pane.openWidget(resources);
    auto* page = qobject_cast<SettingsWidgetAppResourcesView*>(pane.stack()->currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(pane.stack()->currentTitle(), QStringLiteral("App resources"));
    EXPECT_EQ(page->removeSection()->button()->text(), QStringLiteral("Remove App resources widget"));

    page->removeSection()->button()->click();
    // The box can be fetched right after the click because asking does not block: the click
    // returns while the question is still open.
    QMessageBox* box = page->removeSection()->confirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Remove this widget?"));
    box->findChild<QPushButton*>(QStringLiteral("widget.removeCancel"))->click();
    // Cancelling should change nothing, so there is no condition to wait for. The short pause
    // gives a mistaken removal time to show.
    QTest::qWait(50);
    EXPECT_EQ(pane.stack()->currentPage(), page);
    EXPECT_EQ(storedOrder().size(), 3);

    page->removeSection()->button()->click();
    page->removeSection()
        ->confirmation()
        ->findChild<QPushButton*>(QStringLiteral("widget.removeConfirm"))
        ->click();
    // Confirming goes back to the list at once, leaving one page on the stack, before the test
    // waits for the store.
    EXPECT_EQ(pane.stack()->depth(), 1);
    // The removed widget was at 1, so the one at 2 moves down to 1 and the one at 0 keeps its
    // place.
    const QStringList expected{first.toText() + "@0", usage.toText() + "@1"};
    ASSERT_TRUE(waitFor([&] { return storedOrder() == expected; })) << storedOrder().join(' ').toStdString();
    // The removed kind can be added again, while "Usage limits" stays off the list because its
    // widget still exists.
    ASSERT_TRUE(waitFor([&] { return offered(pane) == QStringList{"App resources"}; }));

    pane.openWidget(usage);
    auto* usagePage = qobject_cast<SettingsWidgetUsageLimitsView*>(pane.stack()->currentPage());
    ASSERT_TRUE(usagePage);
    EXPECT_EQ(usagePage->removeSection()->button()->text(), QStringLiteral("Remove Usage limits widget"));
}

TEST_F(WidgetsPaneTest, DisablingKeepsTheLinksAndShowsTheBadge) {
    auto* account = addAccount({AgentType::codex, QStringLiteral("a")});
    const PersistentIdentifier usage = addUsageWidget(0, {account});
    SettingsWidgetsView pane(persistence);
    pane.openWidget(usage);
    auto* page = qobject_cast<SettingsWidgetUsageLimitsView*>(pane.stack()->currentPage());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->enabledSection()->toggle()->isChecked());
    page->enabledSection()->toggle()->click();
    // The row is looked up inside the condition on each try, so a row replaced by the refresh does
    // no harm. The cast gives null until the badge is there.
    ASSERT_TRUE(waitFor([&] { return qobject_cast<SettingsRowBadge*>(rows(pane)[0]->row()->trailing()); }));
    EXPECT_EQ(qobject_cast<QLabel*>(rows(pane)[0]->row()->trailing())->text(), QStringLiteral("Disabled"));

    // Read back as a restarted app would: a fresh store over the same file.
    persistence.reset();
    // The fixture's store and writer are given up here, so nothing obtained through them may be
    // used below; the checks go through `reopened`.
    writer.reset();
    auto reopened = Persistence::setup(storePath());
    auto reader = reopened->makeContext();
    // The id taken from the first store finds the same widget in the reopened one.
    const auto* widget = reader->object<AgentUsageWidget>(usage);
    ASSERT_TRUE(widget);
    EXPECT_FALSE(widget->enabled());
    // Disabling hides the card without unlinking its accounts, so enabling it again needs no new
    // picking.
    ASSERT_EQ(widget->accounts().size(), 1u);
    EXPECT_EQ(widget->accounts()[0]->identifier(), QStringLiteral("codex/a"));
}

TEST_F(WidgetsPaneTest, AccountsListSaysWhenThereAreNone) {
    // The page lists all stored accounts, linked to this card or not, so the notice appears
    // because no account exists at all.
    const PersistentIdentifier usage = addUsageWidget(0, {});
    SettingsWidgetUsageLimitsView page(persistence, usage);
    auto* none = page.findChild<QLabel*>(QStringLiteral("usage.accounts.empty"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text(), QStringLiteral("No accounts yet."));
    EXPECT_TRUE(accountRows(page).isEmpty());
}

TEST_F(WidgetsPaneTest, AccountSubtitles) {
    // Makes an account and gives it labels through a usage snapshot; a null argument leaves that
    // label unset.
    const auto labelled = [&](AgentType type, const char* key, AgentUsageSource source, const char* account,
                              const char* workspace, const char* plan) {
        auto* made = addAccount(
            {type, QString::fromLatin1(key), std::nullopt, true, 0, std::nullopt, std::nullopt, source});
        // The snapshot takes account, plan, workspace, while the lambda's parameters run account,
        // workspace, plan. All are optional strings, so a swap would compile unnoticed.
        AgentUsageSnapshot snapshot{account ? std::optional<QString>(account) : std::nullopt,
                                    plan ? std::optional<QString>(plan) : std::nullopt,
                                    workspace ? std::optional<QString>(workspace) : std::nullopt,
                                    {},
                                    std::nullopt,
                                    at(0)};
        made->apply(snapshot, {});
        writer->save();
        return made;
    };
    auto* personal = labelled(AgentType::claude, "p", AgentUsageSource::web, "Personal", "Home", "Pro");
    auto* work = labelled(AgentType::claude, "w", AgentUsageSource::cli, nullptr, "Acme", nullptr);
    auto* codex = labelled(AgentType::codex, "c", AgentUsageSource::manual, "me@x", "Solo", nullptr);
    // The subtitle depends on the accounts listed beside the one described, so the whole list is
    // passed along.
    std::vector<AgentUsageWidgetAccount*> all{personal, work, codex};
    using Section = SettingsAgentUsageAccountsSection;
    // Parts are joined in the order account, workspace, plan, source, and unset ones are skipped
    // together with their separator.
    EXPECT_EQ(Section::subtitle(*personal, all), QStringLiteral("Personal · Home · Pro · Web sign-in"));
    EXPECT_EQ(Section::subtitle(*work, all), QStringLiteral("Acme · CLI sign-in"));
    // The workspace "Solo" is left out, as this is the one Codex account in the list.
    EXPECT_EQ(Section::subtitle(*codex, all), QStringLiteral("me@x · Added token"));
    // The same account without the second Claude one beside it: the workspace "Home" drops out and
    // the rest stays.
    EXPECT_EQ(Section::subtitle(*personal, {personal, codex}),
              QStringLiteral("Personal · Pro · Web sign-in"));

    // With every label cleared and a source string that has no wording of its own, the subtitle
    // must be empty, with no stray separator.
    execSql("UPDATE agent_usage_widget_accounts SET source_raw = 'other', account_label = NULL, "
            "plan_label = NULL, workspace_label = NULL WHERE identifier = 'codex/c';");
    // The SQL went past `writer`, whose objects still hold the old labels, so the row is read
    // through a new context.
    auto reader = persistence->makeContext();
    std::vector<AgentUsageWidgetAccount*> fresh = reader->fetch<AgentUsageWidgetAccount>();
    for (const AgentUsageWidgetAccount* account : fresh)
        if (account->identifier() == QStringLiteral("codex/c")) {
            EXPECT_EQ(Section::subtitle(*account, fresh), QString());
        }
}

TEST_F(WidgetsPaneTest, ShowInThisCardLinksThisCardOnly) {
    auto* a = addAccount({AgentType::codex, QStringLiteral("a")});
    auto* b = addAccount({AgentType::claude, QStringLiteral("b"), std::nullopt, true, 1});
    const PersistentIdentifier mine = addUsageWidget(0, {a});
    const PersistentIdentifier other = addUsageWidget(1, {b});
    SettingsWidgetUsageLimitsView page(persistence, mine);
    SettingsAgentUsageAccountsSection* section = page.accountsSection();
    // Both accounts are listed although this card links just the first; the checkbox tells them
    // apart.
    ASSERT_EQ(accountRows(page), (QStringList{"codex/a", "claude/b"}));
    auto* show = accountRow(page, "claude/b")->findChild<QCheckBox*>(QStringLiteral("usage.account.show"));
    EXPECT_FALSE(show->isChecked());
    EXPECT_TRUE(accountRow(page, "codex/a")
                    ->findChild<QCheckBox*>(QStringLiteral("usage.account.show"))
                    ->isChecked());
    show->click();
    // Read without waiting: the link is stored by the time the click returns. The other card's
    // links stay as they were.
    EXPECT_EQ(linked(mine), (QStringList{"codex/a", "claude/b"}));
    EXPECT_EQ(linked(other), QStringList{"claude/b"});

    // The result says whether anything changed. Selecting a linked account or deselecting an
    // unlinked one returns false and leaves the links alone.
    EXPECT_FALSE(section->setSelected(true, b->id()));
    EXPECT_EQ(linked(mine), (QStringList{"codex/a", "claude/b"}));
    EXPECT_TRUE(section->setSelected(false, a->id()));
    EXPECT_FALSE(section->setSelected(false, a->id()));
    EXPECT_EQ(linked(mine), QStringList{"claude/b"});
    EXPECT_EQ(linked(other), QStringList{"claude/b"});
}

TEST_F(WidgetsPaneTest, RenameTrimsAndBlankClears) {
    auto* a = addAccount({AgentType::claude, QStringLiteral("a")});
    const PersistentIdentifier mine = addUsageWidget(0, {a});
    SettingsWidgetUsageLimitsView page(persistence, mine);
    SettingsAgentUsageAccountsSection* section = page.accountsSection();
    // Taken while the account has no name, to compare with once the name is cleared again.
    const QString defaultTitle = accountRow(page, "claude/a")->title();

    QDialog* dialog = section->startRename(a->id());
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("usage.renameField"));
    // The field holds the stored name and nothing else. The default title appears as a
    // placeholder, so confirming untouched does not turn it into a name.
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->placeholderText(), defaultTitle);
    field->setText(QStringLiteral("  Work  "));
    dialog->findChild<QPushButton*>(QStringLiteral("usage.renameConfirm"))->click();
    ASSERT_TRUE(waitFor([&] { return accountRow(page, "claude/a")->title() == QStringLiteral("Work"); }));
    EXPECT_EQ(persistence->makeContext()->fetch<AgentUsageWidgetAccount>()[0]->name(),
              QStringLiteral("Work"));

    // Each rename opens a dialog of its own, so the field has to be looked up again. This time it
    // starts with the trimmed name.
    dialog = section->startRename(a->id());
    field = dialog->findChild<QLineEdit*>(QStringLiteral("usage.renameField"));
    EXPECT_EQ(field->text(), QStringLiteral("Work"));
    // Spaces alone trim to nothing, which is stored as no name, not as an empty one, and so the
    // default title comes back.
    field->setText(QStringLiteral("   "));
    dialog->findChild<QPushButton*>(QStringLiteral("usage.renameConfirm"))->click();
    ASSERT_TRUE(waitFor([&] { return accountRow(page, "claude/a")->title() == defaultTitle; }));
    EXPECT_EQ(persistence->makeContext()->fetch<AgentUsageWidgetAccount>()[0]->name(), std::nullopt);
}

TEST_F(WidgetsPaneTest, AccountDropsWriteTheWholeOrder) {
    // Makes codex/A to codex/D with orders 0 to 3.
    for (int i = 0; i < 4; ++i)
        addAccount({AgentType::codex, QString(QChar('A' + i)), std::nullopt, true, i});
    const PersistentIdentifier mine = addUsageWidget(0, {});
    SettingsWidgetUsageLimitsView page(persistence, mine);
    SettingsAgentUsageAccountsSection* section = page.accountsSection();
    // A drop that carries no key and an account dropped on itself are refused.
    EXPECT_FALSE(section->move(std::nullopt, "codex/B"));
    EXPECT_FALSE(section->move(QStringLiteral("codex/B"), "codex/B"));
    // A takes C's index 2, which gives B, C, A, D.
    ASSERT_TRUE(section->move(QStringLiteral("codex/A"), "codex/C"));
    const QStringList expected{"codex/B", "codex/C", "codex/A", "codex/D"};
    // The next move starts from this order, so the page has to show it first.
    ASSERT_TRUE(waitFor([&] { return accountRows(page) == expected; }))
        << accountRows(page).join(' ').toStdString();
    // C is now at index 1 and D takes that place: B, D, C, A.
    ASSERT_TRUE(section->move(QStringLiteral("codex/D"), "codex/C"));
    const QStringList next{"codex/B", "codex/D", "codex/C", "codex/A"};
    ASSERT_TRUE(waitFor([&] { return accountRows(page) == next; }));
    auto reader = persistence->makeContext();
    // The fetch asks for no order, so the pairs are sorted as text before comparing. All four
    // accounts carry a number matching their place, including those that were never dragged.
    QStringList orders;
    for (const AgentUsageWidgetAccount* account : reader->fetch<AgentUsageWidgetAccount>())
        orders << QStringLiteral("%1=%2").arg(account->identifier()).arg(account->order());
    orders.sort();
    EXPECT_EQ(orders, (QStringList{"codex/A=3", "codex/B=0", "codex/C=2", "codex/D=1"}));
}

TEST_F(WidgetsPaneTest, RemovingAnAccountUnlinksItEverywhere) {
    auto* a = addAccount({AgentType::codex, QStringLiteral("a")});
    auto* b = addAccount({AgentType::claude, QStringLiteral("b"), std::nullopt, true, 1});
    const PersistentIdentifier mine = addUsageWidget(0, {a, b});
    const PersistentIdentifier other = addUsageWidget(1, {a});
    SettingsWidgetUsageLimitsView page(persistence, mine);
    accountRow(page, "codex/a")->findChild<QToolButton*>(QStringLiteral("usage.account.remove"))->click();
    // The question is a child of the page and stays open after the click, so it can be found and
    // answered here.
    auto* box = page.findChild<QMessageBox*>(QStringLiteral("usage.removeConfirmation"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Stop tracking this account?"));
    box->findChild<QPushButton*>(QStringLiteral("usage.removeConfirm"))->click();
    ASSERT_TRUE(waitFor([&] { return accountRows(page) == QStringList{"claude/b"}; }));
    EXPECT_EQ(linked(mine), QStringList{"claude/b"});
    // The page belongs to the first card, yet the second loses the account too. That card itself
    // remains, now with no accounts.
    EXPECT_TRUE(linked(other).isEmpty());
}

// Pictures of the pane and of a usage-limits page for review, written only
// when ZORVAN_SCREENSHOTS names a folder (run under Xvfb).
TEST_F(WidgetsPaneTest, Screenshots) {
    const QString folder = qEnvironmentVariable("ZORVAN_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "ZORVAN_SCREENSHOTS is not set";
    auto* cli = addAccount({AgentType::codex, QStringLiteral("a"), std::nullopt, true, 0, std::nullopt,
                            std::nullopt, AgentUsageSource::cli});
    auto* web = addAccount({AgentType::claude, QStringLiteral("b"), QStringLiteral("Work"), true, 1});
    const PersistentIdentifier usage = addUsageWidget(0, {cli, web});
    // Inserted directly because `addWidget` makes enabled widgets, and this picture should include
    // a disabled one.
    writer->insert(std::make_unique<SidebarWidget>(SidebarWidgetKind::appResources, 1, false, at(0)));
    writer->save();
    SettingsWidgetsView pane(persistence);
    pane.resize(640, 520);
    pane.show();
    // A fixed pause lets layout and painting settle before the picture is taken.
    QTest::qWait(200);
    EXPECT_TRUE(pane.grab().save(folder + QStringLiteral("/widgets-pane.png")));
    pane.openWidget(usage);
    QTest::qWait(200);
    EXPECT_TRUE(pane.grab().save(folder + QStringLiteral("/usage-limits-page.png")));
}
