/*
 * Opens the pull request page against a local server and a real cache, and checks its header, its
 * diff rows and the text it copies. Rows come from the stored cache, keyed by the pull's URL: a
 * page reads that cache when it is built, while showing it starts a fetch whose result is stored
 * and then rebuilt into rows. Tests use this split to look at cached rows before any request. A
 * pull without an account fetches nothing, which keeps its cached rows as the test stored them.
 */
#include "../GithubPaneFixture.h"

#include "RowPaint.h"
#include "integrations/GithubPullFilePayload.h"
#include "model/GithubPullDetailCache.h"
#include "model/GithubPullDetailCacheModelActor.h"
#include "model/GithubPullRequest.h"
#include "panes/views/GithubPullRequestDetailView.h"
#include "shell/views/ElidedLabel.h"
#include "shell/views/ViewTask.h"
#include "support/Http.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using TestSupport::await;

namespace {

class GithubPullRequestDetailViewTest : public GithubPaneFixture {
protected:
    void SetUp() override {
        GithubPaneFixture::SetUp();
        // Runs for each request and reads the members below through this, so a test can change the
        // answers between two fetches.
        route = [this](const LocalHttpServer::Request& request) -> std::optional<LocalHttpServer::Response> {
            const QByteArray path = request.target.split('?').first();
            // Has to come before the check for "/pulls/", because the path of the files contains
            // that too.
            if (path.endsWith("/files")) {
                if (filesFailWith)
                    return LocalHttpServer::Response::json(filesFailWith, R"({"message":"no"})");
                // Blanks between brackets are still a valid empty list, so its size is the only
                // reason to refuse it.
                if (filesTooLarge) // more than any answer is let be
                    return LocalHttpServer::Response::json(
                        200, "[" + QByteArray(Http::maximumAnswerBytes + 1024, ' ') + "]");
                const bool second = request.target.contains("page=2");
                auto reply = LocalHttpServer::Response::json(200, second ? secondPage : files);
                // The link to a next page is sent with the first page alone, and only if a test
                // has set a second one; the paging therefore ends after two.
                if (!second && !secondPage.isEmpty())
                    reply.headers.append({"Link", "<" + server.url().toString().toUtf8() + path +
                                                      R"(?per_page=100&page=2>; rel="next")"});
                return reply;
            }
            if (path.contains("/pulls/"))
                return LocalHttpServer::Response::json(200, R"({"number":42,"body":"Fixes it."})");
            return std::nullopt;
        };
    }

    // A cached pull request #42 of octo/hello (of the account unless `orphan`).
    PersistentIdentifier addPull(int number = 42, const QString& url = {}, bool orphan = false,
                                 const QString& title = QStringLiteral("Fix the build")) {
        auto context = persistence->makeContext();
        GithubPullRequestPayload payload;
        payload.id = QStringLiteral("PR_%1").arg(number);
        payload.number = number;
        payload.title = title;
        payload.repositoryName = QStringLiteral("octo/hello");
        payload.url =
            url.isEmpty() ? QStringLiteral("https://github.com/octo/hello/pull/%1").arg(number) : url;
        auto row = std::make_unique<GithubPullRequest>(payload, true, QDateTime::currentDateTimeUtc());
        // Without an integration the page has no account to fetch with.
        if (!orphan)
            row->setIntegration(context->object<GithubIntegration>(account));
        auto* pull = context->insert(std::move(row));
        // Saved before the identifier is handed out, so that the page can find the row from its
        // own context.
        context->save();
        return pull->id();
    }
    // Waits until the data is stored. The pull need not exist yet, since the entry is found by
    // URL.
    void storeCache(const QString& url, const QByteArray& data, const QDateTime& at) {
        await(GithubPullDetailCacheModelActor(persistence).store(url, std::nullopt, data, at));
    }
    // One file with a single hunk of unchanged lines. It gives a row for the file, one for the
    // hunk and one per line, so 2 lines make 4 rows.
    static QByteArray filesJson(const QString& name, int lines) {
        QString patch = QStringLiteral("@@ -1,%1 +1,%1 @@").arg(lines);
        for (int i = 0; i < lines; ++i)
            patch += QStringLiteral("\n line %1").arg(i);
        return GithubPullFilePayload::encodeList(
            {{name, std::nullopt, QStringLiteral("modified"), 0, 0, patch}});
    }
    // Comes back hidden: cached rows can load, but no fetch starts before show().
    std::unique_ptr<GithubPullRequestDetailView> page(const PersistentIdentifier& pull) {
        auto view = std::make_unique<GithubPullRequestDetailView>(persistence, pull);
        view->resize(600, 500);
        return view;
    }
    int requestsTo(const QByteArray& fragment) const {
        int count = 0;
        for (const auto& request : server.requests())
            if (request.target.contains(fragment))
                ++count;
        return count;
    }
    // Whether the page's fetch, started as it showed, has ended.
    static bool fetched(const GithubPullRequestDetailView& view) {
        const auto* refresh = view.findChild<ViewTask*>(QString(), Qt::FindDirectChildrenOnly);
        return refresh && refresh->runCount() > 0 && !refresh->isRunning();
    }
    // An identifier starts with "h" for a file, "hh" for a hunk or "l" for a line. A hunk adds its
    // index in the file, and a line adds its index in the hunk, both from 0.
    QStringList rowIDs(const GithubPullRequestDetailView& view) const {
        QStringList ids;
        for (const auto& row : view.rows())
            ids << row.id();
        return ids;
    }

