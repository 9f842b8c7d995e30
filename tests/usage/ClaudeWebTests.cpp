#include "usage/AgentUsageWeb.h"
#include "usage/ClaudeWebSession.h"
#include "usage/ClaudeWebUsageFetcher.h"

#include "LoopbackWebApi.h"
#include "TestSupport.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

namespace {

using Error = AgentUsageError;
using Response = LocalHttpServer::Response;

const QString storedCookies = QStringLiteral("sessionKey=sk-ant-1; lastActiveOrg=org-chat");
const QString storedAccount = QStringLiteral("claude/tests-web");

QByteArray fixture(const QString& name) {
    QFile file(TestSupport::testData(QStringLiteral("usage/claude/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

template <typename T> T decoded(const QByteArray& body, AgentUsageHTTP::PayloadReader<T> read) {
    return AgentUsageHTTP::decode<T>(body, read);
}

// The Claude web API on loopback: answers by path, records every request.
class ClaudeWeb : public ::testing::Test, protected LoopbackWebApi {
protected:
    ClaudeWeb() : LoopbackWebApi(Endpoints::claudeWeb, storedCookies, storedAccount) {}
    AgentUsageSnapshot fetch(std::optional<QString> organization) {
        ClaudeWebUsageFetcher fetcher(keychainAccount, std::move(organization));
        return TestSupport::await(fetcher.fetchUsage());
    }
    Error fetchFailure(std::optional<QString> organization) {
        try {
            fetch(std::move(organization));
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "the fetch succeeded";
        return Error::invalidResponse();
    }
};

TEST_F(ClaudeWeb, AuthenticateGivesOneIdentityPerUsableOrganization) {
    route("account", 200, fixture(QStringLiteral("account.json")));
    route("organizations", 200, fixture(QStringLiteral("organizations.json")));
    const auto identities = TestSupport::await(ClaudeWebSession(cookies).authenticate());
    ASSERT_EQ(identities.size(), 1);
    EXPECT_EQ(identities[0],
              AgentUsageAccountIdentity(QStringLiteral("user-1"), QStringLiteral("org-chat"),
                                        QStringLiteral("Ada's Chat"), QStringLiteral("ada@example.com")));
    ASSERT_EQ(paths(), (QList<QByteArray>{"/api/account", "/api/organizations"}));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("cookie"), cookies.toUtf8());
        EXPECT_EQ(request.header("user-agent"), AgentUsageWeb::browserUserAgent);
        EXPECT_EQ(request.header("accept"), "application/json");
    }
    EXPECT_EQ(QByteArray(AgentUsageWeb::browserUserAgent).size(), 117);
}

TEST_F(ClaudeWeb, AuthenticateNeedsSomeoneSignedIn) {
    route("account", 200, "{}");
    try {
        TestSupport::await(ClaudeWebSession(cookies).authenticate());
        ADD_FAILURE() << "authenticate succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::notSignedIn);
        EXPECT_EQ(error.agent(), QStringLiteral("Claude"));
    }
    EXPECT_EQ(paths(), QList<QByteArray>{"/api/account"});

    // An empty uuid with an e-mail is someone; a nameless organization is
    // labelled by its uuid.
    route("account", 200, R"({"uuid":"","email_address":"b@example.com"})");
    route("organizations", 200, R"([{"uuid":"o1"}])");
    const auto identities = TestSupport::await(ClaudeWebSession(cookies).authenticate());
    ASSERT_EQ(identities.size(), 1);
    EXPECT_EQ(identities[0], AgentUsageAccountIdentity(QString(), QStringLiteral("o1"), QStringLiteral("o1"),
                                                       QStringLiteral("b@example.com")));
}

TEST_F(ClaudeWeb, OrganizationFilterAndChoice) {
    struct Case {
        const char* name;
        QByteArray body;
        QStringList kept;
        QString chosen;
    };
    const QList<Case> cases = {
        {"api dropped, chat kept",
         R"([{"uuid":"a","capabilities":["API"]},{"uuid":"b","capabilities":["chat","api"]}])",
         {"b"},
         "b"},
        {"no capabilities passes, chosen as fallback",
         R"([{"uuid":"n"},{"uuid":"a","capabilities":["api","Api"]},{"uuid":"x","capabilities":["claude_pro"]}])",
         {"n", "x"},
         "n"},
        {"chat preferred over an earlier one",
         R"([{"uuid":"n"},{"uuid":"c","capabilities":["CHAT"]}])",
         {"n", "c"},
         "c"},
        {"all API-only kept",
         R"([{"uuid":"a1","capabilities":["api"]},{"uuid":"a2","capabilities":["API"]}])",
         {"a1", "a2"},
         "a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        route("organizations", 200, c.body);
        QStringList kept;
        for (const auto& organization : TestSupport::await(ClaudeWebSession(cookies).organizations()))
            kept.append(organization.uuid);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(TestSupport::await(ClaudeWebSession(cookies).organization()).uuid, c.chosen);
    }

    route("organizations", 200, "[]");
    try {
        TestSupport::await(ClaudeWebSession(cookies).organization());
        ADD_FAILURE() << "an empty list gave an organization";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::notSignedIn);
    }
}

TEST(ClaudeWebPayloads, RequiredFieldsAndMembership) {
    EXPECT_THROW(decoded<QList<ClaudeWebOrganizationPayload>>(R"([{"uuid":"a"},{"name":"no id"}])",
                                                              &ClaudeWebOrganizationPayload::readList),
                 Error);
    try {
        decoded<ClaudeWebAccountPayload>(R"({"memberships":[{"role":"admin"}]})",
                                         &ClaudeWebAccountPayload::read);
        ADD_FAILURE() << "a membership without organization decoded";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::decoding);
    }

    const auto account = decoded<ClaudeWebAccountPayload>(fixture(QStringLiteral("account.json")),
                                                          &ClaudeWebAccountPayload::read);
    EXPECT_EQ(account.membership(QStringLiteral("org-chat"))->uuid, QStringLiteral("org-chat"));
    EXPECT_EQ(account.membership(QStringLiteral("elsewhere"))->uuid, QStringLiteral("org-api"));
    EXPECT_FALSE(ClaudeWebAccountPayload{}.membership(QStringLiteral("org-chat")));
    EXPECT_EQ(ClaudeWebUsageFetcher::planLabel(QStringLiteral("org-chat"), account),
              QStringLiteral("Max 20x"));
    EXPECT_FALSE(ClaudeWebUsageFetcher::planLabel(QStringLiteral("org-chat"), std::nullopt));
}

TEST(ClaudeWebPayloads, Lanes) {
    const auto lanes = [](const QByteArray& body) {
        return ClaudeWebUsageFetcher::lanes(
            decoded<ClaudeWebUsagePayload>(body, &ClaudeWebUsagePayload::read));
    };
    const auto all = lanes(fixture(QStringLiteral("usage.json")));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0], (AgentUsageLane{"session", "Session", 37,
                                      QDateTime::fromString("2026-12-13T09:00:00.123Z", Qt::ISODateWithMs),
                                      AgentUsageLane::Kind::quota, true}));
    EXPECT_EQ(all[1].id, QStringLiteral("weekly"));
    EXPECT_EQ(all[1].resetsAt, QDateTime::fromString("2026-12-18T06:00:00Z", Qt::ISODate));
    EXPECT_FALSE(all[1].isSession);
    EXPECT_EQ(all[2], (AgentUsageLane{"weekly-scoped", "Model weekly", 40, std::nullopt,
                                      AgentUsageLane::Kind::quota, false}));

    const auto over = lanes(R"({"five_hour":{"utilization":130}})");
    ASSERT_EQ(over.size(), 1);
    EXPECT_EQ(over[0].usedPercent, 130);
    EXPECT_FALSE(over[0].resetsAt);
    EXPECT_TRUE(over[0].isSession);

    // The model window is chosen before its value is looked at.
    EXPECT_TRUE(lanes(R"({"seven_day_sonnet":{"resets_at":"2026-12-18T06:00:00Z"},
                          "seven_day_opus":{"utilization":40}})")
                    .isEmpty());
    EXPECT_TRUE(lanes("{}").isEmpty());
    EXPECT_TRUE(lanes(R"({"seven_day":{"utilization":null,"resets_at":"x"}})").isEmpty());
}

