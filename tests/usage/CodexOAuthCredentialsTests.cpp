/*
 * Checks how Codex sign-ins are read from auth.json and used for a usage request, with real files,
 * a real child process and a local HTTP server. The fixture points CODEX_HOME at a temporary
 * folder, tests put an auth.json there, and the credentials code finds it through the environment
 * rather than through a path argument. Environment and settings belong to the whole process, so
 * what a test changes has to be put back before the next one runs. Loading reports a missing,
 * unusable or expired sign-in by throwing AgentUsageError, while identity() answers with no value
 * when nothing names the account.
 */
#include "usage/CodexOAuthCredentials.h"
#include "usage/CodexUsageFetcher.h"

#include "LocalHttpServer.h"
#include "TestSupport.h"

#include "model/AgentUsageError.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"

#include "usage/DetachedFileRead.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using Error = AgentUsageError;
using Identity = AgentUsageAccountIdentity;
using Response = LocalHttpServer::Response;

// An unsigned token carrying `claims`; only the claims are ever read.
std::string token(const nlohmann::json& claims) {
    // Token segments use the URL-safe base64 alphabet without "=" padding. The default encoding
    // could put "+", "/" or "=" into a segment, which is not the form a token reader expects.
    const auto segment = [](const std::string& text) {
        return QByteArray::fromStdString(text)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    return segment(R"({"alg":"HS256","typ":"JWT"})") + "." + segment(claims.dump()) + ".c2ln";
}

// exp counts seconds since the epoch. It is a double here, so it is written with a fraction, as
// 1750000000.0, and the reader has to accept that form.
std::string expiringAt(double exp) {
    return token({{"exp", exp}});
}

// A temporary CODEX_HOME for the test's lifetime.
class CodexHomeTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // temporary folder.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // Must be read before the next line overwrites it, as TearDown restores from this copy.
        previous = qgetenv("CODEX_HOME");
        qputenv("CODEX_HOME", home.path().toLocal8Bit());
    }
    void TearDown() override {
        qputenv("CODEX_HOME", previous);
        // Only the fetcher test sets this address. Removing it here rather than in that test
        // clears it even when a failed ASSERT leaves the test early.
        AppSettings().remove(QLatin1String(Endpoints::chatgptWeb));
    }
    QString authPath() const { return home.filePath(QStringLiteral("auth.json")); }
    // Replaces the whole file, so a table test can call it once per row. The file is flushed and
    // closed on return, before the credentials code opens it. A failed ASSERT in here leaves only
    // this helper, not the calling test.
    void write(const QByteArray& bytes) {
        QFile file(authPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Wraps the tokens in the outer object of a ChatGPT login. Tests that need another outer
    // shape, such as an array, call write() directly.
    void writeTokens(const nlohmann::json& tokens) {
        write(QByteArray::fromStdString(nlohmann::json{{"auth_mode", "chatgpt"}, {"tokens", tokens}}.dump()));
    }
    // The error load() ends with, or none.
    std::optional<Error::Kind> loadFailure() {
        // Only AgentUsageError is turned into a value; another exception type escapes and fails
        // the test. The agent name is checked on the way, so each failing row of a table covers it
        // too.
        try {
            CodexOAuthCredentials::load();
        } catch (const Error& error) {
            EXPECT_EQ(error.agent(), QStringLiteral("Codex"));
            return error.kind();
        }
        return std::nullopt;
    }

    // The folder is deleted with this member, and GoogleTest builds a new fixture for each test,
    // so every test starts with an empty one.
    QTemporaryDir home;
    QByteArray previous;
};

} // namespace

