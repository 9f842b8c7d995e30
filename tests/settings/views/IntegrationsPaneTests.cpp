// The integrations pane, the add-Linear-workspace sheet and the workspace
// page, against a local stand-in of Linear's GraphQL endpoint and the test
// session's keyring.

#include "SettingsViewFixture.h"

#include "LocalHttpServer.h"
#include "model/Integration.h"
#include "settings/views/AddLinearIntegrationSheet.h"
#include "settings/views/LinearIntegrationDetailView.h"
#include "settings/views/SettingsIntegrationsView.h"
#include "settings/views/SettingsLinkRow.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsRow.h"
#include "shell/views/ErrorCaption.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Builds the body of a successful check. Only the organization's name varies; the ids, the email
// and the urlKey stay fixed, so two answers with different names still describe the same account
// in the same workspace. The name is pasted into the JSON unescaped, so it must hold no quotes or
// backslashes.
QByteArray viewerAnswer(const char* organization = "Acme") {
    return QByteArray(R"({"data":{"viewer":{"id":"u1","name":"Ada","email":"ada@x.io"},)"
                      R"("organization":{"id":"o1","name":")") +
           organization + R"(","urlKey":"acme"}}})";
}

// The pair under which a key is looked up in the keyring. Both must match the urlKey and the email
// in viewerAnswer(), or the lookups after an add would miss the key it stored.
const QString acme = QStringLiteral("acme");
const QString ada = QStringLiteral("ada@x.io");

class IntegrationsPaneTest : public SettingsViewFixture {
protected:
    void SetUp() override {
        SettingsViewFixture::SetUp();
        // Must be set before a test sends a request, so that checks go to the local server.
        AppSettings().setValue(QLatin1String(Endpoints::linearGraphQL),
                               server.url(QStringLiteral("/graphql")).toString());
        // The keyring is shared by the tests, and a key left under this pair would break those
        // that expect none to be stored.
        Keychain::removeLinearAPIKey(acme, ada);
    }
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::linearGraphQL));
        Keychain::removeLinearAPIKey(acme, ada);
        SettingsViewFixture::TearDown();
    }

    // What another connection reads; the objects live until the next call.
    std::vector<Integration*> stored() {
        reader = fresh();
        // Accounts with the same created_at are ordered by id, so the result has one definite
        // order.
        return reader->fetch<Integration>({QString(), {}, QStringLiteral("created_at, id")});
    }
    // Types `key` into a new sheet and presses Return in it, as "Add workspace" does.
    AddLinearIntegrationSheet* addWith(const QString& key) {
        // The sheet has no parent and deletes itself on closing. Callers therefore hold it in a
        // QPointer, which turns null once the add has succeeded; a sheet that stays open after a
        // failure has to be deleted by the test.
        auto* sheet = new AddLinearIntegrationSheet(persistence);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        find<QLineEdit>(*sheet, "addLinear.key")->setText(key);
        QTest::keyClick(find<QLineEdit>(*sheet, "addLinear.key"), Qt::Key_Return);
        return sheet;
    }
    // Saves a workspace directly, without the sheet and without a key in the keyring; a test that
    // needs a key sets it itself. The context takes over the object, so the returned pointer is
    // only borrowed.
    LinearIntegration* addWorkspace() {
        auto* workspace = context().insert(
            std::make_unique<LinearIntegration>(acme, QStringLiteral("Acme"), QStringLiteral("Ada"), ada));
        context().save();
        return workspace;
    }
    // Gives the rows in the order findAll() returns them, which the index checks rely on. Waits
    // call it again on every poll instead of keeping pointers to rows that a refresh may have
    // replaced.
    static QList<SettingsRow*> rows(const QWidget& pane) {
        QList<SettingsRow*> result;
        for (SettingsLinkRow* row : findAll<SettingsLinkRow>(pane, "integrations.row"))
            result.append(row->row());
        return result;
    }

    // Answers are queued before the action that asks for them. Each test gets its own fixture
    // object, so requests().at(0) is the first request of that test.
    LocalHttpServer server;
    std::unique_ptr<ModelContext> reader;
};

