/*
 * Checks how a usage account is added, from the sign-in sheet up to the stored account and its
 * session in the keychain. The sheet tests feed cookie headers to check() by hand and let a
 * scripted provider answer them after a delay, so that newer headers, a cancel or a choice of
 * workspaces can fall in between. The account tests run the whole section against a temporary
 * store, a loopback server and a Codex home of their own, and compare what a new store context
 * reads with what the keychain holds. Work runs on the event loop, so results are waited for
 * before they are checked.
 */
#include "SettingsViewFixture.h"

#include "LocalHttpServer.h"
#include "model/AgentUsageError.h"
#include "model/AgentUsageWidgetAccount.h"
#include "settings/views/AgentUsageWebSignInSheet.h"
#include "settings/views/AgentUsageWorkspacePicker.h"
#include "settings/views/AgentUsageWorkspaceRow.h"
#include "settings/views/SettingsAddAgentUsageAccountSection.h"
#include "settings/views/SettingsAgentUsageAccountsSection.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsRowSubtitle.h"
#include "sidebar/SidebarAgentUsageRowModel.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using Identity = AgentUsageAccountIdentity;
using Sheet = AgentUsageWebSignInSheet;

namespace {

// A provider whose authenticate answers each header after 50 ms: with the
// identities scripted for it, else as not signed in.
struct FakeProvider {
    // Filled when a check starts, before the delay, so it shows which headers were tried even
    // while no answer has come.
    QStringList checked;
    // Goes up once the delay is over and before the outcome is decided, so failed checks count as
    // well as good ones.
    int answered = 0;
    // A header missing here fails as not signed in, while a header with an empty list succeeds
    // with no identities. The two reach the sheet by different ways, one as an exception and one
    // as a result.
    QHash<QString, QList<Identity>> answers;

    AgentUsageWebSignIn signIn() {
        AgentUsageWebSignIn result;
        result.title = QStringLiteral("Sign in to Test");
        result.url = QUrl(QStringLiteral("http://127.0.0.1:1/"));
        result.cookieDomain = QStringLiteral("test.example");
        // Holds a bare pointer to this provider, so the provider has to outlive the sheet and its
        // pending checks. The tests declare it before the sheet for that reason.
        result.authenticate = [this](QString header) { return answer(this, std::move(header)); };
        return result;
    }
    // Static, with its needs passed as parameters: those are kept in the coroutine's own frame
    // across the wait. A capturing lambda written as a coroutine would lose its captures once the
    // lambda object was gone.
    static QCoro::Task<QList<Identity>> answer(FakeProvider* provider, QString header) {
        provider->checked << header;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50);
        // Gives control back to the event loop, which leaves the test time to send another header
        // or to cancel while this check is open.
        co_await qCoro(timer).waitForTimeout();
        ++provider->answered;
        if (!provider->answers.contains(header))
            throw AgentUsageError::notSignedIn(QStringLiteral("Test"));
        co_return provider->answers.value(header);
    }
};

// Records what the sheet hands over on success. The callback points back at this object, so it has
// to live as long as the sheet; a call count above one would mean that a sign-in was reported
// twice.
struct SignedIn {
    int calls = 0;
    QList<Identity> identities;
    QString header;
    Sheet::SignedIn callback() {
        return [this](QList<Identity> chosen, QString cookieHeader) {
            ++calls;
            identities = std::move(chosen);
            header = std::move(cookieHeader);
        };
    }
};

// Given to the sheet as its page maker, so the tests can run without a browser engine.
QWidget* blankPage(Sheet*) {
    return new QWidget;
}

// Every seat belongs to the same user, u1, and differs only in workspace, label and email. A null
// workspace becomes nullopt, not an empty string, which is how a seat without a workspace is told
// apart.
Identity seat(const char* workspace, std::optional<QString> label, std::optional<QString> email) {
    return Identity(QStringLiteral("u1"),
                    workspace ? std::optional<QString>(QLatin1String(workspace)) : std::nullopt,
                    std::move(label), std::move(email));
}

