/*
 * Fills a store with a conversation, integrations with their child rows, pinned items, and sidebar
 * widgets with usage data, and puts matching secrets in the keychain. One full reset then runs
 * through PersistenceResetActor, and a new context counts what is left. Conversations,
 * integrations and GitHub tokens must be gone, while sidebar widgets, usage accounts and lanes,
 * the provider key and the web cookies must survive. The keychain is shared state outside the
 * store, so the test itself removes the entries that the reset keeps.
 */
#include "StoreFixture.h"
#include "TestSupport.h"

#include "model/AgentMessage.h"
#include "model/AgentModel.h"
#include "model/AgentUsage.h"
#include "model/ConversationItem.h"
#include "model/Integration.h"
#include "model/MessageBlock.h"
#include "model/PersistenceResetActor.h"
#include "model/ToolInvocation.h"
#include "support/Keychain.h"

#include <QProcess>

using TestSupport::await;

TEST_F(StoreTest, ResetLeavesExactlyWhatItMustKeep) {
    auto context = persistence->makeContext();
    Conversation* conversation = makeConversation(*context);
    // The text holds prose and a fenced block, which the segmenter splits in two: prose "a" and
    // code "b".
    addReply(*context, conversation, QStringLiteral("a\n```\nb\n```"));
    addToolCall(*context, conversation);
    addModel(*context, conversation->agent(), QStringLiteral("m"));

    // The address has a path, but the token below is filed under the host alone,
    // "github.example.com", without "/api".
    auto* github = context->insert(std::make_unique<GithubIntegration>(
        QStringLiteral("github-1"), QUrl(QStringLiteral("https://github.example.com/api")),
        QStringLiteral("octo")));
    // A bare word parses as the path of a QUrl, so its host() is empty. The token for it is filed
    // under "enterprise", and the reset must still find it.
    auto* hostless = context->insert(std::make_unique<GithubIntegration>(
        QStringLiteral("github-2"), QUrl(QStringLiteral("enterprise")), QStringLiteral("octo")));
    context->insert(std::make_unique<GithubIntegration>(QStringLiteral("github-3"),
                                                        QUrl(QStringLiteral("https://ghe.example:8443")),
                                                        QStringLiteral("octo")));
    auto* linear = context->insert(std::make_unique<LinearIntegration>(
        QStringLiteral("linear-1"), QStringLiteral("acme"), QStringLiteral("me@acme")));
    context->insert(std::make_unique<GithubRepository>(github));
    context->insert(std::make_unique<GithubPullRequest>(github));
    context->insert(std::make_unique<GithubPullRequestsPinnedItem>(github));
    context->insert(std::make_unique<LinearIssue>(linear));
    context->insert(std::make_unique<LinearTeam>(linear));
    context->insert(std::make_unique<LinearIssuesPinnedItem>(linear));
    context->insert(std::make_unique<GithubPullDetailCache>());
    Q_UNUSED(hostless);

    auto* widget = context->insert(std::make_unique<AgentUsageWidget>(0, true, at(0)));
    context->insert(std::make_unique<SidebarWidget>(SidebarWidgetKind::appResources, 1, true, at(0)));
    auto* account = context->insert(std::make_unique<AgentUsageWidgetAccount>(
        AgentType::claude, AgentUsageSource::web, QStringLiteral("me"), true, 0, std::nullopt,
        QStringLiteral("claude/me"), at(0)));
    widget->setAccounts({account});
    auto* lane = context->insert(std::make_unique<AgentUsageAccountLane>(AgentUsageLane{}, 0));
    account->apply({std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, at(0)}, {lane});
    // The actor is given the persistence, not this context, so the rows must be in the store
    // before the reset starts.
    context->save();

    Keychain::setGithubToken(QStringLiteral("t1"), QStringLiteral("github.example.com"),
                             QStringLiteral("octo"));
    Keychain::setGithubToken(QStringLiteral("t2"), QStringLiteral("enterprise"), QStringLiteral("octo"));
    Keychain::setGithubToken(QStringLiteral("t3"), QStringLiteral("ghe.example:8443"),
                             QStringLiteral("octo"));
    // The Linear item is already gone: passed over silently.
    Keychain::removeLinearAPIKey(QStringLiteral("acme"), QStringLiteral("me@acme"));
    // This key and the cookies below belong to no integration. They are here to show that the
    // reset leaves them in place.
    Keychain::setZorvanProviderAPIKey(QStringLiteral("k"), QStringLiteral("mistral"));
    Keychain::setAgentUsageWebCookies(QStringLiteral("c"), QStringLiteral("claude:me"));

    // Looked up from outside, as another program would: the item of the
    // account whose address names a port.
    const auto portTokenFromOutside = [] {
        // start() returns at once; waitForFinished() blocks for up to 10 seconds, so that the
        // output is complete before it is read.
        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("service"), Keychain::githubService,
                      QStringLiteral("account"), QStringLiteral("ghe.example:8443/octo")});
        lookup.waitForFinished(10000);
        return lookup.readAllStandardOutput();
    };
    // Proves that the outside lookup works. Without this, a secret-tool that cannot run would also
    // give empty output, and the check after the reset would pass for nothing.
    ASSERT_EQ(portTokenFromOutside(), QByteArray("t3"));

    TestSupport::LogCapture log;
    PersistenceResetActor reset(persistence);
    await(reset.resetEverything());
    EXPECT_TRUE(log.contains(QStringLiteral("full reset")));
    // The missing Linear key must not show up here: an item that is already absent does not count
    // as a failed removal.
    EXPECT_FALSE(log.contains(QStringLiteral("could not remove")));

    // A new context reads the store itself, while the first one still holds the objects it
    // inserted.
    auto fresh = persistence->makeContext();
    EXPECT_EQ(fresh->count<Project>(), 0);
    EXPECT_EQ(fresh->count<Conversation>(), 0);
    EXPECT_EQ(fresh->count<ConversationItem>(), 0);
    EXPECT_EQ(fresh->count<MessageBlock>(), 0);
    EXPECT_EQ(fresh->count<ToolInvocation>(), 0);
    EXPECT_EQ(fresh->count<Agent>(), 0);
    EXPECT_EQ(fresh->count<AgentModel>(), 0);
    // Counts by the base type, so this covers the three GitHub accounts and the Linear one
    // together.
    EXPECT_EQ(fresh->count<Integration>(), 0);
    EXPECT_EQ(fresh->count<GithubRepository>(), 0);
    EXPECT_EQ(fresh->count<GithubPullRequest>(), 0);
    EXPECT_EQ(fresh->count<GithubPullDetailCache>(), 0);
    EXPECT_EQ(fresh->count<LinearIssue>(), 0);
    EXPECT_EQ(fresh->count<LinearTeam>(), 0);
    EXPECT_EQ(fresh->count<PinnedItem>(), 0);
    // Two rows: the usage widget, which is counted as a SidebarWidget too, and the appResources
    // one.
    EXPECT_EQ(fresh->count<SidebarWidget>(), 2);
    EXPECT_EQ(fresh->count<AgentUsageWidgetAccount>(), 1);
    EXPECT_EQ(fresh->count<AgentUsageAccountLane>(), 1);

    EXPECT_EQ(Keychain::githubToken(QStringLiteral("github.example.com"), QStringLiteral("octo")),
              std::nullopt);
    EXPECT_EQ(Keychain::githubToken(QStringLiteral("enterprise"), QStringLiteral("octo")), std::nullopt);
    // secret-tool prints nothing when no item matches, so empty output means the token under
    // "ghe.example:8443/octo" is gone.
    EXPECT_EQ(portTokenFromOutside(), QByteArray());
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), QStringLiteral("k"));
    EXPECT_EQ(Keychain::agentUsageWebCookies(QStringLiteral("claude:me")), QStringLiteral("c"));
    // The reset kept these two, and the keychain outlives the test's store, so they are removed by
    // hand.
    Keychain::removeZorvanProviderAPIKey(QStringLiteral("mistral"));
    Keychain::removeAgentUsageWebCookies(QStringLiteral("claude:me"));

    // On an empty store the reset still succeeds.
    TestSupport::LogCapture again;
    // The second run has a capture of its own, because the first already holds a "full reset" line
    // and would match whatever happens here.
    await(reset.resetEverything());
    EXPECT_TRUE(again.contains(QStringLiteral("full reset")));
}