TEST_F(CodexHomeTest, LoadsOnlyUsableSignIns) {
    // An hour ahead and a minute back leave enough margin that the time the test itself takes
    // cannot change an outcome.
    const double later = double(QDateTime::currentSecsSinceEpoch() + 3600);
    const double past = double(QDateTime::currentSecsSinceEpoch() - 60);
    // Without a non-empty string as access token there is no sign-in, whatever else the file
    // holds. Expiry is reported only when the token can be read and its exp has passed. A token
    // without exp, or one that cannot be decoded at all, still loads, as its lifetime is unknown
    // and the server has to judge it.
    const struct {
        const char* name;
        std::optional<QByteArray> file; // none: no file at all
        std::optional<Error::Kind> failure;
    } cases[] = {
        {"missing", std::nullopt, Error::Kind::notSignedIn},
        {"not JSON", QByteArray("{tokens"), Error::Kind::notSignedIn},
        {"an array", QByteArray("[]"), Error::Kind::notSignedIn},
        {"no tokens", QByteArray(R"({"OPENAI_API_KEY": "sk-1"})"), Error::Kind::notSignedIn},
        {"tokens not an object", QByteArray(R"({"tokens": "abc"})"), Error::Kind::notSignedIn},
        {"no access token", QByteArray(R"({"tokens": {"account_id": "acc"}})"), Error::Kind::notSignedIn},
        {"access token not a string", QByteArray(R"({"tokens": {"access_token": 12}})"),
         Error::Kind::notSignedIn},
        {"empty access token", QByteArray(R"({"tokens": {"access_token": ""}})"), Error::Kind::notSignedIn},
        {"expired",
         QByteArray::fromStdString(nlohmann::json{{"tokens", {{"access_token", expiringAt(past)}}}}.dump()),
         Error::Kind::credentialsExpired},
        {"valid",
         QByteArray::fromStdString(nlohmann::json{{"tokens", {{"access_token", expiringAt(later)}}}}.dump()),
         std::nullopt},
        {"no exp",
         QByteArray::fromStdString(
             nlohmann::json{{"tokens", {{"access_token", token({{"sub", "u"}})}}}}.dump()),
         std::nullopt},
        {"unreadable token", QByteArray(R"({"tokens": {"access_token": "opaque"}})"), std::nullopt},
    };
    for (const auto& c : cases) {
        // Rows share one path, so the file of the row before has to go; otherwise a row without a
        // file would read the previous one.
        QFile::remove(authPath());
        if (c.file)
            write(*c.file);
        // An expected value of none means that load() has to return without throwing.
        EXPECT_EQ(loadFailure(), c.failure) << c.name;
    }
}

TEST_F(CodexHomeTest, ExpiryAtTheCurrentInstantCounts) {
    // The time is passed in, so the limit can be tested to the second: with exp 1750000000 the
    // token is expired at 1750000000 and still good at 1749999999. Changing the comparison from
    // "at or before now" to "before now" would break the first check.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1750000000, Qt::UTC);
    writeTokens({{"access_token", expiringAt(1750000000)}, {"account_id", "acc-1"}});
    EXPECT_THROW(CodexOAuthCredentials::load(now), Error);
    const CodexOAuthCredentials credentials = CodexOAuthCredentials::load(now.addSecs(-1));
    EXPECT_EQ(credentials.accountID, QStringLiteral("acc-1"));
    EXPECT_EQ(credentials.expiresAt, now);
    EXPECT_EQ(credentials.home, home.path());
}

TEST_F(CodexHomeTest, Identities) {
    // Both user ids are present, so a row using these claims also shows that chatgpt_user_id is
    // taken before user_id.
    const nlohmann::json auth = {{"chatgpt_user_id", "user-c"},
                                 {"user_id", "user-u"},
                                 {"chatgpt_account_id", "acc-claim"},
                                 {"chatgpt_plan_type", "plus"}};
    // The rows fix where each part comes from. An e-mail in the id token beats the one in the
    // access token, and the profile claim serves when neither has one at the top level. The
    // account_id in the file beats the claim. A chatgpt_user_id of the wrong type leaves the user
    // empty; user_id steps in only when the first key is absent. A plan without a user, account or
    // e-mail yields no identity. Expiry plays no part: the id token with exp 1 is still read.
    const struct {
        const char* name;
        nlohmann::json tokens;
        std::optional<Identity> identity;
    } cases[] = {
        {"both tokens merge",
         {{"id_token", token({{"email", "id@example.com"}})},
          {"access_token", token({{"https://api.openai.com/auth", auth}, {"email", "access@example.com"}})}},
         Identity(QStringLiteral("user-c"), QStringLiteral("acc-claim"), QStringLiteral("Plus"),
                  QStringLiteral("id@example.com"))},
        {"account_id over the claim",
         {{"account_id", "acc-file"}, {"access_token", token({{"https://api.openai.com/auth", auth}})}},
         Identity(QStringLiteral("user-c"), QStringLiteral("acc-file"), QStringLiteral("Plus"),
                  std::nullopt)},
        {"numeric chatgpt_user_id does not fall back",
         {{"access_token", token({{"https://api.openai.com/auth", {{"chatgpt_user_id", 7}, {"user_id", "u"}}},
                                  {"https://api.openai.com/profile", {{"email", "p@example.com"}}}})}},
         Identity(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("p@example.com"))},
        {"user_id when chatgpt_user_id is missing",
         {{"access_token",
           token({{"https://api.openai.com/auth", {{"user_id", "u"}, {"chatgpt_plan_type", "pro lite"}}}})}},
         Identity(QStringLiteral("u"), std::nullopt, QStringLiteral("Pro Lite"), std::nullopt)},
        {"plan alone is no identity",
         {{"access_token", token({{"https://api.openai.com/auth", {{"chatgpt_plan_type", "plus"}}}})}},
         std::nullopt},
        {"only account_id",
         {{"account_id", "acc"}},
         Identity(std::nullopt, QStringLiteral("acc"), std::nullopt, std::nullopt)},
        {"empty access token, id token still read",
         {{"access_token", ""}, {"id_token", token({{"email", "e@example.com"}, {"exp", 1}})}},
         Identity(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("e@example.com"))},
        {"nothing readable", {{"access_token", "opaque"}, {"id_token", 3}}, std::nullopt},
    };
    for (const auto& c : cases) {
        writeTokens(c.tokens);
        EXPECT_EQ(CodexOAuthCredentials::identity(), c.identity) << c.name;
    }
    // A file whose root is not an object yields no identity and no exception, whereas load()
    // throws for the same content.
    write("[]");
    EXPECT_EQ(CodexOAuthCredentials::identity(), std::nullopt);
}

