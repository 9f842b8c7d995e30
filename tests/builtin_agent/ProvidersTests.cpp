#include "TestSupport.h"
#include "builtin_agent/ZorvanAgent.h"
#include "builtin_agent/ZorvanProviderKey.h"
#include "builtin_agent/ZorvanTools.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ZorvanAgent, CatalogueLookupIsExact) {
    ASSERT_EQ(ZorvanAgent::models().size(), 14u);
    for (const ZorvanModel& entry : ZorvanAgent::models())
        EXPECT_EQ(ZorvanAgent::model(entry.slug), entry) << entry.slug.toStdString();
    for (const char* miss :
         {"", "Mistral-Large-Latest", " mistral-large-latest", "mistral-large-latest ", "mistral"})
        EXPECT_EQ(ZorvanAgent::model(QString::fromLatin1(miss)), std::nullopt) << miss;

    const auto gpt = ZorvanAgent::model(QStringLiteral("openai/gpt-5.5"));
    ASSERT_TRUE(gpt);
    EXPECT_EQ(gpt->provider, ZorvanProvider::OpenRouter);
    EXPECT_EQ(gpt->contextWindow, 1050000);
    EXPECT_EQ(ZorvanAgent::model(QStringLiteral("codestral-latest"))->contextWindow, 262144);
}

TEST(ZorvanAgent, ProbedModelsFollowTheCatalogue) {
    const auto records = ZorvanAgent::probedModels();
    ASSERT_EQ(records.size(), 14u);
    for (size_t i = 0; i < records.size(); ++i) {
        const ZorvanModel& entry = ZorvanAgent::models()[i];
        EXPECT_EQ(records[i].slug, entry.slug);
        EXPECT_EQ(records[i].displayName, entry.displayName);
        EXPECT_TRUE(records[i].enabledByDefault);
        EXPECT_TRUE(records[i].efforts.isEmpty());
        EXPECT_EQ(records[i].defaultEffort, std::nullopt);
        EXPECT_FALSE(records[i].supportsFastMode);
        EXPECT_EQ(records[i].contextWindowOptions, QStringList{QString::number(entry.contextWindow)});
        EXPECT_EQ(records[i].defaultContextWindow, QString::number(entry.contextWindow));
    }
    EXPECT_TRUE(records[3].supportsThinking);  // magistral-medium-latest
    EXPECT_FALSE(records[0].supportsThinking); // mistral-large-latest
    EXPECT_EQ(records[7].contextWindowOptions, QStringList{QStringLiteral("1050000")});
}

TEST(ZorvanAgent, SystemPromptCarriesThePathUnescaped) {
    const QString prompt = ZorvanAgent::systemPrompt(QStringLiteral("/home/me/My Project/"));
    const QString head =
        QStringLiteral("You are Zorvan, a concise and capable software engineering agent running "
                       "inside a Linux app.\n\nWorking directory: ");
    ASSERT_TRUE(prompt.startsWith(head));
    EXPECT_EQ(head.size(), 113);
    const QString rest = prompt.mid(head.size());
    EXPECT_TRUE(rest.startsWith(QStringLiteral("/home/me/My Project\n\nYou can inspect")));
    EXPECT_EQ(rest.size() - QStringLiteral("/home/me/My Project").size(), 348);
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("give a brief summary of what you did.")));
}

TEST(ZorvanProvider, ValuesAndConfiguredEndpoints) {
    EXPECT_EQ(ZorvanProviders::fromRaw(QStringLiteral("mistral")), ZorvanProvider::Mistral);
    EXPECT_EQ(ZorvanProviders::fromRaw(QStringLiteral("openrouter")), ZorvanProvider::OpenRouter);
    EXPECT_EQ(ZorvanProviders::fromRaw(QStringLiteral("OpenRouter")), std::nullopt);
    EXPECT_EQ(ZorvanProviders::displayName(ZorvanProvider::OpenRouter), QStringLiteral("OpenRouter"));

    AppSettings settings;
    settings.remove(QLatin1String(Endpoints::mistral));
    settings.remove(QLatin1String(Endpoints::openRouter));
    settings.sync();
    EXPECT_EQ(ZorvanProviders::endpoint(ZorvanProvider::Mistral),
              QUrl(QStringLiteral("https://api.mistral.ai/v1/chat/completions")));
    EXPECT_EQ(ZorvanProviders::endpoint(ZorvanProvider::OpenRouter),
              QUrl(QStringLiteral("https://openrouter.ai/api/v1/chat/completions")));
    settings.setValue(QLatin1String(Endpoints::openRouter), QStringLiteral("http://127.0.0.1:8080/"));
    settings.sync();
    EXPECT_EQ(ZorvanProviders::endpoint(ZorvanProvider::OpenRouter),
              QUrl(QStringLiteral("http://127.0.0.1:8080/api/v1/chat/completions")));
    settings.remove(QLatin1String(Endpoints::openRouter));
}

