// The add-GitHub-account sheet (with a stand-in gh on the login shell's
// PATH), the account page and its repositories, against a local stand-in of
// GitHub's REST API and the test session's keyring.

#include "SettingsViewFixture.h"

#include "LocalHttpServer.h"
#include "model/GithubRepository.h"
#include "model/Integration.h"
#include "settings/views/AddGithubIntegrationSheet.h"
#include "settings/views/GithubIntegrationDetailView.h"
#include "settings/views/GithubRepositoriesSection.h"
#include "settings/views/SettingsIntegrationsView.h"
#include "settings/views/SettingsRow.h"
#include "shell/views/ErrorCaption.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrlQuery>

#include <SQLiteCpp/Database.h>

namespace {

const QString publicHost = QStringLiteral("github.com");

// A file that can't be read gives an empty body, which then shows up as a failed token check in
// the test that serves it. The tests rely on the login in it being octocat.
QByteArray userJson() {
    QFile file(TestSupport::testData(QStringLiteral("github/user.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Surrounds each test with a gh script, a login shell and an HTTP server of its own, so that
// detection, token checks and repository syncs run for real but stay on this machine.
class GithubAccountSettingsTest : public SettingsViewFixture {
protected:
    void SetUp() override {
        SettingsViewFixture::SetUp();
        // The keyring outlives a single test, so a token left by an earlier one could satisfy a
        // test that expects none. Both spellings of octocat are cleared because the tests use
        // both.
        for (const char* user : {"OctoCat", "octocat", "mona"})
            Keychain::removeValue(QStringLiteral("com.zorvan.integrations.github"),
                                  publicHost + QLatin1Char('/') + QLatin1String(user));
        // A login shell whose PATH starts with our bin folder.
        QDir().mkpath(dir.filePath(QStringLiteral("home/bin")));
        // Bash as a login shell reads .profile when the home folder has neither .bash_profile nor
        // .bash_login. PATH is extended here and not replaced, since the gh script itself needs
        // cat.
        QFile profile(dir.filePath(QStringLiteral("home/.profile")));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write("PATH=\"$HOME/bin:$PATH\"; export PATH\n");
        profile.close();
        home.emplace("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
        shell.emplace("SHELL", QByteArray("/bin/bash"));
        // After HOME: in Qt's test mode the settings file lives under it.
        AppSettings().setValue(QLatin1String(Endpoints::githubAPI), server.url().toString());
    }
    // The order matters: the API address is removed while HOME still points to the temporary
    // folder, because the settings file lies under it. HOME and SHELL are given up before the base
    // class tears down.
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::githubAPI));
        home.reset();
        shell.reset();
        SettingsViewFixture::TearDown();
    }

    // A stand-in gh that prints `output` and exits with `status` for "auth status".
    void fakeGh(const QByteArray& output, int status = 0) {
        // The output goes into a file that the script prints, so quotes and dollar signs in the
        // JSON need no escaping for the shell.
        QFile answer(dir.filePath(QStringLiteral("home/gh-answer")));
        ASSERT_TRUE(answer.open(QIODevice::WriteOnly));
        answer.write(output);
        answer.close();
        // The script answers this exact command line only. Any other arguments end with status 9,
        // so a change to the way gh is called shows up as a failed detection.
        TestSupport::writeScript(
            dir.filePath(QStringLiteral("home/bin/gh")),
            QStringLiteral("#!/bin/sh\n[ \"$1 $2 $3 $4 $5\" = 'auth status --json hosts -t' ] "
                           "|| exit 9\ncat \"$HOME/gh-answer\"\nexit %1\n")
                .arg(status));
    }
    // A sheet whose detection has ended.
    std::unique_ptr<AddGithubIntegrationSheet> detectedSheet() {
        // The detection may already be over when the constructor returns, and its signal would
        // then not come again. That is why isDetecting() is asked before the wait.
        auto sheet = std::make_unique<AddGithubIntegrationSheet>(persistence);
        if (sheet->isDetecting()) {
            QSignalSpy done(sheet.get(), &AddGithubIntegrationSheet::detectionFinished);
            EXPECT_TRUE(done.wait(15000));
        }
        return sheet;
    }
    // The ids of the offered accounts, or an empty list when their section is hidden. The sheets
    // checked here are not shown, so isVisible() would be false anyway; isVisibleTo() tells
    // whether the section would appear along with its sheet.
    static QStringList shownDetected(const AddGithubIntegrationSheet& sheet) {
        QStringList ids;
        if (!find(sheet, "addGithub.detected")->isVisibleTo(&sheet))
            return ids;
        for (const GithubAccount& account : sheet.visibleDetectedAccounts())
            ids << account.id();
        return ids;
    }
    GithubIntegration* addAccount(const QString& username,
                                  const std::optional<QString>& host = std::nullopt) {
        // The context takes over the new object and hands back a plain pointer, which callers must
        // not delete. Saving at once lets readers outside this context, such as storedAccounts(),
        // find the account.
        auto* account = context().insert(
            std::make_unique<GithubIntegration>(host, username, GithubIntegrationSelectedContent::pulls));
        context().save();
        return account;
    }
    // Fills the manual fields and presses Return in the last, as "Add account" does.
    void addManually(AddGithubIntegrationSheet& sheet, const QString& username, const QString& token,
                     const QString& host = QStringLiteral("https://github.com")) {
        // Only starts the add. The token check goes over HTTP, so a caller has to wait for
        // accepted() or for isAdding() to turn false before looking at the outcome.
        find<QLineEdit>(sheet, "addGithub.username")->setText(username);
        find<QLineEdit>(sheet, "addGithub.host")->setText(host);
        find<QLineEdit>(sheet, "addGithub.token")->setText(token);
        QTest::keyClick(find<QLineEdit>(sheet, "addGithub.token"), Qt::Key_Return);
    }
    // Reads through a new context, so that the result is what was saved. `reader` keeps that
    // context alive for the returned pointers; the next call replaces it, so pointers from an
    // earlier call must not be used after it.
    std::vector<GithubIntegration*> storedAccounts() {
        reader = fresh();
        return reader->fetch<GithubIntegration>({QString(), {}, QStringLiteral("created_at, id")});
    }
    // Answers /user and /user/repos with `repositories` repositories, 30 a page, newest push first.
    void serveRepositories(int repositories, const char* otherAccountPrefix = "octo") {
        // The handler stays in place for any number of requests, unlike a single queued reply. It
        // captures `this` because the link to the next page needs the server's own address.
        server.setHandler([this, repositories, otherAccountPrefix](const LocalHttpServer::Request& request) {
            const QUrl target(QString::fromUtf8(request.target));
            if (target.path() == QStringLiteral("/user"))
                return LocalHttpServer::Response::json(200, userJson());
            // A query without a page number gives 0 here, which std::max turns into page 1
            // wherever the number is used.
            const int page = QUrlQuery(target).queryItemValue(QStringLiteral("page")).toInt();
            nlohmann::json list = nlohmann::json::array();
            // Page p holds the indices from (p - 1) * 30 up to p * 30, cut off at the total: of 65
            // repositories page 3 holds 60 to 64. Each index was pushed a minute before the one
            // ahead of it, so r0 is the newest.
            for (int i = (std::max(page, 1) - 1) * 30; i < std::min(repositories, std::max(page, 1) * 30);
                 ++i)
                list.push_back({{"id", i + 1},
                                {"name", "r" + std::to_string(i)},
                                {"full_name", std::string(otherAccountPrefix) + "/r" + std::to_string(i)},
                                {"private", i % 2 == 0},
                                {"pushed_at", QDateTime::fromSecsSinceEpoch(2'000'000'000 - i * 60, Qt::UTC)
                                                  .toString(Qt::ISODate)
                                                  .toStdString()}});
            auto reply = LocalHttpServer::Response::json(200, QByteArray::fromStdString(list.dump()));
            // The link to a next page is sent only while repositories remain. With 65 in total,
            // pages 1 and 2 carry it (30 and 60 are below 65) and page 3 does not. With exactly 30
            // the first page has none, as 30 is not below 30.
            if (std::max(page, 1) * 30 < repositories)
                reply.headers.append({"Link", "<" + server.url().toString().toUtf8() + "/user/repos?page=" +
                                                  QByteArray::number(std::max(page, 1) + 1) +
                                                  R"(>; rel="next")"});
            return reply;
        });
    }

    LocalHttpServer server;
    std::unique_ptr<ModelContext> reader;
    std::optional<ScopedEnv> home;
    std::optional<ScopedEnv> shell;
};

TEST_F(GithubAccountSettingsTest, DetectedAccountsLeaveOutTheConfiguredOnes) {
    fakeGh(R"({"hosts":{
        "github.com":[{"state":"success","active":true,"host":"github.com","login":"octocat",
                       "tokenSource":"keyring","token":"gho_one"},
                      {"state":"success","active":false,"host":"github.com","login":"mona",
                       "tokenSource":"keyring","token":"gho_two"}],
        "ghe.example":[{"state":"success","active":true,"host":"ghe.example","login":"Hubot",
                        "tokenSource":"oauth_token","token":"ghe_three"}]}})");
    // An account without a host counts as one on github.com, so mona is left out. User names are
    // compared with their case: "hubot" does not cover the Hubot that gh reports, which stays on
    // offer until that very spelling is added below.
    addAccount(QStringLiteral("mona"));
    addAccount(QStringLiteral("hubot"), QStringLiteral("https://ghe.example"));
    auto sheet = detectedSheet();
    // The tool's hosts come in no defined order.
    QStringList shown = shownDetected(*sheet);
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"ghe.example/Hubot", "github.com/octocat"}));
    EXPECT_NE(find<SettingsRow>(*sheet, "addGithub.detected.github.com/octocat"), nullptr);

    // Configuring the rest hides the section.
    addAccount(QStringLiteral("octocat"));
    // Saved while the sheet is already open, so the sheet has to follow the store for its section
    // to go. The scheme in the host must not keep it from matching the plain ghe.example that gh
    // reports.
    addAccount(QStringLiteral("Hubot"), QStringLiteral("https://ghe.example"));
    EXPECT_TRUE(waitFor([&] { return shownDetected(*sheet).isEmpty(); }));
}