// Builds the three dot-separated parts of a token: header, claims and a fixed last part that is
// not computed from the claims. It serves to put a user id where the Codex sign-in is read.
std::string jwt(const nlohmann::json& claims) {
    const auto segment = [](const std::string& text) {
        // Tokens of this kind use the URL alphabet without padding, so the usual trailing equals
        // signs have to go.
        return QByteArray::fromStdString(text)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    return segment(R"({"alg":"none"})") + "." + segment(claims.dump()) + ".c2ln";
}

} // namespace

class WebSignInSheetTest : public SettingsViewFixture {};

TEST_F(WebSignInSheetTest, OnlyTheNewestHeaderIsCheckedAndNothingAfterSuccess) {
    FakeProvider provider;
    // Only h3 is known to the provider, so h1 has to fail before anything can succeed.
    provider.answers.insert(QStringLiteral("h3"), {seat("w1", QStringLiteral("One"), std::nullopt)});
    SignedIn signedIn;
    Sheet sheet(provider.signIn(), signedIn.callback(), nullptr, &blankPage);
    sheet.show();
    EXPECT_EQ(find<QLabel>(sheet, "webSignInStatus")->text(), Sheet::statusText(Sheet::Status::signingIn));

    sheet.check(QStringLiteral("h1"));
    EXPECT_EQ(sheet.status(), Sheet::Status::checking);
    EXPECT_EQ(find<QLabel>(sheet, "webSignInStatus")->text(), QStringLiteral("Checking the session…"));
    sheet.check(QStringLiteral("h2"));
    sheet.check(QStringLiteral("h3"));
    ASSERT_TRUE(waitFor([&] { return signedIn.calls > 0; }));
    // h1 starts at once. h2 arrives while it runs and is replaced by h3 before its turn comes, so
    // after h1 fails the sheet goes straight to h3 and h2 is never tried.
    EXPECT_EQ(provider.checked, (QStringList{QStringLiteral("h1"), QStringLiteral("h3")}));
    EXPECT_EQ(signedIn.calls, 1);
    EXPECT_EQ(signedIn.identities.size(), 1);
    EXPECT_EQ(signedIn.header, QStringLiteral("h3"));
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);

    // A check would call authenticate at once: none is started.
    sheet.check(QStringLiteral("h4"));
    EXPECT_EQ(provider.checked.size(), 2);
    EXPECT_EQ(signedIn.calls, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("test.example sign-in not complete yet: ")));
    // The name comes from seat(), whose user is u1, and the count from the single identity
    // scripted for h3.
    EXPECT_TRUE(log.contains(QStringLiteral("signed in to test.example as u1, 1 workspace(s)")));
}

