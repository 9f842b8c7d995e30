/*
 * Builds the real pinned pages and issue pages on stored data and reads them back through object
 * names, palettes and model rows. The tests share one path: payloads go into the persistence, a
 * view is built from a stored identifier, and its child widgets are inspected. The pinned pages
 * need one step more, since the pinned item itself has to be saved before its identifier can be
 * handed to the view. Results that arrive through the event loop, such as a sync request or a
 * redraw after a save, are waited for with a condition; the rest is checked right after
 * construction.
 */
#include "../LinearPaneFixture.h"
#include "ProsePaint.h"

#include "conversation/MessageRenderCache.h"
#include "conversation/views/ProseView.h"
#include "model/GithubPullRequestModelActor.h"
#include "model/Integration.h"
#include "panes/views/GithubContentPullsSection.h"
#include "panes/views/LinearContentIssuesSection.h"
#include "panes/views/LinearIssueDetailView.h"
#include "panes/views/PinnedContentView.h"
#include "shell/ModelContextResolver.h"
#include "shell/WindowState.h"
#include "shell/views/Legible.h"
#include "shell/views/Typography.h"
#include "shell/views/ViewTask.h"

#include <QLabel>
#include <QListView>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

namespace {

class PinnedAndIssuePage : public LinearPaneFixture {
protected:
    // The context takes ownership of the item, so the raw pointer is used only while that context
    // is in scope. Callers get the identifier, which a view can look up again through the
    // persistence.
    PersistentIdentifier pin(std::unique_ptr<PinnedItem> item) {
        auto context = persistence->makeContext();
        PinnedItem* stored = context->insert(std::move(item));
        context->save();
        return stored->id();
    }
    // The account is looked up in the context passed in, so the pointer is to be used only while
    // the caller keeps that context alive.
    LinearIntegration* account(ModelContext& context) { return context.object<LinearIntegration>(linear); }

    // The value label of a property row, or none when the row is not shown.
    static QLabel* value(const QWidget& page, const QString& title) {
        // The label is searched for inside its row because the rows all name it "value"; a search
        // from the page could return the label of another row.
        auto* row = page.findChild<QWidget*>(QStringLiteral("linearIssue.property.") + title);
        return row ? row->findChild<QLabel*>(QStringLiteral("value")) : nullptr;
    }

    // Kept in the fixture so that it outlives the views, which are locals of the test bodies and
    // hold on to it while they run.
    WindowState window;
};

} // namespace

// With no team given, issues of ENG and DES both appear. Issue 2 has priority 1 and issue 1 has
// priority 0, yet issue 2 is expected first: 0 stands for no priority and sorts last, not lowest.
TEST_F(PinnedAndIssuePage, ALinearViewWithoutTeamListsEveryTeamInItsOrder) {
    LinearIssuePayload design = issue(2, 1, 1);
    design.teamKey = QStringLiteral("DES");
    store({issue(1, 0, 9), design});
    auto context = persistence->makeContext();
    const PersistentIdentifier id = pin(std::make_unique<LinearIssuesPinnedItem>(
        account(*context), std::nullopt, std::nullopt, LinearIssuesSortOrder::priority, 0, std::nullopt));

    PinnedContentView view(persistence, window, id);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("pinned.title"))->text(), QStringLiteral("My Issues"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("pinned.symbol"))->property("symbol").toString(),
              QStringLiteral("smallcircle.filled.circle"));
    auto* section = qobject_cast<LinearContentIssuesSection*>(view.content());
    ASSERT_NE(section, nullptr);
    QStringList titles;
    // The heading is a row of the same model as the issues, so two issues give three titles. They
    // are read before the view is shown, and therefore come from the store and not from a sync
    // that showing starts.
    for (const LiveQueryListModel::Row& row : section->rows().rows())
        titles << row.values.value(Qt::DisplayRole).toString();
    EXPECT_EQ(titles, (QStringList{"Assigned to me", "Issue 2", "Issue 1"}));
    // Its list syncs like the pane's.
    view.show();
    EXPECT_TRUE(settle([&] { return issueRequests() == 1; }));
}