TEST_F(GithubAccountSettingsTest, AFailedDetectionShowsNothing) {
    // The cases change the same script in the home folder, so each is a function called just
    // before its own sheet is made, and not work done while the table is filled.
    struct Case {
        const char* name;
        std::function<void()> setUp;
    } cases[] = {
        {"bad JSON", [&] { fakeGh("not json"); }},
        {"an entry without login",
         [&] { fakeGh(R"({"hosts":{"github.com":[{"host":"github.com","active":true}]}})"); }},
        {"exit 1", [&] { fakeGh("", 1); }},
        {"no gh", [&] { QFile::remove(dir.filePath(QStringLiteral("home/bin/gh"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        auto sheet = detectedSheet();
        EXPECT_TRUE(shownDetected(*sheet).isEmpty());
        EXPECT_TRUE(sheet->detectedAccounts().isEmpty());
        // A detection that fails is silent: besides the hidden list there must be no error text,
        // as the user has not asked for anything yet.
        EXPECT_FALSE(find<ErrorCaption>(*sheet, "addGithub.error")->error());
    }
}

TEST_F(GithubAccountSettingsTest, ADetectedAccountWithoutTokenSaysSoAndAddsNothing) {
    fakeGh(R"({"hosts":{"github.com":[{"state":"success","active":true,"host":"github.com",
               "login":"octocat","tokenSource":"keyring","token":null}]}})");
    auto sheet = detectedSheet();
    // The account is offered even though its token is null; the lack of a token comes up only when
    // it is to be added.
    ASSERT_EQ(shownDetected(*sheet), QStringList{"github.com/octocat"});
    find<QPushButton>(*sheet, "addGithub.detected.add")->click();
    // Checked without a wait, because the missing token is noticed in the click itself. The empty
    // request list below confirms that nothing went to the server.
    EXPECT_EQ(find<ErrorCaption>(*sheet, "addGithub.error")->error(),
              QStringLiteral("gh didn't return a token for octocat. Run `gh auth login`."));
    EXPECT_FALSE(sheet->isAdding());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(storedAccounts().empty());
}

TEST_F(GithubAccountSettingsTest, AnAddChecksTheTokenStoresItThenTheAccount) {
    // An empty answer is not valid JSON, so no accounts are detected and the test is left with the
    // manual fields.
    fakeGh("");
    auto sheet = detectedSheet();
    QPushButton* add = find<QPushButton>(*sheet, "addGithub.add");
    // Blank fields keep the button disabled; the host's initial text passes.
    EXPECT_EQ(find<QLineEdit>(*sheet, "addGithub.host")->text(), QStringLiteral("https://github.com"));
    EXPECT_EQ(find<QLineEdit>(*sheet, "addGithub.token")->echoMode(), QLineEdit::Password);
    find<QLineEdit>(*sheet, "addGithub.username")->setText(QStringLiteral("  "));
    find<QLineEdit>(*sheet, "addGithub.token")->setText(QStringLiteral("tok"));
    EXPECT_FALSE(add->isEnabled());
    find<QLineEdit>(*sheet, "addGithub.username")->setText(QStringLiteral("OctoCat"));
    find<QLineEdit>(*sheet, "addGithub.token")->setText(QStringLiteral(" \n"));
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClick(find<QLineEdit>(*sheet, "addGithub.token"), Qt::Key_Return);
    EXPECT_FALSE(sheet->isAdding()) << "Return adds only what the button would";

    QPointer<QDialog> open(sheet.get());
    QSignalSpy accepted(sheet.get(), &QDialog::accepted);
    // Queued before the add starts, so that the reply is ready when the token check asks for the
    // user.
    server.enqueue(LocalHttpServer::Response::json(200, userJson()));
    // The values carry blanks and line breaks at their ends, as pasted text often does. The checks
    // below hold only if these are trimmed before the token is sent and before anything is stored.
    addManually(*sheet, QStringLiteral(" OctoCat\n"), QStringLiteral("  gho_first \n"),
                QStringLiteral(" https://github.com \n"));
    // The accepted signal marks the end of the whole add, so the keyring and the store can be read
    // right after it. If it fails to come, the message shows the sheet's own error.
    ASSERT_TRUE(waitFor([&] { return accepted.size() == 1; }))
        << find<ErrorCaption>(*sheet, "addGithub.error")->error().value_or(QString()).toStdString();
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer gho_first");
    // The server answers with the login octocat, so the check lets a difference in case pass. The
    // token and the account's name keep the spelling that was typed.
    EXPECT_EQ(Keychain::githubToken(publicHost, QStringLiteral("OctoCat")), QStringLiteral("gho_first"));
    std::vector<GithubIntegration*> accounts = storedAccounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]->displayName(), QStringLiteral("Github (OctoCat)"));
    EXPECT_EQ(SettingsIntegrationsView::subtitle(*accounts[0]), QStringLiteral("GitHub · github.com"));
    // Copied here because the next storedAccounts() replaces the context this account belongs to.
    // The comparison at the end shows that the row was kept and not deleted and inserted again.
    const PersistentIdentifier first = accounts[0]->id();

    // A re-add keeps one row and holds the newest token.
    auto again = detectedSheet();
    QSignalSpy acceptedAgain(again.get(), &QDialog::accepted);
    server.enqueue(LocalHttpServer::Response::json(200, userJson()));
    addManually(*again, QStringLiteral("OctoCat"), QStringLiteral("gho_second"));
    ASSERT_TRUE(waitFor([&] { return acceptedAgain.size() == 1; }));
    EXPECT_EQ(Keychain::githubToken(publicHost, QStringLiteral("OctoCat")), QStringLiteral("gho_second"));
    accounts = storedAccounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]->id(), first);
}

