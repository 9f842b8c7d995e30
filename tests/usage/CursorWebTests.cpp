/*
 * Checks how a usage summary becomes lanes, spend and labels, first by decoding JSON directly and
 * then by running the session and fetcher against a loopback server. The direct tests feed literal
 * bodies or a fixture file through one decode helper and compare the results with tables. The
 * loopback tests set an answer per path, await the call, then inspect both the result and the
 * requests the server recorded. Those requests accumulate within a test, so checks on paths depend
 * on what has already been fetched.
 */
#include "usage/AgentUsageWeb.h"
#include "usage/ClaudeWebSession.h"
#include "usage/CursorUsagePayload.h"
#include "usage/CursorWebSession.h"
#include "usage/CursorWebUsageFetcher.h"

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

const QString storedCookies = QStringLiteral("WorkosCursorSessionToken=u1%3A%3Atoken");
const QString storedAccount = QStringLiteral("cursor/tests-web");

// Decoding errors leave here as exceptions, which the fractional-number cases below rely on.
CursorUsagePayload payload(const QByteArray& body) {
    return AgentUsageHTTP::decode<CursorUsagePayload>(body, &CursorUsagePayload::read);
}

QByteArray summaryFixture() {
    QFile file(TestSupport::testData(QStringLiteral("usage/cursor/usage-summary.json")));
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value. If the file doesn't open, the test is marked failed and goes on with an empty body.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(CursorUsagePayload, Lanes) {
    struct Case {
        const char* body;
        QList<QPair<QString, double>> lanes;
    };
    // Percentages are clamped to 0..100, so 150 gives 100 and -3 gives 0. Without a total, the
    // total is the mean of the parts present: (30 + 50) / 2 = 40, or 20 when only one part says
    // 20. Without percentages it is used / limit, 250 / 500 = 50, trying plan, then overall, then
    // pooled. A missing or zero limit passes to the next source, and if none is usable there is no
    // lane.
    const QList<Case> cases = {
        {"{}", {}},
        {R"({"individualUsage":{"plan":{"totalPercentUsed":150,"autoPercentUsed":-3}}})",
         {{"total", 100}, {"auto", 0}}},
        {R"({"individualUsage":{"plan":{"autoPercentUsed":30,"apiPercentUsed":50}}})",
         {{"total", 40}, {"auto", 30}, {"api", 50}}},
        {R"({"individualUsage":{"plan":{"apiPercentUsed":20}}})", {{"total", 20}, {"api", 20}}},
        {R"({"individualUsage":{"plan":{"used":250,"limit":500}}})", {{"total", 50}}},
        {R"({"individualUsage":{"plan":{"used":250,"limit":0},"overall":{"used":3,"limit":4}}})",
         {{"total", 75}}},
        {R"({"individualUsage":{"plan":{"limit":0},"overall":{"used":3}},"teamUsage":{"pooled":{"used":1,"limit":10}}})",
         {{"total", 10}}},
        {R"({"teamUsage":{"pooled":{"used":5,"limit":20}}})", {{"total", 25}}},
        {R"({"teamUsage":{"pooled":{"used":5,"limit":0}}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        QList<QPair<QString, double>> lanes;
        for (const AgentUsageLane& lane : payload(c.body).lanes()) {
            EXPECT_EQ(lane.kind, AgentUsageLane::Kind::quota);
            EXPECT_FALSE(lane.isSession);
            lanes.append({lane.id, lane.usedPercent});
        }
        // Comparing whole lists of id and percent pins the order and number of lanes as well as
        // their values.
        EXPECT_EQ(lanes, c.lanes);
    }

    const auto fixture = payload(summaryFixture()).lanes();
    // Fatal on a wrong size, because the lines below index into the list.
    ASSERT_EQ(fixture.size(), 3);
    EXPECT_EQ(fixture[0].title, QStringLiteral("Total"));
    EXPECT_EQ(fixture[2].title, QStringLiteral("API"));
    for (const AgentUsageLane& lane : fixture)
        EXPECT_EQ(lane.resetsAt, QDateTime::fromString("2026-12-20T08:14:03Z", Qt::ISODate));
    // An end date that can't be parsed costs only the reset time. The body still decodes, and its
    // one percentage still yields two lanes, the total and the part itself.
    const auto unreadable =
        payload(R"({"billingCycleEnd":"soon","individualUsage":{"plan":{"autoPercentUsed":1}}})");
    ASSERT_EQ(unreadable.lanes().size(), 2);
    EXPECT_FALSE(unreadable.lanes()[0].resetsAt);
}

TEST(CursorUsagePayload, SpendAndPlan) {
    struct Case {
        const char* body;
        std::optional<AgentUsageSpend> spend;
    };
    // Amounts arrive in hundredths: 1234 becomes 12.34 USD. Where both blocks appear, the team's
    // figures are the ones reported, here 50 and 1 as 0.5 of 0.01. A limit without a used amount
    // counts as 0 spent, even with enabled set to false, and a body with neither block has no
    // spend.
    const QList<Case> cases = {
        {"{}", std::nullopt},
        {R"({"individualUsage":{"onDemand":{"used":1234}}})", AgentUsageSpend{12.34, std::nullopt, "USD"}},
        {R"({"individualUsage":{"onDemand":{"used":1234}},"teamUsage":{"onDemand":{"used":50,"limit":1}}})",
         AgentUsageSpend{0.5, 0.01, "USD"}},
        {R"({"individualUsage":{"onDemand":{"limit":10000,"enabled":false}}})",
         AgentUsageSpend{0, 100, "USD"}},
        {R"({"individualUsage":{"onDemand":{"used":0,"limit":0}},"teamUsage":{"onDemand":{"used":7}}})",
         AgentUsageSpend{0.07, std::nullopt, "USD"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(payload(c.body).spend(), c.spend) << c.body;

    // The special names match lower case exactly: "pro_plus" gives "Pro+", while "PRO_PLUS" takes
    // the general route of splitting at underscores and capitalising each word, giving "Pro Plus".
    // An empty type gives no label, like a missing one.
    const QList<QPair<std::optional<QString>, std::optional<QString>>> plans = {
        {std::nullopt, std::nullopt},
        {"free", "Free"},
        {"free_trial", "Pro Trial"},
        {"hobby", "Hobby"},
        {"pro", "Pro"},
        {"pro_plus", "Pro+"},
        {"ultra", "Ultra"},
        {"team", "Team"},
        {"enterprise", "Enterprise"},
        {"PRO", "Pro"},
        {"PRO_PLUS", "Pro Plus"},
        {"business_seat_x", "Business Seat X"},
        {"", std::nullopt},
    };
    for (const auto& [type, label] : plans) {
        CursorUsagePayload value;
        value.membershipType = type;
        EXPECT_EQ(value.planLabel(), label) << type.value_or("<none>").toStdString();
    }

    const AgentUsageSnapshot empty = payload("{}").snapshot(QStringLiteral("a@example.com"));
    EXPECT_EQ(empty.accountLabel, QStringLiteral("a@example.com"));
    EXPECT_FALSE(empty.planLabel || empty.workspaceLabel || empty.spend);
    EXPECT_TRUE(empty.lanes.isEmpty());
    // The body holds no time, so snapshot() itself must supply this one.
    EXPECT_TRUE(empty.fetchedAt.isValid());

    // Used and limit must be whole numbers; a fraction in one nested block rejects the entire body
    // instead of being rounded.
    for (const char* fractional :
         {R"({"individualUsage":{"plan":{"used":12.5}}})", R"({"teamUsage":{"pooled":{"limit":12.5}}})",
          R"({"individualUsage":{"onDemand":{"used":12.5}}})"}) {
        try {
            payload(fractional);
            ADD_FAILURE() << "decoded " << fractional;
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), Error::Kind::decoding);
        }
    }
    EXPECT_FALSE(CursorUsagePayload::ratio(1, std::nullopt));
    // The ratio is not clamped: 300 of 200 stays 150. Clamping belongs to lanes().
    EXPECT_EQ(CursorUsagePayload::ratio(300, 200), 150);
}

// The Cursor web API on loopback: answers by path, records every request.
class CursorWeb : public ::testing::Test, protected LoopbackWebApi {
protected:
    CursorWeb() : LoopbackWebApi(Endpoints::cursorWeb, storedCookies, storedAccount) {}
    AgentUsageSnapshot fetch() {
        // A new fetcher for each call, kept alive until the await returns. Errors from the fetch
        // are rethrown here, which is what failure() catches.
        CursorWebUsageFetcher fetcher(keychainAccount);
        return TestSupport::await(fetcher.fetchUsage());
    }
    // Returns the error the call threw. If nothing is thrown, the test is marked failed and a
    // placeholder error is returned so that the caller's checks can still run.
    template <typename F> Error failure(F call) {
        try {
            call();
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "the call succeeded";
        return Error::invalidResponse();
    }
};

TEST_F(CursorWeb, Authenticate) {
    route("auth/me", 200, R"({"sub":"","email":"a@example.com","name":"Ada"})");
    const auto identities = TestSupport::await(CursorWebSession(cookies).authenticate());
    ASSERT_EQ(identities.size(), 1);
    // An empty "sub" doesn't reject the account: the identity keeps an empty id and is known by
    // its email. The name is not carried over.
    EXPECT_EQ(identities[0], AgentUsageAccountIdentity(QString(), std::nullopt, std::nullopt,
                                                       QStringLiteral("a@example.com")));
    ASSERT_EQ(paths(), QList<QByteArray>{"/api/auth/me"});
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header("cookie"), cookies.toUtf8());
    EXPECT_EQ(request.header("user-agent"), AgentUsageWeb::browserUserAgent);
    EXPECT_EQ(request.header("accept"), "application/json");

    // A 200 answer without an account means signed out, whereas a 403 is reported as unauthorized.
    route("auth/me", 200, "{}");
    const Error signedOut = failure([&] { TestSupport::await(CursorWebSession(cookies).authenticate()); });
    EXPECT_EQ(signedOut.kind(), Error::Kind::notSignedIn);
    EXPECT_EQ(signedOut.agent(), QStringLiteral("Cursor"));
    route("auth/me", 403, "{}");
    EXPECT_EQ(failure([&] { TestSupport::await(CursorWebSession(cookies).authenticate()); }).kind(),
              Error::Kind::unauthorized);
}

TEST_F(CursorWeb, FetchReadsSummaryThenAccount) {
    route("usage-summary", 200, summaryFixture());
    route("auth/me", 200, R"({"sub":"auth0|u1","email":"a@example.com"})");
    const AgentUsageSnapshot snapshot = fetch();
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(paths(), (QList<QByteArray>{"/api/usage-summary", "/api/auth/me"}));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("cookie"), cookies.toUtf8());
        EXPECT_EQ(request.header("user-agent"), AgentUsageWeb::browserUserAgent);
    }
    EXPECT_EQ(snapshot.accountLabel, QStringLiteral("a@example.com"));
    EXPECT_EQ(snapshot.planLabel, QStringLiteral("Pro"));
    EXPECT_FALSE(snapshot.workspaceLabel);
    EXPECT_EQ(snapshot.lanes.size(), 3);
    EXPECT_EQ(snapshot.spend, (AgentUsageSpend{12.34, std::nullopt, QStringLiteral("USD")}));

    // The account only labels: an empty answer or a rate limit leaves no label.
    for (const auto& [status, body] : QList<QPair<int, QByteArray>>{{200, "{}"}, {429, "{}"}}) {
        route("auth/me", status, body);
        const AgentUsageSnapshot unlabelled = fetch();
        EXPECT_FALSE(unlabelled.accountLabel) << status;
        EXPECT_EQ(unlabelled.lanes.size(), 3);
    }
}