TEST_F(PinnedAndIssuePage, AOneRepositoryGithubViewListsPullsWithoutRepositoryNames) {
    auto context = persistence->makeContext();
    auto* github = context->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("mona"), GithubIntegrationSelectedContent::pulls));
    // The account is saved before its identifier goes to the actor, which works from the
    // persistence and not from this context.
    context->save();
    QList<GithubPullRequestPayload> pulls;
    for (int number : {7, 9}) {
        GithubPullRequestPayload pull;
        pull.id = QStringLiteral("PR_%1").arg(number);
        pull.number = number;
        pull.title = QStringLiteral("Pull %1").arg(number);
        pull.url = QStringLiteral("https://github.com/octo/hello/pull/%1").arg(number);
        pull.repositoryName = QStringLiteral("octo/hello");
        pulls.append(pull);
    }
    // One set serves both the store call and the pinned filter, so the filter covers exactly the
    // repository the pulls were stored for.
    const QSet<QString> repositories{QStringLiteral("octo/hello")};
    GithubPullRequestModelActor actor(persistence);
    // Waiting here matters: the rows are read straight after the view is built, with no later wait
    // that could pick up pulls still being stored.
    TestSupport::await(
        actor.store(pulls, repositories, github->id(), false, QDateTime::currentDateTimeUtc()));
    GithubContentFilter filter;
    filter.repositoryFullNames = repositories;
    const PersistentIdentifier id =
        pin(std::make_unique<GithubPullRequestsPinnedItem>(github, filter, 0, std::nullopt));

    PinnedContentView view(persistence, window, id);
    // A filter of one repository names the page after it, without the owner: "octo/hello" gives
    // "hello". That is why the rows can leave the repository out.
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("pinned.title"))->text(), QStringLiteral("hello"));
    auto* section = qobject_cast<GithubContentPullsSection*>(view.content());
    ASSERT_NE(section, nullptr);
    // Rows of other kinds are passed over, and the count proves that both pulls were reached.
    // Without it the repository check would also pass on a list with no pulls.
    int listed = 0;
    for (const LiveQueryListModel::Row& row : section->rows().rows())
        if (GithubContentPullsSection::Kind(row.values.value(GithubContentPullsSection::KindRole).toInt()) ==
            GithubContentPullsSection::Kind::pull) {
            ++listed;
            // An unset role and an empty string both compare equal to QString(), so either way of
            // leaving the name out is accepted.
            EXPECT_EQ(row.values.value(GithubContentPullsSection::RepositoryRole).toString(), QString());
        }
    EXPECT_EQ(listed, 2);
}

// A Linear item is tied to a GitHub account here. The title still comes from the kind of item,
// while the content falls back to a plain list with a name of its own.
TEST_F(PinnedAndIssuePage, AViewWithoutItsKindOfAccountShowsAnEmptyList) {
    auto context = persistence->makeContext();
    auto* github = context->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("mona"), GithubIntegrationSelectedContent::pulls));
    context->save();
    const PersistentIdentifier id = pin(std::make_unique<LinearIssuesPinnedItem>(github));

    PinnedContentView view(persistence, window, id);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("pinned.title"))->text(), QStringLiteral("My Issues"));
    auto* list = qobject_cast<QListView*>(view.content());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->objectName(), QStringLiteral("pinned.empty"));
    // Nothing on the page syncs: no work follows its showing.
    view.show();
    // The request count is read at once, so alone it would miss a request sent later from the
    // event loop. The absence of a ViewTask child covers that case.
    EXPECT_EQ(view.findChild<ViewTask*>(), nullptr);
    EXPECT_EQ(server.requests().size(), 0);
}

