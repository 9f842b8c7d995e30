#include "SettingsViewFixture.h"
#include "SilentKeyring.h"
#include "TestSupport.h"

#include "settings/views/AgentModelRow.h"
#include "settings/views/AgentModelsSection.h"
#include "settings/views/SettingsAgentDetailView.h"
#include "settings/views/SettingsAgentsView.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/ZorvanProviderDetailView.h"
#include "settings/views/ZorvanProviderKeySection.h"
#include "settings/views/ZorvanProviderRow.h"
#include "shell/views/ErrorCaption.h"
#include "support/Keychain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

// Runs in the test keyring of scripts/test (a private D-Bus session).
class ProviderTest : public SettingsViewFixture {
protected:
    void SetUp() override {
        SettingsViewFixture::SetUp();
        forgetKeys();
    }
    void TearDown() override { forgetKeys(); }
    static bool inFaultyKeyring() {
        return qEnvironmentVariableIsSet("ZORVAN_SETTINGS_NO_SERVICE_CHILD") ||
               qEnvironmentVariableIsSet("ZORVAN_SETTINGS_LOCKED_CHILD") ||
               qEnvironmentVariableIsSet("ZORVAN_SILENT_KEYRING_CHILD");
    }
    static void forgetKeys() {
        if (inFaultyKeyring())
            return;
        for (ZorvanProvider provider : ZorvanProviders::all)
            Keychain::removeZorvanProviderAPIKey(ZorvanProviders::rawValue(provider));
    }
    static QStringList slugs(const QWidget& page) {
        QStringList out;
        for (auto* row : page.findChildren<AgentModelRow*>(QStringLiteral("agent.model")))
            out << row->slug();
        return out;
    }
};

TEST_F(ProviderTest, AKeyIsStoredTrimmedNeverShownAndRemoved) {
    ZorvanProviderKeySection section(ZorvanProvider::Mistral);
    auto* field = find<QLineEdit>(section, "provider.key.field");
    auto* remove = find<QPushButton>(section, "provider.key.remove");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Mistral API key"));
    EXPECT_TRUE(remove->isHidden());

    // Blanks store nothing and stay in the field.
    field->setText(QStringLiteral("  \t "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), std::nullopt);
    EXPECT_EQ(field->text(), QStringLiteral("  \t "));

    // While the key is being stored the field cannot change and a second Return stores nothing.
    field->setText(QStringLiteral("  sk-abc \n"));
    section.commit();
    EXPECT_TRUE(section.isWriting());
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_FALSE(remove->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !section.isWriting(); }));
    EXPECT_FALSE(field->isReadOnly());
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), QStringLiteral("sk-abc"));
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("••••••••••••  (saved)"));
    EXPECT_FALSE(remove->isHidden());
    ZorvanProviderRow row(ZorvanProvider::Mistral);
    row.show();
    ASSERT_TRUE(waitFor([&] { return row.row()->subtitle() == QStringLiteral("API key saved"); }));

    remove->click();
    EXPECT_FALSE(remove->isEnabled());
    ASSERT_TRUE(waitFor([&] { return remove->isHidden(); }));
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), std::nullopt);
    EXPECT_TRUE(remove->isEnabled());
    row.refreshStoredState();
    ASSERT_TRUE(waitFor([&] { return row.row()->subtitle() == QStringLiteral("No API key"); }));
    EXPECT_FALSE(log.contains(QStringLiteral("sk-abc")));
}

// What the section says under its field, if anything.
static QString footerOf(const ZorvanProviderKeySection& section) {
    auto* footer = section.findChild<QLabel*>(QStringLiteral("settingsSection.footer"));
    return footer && footer->isVisibleTo(&section) ? footer->text() : QString();
}
static bool saysStored(const ZorvanProviderKeySection& section) {
    return footerOf(section) == QStringLiteral("Stored securely in your keychain.");
}
static bool saysNotSaved(const ZorvanProviderKeySection& section) {
    return footerOf(section) == ZorvanProviderKeySection::notSavedText();
}