TEST(ClaudeWebPayloads, PlanLabels) {
    const QList<QPair<std::optional<QString>, std::optional<QString>>> cases = {
        {std::nullopt, std::nullopt},
        {"default_claude_max_5x", "Max 5x"},
        {"default_claude_max_20x", "Max 20x"},
        {"default_claude_pro", "Pro"},
        {"default_claude_team", "Team"},
        {"DEFAULT_CLAUDE_PRO", "Default Claude Pro"},
        {"default_claude_enterprise_plus", "Enterprise Plus"},
        {"default_claude_", std::nullopt},
        {"", std::nullopt},
        {"fancy_TIER", "Fancy Tier"},
    };
    for (const auto& [tier, label] : cases)
        EXPECT_EQ(ClaudeWebUsageFetcher::planLabel(tier), label) << tier.value_or("<none>").toStdString();
}

TEST_F(ClaudeWeb, FetchWithRecordedOrganization) {
    route("organizations/org-chat/usage", 200, fixture(QStringLiteral("usage.json")));
    route("account", 200, fixture(QStringLiteral("account.json")));
    const AgentUsageSnapshot snapshot = fetch(QStringLiteral("org-chat"));
    EXPECT_EQ(paths(), (QList<QByteArray>{"/api/organizations/org-chat/usage", "/api/account"}));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("cookie"), cookies.toUtf8());
        EXPECT_EQ(request.header("user-agent"), AgentUsageWeb::browserUserAgent);
    }
    EXPECT_EQ(snapshot.accountLabel, QStringLiteral("ada@example.com"));
    EXPECT_EQ(snapshot.planLabel, QStringLiteral("Max 20x"));
    EXPECT_FALSE(snapshot.workspaceLabel);
    EXPECT_EQ(snapshot.lanes.size(), 3);
    EXPECT_EQ(snapshot.spend, (AgentUsageSpend{12.34, 50, QStringLiteral("USD")}));
    EXPECT_TRUE(snapshot.fetchedAt.isValid());
}