// auth.json as the Codex CLI writes it after an API-key login: no tokens,
// so no identity and no sign-in, and the file stays as it was.
// A sign-in file that blocks on open (a FIFO nobody writes, as a stalled
// network home or FUSE mount behaves) holds up neither quitting nor a second
// read: a real process that waits on it twice and quits exits, and in this
// process two reads share one that ends when a writer comes.
TEST_F(CodexHomeTest, ASignInFileThatBlocksHoldsUpNothing) {
    // Opening a FIFO for reading blocks until some process opens it for writing, so a read of this
    // path stays stuck until the test writes below.
    ASSERT_EQ(mkfifo(authPath().toLocal8Bit().constData(), 0600), 0);

    // The child inherits this process's environment, CODEX_HOME included, so it meets the same
    // FIFO. Its error output is passed through to the test's own, which leaves standard output
    // alone for the comparison below.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(ZORVAN_HELPER_QUIT_DURING_READ), {});
    // The bound only stops a hung child; it exits at once.
    ASSERT_TRUE(child.waitForFinished(60000)) << "the process did not exit while its read blocked";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.readAllStandardOutput(), QByteArray("reading 1\n"));

    // A usage request gives up on the read after its patience (so a refresh
    // pass moves on); the read goes on, and the next ones join it.
    const QString path = CodexOAuthCredentials::authFilePath();
    try {
        // The 50 milliseconds limit how long this caller waits, not how long the read may last. No
        // writer exists yet, so the wait has to end in an error.
        TestSupport::await(
            CodexOAuthCredentials::loading(QDateTime::currentDateTimeUtc(), std::chrono::milliseconds(50)));
        ADD_FAILURE() << "loaded";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::transport);
        EXPECT_EQ(error.text(), QStringLiteral("Reading %1 is taking long.").arg(authPath()));
    }
    // Giving up must not end or forget the read. If it did, each refresh would leave one more
    // thread stuck on the same file.
    EXPECT_TRUE(DetachedFileRead::isReading(path));
    // Both calls are made before anything is written, so both have to attach to the read begun by
    // loading(). Data in a FIFO goes to one reader only; with separate reads, the single write
    // below could not answer both.
    auto first = CodexOAuthCredentials::identityLoading();
    auto second = CodexOAuthCredentials::identityLoading();
    {
        // Opens once the reading thread has the other end open.
        QFile fifo(authPath());
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        // The file closes at the end of this block, and the reader sees the end of the data only
        // once the writer has closed. Without the block the two awaits below would wait on a read
        // that cannot finish.
        fifo.write(QByteArray::fromStdString(
            nlohmann::json{{"tokens", {{"id_token", token({{"email", "e@example.com"}})}}}}.dump()));
    }
    const Identity expected(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("e@example.com"));
    EXPECT_EQ(TestSupport::await(std::move(first)), expected);
    EXPECT_EQ(TestSupport::await(std::move(second)), expected);
    // A finished read is dropped from the register, so a later call reads the file afresh instead
    // of getting old content.
    EXPECT_FALSE(DetachedFileRead::isReading(path));
}