TEST_F(IntegrationsPaneTest, AddStoresTheTrimmedKeyAndTheWorkspaceAndAReAddKeepsOneOfEach) {
    server.enqueue(LocalHttpServer::Response::json(200, viewerAnswer()));
    QPointer<AddLinearIntegrationSheet> sheet = addWith(QStringLiteral("  lin_one key\n"));
    // isVisibleTo() asks whether the bar would show whenever the sheet does, so the check doesn't
    // depend on the window system having mapped the sheet.
    EXPECT_TRUE(find<QProgressBar>(*sheet, "addLinear.progress")->isVisibleTo(sheet));
    ASSERT_TRUE(waitFor([&] { return !sheet; }));
    // Only the ends are trimmed: "  lin_one key\n" becomes "lin_one key" with its inner space
    // kept. The header carries the bare key, with no scheme in front.
    EXPECT_EQ(server.requests().at(0).header("authorization"), "lin_one key");
    EXPECT_EQ(Keychain::linearAPIKey(acme, ada), QStringLiteral("lin_one key"));
    std::vector<Integration*> integrations = stored();
    ASSERT_EQ(integrations.size(), 1u);
    EXPECT_EQ(integrations[0]->displayName(), QStringLiteral("Linear (Acme)"));
    EXPECT_TRUE(integrations[0]->enabled());
    EXPECT_EQ(SettingsIntegrationsView::subtitle(*integrations[0]), QStringLiteral("Linear · ada@x.io"));
    // The id is copied because the next stored() replaces the context that owns this object.
    const PersistentIdentifier first = integrations[0]->id();

    // The same workspace and email under a new name: the add has to find the existing record,
    // rename it and replace its key.
    server.enqueue(LocalHttpServer::Response::json(200, viewerAnswer("Acme Corp")));
    sheet = addWith(QStringLiteral("lin_two"));
    ASSERT_TRUE(waitFor([&] { return !sheet; }));
    EXPECT_EQ(Keychain::linearAPIKey(acme, ada), QStringLiteral("lin_two"));
    integrations = stored();
    ASSERT_EQ(integrations.size(), 1u);
    // An unchanged id shows that the record was updated, not deleted and inserted again.
    EXPECT_EQ(integrations[0]->id(), first);
    EXPECT_EQ(integrations[0]->displayName(), QStringLiteral("Linear (Acme Corp)"));
}