namespace {

// Each test starts with no stored keys, no legacy places and no variables.
class ProviderKeyTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override {
        ZorvanProviderKey::setKeychainAccessForTesting({});
        clear();
    }

    static void clear() {
        Keychain::removeZorvanProviderAPIKey(QStringLiteral("mistral"));
        Keychain::removeZorvanProviderAPIKey(QStringLiteral("openrouter"));
        qunsetenv("MISTRAL_API_KEY");
        qunsetenv("OPENROUTER_API_KEY");
        ZorvanProviderKey::forgetEnvironmentKeysForTesting();
        AppSettings settings;
        settings.remove(QLatin1String(ZorvanProviderKey::legacyMistralSettingsKey));
        settings.sync();
        QFile::remove(ZorvanProviderKey::legacyMistralKeyFile());
    }

    static void setLegacySetting(const QString& value) {
        AppSettings settings;
        settings.setValue(QLatin1String(ZorvanProviderKey::legacyMistralSettingsKey), value);
        settings.sync();
    }
    static bool hasLegacySetting() {
        return AppSettings().contains(QLatin1String(ZorvanProviderKey::legacyMistralSettingsKey));
    }
    static void writeLegacyFile(const QByteArray& bytes) {
        const QString path = ZorvanProviderKey::legacyMistralKeyFile();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static int migrationNotices(const TestSupport::LogCapture& log) {
        int count = 0;
        for (const QString& text : log.texts())
            count += text.contains(QStringLiteral("migrated legacy mistral key storage into the keychain"));
        return count;
    }
};

} // namespace

TEST_F(ProviderKeyTest, KeychainWinsOverEnvironmentAndIsTrimmed) {
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::OpenRouter), std::nullopt);

    qputenv("OPENROUTER_API_KEY", " env-key\n");
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::OpenRouter), QStringLiteral("env-key"));

    Keychain::setZorvanProviderAPIKey(QStringLiteral("  stored-key\n"), QStringLiteral("openrouter"));
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::OpenRouter), QStringLiteral("stored-key"));

    // A stored key of blanks is passed over for the environment's.
    Keychain::setZorvanProviderAPIKey(QStringLiteral("   "), QStringLiteral("openrouter"));
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::OpenRouter), QStringLiteral("env-key"));

    // Each provider has its own item and variable.
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::Mistral), std::nullopt);
    qputenv("OPENROUTER_API_KEY", "  ");
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::OpenRouter), std::nullopt);
}

TEST_F(ProviderKeyTest, LegacySettingIsMigratedOnceAndBothPlacesCleared) {
    TestSupport::LogCapture log;
    setLegacySetting(QStringLiteral("  from-settings  "));
    writeLegacyFile("from-file\n");

    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::Mistral), QStringLiteral("from-settings"));
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), QStringLiteral("from-settings"));
    EXPECT_FALSE(hasLegacySetting());
    EXPECT_FALSE(QFile::exists(ZorvanProviderKey::legacyMistralKeyFile()));

    // The next resolution finds the keychain item and migrates nothing.
    setLegacySetting(QStringLiteral("later"));
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::Mistral), QStringLiteral("from-settings"));
    EXPECT_TRUE(hasLegacySetting());
    EXPECT_EQ(migrationNotices(log), 1);
}

TEST_F(ProviderKeyTest, LegacyFileIsUsedWhenTheSettingIsBlank) {
    setLegacySetting(QStringLiteral("   "));
    writeLegacyFile("file-key\n");
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::Mistral), QStringLiteral("file-key"));
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), QStringLiteral("file-key"));
    EXPECT_FALSE(hasLegacySetting());
    EXPECT_FALSE(QFile::exists(ZorvanProviderKey::legacyMistralKeyFile()));
}

TEST_F(ProviderKeyTest, NothingToMigrateFallsThroughToTheEnvironment) {
    TestSupport::LogCapture log;
    qputenv("MISTRAL_API_KEY", "env-mistral");
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::Mistral), QStringLiteral("env-mistral"));
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), std::nullopt);
    EXPECT_EQ(migrationNotices(log), 0);
}