TEST_F(PinnedAndIssuePage, TheIssuePageShowsPropertiesAndDescription) {
    // The bare issue takes each fallback at once: priority 0 and no project leave out their rows,
    // an unreadable colour gives way to the page's text colour, and a description of white space
    // counts as none.
    LinearIssuePayload bare = issue(1, 0);
    bare.stateColor = QStringLiteral("oops");
    bare.description = QStringLiteral("   \n");
    LinearIssuePayload full = issue(2, 2);
    full.stateColor = QStringLiteral("#FF8800");
    full.projectName = QStringLiteral("Launch");
    full.description = QStringLiteral("\n\nRun `make check` first");
    const QList<PersistentIdentifier> ids = store({bare, full});

    LinearIssueDetailView first(persistence, ids[0]);
    EXPECT_EQ(value(first, QStringLiteral("Priority")), nullptr);
    EXPECT_EQ(value(first, QStringLiteral("Project")), nullptr);
    ASSERT_NE(value(first, QStringLiteral("State")), nullptr);
    EXPECT_EQ(value(first, QStringLiteral("State"))->palette().color(QPalette::WindowText),
              first.palette().color(QPalette::WindowText));
    EXPECT_EQ(value(first, QStringLiteral("Team"))->text(), QStringLiteral("ENG"));
    EXPECT_NE(value(first, QStringLiteral("Updated")), nullptr);
    // The page is never shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() tells whether the label would appear if the page were shown.
    EXPECT_FALSE(first.findChild<QLabel*>(QStringLiteral("linearIssue.project"))->isVisibleTo(&first));
    EXPECT_TRUE(first.findChild<QLabel*>(QStringLiteral("linearIssue.noDescription"))->isVisibleTo(&first));
    EXPECT_FALSE(first.findChild<ProseView*>(QStringLiteral("linearIssue.description"))->isVisibleTo(&first));

    LinearIssueDetailView second(persistence, ids[1]);
    EXPECT_EQ(value(second, QStringLiteral("Priority"))->text(), QStringLiteral("P2"));
    EXPECT_EQ(value(second, QStringLiteral("Project"))->text(), QStringLiteral("Launch"));
    // The state's own colour, shaded only as far as it takes to read on the page.
    const QColor state = value(second, QStringLiteral("State"))->palette().color(QPalette::WindowText);
    // #FF8800 is 255, 136, 0 in decimal. The expected value goes through the same shading against
    // the page's background, so the test holds under light and dark palettes.
    EXPECT_EQ(state, Legible::on(QColor(255, 136, 0), second.palette().color(QPalette::Window)));
    EXPECT_GE(Legible::contrast(state, second.palette().color(QPalette::Window)), Legible::graphicRatio);
    EXPECT_EQ(second.findChild<QLabel*>(QStringLiteral("linearIssue.project"))->text(),
              QStringLiteral("Launch"));
    auto* prose = second.findChild<ProseView*>(QStringLiteral("linearIssue.description"));
    ASSERT_TRUE(prose->isVisibleTo(&second));
    // Leading blank lines are kept; the code span is set in the monospaced font.
    const QString text = prose->document()->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("\n\nRun make check"))) << text.toStdString();
    QTextCursor cursor(prose->document());
    // charFormat() describes the character before the cursor, hence the step of one. In "\n\nRun
    // make check" the word starts at index 6, so position 7 reads the format of its "m"; position
    // 6 would read the plain space.
    cursor.setPosition(int(text.indexOf(QStringLiteral("make"))) + 1);
    EXPECT_EQ(cursor.charFormat().font().families(), Typography::monospaced(13).families());
    EXPECT_TRUE(cursor.charFormat().background().color().alpha() > 0);

    // A sync that changes the issue redraws the page.
    {
        // The change is made in a separate context, so the page can learn of it only through the
        // save. The payload is a copy of the full one, which leaves the title as the only
        // difference.
        auto context = persistence->makeContext();
        LinearIssuePayload renamed = full;
        renamed.title = QStringLiteral("Renamed");
        context->object<LinearIssue>(ids[1])->update(renamed);
        context->save();
    }
    // The label is looked up once and then polled, so a redraw has to change this widget's text
    // and not replace the widget.
    auto* title = second.findChild<QLabel*>(QStringLiteral("linearIssue.title"));
    EXPECT_TRUE(settle([&] { return title->text() == QStringLiteral("Renamed"); }));
}

// Every line of a description is painted where its layout puts it, and
// shows a selection of the whole.
TEST_F(PinnedAndIssuePage, EveryLineOfTheDescriptionIsPainted) {
    LinearIssuePayload described = issue(1, 0);
    described.description = QStringLiteral("Steps:\n1. Open the app\n2. Press `Sync`\n3. See the error\n\n"
                                           "Expected: the issues of every team, listed.");
    const QList<PersistentIdentifier> ids = store({described});
    LinearIssueDetailView page(persistence, ids[0]);
    page.resize(600, 500);
    page.show();
    auto* prose = page.findChild<ProseView*>(QStringLiteral("linearIssue.description"));
    ASSERT_NE(prose, nullptr);
    // Painting is compared with the layout, so the text must first have been laid out for the
    // final viewport width. The width is a fraction, hence the tolerance of one pixel.
    ASSERT_TRUE(settle([&] {
        return prose->isVisible() && qAbs(prose->document()->textWidth() - prose->viewport()->width()) < 1;
    }));
    // Five line feeds make six blocks, the blank line included. This confirms that the list lines
    // were not merged before the painting is checked.
    ASSERT_EQ(prose->document()->blockCount(), 6);
    EXPECT_EQ(ProsePaint::unpainted(*prose), "");
    EXPECT_EQ(ProsePaint::unselected(*prose), "");
}