TEST_F(GithubAccountSettingsTest, AFailedCheckShowsItsTextAndStoresNothing) {
    fakeGh("");
    // The server is destroyed at the end of the block, which leaves an address where nothing
    // listens any more. A request to it fails without leaving the machine.
    QUrl unreachable;
    {
        LocalHttpServer gone;
        unreachable = gone.url();
    }
    // A case with no answer stands for a server that can't be reached. The text is only the start
    // of the expected error, because a network error goes on with details that depend on the
    // system.
    const struct {
        const char* name;
        std::optional<LocalHttpServer::Response> answer;
        QString username;
        QString text;
    } cases[] = {
        {"401", LocalHttpServer::Response::json(401, "{}"), QStringLiteral("octocat"),
         QStringLiteral("Github rejected the token (401). Check that the token is correct and not expired.")},
        {"another login", LocalHttpServer::Response::json(200, userJson()), QStringLiteral("mona"),
         QStringLiteral("Token belongs to octocat, not mona.")},
        {"unreachable", std::nullopt, QStringLiteral("octocat"), QStringLiteral("Network error: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unreachable address stays set for the rest of the test, so its case has to be the
        // last one; a case after it would not reach the fixture's server.
        if (c.answer)
            server.enqueue(*c.answer);
        else
            AppSettings().setValue(QLatin1String(Endpoints::githubAPI), unreachable.toString());
        auto sheet = detectedSheet();
        addManually(*sheet, c.username, QStringLiteral("gho_bad"));
        ErrorCaption* error = find<ErrorCaption>(*sheet, "addGithub.error");
        // The add is over when isAdding() turns false, whichever way it went. The sheet must then
        // be ready for another try, with its button back and the typed name still in place.
        ASSERT_TRUE(waitFor([&] { return !sheet->isAdding(); }));
        ASSERT_TRUE(error->error());
        EXPECT_TRUE(error->error()->startsWith(c.text)) << error->error()->toStdString();
        EXPECT_TRUE(find<QPushButton>(*sheet, "addGithub.add")->isVisibleTo(sheet.get()));
        EXPECT_EQ(find<QLineEdit>(*sheet, "addGithub.username")->text(), c.username);
        // The token must not reach the keyring before the check has passed, or a rejected one
        // would be left there.
        EXPECT_FALSE(Keychain::githubToken(publicHost, c.username));
        EXPECT_TRUE(storedAccounts().empty());
    }
}

TEST_F(GithubAccountSettingsTest, TheTestHoldsItsSpinnerASecondAndAMissingTokenFails) {
    // The account has no repositories, but the handler is still needed: it answers /user, which
    // the connection test asks for.
    serveRepositories(0);
    GithubIntegration* account = addAccount(QStringLiteral("octocat"));
    GithubIntegrationDetailView page(persistence, account->id());
    EXPECT_EQ(page.title(), QStringLiteral("octocat"));

    // No token stored: the failure shows, and nothing is sent.
    const qsizetype sent = server.requests().size();
    find<QPushButton>(page, "github.test")->click();
    ASSERT_TRUE(waitFor([&] { return page.testState() != GithubIntegrationDetailView::TestState::running; }));
    EXPECT_EQ(page.testState(), GithubIntegrationDetailView::TestState::failure);
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_EQ(find<QLabel>(page, "github.test.result")->text(),
              QStringLiteral("No stored token for this account. Remove and re-add the integration."));

    // Stored after the page was built, so the second run succeeds only if the page looks up the
    // token again at each test.
    Keychain::setGithubToken(QStringLiteral("gho_ok"), publicHost, QStringLiteral("octocat"));
    // Started before the click, so that the whole run is measured. The local server needs far less
    // than a second, so reaching 1000 ms shows that the running state is held on purpose.
    QElapsedTimer clock;
    clock.start();
    find<QPushButton>(page, "github.test")->click();
    // While a test runs the button is off, so a second one can't be started on top of it.
    EXPECT_FALSE(find<QPushButton>(page, "github.test")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return page.testState() != GithubIntegrationDetailView::TestState::running; }));
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_EQ(page.testState(), GithubIntegrationDetailView::TestState::success);
    EXPECT_EQ(find<QLabel>(page, "github.test.result")->text().toStdString(), "Connected as octocat");
}