TEST_F(CodexHomeTest, ApiKeyLoginOfTheRealCli) {
    QFile recorded(TestSupport::testData(QStringLiteral("usage/codex/apikey-auth.json")));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QByteArray bytes = recorded.readAll();
    write(bytes);
    EXPECT_EQ(CodexOAuthCredentials::identity(), std::nullopt);
    EXPECT_EQ(loadFailure(), Error::Kind::notSignedIn);
    QFile after(authPath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
    // The folder must hold nothing else either: reading may not leave a lock, backup or temporary
    // file beside the sign-in.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"auth.json"});
}

// The home folder is the temporary folder here, so "~/" and the default
// both land inside it.
TEST_F(CodexHomeTest, FolderFromTheEnvironment) {
    // The fixture restores CODEX_HOME but knows nothing of HOME, so this test keeps the old value
    // and puts it back itself.
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    // With HOME at /tmp/x, "~/elsewhere" has to give /tmp/x/elsewhere. An empty CODEX_HOME counts
    // as not set and gives /tmp/x/.codex.
    for (const auto& [setting, folder] : {std::pair{"~/elsewhere", "/elsewhere"}, std::pair{"", "/.codex"}}) {
        ASSERT_TRUE(QDir(home.path()).mkpath(home.path() + QLatin1String(folder)));
        QFile file(home.path() + QLatin1String(folder) + QLatin1String("/auth.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"tokens": {"access_token": "opaque"}})");
        // Closed explicitly because load() runs in the same scope and would otherwise find content
        // that is still buffered.
        file.close();
        qputenv("CODEX_HOME", setting);
        EXPECT_EQ(CodexOAuthCredentials::load().home, home.path() + QLatin1String(folder)) << setting;
    }
    qputenv("HOME", previousHome);
}

TEST_F(CodexHomeTest, FetcherSendsTheBearerAndReadsTheAnswer) {
    LocalHttpServer server;
    // Sends the fetcher to the local server. It has to be set before the first fetch; TearDown
    // removes it.
    AppSettings().setValue(QLatin1String(Endpoints::chatgptWeb), server.url().toString());
    const std::string access = expiringAt(double(QDateTime::currentSecsSinceEpoch() + 3600));
    writeTokens({{"access_token", access}, {"account_id", "acc-1"}});
    // Answers are handed out in the order they are queued: the first fetch gets the usage, the
    // second the rejection.
    server.enqueue(Response::json(200, R"({"email": "dev@example.com", "plan_type": "pro",
        "rate_limit": {"primary_window": {"used_percent": 12, "limit_window_seconds": 18000}}})"));
    server.enqueue(Response::json(401, "{}"));

    // Started before the first fetch, so that the check for the token below covers the successful
    // and the rejected request alike.
    TestSupport::LogCapture log;
    CodexUsageFetcher fetcher;
    const AgentUsageSnapshot snapshot = TestSupport::await(fetcher.fetchUsage());
    EXPECT_EQ(snapshot.accountLabel, QStringLiteral("dev@example.com"));
    EXPECT_EQ(snapshot.planLabel, QStringLiteral("Pro"));
    ASSERT_EQ(snapshot.lanes.size(), 1);
    ASSERT_EQ(server.requests().size(), 1);
    const LocalHttpServer::Request request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/backend-api/wham/usage");
    EXPECT_EQ(request.header("authorization"), "Bearer " + QByteArray::fromStdString(access));
    EXPECT_EQ(request.header("accept"), "application/json");

    try {
        TestSupport::await(fetcher.fetchUsage());
        ADD_FAILURE() << "a rejected token gave usage";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::unauthorized);
        EXPECT_EQ(error.agent(), QStringLiteral("Codex"));
    }
    // The access token must not show up in any log line, not even in those written about the
    // failure.
    for (const QString& text : log.texts())
        EXPECT_FALSE(text.contains(QString::fromStdString(access)));

    // An expired sign-in sends nothing.
    writeTokens({{"access_token", expiringAt(1)}});
    // An exp of 1 lies just after the epoch, so loading fails before a request is built and the
    // count stays at the two earlier requests.
    EXPECT_THROW(TestSupport::await(fetcher.fetchUsage()), Error);
    EXPECT_EQ(server.requests().size(), 2);
}
