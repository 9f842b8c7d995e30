/*
 * Runs a full reset against a store with rows in each integration table and two credentials in the
 * keychain, then checks that both places are empty. Rows are counted with raw SQL on the store
 * file, and credentials are read by running secret-tool, so neither check goes through the code
 * being tested.
 */
#include "IntegrationStore.h"
#include "TestSupport.h"

#include "model/PersistenceResetActor.h"
#include "support/Keychain.h"

#include <QProcess>

namespace {

// What `secret-tool lookup` prints for an item (empty when there is none).
QByteArray lookup(const QString& service, const QString& account) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"), service,
                                               QStringLiteral("account"), account});
    // A tool that fails to start or hangs past ten seconds must fail the test here, because its
    // empty output would otherwise look like a removed credential.
    if (!tool.waitForFinished(10000))
        ADD_FAILURE() << "secret-tool did not finish";
    return tool.readAllStandardOutput();
}

} // namespace

TEST_F(IntegrationStore, ResetEmptiesTheIntegrationTablesAndRemovesTheirCredentials) {
    auto context = persistence->makeContext();
    auto* github = context->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("octocat"), GithubIntegrationSelectedContent::pulls));
    auto* linear = context->insert(
        std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                            QStringLiteral("Ada"), QStringLiteral("ada@acme.io")));
    context->insert(std::make_unique<GithubRepository>(repository(1)))->setIntegration(github);
    context
        ->insert(std::make_unique<GithubPullRequest>(pull(QStringLiteral("https://github.com/o/h/pull/1")),
                                                     true, at(0)))
        ->setIntegration(github);
    context->insert(std::make_unique<GithubPullRequestsPinnedItem>(github));
    context->insert(std::make_unique<LinearIssue>(issue(QStringLiteral("1"))))->setIntegration(linear);
    context->insert(std::make_unique<LinearTeam>(team(QStringLiteral("t"))))->setIntegration(linear);
    context->insert(std::make_unique<LinearIssuesPinnedItem>(linear));
    // This row has no account, so deleting accounts would not reach it; the reset has to clear its
    // table separately.
    context->insert(std::make_unique<GithubPullDetailCache>(QStringLiteral("https://github.com/o/h/pull/1"),
                                                            std::nullopt, QByteArray("[]"), at(1)));
    context->save();
    Keychain::setGithubToken(QStringLiteral("ghp_token"), QStringLiteral("github.com"),
                             QStringLiteral("octocat"));
    Keychain::setLinearAPIKey(QStringLiteral("lin_key"), QStringLiteral("acme"),
                              QStringLiteral("ada@acme.io"));
    // Proves that lookup() can see the token, so the empty answer after the reset means something.
    ASSERT_EQ(lookup(Keychain::githubService, QStringLiteral("github.com/octocat")), QByteArray("ghp_token"));

    PersistenceResetActor reset(persistence);
    // The reset is asynchronous, so the checks must wait for it to finish.
    TestSupport::await(reset.resetEverything());

    for (const char* table : {"integrations", "github_repositories", "github_pull_requests",
                              "github_pull_detail_caches", "linear_issues", "linear_teams", "pinned_items"})
        EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table)),
                  QStringList{QStringLiteral("0")})
            << table;
    EXPECT_EQ(lookup(Keychain::githubService, QStringLiteral("github.com/octocat")), QByteArray());
    EXPECT_EQ(lookup(Keychain::linearService, QStringLiteral("acme/ada@acme.io")), QByteArray());
}