// The browser engine kills the process when started as root with its
// sandbox on, so the sheet says why instead of starting it.
TEST(WebSignInEngine, RefusedOnlyForRootWithTheSandboxOn) {
    struct Case {
        uid_t user;
        QByteArray flags;
        bool disabled;
        bool refused;
    };
    // User 0 is root. The flag has to match as a whole word: --no-sandboxed begins with
    // --no-sandbox and is still refused, whereas the exact flag after another one is accepted. The
    // third column turns the sandbox off by itself, with no flags at all.
    const Case cases[] = {
        {1000, "", false, false},
        {0, "", false, true},
        {0, "--disable-gpu", false, true},
        {0, "--no-sandboxed", false, true},
        {0, "--disable-gpu --no-sandbox", false, false},
        {0, "", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AgentUsageWebSignInSheet::engineRefusal(c.user, c.flags, c.disabled).has_value(), c.refused)
            << c.user << " " << c.flags.constData();
}

TEST_F(WebSignInSheetTest, FailedCheckWaitsForTheNextHeader) {
    FakeProvider provider;
    provider.answers.insert(QStringLiteral("empty"), {});
    SignedIn signedIn;
    Sheet sheet(provider.signIn(), signedIn.callback(), nullptr, &blankPage);
    sheet.show();
    sheet.check(QStringLiteral("empty")); // no workspace is no session
    // check() sets the status to checking before it returns, so seeing signingIn again means the
    // answer has come and was turned down.
    ASSERT_TRUE(waitFor([&] { return sheet.status() == Sheet::Status::signingIn; }));
    EXPECT_EQ(signedIn.calls, 0);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(log.contains(QStringLiteral("sign-in not complete yet: ")));
}

TEST_F(WebSignInSheetTest, SeveralWorkspacesAreChosenInTheProvidersOrder) {
    FakeProvider provider;
    // One seat for each step of the title: the label if there is one, here Alpha, else the
    // workspace id, here w2, else the plain word Workspace. Only the first has an email, and so a
    // subtitle.
    const QList<Identity> seats = {seat("w1", QStringLiteral("Alpha"), QStringLiteral("a@example.com")),
                                   seat("w2", std::nullopt, std::nullopt),
                                   seat(nullptr, std::nullopt, std::nullopt)};
    provider.answers.insert(QStringLiteral("h"), seats);
    SignedIn signedIn;
    Sheet sheet(provider.signIn(), signedIn.callback(), nullptr, &blankPage);
    sheet.show();
    sheet.check(QStringLiteral("h"));
    ASSERT_TRUE(waitFor([&] { return sheet.status() == Sheet::Status::choosing; }));
    EXPECT_EQ(find<QLabel>(sheet, "webSignInStatus")->text(),
              QStringLiteral("This sign-in reads more than one workspace. Each has its own limits."));
    auto* picker = find<AgentUsageWorkspacePicker>(sheet, "workspacePicker");
    ASSERT_TRUE(picker);
    const QList<AgentUsageWorkspaceRow*> rows = picker->rows();
    // Fatal, because the rows are indexed from here on.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->title(), QStringLiteral("Alpha"));
    EXPECT_EQ(rows[0]->subtitle(), QStringLiteral("a@example.com"));
    EXPECT_EQ(rows[1]->title(), QStringLiteral("w2"));
    EXPECT_EQ(rows[1]->subtitle(), std::nullopt);
    EXPECT_EQ(rows[2]->title(), QStringLiteral("Workspace"));

    auto* add = find<QPushButton>(sheet, "workspaceAdd");
    EXPECT_FALSE(add->isEnabled());
    // A click toggles the row, and the add button follows the number of ticks: one click enables
    // it, and a second on the same row disables it again.
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_TRUE(rows[1]->isChecked());
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_FALSE(add->isEnabled());
    // Ticked last first; handed on in the provider's order.
    QTest::mouseClick(rows[2], Qt::LeftButton);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    QTest::mouseClick(add, Qt::LeftButton);
    // Checked without waiting: the click itself runs the callback and closes the sheet.
    EXPECT_EQ(signedIn.calls, 1);
    EXPECT_EQ(signedIn.identities, (QList<Identity>{seats[0], seats[2]}));
    EXPECT_EQ(signedIn.header, QStringLiteral("h"));
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(WebSignInSheetTest, CancelWhileCheckingDropsTheCheck) {
    FakeProvider provider;
    provider.answers.insert(QStringLiteral("h"), {seat("w1", std::nullopt, std::nullopt)});
    SignedIn signedIn;
    auto* sheet = new Sheet(provider.signIn(), signedIn.callback(), nullptr, &blankPage);
    // The sheet is on the heap because closing it deletes it; the guarded pointer turns null when
    // that has happened.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Sheet> alive(sheet);
    sheet->show();
    sheet->check(QStringLiteral("h"));
    QTest::mouseClick(find<QPushButton>(*sheet, "webSignInCancel"), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    // Waits for the late answer. Without this the zero calls below would hold simply because the
    // provider had not answered yet.
    ASSERT_TRUE(waitFor([&] { return provider.answered == 1; }));
    EXPECT_EQ(provider.checked, QStringList{QStringLiteral("h")});
    EXPECT_EQ(signedIn.calls, 0);
    // Deletion on close is left to the event loop, so it is waited for and not expected right
    // after the click.
    EXPECT_TRUE(waitFor([&] { return alive.isNull(); }));

    // Esc too; a check that succeeds afterwards changes nothing.
    Sheet other(provider.signIn(), signedIn.callback(), nullptr, &blankPage);
    // This sheet is on the stack and so must not be given the delete-on-close attribute.
    other.show();
    other.check(QStringLiteral("h"));
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_FALSE(other.isVisible());
    // The provider is shared with the first sheet and its count runs on, hence two.
    ASSERT_TRUE(waitFor([&] { return provider.answered == 2; }));
    EXPECT_EQ(signedIn.calls, 0);
}

// The section on a real store, the Claude web API on loopback, the sign-in
// sheet without its web view.
class AddUsageAccountTest : public SettingsViewFixture {
protected:
    void SetUp() override {
        SettingsViewFixture::SetUp();
        ASSERT_TRUE(codexDir.isValid());
        // Replaces the Codex home set by the base fixture with an empty folder. It holds no
        // auth.json until a test writes one, so each test starts signed out of Codex.
        codexHome.emplace("CODEX_HOME", codexDir.path().toUtf8());
        // Sends the Claude requests to the loopback server. The setting is not part of the
        // temporary store, so TearDown has to remove it.
        AppSettings().setValue(QLatin1String(Endpoints::claudeWeb), server.url().toString());
        // Looks the target up when a request arrives, so a test can add its routes after SetUp. A
        // target without a route gets a 404 with an empty JSON object.
        server.setHandler([this](const LocalHttpServer::Request& request) {
            return routes.value(request.target, LocalHttpServer::Response::json(404, "{}"));
        });
    }
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::claudeWeb));
        // The keychain is not part of the temporary store either. A test that stores a session
        // lists its account in kept, or the session would be left for later tests.
        for (const QString& account : kept)
            Keychain::removeAgentUsageWebCookies(account);
    }
    // identifier|source|keychain account, by order.
    QStringList accounts() {
        // A new context on each call sees what was saved to the store, not objects still pending
        // in the section's own context.
        auto context = fresh();
        QStringList result;
        for (const AgentUsageWidgetAccount* account : context->fetch<AgentUsageWidgetAccount>())
            result << account->identifier() + QLatin1Char('|') + account->sourceRaw() + QLatin1Char('|') +
                          account->keychainAccount().value_or(QStringLiteral("-"));
        // Sorted as text, since the fetch asks for no order. This puts codex/user-1__acc-1 before
        // the account with the empty key, because the letter u sorts before the bar that follows
        // the slash.
        result.sort();
        return result;
    }
    // Replaces the whole file on each call. It is closed when the function returns, so a click
    // made afterwards reads complete JSON.
    void writeCodexAuth(const nlohmann::json& tokens) {
        QFile file(codexDir.filePath(QStringLiteral("auth.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QByteArray::fromStdString(nlohmann::json{{"auth_mode", "chatgpt"}, {"tokens", tokens}}.dump()));
    }

    QTemporaryDir codexDir;
    LocalHttpServer server;
    QHash<QByteArray, LocalHttpServer::Response> routes;
    QStringList kept;
};

// Each way of adding an account reads whole: its caption wraps at the
// section's width, never cut in the middle.
TEST_F(AddUsageAccountTest, RowsFollowTheOptions) {
    SettingsAddAgentUsageAccountSection section(persistence);
    section.resize(520, 600);
    section.show();
    EXPECT_EQ(section.headerLabel()->text(), QStringLiteral("Add an account"));
    const QList<SettingsRow*> rows = section.findChildren<SettingsRow*>();
    // Fatal, as the loop below indexes four rows and takes option i to belong to row i.
    ASSERT_EQ(rows.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const AgentUsageAccountOption option = AgentUsageAccountOptions::all[size_t(i)];
        EXPECT_EQ(rows[i]->title(), AgentUsageAccountOptions::title(option));
        EXPECT_EQ(rows[i]->subtitle(), AgentUsageAccountOptions::detail(option));
        EXPECT_EQ(rows[i]->icon(), SettingsRowIcon::asset(AgentUsageAccountOptions::iconName(option)));
        auto* button = qobject_cast<QPushButton*>(rows[i]->trailing());
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), AgentUsageAccountOptions::buttonTitle(option));
        auto* caption = rows[i]->findChild<SettingsRowSubtitle*>();
        ASSERT_TRUE(caption);
        // A style that cuts would leave an ellipsis in the label's text, so equality with the full
        // detail shows that nothing is missing.
        EXPECT_EQ(caption->text(), AgentUsageAccountOptions::detail(option)) << "shown whole";
        EXPECT_TRUE(caption->wordWrap());
    }
}

TEST_F(AddUsageAccountTest, CodexCliAddsOneAccountAndAChatgptSignInSwitchesIt) {
    SettingsAddAgentUsageAccountSection section(persistence);
    auto* add = find<QPushButton>(section, "addUsageAccount-codexCLI");
    // Signed out: the empty key.
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return accounts().size() == 1; }));
    // Read by its parts: the identifier is codex/ with nothing after the slash, the source is cli,
    // and the dash means no keychain account.
    EXPECT_EQ(accounts(), QStringList{QStringLiteral("codex/|cli|-")});

    // The key is made from two places: user-1 from the claim inside the token and acc-1 from
    // account_id, joined as user-1__acc-1.
    writeCodexAuth(
        {{"account_id", "acc-1"},
         {"access_token", jwt({{"https://api.openai.com/auth", {{"chatgpt_user_id", "user-1"}}}})}});
    QTest::mouseClick(add, Qt::LeftButton);
    // The account with the empty key stays, so the new sign-in makes two and does not replace it.
    ASSERT_TRUE(waitFor([&] { return accounts().size() == 2; }));
    QTest::mouseClick(add, Qt::LeftButton);
    // This click adds no account, so the count cannot tell when it is done; the log line can.
    ASSERT_TRUE(waitFor([&] {
        return log.contains(QStringLiteral("usage account codex/user-1__acc-1 now reads its cli sign-in"));
    }));
    EXPECT_EQ(accounts(),
              (QStringList{QStringLiteral("codex/user-1__acc-1|cli|-"), QStringLiteral("codex/|cli|-")}));

    // Listed before the session is stored, so that TearDown removes it even if a later check ends
    // the test.
    kept << QStringLiteral("codex/user-1__acc-1");
    TestSupport::await(
        section.add(AgentUsageAccountOption::codexWeb,
                    Identity(QStringLiteral("user-1"), QStringLiteral("acc-1"), std::nullopt, std::nullopt),
                    QStringLiteral("__Secure-next-auth.session-token=t")));
    EXPECT_EQ(accounts(), (QStringList{QStringLiteral("codex/user-1__acc-1|web|codex/user-1__acc-1"),
                                       QStringLiteral("codex/|cli|-")}));
    EXPECT_EQ(Keychain::agentUsageWebCookies(QStringLiteral("codex/user-1__acc-1")),
              QStringLiteral("__Secure-next-auth.session-token=t"));
}