    QByteArray files = filesJson(QStringLiteral("src/new.c"), 2);
    QByteArray secondPage;
    int filesFailWith = 0;
    bool filesTooLarge = false;
};

// Needs no fixture, as webLink() is static. The refused texts cover other schemes, a missing
// scheme, a missing host and an address that does not parse.
TEST(GithubPullRequestDetailLink, OnlyHttpAndHttpsWithAHost) {
    const struct {
        QString text;
        bool linked;
    } cases[] = {
        {"https://github.com/octo/hello/pull/42", true},
        {"http://ghe.example:8080/o/r/pull/1", true},
        {"file:///etc/passwd", false},
        {"ftp://github.com/x", false},
        {"javascript:alert(1)", false},
        {"github.com/octo/hello/pull/42", false},
        {"https://", false},
        {"http://exa mple.com/%zz", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GithubPullRequestDetailView::webLink(c.text).has_value(), c.linked) << c.text.toStdString();
}

TEST_F(GithubPullRequestDetailViewTest, TheHeaderAndTheLink) {
    auto view = page(addPull());
    auto* title = view->findChild<ElidedLabel*>(QStringLiteral("githubPull.title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->fullText(), QStringLiteral("Fix the build"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("githubPull.number"))->text(), QStringLiteral("#42"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("githubPull.repository"))->text(),
              QStringLiteral("octo/hello"));
    EXPECT_FALSE(view->findChild<QLabel*>(QStringLiteral("githubPull.repositoryIcon"))->pixmap().isNull());
    auto* open = view->findChild<QPushButton*>(QStringLiteral("githubPull.open"));
    EXPECT_EQ(open->text(), QStringLiteral("Open on GitHub"));
    QList<QUrl> opened;
    // Takes the place of the real opener, so the click is recorded and no browser starts.
    view->setUrlOpener([&](const QUrl& url) { opened << url; });
    view->show();
    open->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://github.com/octo/hello/pull/42"))});
    // The label may shorten its text until the layout has given it its width, so the full text is
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->text() == title->fullText(); }, 20000));
    // A title longer than its column ends with an ellipsis, not cut mid-letter.
    const QString longTitle = QStringLiteral("Fix the build on every platform the project supports");
    auto narrow = page(addPull(43, {}, false, longTitle));
    // The narrowest the page allows, where the title has to give way to the button beside it.
    narrow->resize(narrow->minimumSizeHint().width(), 500);
    narrow->show();
    auto* cut = narrow->findChild<ElidedLabel*>(QStringLiteral("githubPull.title"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cut->text().endsWith(u'…'); }, 20000))
        << cut->text().toStdString();
    EXPECT_EQ(cut->fullText(), longTitle);
    // The title must end before the button starts, here and in the wide page above.
    EXPECT_LE(cut->geometry().right(),
              narrow->findChild<QPushButton*>(QStringLiteral("githubPull.open"))->geometry().left());
    EXPECT_LE(title->geometry().right(), open->geometry().left());

    // A link that webLink() refuses leaves no button to click.
    auto bad = page(addPull(7, QStringLiteral("file:///etc/passwd")));
    bad->show();
    EXPECT_FALSE(bad->findChild<QPushButton*>(QStringLiteral("githubPull.open"))->isVisible());
}

TEST_F(GithubPullRequestDetailViewTest, ACachedDiffShowsAtOnceAndIsRebuiltAfterTheFetch) {
    const PersistentIdentifier pull = addPull();
    const QString url = QStringLiteral("https://github.com/octo/hello/pull/42");
    // Names another file than the server does, so the rows tell which of the two sources they came
    // from.
    storeCache(url, filesJson(QStringLiteral("src/old.c"), 1), QDateTime::currentDateTimeUtc().addSecs(-60));
    auto view = page(pull);
    // The cached rows come by themselves: the page fetches only once shown,
    // so they cannot wait for a fetch (nor lose a race with its answer).
    ASSERT_TRUE(until([&] { return !view->rows().isEmpty(); }));
    EXPECT_EQ(rowIDs(*view), (QStringList{"h:u:src/old.c", "hh:u:src/old.c:0", "l:u:src/old.c:0:0"}));
    EXPECT_TRUE(server.requests().isEmpty());
    view->show();
    // The list is checked for rows first, since first() must not be called on an empty one.
    ASSERT_TRUE(until(
        [&] { return !view->rows().isEmpty() && view->rows().first().path == QStringLiteral("src/new.c"); }));
    EXPECT_EQ(rowIDs(*view),
              (QStringList{"h:u:src/new.c", "hh:u:src/new.c:0", "l:u:src/new.c:0:0", "l:u:src/new.c:0:1"}));
}