TEST_F(CursorWeb, FetchFailures) {
    route("usage-summary", 401, "{}");
    route("auth/me", 200, R"({"email":"a@example.com"})");
    const Error unauthorized = failure([&] { fetch(); });
    EXPECT_EQ(unauthorized.kind(), Error::Kind::unauthorized);
    EXPECT_EQ(unauthorized.agent(), QStringLiteral("Cursor"));
    // The refused summary ends the fetch: the account is never requested, although its route would
    // have answered.
    EXPECT_EQ(paths(), QList<QByteArray>{"/api/usage-summary"});

    route("usage-summary", 200, R"({"individualUsage":{"plan":{"used":1.5}}})");
    EXPECT_EQ(failure([&] { fetch(); }).kind(), Error::Kind::decoding);

    EXPECT_EQ(CursorWebSession::keychainAccount(QStringLiteral("k")), QStringLiteral("cursor/k"));
    // Storing an empty session leaves nothing to read back under the account, so the next fetch
    // must fail before sending anything.
    CursorWebSession(QString()).store(keychainAccount);
    EXPECT_FALSE(TestSupport::await(CursorWebSession::stored(keychainAccount)));
    // Earlier fetches in this test are still in the record, so the count is compared with this
    // value and not with zero.
    const qsizetype before = server.requests().size();
    EXPECT_EQ(failure([&] { fetch(); }).kind(), Error::Kind::notSignedIn);
    EXPECT_EQ(server.requests().size(), before);
}

} // namespace