TEST_F(GithubAccountSettingsTest, RemovalDeletesTheAccountsContentAndKeepsTheToken) {
    GithubIntegration* account = addAccount(QStringLiteral("octocat"));
    Keychain::setGithubToken(QStringLiteral("gho_kept"), publicHost, QStringLiteral("octocat"));
    // One object of each kind that hangs on the account: a repository, a pull request and a pinned
    // item. With the account itself, each table counted at the end has a row to lose.
    GithubRepositoryPayload repository;
    repository.id = 1;
    repository.name = QStringLiteral("r");
    repository.fullName = QStringLiteral("octocat/r");
    context().insert(std::make_unique<GithubRepository>(repository))->setIntegration(account);
    GithubPullRequestPayload pull;
    pull.id = QStringLiteral("PR_1");
    pull.number = 1;
    pull.repositoryName = QStringLiteral("octocat/r");
    context()
        .insert(std::make_unique<GithubPullRequest>(pull, true, QDateTime::currentDateTimeUtc()))
        ->setIntegration(account);
    context().insert(std::make_unique<GithubPullRequestsPinnedItem>(account));
    context().save();
    serveRepositories(0);
    GithubIntegrationDetailView page(persistence, account->id());
    // Opens the database file anew for each count, so that saved rows are counted and not objects
    // in memory. The table name is joined into the SQL because a bound parameter can't stand for
    // one.
    const auto count = [&](const char* table) {
        SQLite::Database raw(persistence->storePath().toStdString(), SQLite::OPEN_READONLY);
        return raw.execAndGet(std::string("SELECT count(*) FROM ") + table).getInt64();
    };

    // The box is returned while it is still open, so the test can read its texts and press its
    // buttons.
    QMessageBox* box = page.confirmRemoval();
    EXPECT_EQ(box->text(), QStringLiteral("Remove this integration?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Zorvan will forget this account. Your gh CLI login is unaffected."));
    find<QPushButton>(*box, "github.removeConfirmation.cancel")->click();
    EXPECT_EQ(count("integrations"), 1);

    page.confirmRemoval();
    find<QPushButton>(*page.findChild<QMessageBox*>(QStringLiteral("github.removeConfirmation")),
                      "github.removeConfirmation.remove")
        ->click();
    // Counted right after the click and without a wait, so the removal has to be saved by the time
    // click() returns.
    for (const char* table : {"integrations", "github_repositories", "github_pull_requests", "pinned_items"})
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(Keychain::githubToken(publicHost, QStringLiteral("octocat")), QStringLiteral("gho_kept"));
}