TEST_F(IntegrationsPaneTest, AFailedCheckShowsItsTextAndStoresNothing) {
    // The status alone doesn't decide the text. A 400 reads as a rejected key when its message is
    // "Authentication required" and as a rate limit when its code is RATELIMITED, and a 200 that
    // carries errors is still a failure.
    const struct {
        LocalHttpServer::Response answer;
        QString text;
    } cases[] = {
        {LocalHttpServer::Response::json(401, "{}"),
         QStringLiteral("Linear rejected the API key. Check that the key is correct and not revoked.")},
        {LocalHttpServer::Response::json(400, R"({"errors":[{"message":"Authentication required"}]})"),
         QStringLiteral("Linear rejected the API key. Check that the key is correct and not revoked.")},
        {LocalHttpServer::Response::json(403, "{}"), QStringLiteral("Linear denied the request (403).")},
        {LocalHttpServer::Response::json(429, "{}"),
         QStringLiteral("Linear rate limit reached. Try again in a moment.")},
        {LocalHttpServer::Response::json(400, R"({"errors":[{"message":"Slow down",)"
                                              R"("extensions":{"code":"RATELIMITED"}}]})"),
         QStringLiteral("Linear rate limit reached. Try again in a moment.")},
        {LocalHttpServer::Response::json(200, R"({"errors":[{"message":"boom"}]})"),
         QStringLiteral("Linear returned an error: boom")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        server.enqueue(c.answer);
        QPointer<AddLinearIntegrationSheet> sheet = addWith(QStringLiteral("lin_bad"));
        // A failed add leaves the sheet alive, so the wait polls its state and not the pointer.
        ASSERT_TRUE(waitFor([&] { return !sheet->isAdding(); }));
        EXPECT_EQ(find<ErrorCaption>(*sheet, "addLinear.error")->error(), c.text);
        EXPECT_TRUE(sheet->isVisible());
        // The rejected key stays in the field, where it can be corrected and sent again.
        EXPECT_EQ(find<QLineEdit>(*sheet, "addLinear.key")->text(), QStringLiteral("lin_bad"));
        EXPECT_TRUE(find<QPushButton>(*sheet, "addLinear.add")->isVisibleTo(sheet));
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(Keychain::linearAPIKey(acme, ada), std::nullopt);
        // The sheet was never closed, so it doesn't delete itself. It has to go before the next
        // case opens another.
        delete sheet;
    }
}

TEST_F(IntegrationsPaneTest, ABlankKeyCannotBeAdded) {
    // Lives on the stack and is never opened, so it must not get the delete-on-close attribute
    // that addWith() sets. The button has to follow the text even while the sheet is hidden.
    AddLinearIntegrationSheet sheet(persistence);
    auto* add = find<QPushButton>(sheet, "addLinear.add");
    EXPECT_FALSE(add->isEnabled());
    // Spaces, a newline and a tab count as blank, while " k " has one character left after
    // trimming and is enough.
    find<QLineEdit>(sheet, "addLinear.key")->setText(QStringLiteral("  \n\t "));
    EXPECT_FALSE(add->isEnabled());
    find<QLineEdit>(sheet, "addLinear.key")->setText(QStringLiteral(" k "));
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(find<QLineEdit>(sheet, "addLinear.key")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(AddLinearIntegrationSheet::helpText().contains(
        QStringLiteral("https://linear.app/settings/account/security/api-keys/new")));
}

TEST_F(IntegrationsPaneTest, AnAddPastItsClickFinishesAfterCancel) {
    server.enqueue(LocalHttpServer::Response::json(200, viewerAnswer()));
    QPointer<AddLinearIntegrationSheet> sheet = addWith(QStringLiteral("lin_key"));
    // The click comes before any wait for the answer, so it cancels while the add is still under
    // way.
    find<QPushButton>(*sheet, "addLinear.cancel")->click();
    // The sheet no longer tells when the add is done, so the wait polls the store through a new
    // reader each time. The key is then checked without a further wait and must be in place by the
    // time the record is seen.
    ASSERT_TRUE(waitFor([&] { return stored().size() == 1; }));
    EXPECT_EQ(Keychain::linearAPIKey(acme, ada), QStringLiteral("lin_key"));
}

TEST_F(IntegrationsPaneTest, AFailedSaveKeepsTheSheetOpenWithTheError) {
    // Lets the key check succeed and makes only the INSERT fail, so the error can come from
    // nothing but the save. Reading the table still works.
    storeSql(
        "CREATE TRIGGER refuse BEFORE INSERT ON integrations BEGIN SELECT RAISE(FAIL, 'disk full'); END;");
    server.enqueue(LocalHttpServer::Response::json(200, viewerAnswer()));
    QPointer<AddLinearIntegrationSheet> sheet = addWith(QStringLiteral("lin_key"));
    ASSERT_TRUE(waitFor([&] { return !sheet->isAdding(); }));
    const std::optional<QString> error = find<ErrorCaption>(*sheet, "addLinear.error")->error();
    ASSERT_TRUE(error);
    // Only the start is compared, since the rest of the text comes from the failed save.
    EXPECT_TRUE(error->startsWith(QStringLiteral("Couldn't save the workspace: "))) << error->toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(log.contains(QStringLiteral("adding Linear workspace failed")));
    delete sheet;
}

TEST_F(IntegrationsPaneTest, PageShowsTheUserAndTestsTheStoredKey) {
    LinearIntegration* workspace = addWorkspace();
    LinearIntegrationDetailView page(persistence, workspace->id());
    EXPECT_EQ(find<QLabel>(page, "linear.user")->text(), QStringLiteral("Ada (ada@x.io)"));
    EXPECT_EQ(find<QLabel>(page, "linear.workspace")->text(), QStringLiteral("Acme"));
    auto* result = find<QLabel>(page, "linear.test.result");

    // No key: the failure shows, and nothing is sent.
    const qsizetype sent = server.requests().size();
    find<QPushButton>(page, "linear.test")->click();
    // Leaving the running state is the one sign that a test has ended, whether it failed or
    // succeeded.
    ASSERT_TRUE(waitFor([&] { return page.testState() != LinearIntegrationDetailView::TestState::running; }));
    EXPECT_EQ(page.testState(), LinearIntegrationDetailView::TestState::failure);
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_EQ(result->text(),
              QStringLiteral("No stored API key for this workspace. Remove and re-add the integration."));

    Keychain::setLinearAPIKey(QStringLiteral("lin_stored"), acme, ada);
    server.enqueue(LocalHttpServer::Response::json(200, viewerAnswer()));
    QElapsedTimer clock;
    clock.start();
    find<QPushButton>(page, "linear.test")->click();
    // Checked straight after the click, so the state and the disabled button must change within
    // the click itself, before the answer arrives.
    EXPECT_EQ(page.testState(), LinearIntegrationDetailView::TestState::running);
    EXPECT_FALSE(find<QPushButton>(page, "linear.test")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return page.testState() != LinearIntegrationDetailView::TestState::running; }));
    // The local server answers quickly, so this lower bound holds only if the page itself keeps
    // the running state for at least a second.
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_EQ(page.testState(), LinearIntegrationDetailView::TestState::success);
    EXPECT_EQ(result->text(), QStringLiteral("Connected as Ada"));
    // The attempt without a key sent nothing, which makes this the first request.
    EXPECT_EQ(server.requests().at(0).header("authorization"), "lin_stored");
}