TEST_F(GithubPullRequestDetailViewTest, EachOpeningFetchesAgainThroughEveryPage) {
    const PersistentIdentifier pull = addPull();
    for (int opening = 1; opening <= 2; ++opening) {
        // Lives for one turn of the loop, so the second opening is a new page on the same pull and
        // the same cache.
        auto view = page(pull);
        view->show();
        // The opening's fetch, the body and the files, has ended and is stored.
        ASSERT_TRUE(until([&] { return fetched(*view) && view->rows().size() == 4; }));
        EXPECT_EQ(requestsTo("/files"), opening);
    }
    EXPECT_EQ(requestsTo("/repos/octo/hello/pulls/42/files?per_page=100"), 2);
    // Two openings, each asking once for the body and once for the files.
    EXPECT_EQ(int(server.requests().size()), 4);

    // A second page of files is fetched too.
    secondPage = filesJson(QStringLiteral("src/more.c"), 1);
    auto view = page(pull);
    view->show();
    // The file of the second page adds 3 rows: its header, its hunk and one line.
    ASSERT_TRUE(until([&] { return fetched(*view) && view->rows().size() == 4 + 3; }));
    // Two from the openings above and two for the pages of this one.
    EXPECT_EQ(requestsTo("/files"), 4);
    EXPECT_EQ(view->rows().last().fileID, QStringLiteral("u:src/more.c"));
}