TEST_F(GithubAccountSettingsTest, RepositoriesComePageByPageNewestPushFirst) {
    Keychain::setGithubToken(QStringLiteral("gho_ok"), publicHost, QStringLiteral("octocat"));
    GithubIntegration* account = addAccount(QStringLiteral("octocat"));
    GithubIntegration* other = addAccount(QStringLiteral("mona"));
    // A repository cached for another account. It must not turn up in octocat's list, so the
    // section has to choose by integration and not show whatever the table holds.
    GithubRepositoryPayload theirs;
    theirs.id = 999;
    theirs.name = QStringLiteral("theirs");
    theirs.fullName = QStringLiteral("mona/theirs");
    context().insert(std::make_unique<GithubRepository>(theirs))->setIntegration(other);
    context().save();
    // 65 makes three pages of 30, 30 and 5, so "load more" is needed twice and the last page is a
    // short one.
    serveRepositories(65);
    GithubRepositoriesSection section(persistence, account->id());
    // Attached before the section is shown, as showing it starts the sync whose signal is waited
    // for.
    QSignalSpy synced(&section, &GithubRepositoriesSection::synced);
    EXPECT_EQ(section.status(), GithubRepositoriesSection::Status::loading);
    section.show();
    EXPECT_NE(find(section, "github.repositories.loading"), nullptr);
    ASSERT_TRUE(synced.wait(15000));
    ASSERT_EQ(section.listed().size(), 30);
    EXPECT_EQ(section.listed().front(), QStringLiteral("octo/r0"));
    EXPECT_FALSE(section.listed().contains(QStringLiteral("mona/theirs")));
    // Each click adds a page to what is listed already: 30 grows to 60 and then to 65. The button
    // is looked up anew in each round, since the section removes it once there is no further page.
    for (int expected : {60, 65}) {
        QPushButton* more = find<QPushButton>(section, "github.repositories.loadMore");
        ASSERT_NE(more, nullptr);
        more->click();
        EXPECT_EQ(section.status(), GithubRepositoriesSection::Status::loadingMore);
        ASSERT_TRUE(synced.wait(15000));
        EXPECT_TRUE(waitFor([&] { return section.listed().size() == expected; }));
    }
    EXPECT_EQ(find(section, "github.repositories.loadMore"), nullptr);
    ASSERT_FALSE(section.listed().isEmpty());
    // The last of 65 repositories counted from r0 is r64, so the later pages were put after the
    // earlier ones and the order by push time holds to the end.
    EXPECT_EQ(section.listed().back(), QStringLiteral("octo/r64"));

    // A failing refresh with a cache changes nothing visible.
    server.setHandler(
        [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::json(401, "{}"); });
    // Hiding and showing the section starts another sync, this time against the server that
    // answers 401. The synced signal comes after a failure too, so the wait below works for both
    // outcomes.
    section.hide();
    section.show();
    ASSERT_TRUE(synced.wait(15000));
    EXPECT_EQ(section.status(), GithubRepositoriesSection::Status::ready);
    EXPECT_EQ(section.listed().size(), 65);
    EXPECT_EQ(find(section, "github.repositories.error"), nullptr);
}

