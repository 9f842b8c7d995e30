#include "TestSupport.h"
#include "support/Keychain.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace {
const QString kService = QStringLiteral("com.zorvan.tests.keychain");
}

TEST(Keychain, RoundTripUpdateAndRemove) {
    const QString account = QStringLiteral("round-trip");
    Keychain::removeValue(kService, account);
    EXPECT_EQ(Keychain::value(kService, account), std::nullopt);

    Keychain::set(QStringLiteral("first"), kService, account);
    Keychain::set(QStringLiteral("first"), kService, account);
    EXPECT_EQ(Keychain::value(kService, account), QStringLiteral("first"));
    Keychain::set(QStringLiteral("second ✓"), kService, account);
    EXPECT_EQ(Keychain::value(kService, account), QStringLiteral("second ✓"));

    // The same account under another service is another item.
    Keychain::set(QStringLiteral("other"), Keychain::zorvanAgentService, account);
    EXPECT_EQ(Keychain::value(kService, account), QStringLiteral("second ✓"));
    Keychain::removeValue(Keychain::zorvanAgentService, account);

    Keychain::removeValue(kService, account);
    EXPECT_EQ(Keychain::value(kService, account), std::nullopt);
    // Removing what is not there succeeds.
    EXPECT_NO_THROW(Keychain::removeValue(kService, account));
}

TEST(Keychain, EmptyTextIsStoredNotRemoved) {
    Keychain::set(QString(), kService, QStringLiteral("empty"));
    EXPECT_EQ(Keychain::value(kService, QStringLiteral("empty")), QString());
    Keychain::removeValue(kService, QStringLiteral("empty"));
}

TEST(Keychain, NonUtf8DataReadsAsNoValue) {
    Keychain::setRawBytesForTesting(QByteArray("\xff\xfe\x80", 3), kService, QStringLiteral("binary"));
    EXPECT_EQ(Keychain::value(kService, QStringLiteral("binary")), std::nullopt);
    Keychain::removeValue(kService, QStringLiteral("binary"));
}

TEST(Keychain, ValueThatCannotBeEncoded) {
    const QString loneSurrogate(QChar(0xD800));
    try {
        Keychain::set(loneSurrogate, kService, QStringLiteral("bad"));
        FAIL() << "expected KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::DataEncodingFailed);
        EXPECT_STREQ(error.what(), "Couldn't encode the value for the keychain.");
    }
    EXPECT_EQ(Keychain::value(kService, QStringLiteral("bad")), std::nullopt);
}

TEST(Keychain, AccountNamesAndCollisions) {
    EXPECT_EQ(Keychain::githubAccount(QStringLiteral("github.com"), QStringLiteral("alice ")),
              QStringLiteral("github.com/alice "));
    EXPECT_EQ(Keychain::linearAccount(QStringLiteral("acme"), QStringLiteral("A@x.io")),
              QStringLiteral("acme/A@x.io"));
    // "a"+"b/c" and "a/b"+"c" would name one item: parts with "/" are refused.
    EXPECT_THROW(Keychain::setGithubToken(QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("b/c")),
                 KeychainError);
    EXPECT_THROW(Keychain::linearAPIKey(QStringLiteral("a/b"), QStringLiteral("c")), KeychainError);
}

TEST(Keychain, PerPurposeOperationsUseTheirServices) {
    Keychain::setGithubToken(QStringLiteral("ghp_secret"), QStringLiteral("github.com"), QStringLiteral("alice"));
    EXPECT_EQ(Keychain::value(Keychain::githubService, QStringLiteral("github.com/alice")),
              QStringLiteral("ghp_secret"));
    // Our items are ordinary Secret Service items.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                               Keychain::githubService, QStringLiteral("account"),
                                               QStringLiteral("github.com/alice")});
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.readAllStandardOutput(), QByteArray("ghp_secret"));
    Keychain::removeGithubToken(QStringLiteral("github.com"), QStringLiteral("alice"));
    EXPECT_EQ(Keychain::githubToken(QStringLiteral("github.com"), QStringLiteral("alice")), std::nullopt);

    Keychain::setLinearAPIKey(QStringLiteral("lin"), QStringLiteral("acme"), QStringLiteral("a@x.io"));
    EXPECT_EQ(Keychain::linearAPIKey(QStringLiteral("acme"), QStringLiteral("a@x.io")), QStringLiteral("lin"));
    Keychain::removeLinearAPIKey(QStringLiteral("acme"), QStringLiteral("a@x.io"));
    Keychain::setZorvanProviderAPIKey(QStringLiteral("mk"), QStringLiteral("mistral"));
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), QStringLiteral("mk"));
    Keychain::removeZorvanProviderAPIKey(QStringLiteral("mistral"));
    Keychain::setAgentUsageWebCookies(QStringLiteral("c=1"), QStringLiteral("codex/acct"));
    EXPECT_EQ(Keychain::agentUsageWebCookies(QStringLiteral("codex/acct")), QStringLiteral("c=1"));
    Keychain::removeAgentUsageWebCookies(QStringLiteral("codex/acct"));
}

TEST(Keychain, TracesNeverCarryValues) {
    TestSupport::LogCapture capture;
    Keychain::set(QStringLiteral("very-secret-value"), kService, QStringLiteral("traced"));
    Keychain::removeValue(kService, QStringLiteral("traced"));
    EXPECT_TRUE(capture.contains(QStringLiteral("set(")));
    EXPECT_FALSE(capture.contains(QStringLiteral("very-secret-value")));
}

// Without a Secret Service the operations fail with the service's message,
// and nothing falls back to a file. Run in a child: the bus connection is
// process-wide once made.
TEST(Keychain, NoServiceAvailable) {
    if (qEnvironmentVariableIsSet("ZORVAN_KEYCHAIN_NO_SERVICE_CHILD")) {
        try {
            Keychain::set(QStringLiteral("x"), kService, QStringLiteral("nobus"));
            FAIL() << "expected KeychainError";
        } catch (const KeychainError& error) {
            EXPECT_EQ(error.kind(), KeychainError::Kind::UnexpectedStatus);
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("Keychain error: ")));
            EXPECT_GT(QString::fromUtf8(error.what()).size(), 16);
        }
        EXPECT_THROW(Keychain::value(kService, QStringLiteral("nobus")), KeychainError);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVAN_KEYCHAIN_NO_SERVICE_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/zorvan-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Keychain.NoServiceAvailable")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}