TEST_F(IntegrationsPaneTest, EnabledSavesAtOnce) {
    LinearIntegration* workspace = addWorkspace();
    LinearIntegrationDetailView page(persistence, workspace->id());
    // setChecked() emits toggled but not clicked, so the save has to hang on the change of state.
    // The store is read right after without a wait, so the save must also finish within the call.
    find<QCheckBox>(page, "linear.enabled")->setChecked(false);
    EXPECT_FALSE(stored().at(0)->enabled());
}

TEST_F(IntegrationsPaneTest, RemovalDeletesKeyAndWorkspaceAndCancelKeepsThem) {
    // The second round has no key in the keyring: a missing key must not stop the removal. Each
    // round adds its own workspace, as the one before has been removed.
    for (bool keyStored : {true, false}) {
        SCOPED_TRACE(keyStored);
        LinearIntegration* workspace = addWorkspace();
        const PersistentIdentifier id = workspace->id();
        if (keyStored)
            Keychain::setLinearAPIKey(QStringLiteral("lin_stored"), acme, ada);
        SettingsIntegrationsView pane(persistence);
        pane.openIntegration(id);
        auto* page = qobject_cast<LinearIntegrationDetailView*>(pane.stack()->currentPage());
        ASSERT_TRUE(page);

        // confirmRemoval() returns while the box is still open, which lets the test press its
        // buttons. The QPointer allows for a box that deletes itself once answered.
        QPointer<QMessageBox> box = page->confirmRemoval();
        find<QPushButton>(*box, "linear.removeConfirmation.cancel")->click();
        EXPECT_EQ(stored().size(), 1u);
        EXPECT_EQ(pane.stack()->currentPage(), page);
        if (keyStored) {
            EXPECT_EQ(Keychain::linearAPIKey(acme, ada), QStringLiteral("lin_stored"));
        }

        // The first box has been answered, so a new confirmation is needed.
        box = page->confirmRemoval();
        find<QPushButton>(*box, "linear.removeConfirmation.remove")->click();
        // A depth of 1 means that only the pane's own root page is left. The removed workspace's
        // page is off the stack, and its pointer must not be used from here on.
        ASSERT_TRUE(waitFor([&] { return pane.stack()->depth() == 1; }));
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(Keychain::linearAPIKey(acme, ada), std::nullopt);
        // The list may catch up with the store later than the stack does, hence a second wait.
        ASSERT_TRUE(waitFor([&] { return rows(pane).isEmpty() && find(pane, "integrations.empty"); }));
    }
}