// "Stored securely in your keychain." is said of a key in the keychain
// only: not before one is stored, nor of text typed and left with Tab, nor
// once it is removed. Text typed and left with Tab is not dropped in
// silence: the section says it is not saved and that Return saves it.
TEST_F(ProviderTest, TheCaptionSaysStoredOnlyOfAStoredKey) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* section = new ZorvanProviderKeySection(ZorvanProvider::Mistral);
    auto* next = new QLineEdit;
    layout->addWidget(section);
    layout->addWidget(next);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    TestSupport::await(section->refreshStoredState());
    EXPECT_FALSE(saysStored(*section));

    auto* field = find<QLineEdit>(*section, "provider.key.field");
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("sk-typed"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), std::nullopt);
    EXPECT_FALSE(saysStored(*section));
    EXPECT_TRUE(saysNotSaved(*section)) << footerOf(*section).toStdString();
    EXPECT_TRUE(ZorvanProviderKeySection::notSavedText().contains(QStringLiteral("Return")));

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !section->isWriting() && section->hasStoredKey(); }));
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), QStringLiteral("sk-typed"));
    EXPECT_TRUE(saysStored(*section));

    // A stored key and new text that is not: said to be not saved, not stored.
    QTest::keyClicks(field, QStringLiteral("sk-other"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_FALSE(saysStored(*section));
    EXPECT_TRUE(saysNotSaved(*section));
    field->setText(QStringLiteral("   "));
    EXPECT_FALSE(saysNotSaved(*section)) << "blanks are nothing to save";
    field->clear();
    EXPECT_TRUE(saysStored(*section));

    find<QPushButton>(*section, "provider.key.remove")->click();
    ASSERT_TRUE(waitFor([&] { return !section->isWriting(); }));
    EXPECT_FALSE(section->hasStoredKey());
    EXPECT_FALSE(saysStored(*section));
}

TEST_F(ProviderTest, OnlyANonEmptyKeychainItemCountsAsAKey) {
    Keychain::setZorvanProviderAPIKey(QString(), QStringLiteral("openrouter"));
    ScopedEnv environment("MISTRAL_API_KEY", QByteArray("sk-from-env"));
    for (ZorvanProvider provider : ZorvanProviders::all) {
        ZorvanProviderRow row(provider);
        TestSupport::await(row.refreshStoredState());
        EXPECT_EQ(row.row()->subtitle(), QStringLiteral("No API key"));
        ZorvanProviderKeySection section(provider);
        TestSupport::await(section.refreshStoredState());
        EXPECT_FALSE(section.hasStoredKey());
        EXPECT_TRUE(find<QPushButton>(section, "provider.key.remove")->isHidden());
    }
}

// Without a Secret Service, or with a locked keyring, the rows and the page
// show the keyring's own message: that is no missing key. A save says why
// in red. Run in children: the bus connection is process-wide once made,
// and a lock cannot be undone.
TEST_F(ProviderTest, AKeyringFaultShowsTheKeyringsMessage) {
    if (inFaultyKeyring()) {
        const bool locked = qEnvironmentVariableIsSet("ZORVAN_SETTINGS_LOCKED_CHILD");
        if (locked) {
            Keychain::setZorvanProviderAPIKey(QStringLiteral("sk-kept"), QStringLiteral("mistral"));
            ASSERT_TRUE(TestSupport::lockKeyring());
        }
        ZorvanProviderRow row(ZorvanProvider::Mistral);
        TestSupport::await(row.refreshStoredState());
        const QString message = row.row()->subtitle().value_or(QString());
        EXPECT_TRUE(message.startsWith(QStringLiteral("Keychain error: "))) << message.toStdString();
        EXPECT_FALSE(row.hasStoredKey());
        ZorvanProviderKeySection section(ZorvanProvider::Mistral);
        TestSupport::await(section.refreshStoredState());
        auto* error = find<ErrorCaption>(section, "provider.key.error");
        EXPECT_EQ(error->error(), message);
        EXPECT_TRUE(error->isVisibleTo(&section));
        EXPECT_FALSE(section.hasStoredKey());
        EXPECT_FALSE(saysStored(section));
        std::printf("provider row: %s\n", qPrintable(message));
        if (locked)
            return;
        find<QLineEdit>(section, "provider.key.field")->setText(QStringLiteral("sk-secret"));
        TestSupport::await(section.commit());
        ASSERT_TRUE(error->error());
        EXPECT_TRUE(error->error()->startsWith(QStringLiteral("Keychain error: ")));
        EXPECT_TRUE(log.contains(QStringLiteral("saving mistral key failed: ")));
        EXPECT_FALSE(log.contains(QStringLiteral("sk-secret")));
        EXPECT_EQ(find<QLineEdit>(section, "provider.key.field")->text(), QStringLiteral("sk-secret"));
        EXPECT_FALSE(saysStored(section));
        return;
    }
    TestSupport::expectPassesInKeyringChildren("ZORVAN_SETTINGS_NO_SERVICE_CHILD",
                                               "ZORVAN_SETTINGS_LOCKED_CHILD",
                                               QStringLiteral("provider row: Keychain error: "));
}

TEST_F(ProviderTest, AProviderPageListsOnlyItsCataloguesModels) {
    // One OpenRouter model: the agent's page starts no refresh of its own.
    Agent* zorvan = addAgent(AgentType::zorvan, Agent::builtInPath);
    QString openRouterSlug;
    for (const ZorvanModel& model : ZorvanAgent::models())
        if (model.provider == ZorvanProvider::OpenRouter && openRouterSlug.isEmpty())
            openRouterSlug = model.slug;
    addModel(zorvan, openRouterSlug);
    SettingsAgentsView pane(persistence);
    pane.openAgent(zorvan->id());
    auto* agentPage = qobject_cast<SettingsAgentDetailView*>(pane.stack()->currentPage());
    ASSERT_TRUE(agentPage);
    auto* mistralRow = find<ZorvanProviderRow>(*agentPage, "provider.row.mistral");
    ASSERT_TRUE(mistralRow);
    EXPECT_TRUE(find<ZorvanProviderRow>(*agentPage, "provider.row.openrouter"));

    // None yet: opening the page refreshes once, showing "Loading…".
    auto refreshes = [&] {
        int count = 0;
        for (const QString& text : log.texts())
            count += text.contains(QStringLiteral("refreshModels")) ? 1 : 0;
        return count;
    };
    const int before = refreshes();
    Q_EMIT mistralRow->activated();
    auto* page = qobject_cast<ZorvanProviderDetailView*>(pane.stack()->currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(pane.stack()->currentTitle(), QStringLiteral("Mistral"));
    EXPECT_TRUE(page->models()->isRefreshing());
    EXPECT_EQ(find<QLabel>(*page, "agent.models.placeholder")->text(), QStringLiteral("Loading…"));
    // A second press while it runs starts nothing.
    find<QToolButton>(*page, "agent.models.refresh")->click();
    ASSERT_TRUE(waitFor([&] { return !page->models()->isRefreshing(); }));
    QCoreApplication::processEvents();
    QStringList mistral;
    for (const ZorvanModel& model : ZorvanAgent::models())
        if (model.provider == ZorvanProvider::Mistral)
            mistral << model.slug;
    EXPECT_EQ(slugs(*page), mistral);
    EXPECT_EQ(refreshes() - before, 1);

    // A slug the catalogue does not know is on neither page; with models, no refresh.
    addModel(context().object<Agent>(zorvan->id()), QStringLiteral("gone/model"), 99);
    pane.stack()->pop();
    Q_EMIT mistralRow->activated();
    page = qobject_cast<ZorvanProviderDetailView*>(pane.stack()->currentPage());
    EXPECT_FALSE(page->models()->isRefreshing());
    EXPECT_FALSE(slugs(*page).contains(QStringLiteral("gone/model")));
    pane.stack()->pop();
    Q_EMIT find<ZorvanProviderRow>(*agentPage, "provider.row.openrouter")->activated();
    page = qobject_cast<ZorvanProviderDetailView*>(pane.stack()->currentPage());
    EXPECT_FALSE(slugs(*page).contains(QStringLiteral("gone/model")));
    for (const QString& slug : slugs(*page))
        EXPECT_EQ(ZorvanAgent::model(slug)->provider, ZorvanProvider::OpenRouter);
}

// A keyring that never answers holds neither the window nor the page: the
// rows and the key section ask it on worker threads, keep their state while
// it is asked, and say what to do once Keychain::timeout has passed.
TEST_F(ProviderTest, AKeyringThatNeverAnswersLeavesTheWindowAnswering) {
    QString output;
    if (SilentKeyring::runInChild(&output)) {
        EXPECT_TRUE(
            output.contains(QStringLiteral("provider row: Keychain error: The keyring did not answer")))
            << output.toStdString();
        return;
    }
    SilentKeyring keyring(std::chrono::milliseconds(1000));
    Agent* zorvan = addAgent(AgentType::zorvan, Agent::builtInPath);
    SettingsAgentsView pane(persistence);
    pane.show();
    pane.openAgent(zorvan->id());
    auto* agentPage = qobject_cast<SettingsAgentDetailView*>(pane.stack()->currentPage());
    ASSERT_TRUE(agentPage);
    auto* row = find<ZorvanProviderRow>(*agentPage, "provider.row.mistral");
    ASSERT_TRUE(row && row->isVisible());

    // Showing the row asked the keyring and came back before its answer; a
    // timer queued now fires while the row still waits.
    EXPECT_EQ(row->row()->subtitle(), QString());
    bool fired = false;
    std::optional<QString> subtitleWhenFired;
    QTimer::singleShot(0, &pane, [&] {
        fired = true;
        subtitleWhenFired = row->row()->subtitle();
    });
    ASSERT_TRUE(waitFor([&] { return fired; }));
    EXPECT_EQ(subtitleWhenFired, QString());
    const auto timedOut = [](const std::optional<QString>& text) {
        return text &&
               text->startsWith(QStringLiteral("Keychain error: The keyring did not answer within 1 s.")) &&
               text->contains(QStringLiteral("restart the keyring service"));
    };
    ASSERT_TRUE(waitFor([&] { return timedOut(row->row()->subtitle()); }));
    EXPECT_GT(keyring.calls(), 0);
    EXPECT_FALSE(row->hasStoredKey());
    std::printf("provider row: %s\n", qPrintable(*row->row()->subtitle()));

    // A save waits with the field read-only, then says why it failed and
    // keeps what was typed.
    Q_EMIT row->activated();
    auto* page = qobject_cast<ZorvanProviderDetailView*>(pane.stack()->currentPage());
    ASSERT_TRUE(page);
    ZorvanProviderKeySection* section = page->keySection();
    auto* field = find<QLineEdit>(*section, "provider.key.field");
    auto* error = find<ErrorCaption>(*section, "provider.key.error");
    field->setText(QStringLiteral("sk-secret"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(section->isWriting());
    EXPECT_TRUE(field->isReadOnly());
    ASSERT_TRUE(waitFor([&] { return !section->isWriting(); }));
    EXPECT_TRUE(timedOut(error->error())) << error->error().value_or(QString()).toStdString();
    EXPECT_EQ(field->text(), QStringLiteral("sk-secret"));
    EXPECT_FALSE(field->isReadOnly());
    EXPECT_FALSE(section->hasStoredKey());
    EXPECT_FALSE(saysStored(*section));
}