TEST_F(GithubPullRequestDetailViewTest, NoIntegrationNoRequestAndFailuresLeaveABlankList) {
    // Without an account the page's fetch ends at once, having asked nothing.
    auto orphan = page(addPull(9, {}, true));
    orphan->show();
    ASSERT_TRUE(until([&] { return fetched(*orphan); }));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(orphan->rows().isEmpty());

    filesFailWith = 500;
    // The account is there this time, so the request is made and it is the answer that fails.
    auto failed = page(addPull());
    failed->show();
    ASSERT_TRUE(until([&] { return fetched(*failed); }));
    EXPECT_EQ(requestsTo("/files"), 1);
    EXPECT_TRUE(failed->rows().isEmpty());
    EXPECT_TRUE(failed->findChild<QLabel*>(QStringLiteral("githubPull.notShown"))->isHidden()); // no message

    // Cached data that is not a list of file records: blank, once the page has read it.
    QSignalSpy rebuilt(failed.get(), &GithubPullRequestDetailView::rowsChanged);
    // Valid JSON, but an object where a list is expected.
    storeCache(QStringLiteral("https://github.com/octo/hello/pull/42"), "{\"files\":[]}",
               QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(until([&] { return !rebuilt.isEmpty(); }));
    EXPECT_TRUE(failed->rows().isEmpty());
}

// Files whose answer is over the answer limit are not taken, and the page
// says so where they would be; cached rows still show instead, and a fetch
// that succeeds takes the sentence away.
TEST_F(GithubPullRequestDetailViewTest, FilesOverTheAnswerLimitSayWhyTheyAreMissing) {
    filesTooLarge = true;
    const PersistentIdentifier pull = addPull();
    auto view = page(pull);
    view->show();
    ASSERT_TRUE(until([&] { return fetched(*view); }));
    auto* notShown = view->findChild<QLabel*>(QStringLiteral("githubPull.notShown"));
    ASSERT_NE(notShown, nullptr);
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_FALSE(notShown->isHidden());
    EXPECT_TRUE(view->list().isHidden());
    EXPECT_EQ(notShown->text(),
              QStringLiteral("The changed files are too large to show here. The response was "
                             "larger than 8 MB. Open the pull request on GitHub to see them."));

    // Rows cached before stay, without the sentence.
    storeCache(QStringLiteral("https://github.com/octo/hello/pull/42"), files,
               QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(until([&] { return !view->rows().isEmpty(); }));
    EXPECT_TRUE(notShown->isHidden());
    EXPECT_FALSE(view->list().isHidden());

    // Another page of a pull without cache: the sentence, then a fetch that succeeds clears it.
    auto other = page(addPull(7));
    other->show();
    ASSERT_TRUE(until([&] { return fetched(*other); }));
    auto* otherNotShown = other->findChild<QLabel*>(QStringLiteral("githubPull.notShown"));
    EXPECT_FALSE(otherNotShown->isHidden());
    filesTooLarge = false;
    other->setPull(addPull(8));
    // fetched() may still be true from the fetch for #7, so it is the rows that prove the one for
    // #8 has succeeded.
    ASSERT_TRUE(until([&] { return fetched(*other) && !other->rows().isEmpty(); }));
    EXPECT_TRUE(otherNotShown->isHidden());
}

// A line of stacked marks is drawn within its row.
TEST_F(GithubPullRequestDetailViewTest, RowsPaintWithinTheirRows) {
    storeCache(QStringLiteral("https://github.com/octo/hello/pull/42"),
               GithubPullFilePayload::encodeList(
                   {{RowPaint::stackedMarks(), std::nullopt, QStringLiteral("modified"), 1, 0,
                     QStringLiteral("@@ -0,0 +1,1 @@ ") + RowPaint::stackedMarks() + QStringLiteral("\n+") +
                         RowPaint::stackedMarks()}}),
               QDateTime::currentDateTimeUtc());
    // Without an account no fetch can replace these rows with those the server sends.
    auto view = page(addPull(42, {}, true));
    view->show();
    ASSERT_TRUE(until([&] { return !view->rows().isEmpty(); }));
    for (int i = 0; i < int(view->rows().size()); ++i)
        EXPECT_EQ(RowPaint::pixelsOutside(view->list(), view->list().model()->index(i, 0)), 0) << i;
}

TEST_F(GithubPullRequestDetailViewTest, AnotherPullWhileARebuildRunsShowsOnlyTheNewRows) {
    // A large diff for the first pull, a small one for the second.
    storeCache(QStringLiteral("https://github.com/octo/hello/pull/42"),
               filesJson(QStringLiteral("big.c"), 50000), QDateTime::currentDateTimeUtc());
    storeCache(QStringLiteral("https://github.com/octo/hello/pull/43"),
               filesJson(QStringLiteral("small.c"), 1), QDateTime::currentDateTimeUtc());
    const PersistentIdentifier first = addPull(42, {}, true);
    const PersistentIdentifier second = addPull(43, {}, true);
    auto view = page(first);
    int changes = 0;
    QObject::connect(view.get(), &GithubPullRequestDetailView::rowsChanged, [&] { ++changes; });
    // Called without going back to the event loop, so the first rebuild has had no chance to
    // deliver its rows.
    view->setPull(second);
    ASSERT_TRUE(until([&] { return changes > 0; }));
    // Both rebuilds run in the pool; once it is idle, the ends it posted are
    // delivered, the big one's included.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
    QCoreApplication::sendPostedEvents();
    // The late result for the first pull is dropped without a signal; had it been taken, there
    // would be a second change and the rows of big.c.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(rowIDs(*view).first(), QStringLiteral("h:u:small.c"));
}

TEST_F(GithubPullRequestDetailViewTest, SelectedRowsCopyAsText) {
    GithubPullFilePayload renamed{QStringLiteral("b/new.txt"),
                                  QStringLiteral("a/old.txt"),
                                  QStringLiteral("renamed"),
                                  1,
                                  1,
                                  QStringLiteral("@@ -1 +1 @@\n-old\n+new\n ")};
    // No patch at all, as for an image. The page then shows a line of text in place of a hunk.
    GithubPullFilePayload binary{
        QStringLiteral("img.png"), std::nullopt, QStringLiteral("added"), 0, 0, std::nullopt};
    storeCache(QStringLiteral("https://github.com/octo/hello/pull/42"),
               GithubPullFilePayload::encodeList({renamed, binary}), QDateTime::currentDateTimeUtc());
    auto view = page(addPull(42, {}, true));
    view->show();
    // The renamed file gives 5 rows, for its header, its hunk and three lines; the image gives 2,
    // for its header and the text.
    ASSERT_TRUE(until([&] { return view->rows().size() == 7; }));
    QListView& list = view->list();
    list.selectAll();
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    // The copy follows what is shown, not the patch: a rename reads as old and new name with an
    // arrow, and a removed line starts with U+2212 in place of the hyphen. The blank line keeps
    // its leading space.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("a/old.txt → b/new.txt\n@@ -1 +1 @@\n\u2212old\n+new\n \nimg.png\n"
                             "Binary file or diff not available"));
    // Every line row is as tall as a text line, an empty one included.
    const int lineHeight = list.visualRect(list.model()->index(2, 0)).height();
    EXPECT_EQ(list.visualRect(list.model()->index(4, 0)).height(), lineHeight);
    EXPECT_GT(lineHeight, 0);
}

} // namespace