TEST_F(GithubAccountSettingsTest, FewRepositoriesHaveNoLoadMoreAndAFailureWithoutCacheShowsInRed) {
    Keychain::setGithubToken(QStringLiteral("gho_ok"), publicHost, QStringLiteral("octocat"));
    GithubIntegration* account = addAccount(QStringLiteral("octocat"));
    // Exactly one full page: a section that took 30 results as a sign of more would offer a button
    // here. Only the link to a next page counts, and the server sends none.
    serveRepositories(30);
    {
        // This section is gone before the server is switched to 401 below, so it can't take part
        // in the failing half of the test.
        GithubRepositoriesSection section(persistence, account->id());
        QSignalSpy synced(&section, &GithubRepositoriesSection::synced);
        section.show();
        ASSERT_TRUE(synced.wait(15000));
        EXPECT_EQ(section.listed().size(), 30);
        EXPECT_EQ(find(section, "github.repositories.loadMore"), nullptr);
    }
    // Unlike octocat after the sync above, mona has no cached repositories. There is nothing to
    // keep showing, so the same 401 that passes unseen with a cache must now lead to the failure
    // status and its text.
    GithubIntegration* empty = addAccount(QStringLiteral("mona"));
    server.setHandler(
        [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::json(401, "{}"); });
    Keychain::setGithubToken(QStringLiteral("gho_bad"), publicHost, QStringLiteral("mona"));
    GithubRepositoriesSection section(persistence, empty->id());
    QSignalSpy synced(&section, &GithubRepositoriesSection::synced);
    section.show();
    ASSERT_TRUE(synced.wait(15000));
    EXPECT_EQ(section.status(), GithubRepositoriesSection::Status::failure);
    auto* error = find<ErrorCaption>(section, "github.repositories.error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(
        error->error(),
        QStringLiteral("Github rejected the token (401). Check that the token is correct and not expired."));
}

TEST_F(GithubAccountSettingsTest, ThePaneOpensTheSheetAndTheAccountPage) {
    fakeGh("");
    serveRepositories(0);
    GithubIntegration* account = addAccount(QStringLiteral("octocat"));
    SettingsIntegrationsView pane(persistence);
    // Returns with the sheet still open, and the sheet is a descendant of the pane, so findChild()
    // can reach it.
    pane.openAdd(IntegrationType::github);
    EXPECT_NE(pane.findChild<AddGithubIntegrationSheet*>(), nullptr);
    // The cast gives null for a page of another type, so this checks both that a page is made and
    // that it is the one for GitHub accounts.
    EXPECT_NE(qobject_cast<GithubIntegrationDetailView*>(pane.detailView(account->id())), nullptr);
}

} // namespace