// While the CLI's sign-in file is read the button waits; a read that takes
// long (a FIFO nobody writes yet) says so, and the account comes once the
// file answers.
TEST_F(AddUsageAccountTest, ASlowSignInFileIsNamedAndTheButtonWaits) {
    const QString path = codexDir.filePath(QStringLiteral("auth.json"));
    // Opening a FIFO for reading blocks until someone opens it for writing, so the section's read
    // hangs for as long as the test likes.
    ASSERT_EQ(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    SettingsAddAgentUsageAccountSection section(persistence);
    // With no delay the notice is due as soon as the event loop runs, which keeps the test short.
    section.setSlowReadNotice(std::chrono::milliseconds(0));
    auto* add = find<QPushButton>(section, "addUsageAccount-codexCLI");
    auto* notice = find<QLabel>(section, "addUsageAccountReadNotice");
    section.show();
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_FALSE(add->isEnabled());
    ASSERT_TRUE(waitFor([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), QStringLiteral("Reading %1 is taking long.").arg(path));

    {
        // Opening the write end lets the blocked reader go on, and closing it at the end of this
        // block gives the reader its end of file. Kept open, it would leave a read to the end
        // waiting.
        QFile fifo(path);
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.write(QByteArray::fromStdString(nlohmann::json{{"tokens", {{"account_id", "acc-1"}}}}.dump()));
    }
    ASSERT_TRUE(waitFor([&] { return accounts().size() == 1; }));
    // The JSON carries no access token and so no user id; the key is the account id alone.
    EXPECT_EQ(accounts(), QStringList{QStringLiteral("codex/acc-1|cli|-")});
    EXPECT_TRUE(add->isEnabled());
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(AddUsageAccountTest, ClaudeSignInAddsEveryTickedWorkspace) {
    // The two answers are put together: the account gives the user, and each organization gives
    // one workspace, so the identifiers become user-1__org-a and user-1__org-b.
    routes.insert("/api/account", LocalHttpServer::Response::json(
                                      200, R"({"uuid":"user-1","email_address":"ada@example.com"})"));
    routes.insert("/api/organizations", LocalHttpServer::Response::json(
                                            200, R"([{"uuid":"org-a","name":"A","capabilities":["chat"]},
                              {"uuid":"org-b","name":"B","capabilities":["chat"]}])"));
    kept << QStringLiteral("claude/user-1__org-a") << QStringLiteral("claude/user-1__org-b");
    SettingsAddAgentUsageAccountSection section(persistence);
    // Has to come before the click, which creates the sheet at once.
    section.setSheetPage(&blankPage);
    QTest::mouseClick(find<QPushButton>(section, "addUsageAccount-claudeWeb"), Qt::LeftButton);
    Sheet* sheet = section.sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(section.signingIn(), AgentUsageAccountOption::claudeWeb);
    EXPECT_EQ(find<QLabel>(*sheet, "webSignInTitle")->text(), QStringLiteral("Sign in to Claude"));
    // Stands for the cookie a browser page would deliver; the same header is then stored with the
    // accounts.
    sheet->check(QStringLiteral("sessionKey=sk-1"));
    // Two workspaces lead to a choice. A single one would be handed on directly, as in the first
    // sheet test.
    ASSERT_TRUE(waitFor([&] { return sheet->status() == Sheet::Status::choosing; }));
    for (AgentUsageWorkspaceRow* row : find<AgentUsageWorkspacePicker>(*sheet, "workspacePicker")->rows())
        QTest::mouseClick(row, Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(*sheet, "workspaceAdd"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return accounts().size() == 2; }));
    EXPECT_EQ(accounts(), (QStringList{QStringLiteral("claude/user-1__org-a|web|claude/user-1__org-a"),
                                       QStringLiteral("claude/user-1__org-b|web|claude/user-1__org-b")}));
    // One sign-in serves both accounts, yet each has its own keychain entry, so removing one
    // leaves the other readable.
    for (const QString& account : kept)
        EXPECT_EQ(Keychain::agentUsageWebCookies(account), QStringLiteral("sessionKey=sk-1"));
    EXPECT_TRUE(waitFor([&] { return !section.signingIn(); }));

    // Each keeps the workspace it was picked for, so the two read apart
    // before their first fetch: on the card and in the accounts list.
    auto context = fresh();
    const std::vector<AgentUsageWidgetAccount*> added = AgentUsageWidgetAccount::inListOrder(*context);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->workspaceLabel(), QStringLiteral("A"));
    EXPECT_EQ(added[1]->workspaceLabel(), QStringLiteral("B"));
    const QList<SidebarAgentUsageRowModel> card =
        SidebarAgentUsageRowModel::rows({added[0]->identifier(), added[1]->identifier()}, added);
    ASSERT_EQ(card.size(), 2);
    EXPECT_EQ(card[0].name, QStringLiteral("Claude Code · A"));
    EXPECT_EQ(card[1].name, QStringLiteral("Claude Code · B"));
    EXPECT_EQ(SettingsAgentUsageAccountsSection::subtitle(*added[0], added),
              QStringLiteral("A · Web sign-in"));
    EXPECT_EQ(SettingsAgentUsageAccountsSection::subtitle(*added[1], added),
              QStringLiteral("B · Web sign-in"));
}

// An account and its session are kept together or not at all.
TEST_F(AddUsageAccountTest, AFailedStoreWriteTakesTheSessionBack) {
    const QString account = QStringLiteral("cursor/u1");
    kept << account;
    SettingsAddAgentUsageAccountSection section(persistence);
    const Identity user(QStringLiteral("u1"), std::nullopt, std::nullopt, std::nullopt);
    // The trigger makes SQLite refuse every insert into the accounts table, so the save fails
    // while the keychain still works.
    storeSql("CREATE TRIGGER refuse_insert BEFORE INSERT ON agent_usage_widget_accounts "
             "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    TestSupport::await(section.add(AgentUsageAccountOption::cursorWeb, user,
                                   QStringLiteral("WorkosCursorSessionToken=new")));
    EXPECT_TRUE(accounts().isEmpty());
    EXPECT_EQ(Keychain::agentUsageWebCookies(account), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("adding a usage account failed: ")));

    // Signed in again when the store cannot take the change: the session the
    // account had stays.
    storeSql("DROP TRIGGER refuse_insert");
    // With inserts allowed again this stores the account and the session that has to survive the
    // next failure.
    TestSupport::await(section.add(AgentUsageAccountOption::cursorWeb, user,
                                   QStringLiteral("WorkosCursorSessionToken=old")));
    ASSERT_EQ(accounts(), QStringList{QStringLiteral("cursor/u1|web|cursor/u1")});
    // Blocks updates only: signing in as u1 again finds the account cursor/u1 and changes it, so
    // an insert trigger would not be reached.
    storeSql("CREATE TRIGGER refuse_update BEFORE UPDATE ON agent_usage_widget_accounts "
             "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // The new label gives the account something to change. User, source and keychain account are
    // the same as before, and without a difference there might be no update to refuse.
    const Identity team(QStringLiteral("u1"), std::nullopt, QStringLiteral("Team"), std::nullopt);
    TestSupport::await(section.add(AgentUsageAccountOption::cursorWeb, team,
                                   QStringLiteral("WorkosCursorSessionToken=new")));
    EXPECT_EQ(Keychain::agentUsageWebCookies(account), QStringLiteral("WorkosCursorSessionToken=old"));
}