TEST_F(IntegrationsPaneTest, PaneListsAccountsOldestFirstWithTheirBadges) {
    // Built while the store is empty, so every row seen below must come from the pane following
    // later saves.
    SettingsIntegrationsView pane(persistence);
    EXPECT_TRUE(rows(pane).isEmpty());
    EXPECT_EQ(find<QLabel>(pane, "integrations.empty")->text(), QStringLiteral("No integrations configured"));
    EXPECT_TRUE(find(pane, "integrations.available.github"));
    EXPECT_TRUE(find(pane, "integrations.available.linear"));

    // An account without a host stands for github.com, as its subtitle shows further down. The
    // expected order is that of the inserts: octo, bob, Acme.
    context().insert(std::make_unique<GithubIntegration>(std::nullopt, QStringLiteral("octo"),
                                                         GithubIntegrationSelectedContent::pulls));
    context().save();
    context().insert(std::make_unique<GithubIntegration>(QStringLiteral("ghe.example"), QStringLiteral("bob"),
                                                         GithubIntegrationSelectedContent::pulls));
    context().save();
    LinearIntegration* workspace = addWorkspace();
    ASSERT_TRUE(waitFor([&] { return rows(pane).size() == 3; }));
    QList<SettingsRow*> shown = rows(pane);
    EXPECT_EQ(shown[0]->title(), QStringLiteral("Github (octo)"));
    EXPECT_EQ(shown[0]->subtitle(), QStringLiteral("GitHub · github.com"));
    EXPECT_EQ(shown[1]->subtitle(), QStringLiteral("GitHub · ghe.example"));
    EXPECT_EQ(shown[2]->title(), QStringLiteral("Linear (Acme)"));
    EXPECT_EQ(shown[2]->subtitle(), QStringLiteral("Linear · ada@x.io"));
    // An enabled account has no trailing widget at all, not an empty label.
    EXPECT_EQ(shown[2]->trailing(), nullptr);
    EXPECT_FALSE(find(pane, "integrations.empty"));

    workspace->setEnabled(false);
    context().save();
    // The size is tested first in each poll, so index 2 is never read from a list that is shorter
    // for a moment.
    ASSERT_TRUE(waitFor([&] { return rows(pane).size() == 3 && rows(pane)[2]->trailing(); }));
    EXPECT_EQ(qobject_cast<QLabel*>(rows(pane)[2]->trailing())->text(), QStringLiteral("Disabled"));
    workspace->setEnabled(true);
    context().save();
    ASSERT_TRUE(waitFor([&] { return rows(pane).size() == 3 && !rows(pane)[2]->trailing(); }));
}

TEST_F(IntegrationsPaneTest, APageForAnAccountRemovedMeanwhileSaysSo) {
    LinearIntegration* workspace = addWorkspace();
    // Copied while the object exists; the pointer must not be used after remove().
    const PersistentIdentifier id = workspace->id();
    SettingsIntegrationsView pane(persistence);
    // Removed after the pane was built but before the page is opened, as when a row is clicked
    // that has just lost its account.
    context().remove(workspace);
    context().save();
    pane.openIntegration(id);
    // The page is then a plain label, not a LinearIntegrationDetailView, so the cast itself tells
    // the two apart.
    auto* note = qobject_cast<QLabel*>(pane.stack()->currentPage());
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("Integration not found."));
}

} // namespace