TEST_F(ProviderKeyTest, FailedStoreKeepsTheLegacyPlacesForTheNextTry) {
    setLegacySetting(QStringLiteral("legacy"));
    writeLegacyFile("legacy-file");
    int writes = 0;
    ZorvanProviderKey::setKeychainAccessForTesting({[](const QString&) { return std::optional<QString>(); },
                                                    [&writes](const QString&, const QString&) {
                                                        ++writes;
                                                        throw KeychainError::unexpectedStatus(
                                                            5, QStringLiteral("locked"));
                                                    }});
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::Mistral), std::nullopt);
    EXPECT_TRUE(hasLegacySetting());
    EXPECT_TRUE(QFile::exists(ZorvanProviderKey::legacyMistralKeyFile()));

    ZorvanProviderKey::resolve(ZorvanProvider::Mistral);
    EXPECT_EQ(writes, 2);
}

TEST_F(ProviderKeyTest, BlankMistralItemStopsTheMigration) {
    Keychain::setZorvanProviderAPIKey(QStringLiteral("  "), QStringLiteral("mistral"));
    setLegacySetting(QStringLiteral("legacy"));
    qputenv("MISTRAL_API_KEY", "env-mistral");
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::Mistral), QStringLiteral("env-mistral"));
    EXPECT_TRUE(hasLegacySetting());
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), QStringLiteral("  "));
}

TEST_F(ProviderKeyTest, OpenRouterNeverTouchesTheLegacyPlaces) {
    setLegacySetting(QStringLiteral("legacy"));
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::OpenRouter), std::nullopt);
    EXPECT_TRUE(hasLegacySetting());
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), std::nullopt);
}

TEST_F(ProviderKeyTest, KeyVariablesLeaveTheEnvironmentAndStayKnown) {
    qputenv("MISTRAL_API_KEY", " env-mistral-key\n");
    Keychain::setZorvanProviderAPIKey(QStringLiteral("stored-openrouter-key"), QStringLiteral("openrouter"));
    ZorvanProviderKey::takeEnvironmentKeys();
    EXPECT_FALSE(qEnvironmentVariableIsSet("MISTRAL_API_KEY"));
    EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::Mistral), QStringLiteral("env-mistral-key"));
    EXPECT_EQ(ZorvanProviderKey::knownKeys(),
              (QStringList{QStringLiteral("env-mistral-key"), QStringLiteral("stored-openrouter-key")}));
    // A variable set later is taken at the next lookup.
    qputenv("OPENROUTER_API_KEY", "later-openrouter-key");
    EXPECT_EQ(ZorvanProviderKey::knownKeys().size(), 3);
    EXPECT_FALSE(qEnvironmentVariableIsSet("OPENROUTER_API_KEY"));
}

// The key in the environment the process started with: /proc shows that
// block whatever the process unsets later, so its text is blanked. Runs the
// check in a second process started with the key.
TEST(ProviderKeyEnvironment, StartingEnvironmentNoLongerShowsTheKey) {
    const QByteArray key = "sk-initial-environment-0123456789";
    if (qEnvironmentVariableIsSet("ZORVAN_ENVIRON_CHILD")) {
        ZorvanProviderKey::setKeychainAccessForTesting(
            {[](const QString&) { return std::optional<QString>(); }, [](const QString&, const QString&) {}});
        ZorvanProviderKey::takeEnvironmentKeys();
        QFile environ(QStringLiteral("/proc/self/environ"));
        ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
        const QByteArray shown = environ.readAll();
        EXPECT_FALSE(shown.contains(key));
        EXPECT_TRUE(shown.contains("ZORVAN_ENVIRON_CHILD=1"));
        EXPECT_EQ(ZorvanProviderKey::resolve(ZorvanProvider::Mistral), QString::fromUtf8(key));
        // A command reading the app's environment finds no key either.
        qputenv("SHELL", "/bin/sh");
        QTemporaryDir folder;
        const ZorvanToolResult result = TestSupport::await(
            ZorvanTools(folder.path()).runBash(QStringLiteral("cat /proc/$PPID/environ | tr '\\0' '\\n'")));
        EXPECT_FALSE(result.output.toUtf8().contains(key));
        EXPECT_TRUE(result.output.contains(QStringLiteral("ZORVAN_ENVIRON_CHILD=1")));
        return;
    }
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--gtest_filter=ProviderKeyEnvironment.*")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // (A name without KEY: the command would not get one holding it.)
    environment.insert(QStringLiteral("ZORVAN_ENVIRON_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("MISTRAL_API_KEY"), QString::fromUtf8(key));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