TEST_F(AddUsageAccountTest, CancelAddsNothing) {
    SettingsAddAgentUsageAccountSection section(persistence);
    section.setSheetPage(&blankPage);
    QTest::mouseClick(find<QPushButton>(section, "addUsageAccount-cursorWeb"), Qt::LeftButton);
    // The sheet is there as soon as the click returns; the assertion guards the dereference in the
    // next line.
    ASSERT_TRUE(section.sheet());
    QTest::mouseClick(find<QPushButton>(*section.sheet(), "webSignInCancel"), Qt::LeftButton);
    // No check had started, so nothing can be added later.
    EXPECT_FALSE(section.signingIn());
    EXPECT_TRUE(accounts().isEmpty());
}

// Run again in a child process with no D-Bus session: the keychain fails.
TEST_F(AddUsageAccountTest, FailingKeychainAddsNothing) {
    // Set only for the child started below, which runs this branch and returns before it could
    // start a child of its own.
    if (qEnvironmentVariableIsSet("ZORVAN_TEST_NO_KEYCHAIN")) {
        SettingsAddAgentUsageAccountSection section(persistence);
        TestSupport::await(
            section.add(AgentUsageAccountOption::cursorWeb,
                        Identity(QStringLiteral("u"), std::nullopt, std::nullopt, std::nullopt),
                        QStringLiteral("WorkosCursorSessionToken=t")));
        EXPECT_TRUE(accounts().isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("keeping the Cursor account session failed: ")));
        // The failure is logged, but the session itself must not be: every captured line is
        // searched for the cookie.
        for (const QString& text : log.texts())
            EXPECT_FALSE(text.contains(QStringLiteral("WorkosCursorSessionToken=t"))) << text.toStdString();
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVAN_TEST_NO_KEYCHAIN"), QStringLiteral("1"));
    // Overrides the inherited bus address with a socket that does not exist, so the child cannot
    // reach a keyring.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/zorvan-bus"));
    child.setProcessEnvironment(env);
    // The filter has to name this very test and must be changed along with it, or the child would
    // not run the branch above.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AddUsageAccountTest.FailingKeychainAddsNothing")});
    ASSERT_TRUE(child.waitForFinished(60000));
    // The child's exit code carries its test result, and its output is printed on failure because
    // its own messages are not seen here otherwise.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}