// State and priority names of 300 characters (one of them a single word),
// and a title as long, are cut within the page, which stays as wide as its
// window; the values are kept whole.
TEST_F(PinnedAndIssuePage, LongNamesStayWithinThePage) {
    LinearIssuePayload named = issue(1, 2);
    // 38 repeats of 8 characters make 304, cut to 300. The cut falls after "Wait", so the value
    // has no space at its end that trimming could remove.
    named.stateName = QStringLiteral("Waiting ").repeated(38).left(300);
    named.priorityLabel = QString(300, QLatin1Char('U'));
    named.title = QStringLiteral("Title ").repeated(50);
    named.projectName = QStringLiteral("Project ").repeated(40);
    const QList<PersistentIdentifier> ids = store({named});
    LinearIssueDetailView page(persistence, ids[0]);
    page.resize(420, 500);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // A layout whose minimum exceeded 420 would push the window wider than the size it was given,
    // so both the minimum and the resulting width are checked.
    EXPECT_LE(page.minimumSizeHint().width(), 420);
    EXPECT_EQ(page.width(), 420);
    for (const QString& title : {QStringLiteral("State"), QStringLiteral("Priority")}) {
        QLabel* label = value(page, title);
        ASSERT_NE(label, nullptr) << title.toStdString();
        EXPECT_EQ(label->text().size(), 300) << title.toStdString();
        // The label sits inside a row, so its corner is mapped to page coordinates before it is
        // compared with the page's width.
        const QRect shown(label->mapTo(&page, QPoint(0, 0)), label->size());
        EXPECT_LE(shown.right(), page.width()) << title.toStdString();
    }
}

// A description from the server may be megabytes: it is shown within an
// agent reply's bound, and one line says how much is not shown.
TEST_F(PinnedAndIssuePage, AHugeDescriptionIsShownBounded) {
    LinearIssuePayload huge = issue(1, 0);
    // Four characters repeated 250,000 times make a million, all of it markup, so the cut falls
    // among code spans.
    huge.description = QStringLiteral("`a` ").repeated(250000);
    const QList<PersistentIdentifier> ids = store({huge});
    LinearIssueDetailView page(persistence, ids[0]);
    auto* prose = page.findChild<ProseView*>(QStringLiteral("linearIssue.description"));
    ASSERT_NE(prose, nullptr);
    const QString shown = prose->document()->toPlainText();
    // As markdown up to the budget (its code spans without their backticks).
    const qsizetype cut = MessageRenderCache::messageDisplayBudget;
    // Each 4 characters of source show as 2, since the backticks go. A budget of 4,000, for
    // example, would show "a " 1,000 times.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a ").repeated(cut / 4)));
    // The remainder is counted in characters of the source, not of the shown text, which is
    // shorter.
    EXPECT_TRUE(shown.endsWith(MessageRenderCache::notShownLine(huge.description->size() - cut)));
}

TEST_F(PinnedAndIssuePage, OpenInLinearOnlyForWebAddresses) {
    const struct {
        QString url;
        bool offered;
    } cases[] = {
        {QStringLiteral("https://linear.app/acme/issue/ENG-1"), true},
        {QStringLiteral("http://linear.example/issue/ENG-1"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("ssh://linear.app/x"), false},
        {QStringLiteral("https://"), false},
        {QStringLiteral("not a url at all ::"), false},
    };
    int n = 0;
    for (const auto& test : cases) {
        // Each case stores an issue with a number of its own, so no case reuses the address of an
        // earlier one.
        LinearIssuePayload payload = issue(++n);
        payload.url = test.url;
        const PersistentIdentifier id = store({payload}).constFirst();
        QList<QUrl> opened;
        // The callback records addresses in place of opening them, so a click in the test starts
        // no browser.
        LinearIssueDetailView page(persistence, id, [&](const QUrl& url) { opened << url; });
        auto* open = page.findChild<QToolButton*>(QStringLiteral("linearIssue.open"));
        EXPECT_EQ(open->isVisibleTo(&page), test.offered) << test.url.toStdString();
        // click() also works on a hidden button, so for the refused addresses this checks that
        // nothing is opened, beyond the button being out of sight.
        open->click();
        EXPECT_EQ(opened, test.offered ? QList<QUrl>{QUrl(test.url)} : QList<QUrl>{})
            << test.url.toStdString();
    }
}
