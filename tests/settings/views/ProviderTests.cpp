#include "SettingsViewFixture.h"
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

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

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
               qEnvironmentVariableIsSet("ZORVAN_SETTINGS_LOCKED_CHILD");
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

    field->setText(QStringLiteral("  sk-abc \n"));
    section.commit();
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), QStringLiteral("sk-abc"));
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("••••••••••••  (saved)"));
    EXPECT_FALSE(remove->isHidden());
    ZorvanProviderRow row(ZorvanProvider::Mistral);
    EXPECT_EQ(row.row()->subtitle(), QStringLiteral("API key saved"));

    remove->click();
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), std::nullopt);
    EXPECT_TRUE(remove->isHidden());
    row.refreshStoredState();
    EXPECT_EQ(row.row()->subtitle(), QStringLiteral("No API key"));
    EXPECT_FALSE(log.contains(QStringLiteral("sk-abc")));
}

TEST_F(ProviderTest, OnlyANonEmptyKeychainItemCountsAsAKey) {
    Keychain::setZorvanProviderAPIKey(QString(), QStringLiteral("openrouter"));
    ScopedEnv environment("MISTRAL_API_KEY", QByteArray("sk-from-env"));
    for (ZorvanProvider provider : ZorvanProviders::all) {
        ZorvanProviderRow row(provider);
        EXPECT_EQ(row.row()->subtitle(), QStringLiteral("No API key"));
        ZorvanProviderKeySection section(provider);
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
        const QString message = row.row()->subtitle().value_or(QString());
        EXPECT_TRUE(message.startsWith(QStringLiteral("Keychain error: "))) << message.toStdString();
        EXPECT_FALSE(row.hasStoredKey());
        ZorvanProviderKeySection section(ZorvanProvider::Mistral);
        auto* error = find<ErrorCaption>(section, "provider.key.error");
        EXPECT_EQ(error->error(), message);
        EXPECT_TRUE(error->isVisibleTo(&section));
        EXPECT_FALSE(section.hasStoredKey());
        std::printf("provider row: %s\n", qPrintable(message));
        if (locked)
            return;
        find<QLineEdit>(section, "provider.key.field")->setText(QStringLiteral("sk-secret"));
        section.commit();
        ASSERT_TRUE(error->error());
        EXPECT_TRUE(error->error()->startsWith(QStringLiteral("Keychain error: ")));
        EXPECT_TRUE(log.contains(QStringLiteral("saving mistral key failed: ")));
        EXPECT_FALSE(log.contains(QStringLiteral("sk-secret")));
        EXPECT_EQ(find<QLineEdit>(section, "provider.key.field")->text(), QStringLiteral("sk-secret"));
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