TEST_F(ClaudeWeb, FetchChoosesOrganizationAndAsksForOverage) {
    route("organizations", 200, fixture(QStringLiteral("organizations.json")));
    route("organizations/org-chat/usage", 200, R"({"extra_usage":{"used_credits":10,"monthly_limit":0}})");
    route("account", 200, fixture(QStringLiteral("account.json")));
    route("organizations/org-chat/overage_spend_limit", 200,
          R"({"is_enabled":true,"monthly_credit_limit":2000,"used_credits":150,"currency":"EUR"})");
    AgentUsageSnapshot snapshot = fetch(std::nullopt);
    EXPECT_EQ(paths(),
              (QList<QByteArray>{"/api/organizations", "/api/organizations/org-chat/usage", "/api/account",
                                 "/api/organizations/org-chat/overage_spend_limit"}));
    EXPECT_EQ(snapshot.workspaceLabel, QStringLiteral("Ada's Chat"));
    EXPECT_TRUE(snapshot.lanes.isEmpty());
    EXPECT_EQ(snapshot.spend, (AgentUsageSpend{1.5, 20, QStringLiteral("EUR")}));

    const QList<QByteArray> withoutSpend = {
        R"({"is_enabled":false,"monthly_credit_limit":2000,"used_credits":150,"currency":"EUR"})",
        R"({"is_enabled":true,"monthly_credit_limit":2000,"used_credits":150,"currency":""})",
        R"({"is_enabled":true,"used_credits":150,"currency":"USD"})",
    };
    for (const QByteArray& overage : withoutSpend) {
        route("organizations/org-chat/overage_spend_limit", 200, overage);
        EXPECT_FALSE(fetch(QStringLiteral("org-chat")).spend) << overage.constData();
    }
    route("organizations/org-chat/overage_spend_limit", 500, "{}");
    EXPECT_FALSE(fetch(QStringLiteral("org-chat")).spend);
}

TEST_F(ClaudeWeb, OnlyTheUsageRequestFailsTheFetch) {
    route("organizations/o/usage", 200, R"({"seven_day":{"utilization":5}})");
    route("account", 401, "{}");
    route("organizations/o/overage_spend_limit", 200, "{}");
    const AgentUsageSnapshot snapshot = fetch(QStringLiteral("o"));
    EXPECT_FALSE(snapshot.accountLabel);
    EXPECT_FALSE(snapshot.planLabel);
    EXPECT_EQ(snapshot.lanes.size(), 1);

    route("organizations/o/usage", 401, "{}");
    const qsizetype before = server.requests().size();
    const Error error = fetchFailure(QStringLiteral("o"));
    EXPECT_EQ(error.kind(), Error::Kind::unauthorized);
    EXPECT_EQ(error.agent(), QStringLiteral("Claude"));
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(ClaudeWeb, OrganizationStaysOneSegment) {
    route("organizations/a%2Fb/usage", 200, R"({"five_hour":{"utilization":1}})");
    route("organizations/a%2Fb/overage_spend_limit", 200, "{}");
    route("account", 200, "{}");
    EXPECT_EQ(fetch(QStringLiteral("a/b")).lanes.size(), 1);
    EXPECT_EQ(paths().first(), "/api/organizations/a%2Fb/usage");

    for (const QString& organization : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        const qsizetype before = server.requests().size();
        EXPECT_EQ(fetchFailure(organization).kind(), Error::Kind::invalidResponse);
        EXPECT_EQ(server.requests().size(), before);
    }
    // A chosen organization is held to the same rule.
    route("organizations", 200, R"([{"uuid":".."}])");
    EXPECT_EQ(fetchFailure(std::nullopt).kind(), Error::Kind::invalidResponse);
    EXPECT_EQ(paths().last(), "/api/organizations");
}

TEST_F(ClaudeWeb, SessionInTheKeychain) {
    EXPECT_EQ(ClaudeWebSession::keychainAccount(QStringLiteral("u__o")), QStringLiteral("claude/u__o"));
    EXPECT_EQ(TestSupport::await(ClaudeWebSession::stored(keychainAccount))->cookieHeader(), cookies);
    ClaudeWebSession(QString()).store(keychainAccount);
    EXPECT_FALSE(TestSupport::await(ClaudeWebSession::stored(keychainAccount)));
    EXPECT_EQ(fetchFailure(QStringLiteral("o")).kind(), Error::Kind::notSignedIn);
    Keychain::removeAgentUsageWebCookies(keychainAccount);
    EXPECT_FALSE(TestSupport::await(ClaudeWebSession::stored(keychainAccount)));
    EXPECT_EQ(fetchFailure(QStringLiteral("o")).agent(), QStringLiteral("Claude"));
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
