#include "model/AgentUsageLane.h"
#include "model/AgentUsageProviders.h"
#include "model/AgentUsageSnapshot.h"
#include "model/AgentUsageSource.h"
#include "model/AgentUsageSpend.h"
#include "usage/AgentUsageAccountIdentity.h"

#include <gtest/gtest.h>

namespace {

const QDateTime fetched(QDate(2026, 3, 18), QTime(12, 0), Qt::UTC);

AgentUsageLane lane(const QString& id, double used) {
    return AgentUsageLane{id,           QStringLiteral("Weekly"),    used,
                          std::nullopt, AgentUsageLane::Kind::quota, false};
}

} // namespace

TEST(AgentUsageValues, RawTextsRoundTripExactly) {
    for (AgentUsageLane::Kind kind : {AgentUsageLane::Kind::quota, AgentUsageLane::Kind::budget})
        EXPECT_EQ(AgentUsageLane::kindFromRaw(AgentUsageLane::rawValue(kind)), kind);
    for (AgentUsageSource source : AgentUsageSources::all)
        EXPECT_EQ(AgentUsageSources::fromRaw(AgentUsageSources::rawValue(source)), source);
    EXPECT_EQ(AgentUsageSources::rawValue(AgentUsageSource::manual), "manual");
    EXPECT_EQ(AgentUsageSources::all[0], AgentUsageSource::cli);
    EXPECT_EQ(AgentUsageSources::all[2], AgentUsageSource::manual);
    for (const char* raw : {"Quota", "Budget", "", "QUOTA", " quota"})
        EXPECT_FALSE(AgentUsageLane::kindFromRaw(QString::fromLatin1(raw))) << raw;
    for (const char* raw : {"Cli", "Web", "Manual", "", "web "})
        EXPECT_FALSE(AgentUsageSources::fromRaw(QString::fromLatin1(raw))) << raw;
}

TEST(AgentUsageValues, EqualityAndHashCoverEveryField) {
    const AgentUsageSnapshot empty{std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, fetched};
    AgentUsageSnapshot later = empty;
    later.fetchedAt = fetched.addSecs(1);
    EXPECT_NE(empty, later);
    EXPECT_EQ(empty, AgentUsageSnapshot(empty));
    EXPECT_EQ(qHash(empty), qHash(AgentUsageSnapshot(empty)));

    // Same identity, different reading: unequal.
    const AgentUsageLane a = lane(QStringLiteral("primary"), 10);
    const AgentUsageLane b = lane(QStringLiteral("primary"), 20);
    EXPECT_EQ(a.id, b.id);
    EXPECT_NE(a, b);
    AgentUsageLane budget = a;
    budget.kind = AgentUsageLane::Kind::budget;
    EXPECT_NE(a, budget);
    EXPECT_NE(qHash(a), qHash(budget));

    const AgentUsageSpend noLimit{5, std::nullopt, QStringLiteral("USD")};
    const AgentUsageSpend zeroLimit{5, 0.0, QStringLiteral("USD")};
    EXPECT_NE(noLimit, zeroLimit);
    EXPECT_NE(qHash(noLimit), qHash(zeroLimit));

    AgentUsageSnapshot withSpend = empty;
    withSpend.spend = zeroLimit;
    EXPECT_NE(withSpend, empty);
    withSpend.workspaceLabel = QStringLiteral("Team");
    EXPECT_EQ(withSpend.workspaceLabel, QStringLiteral("Team"));
}

TEST(AgentUsageAccountIdentity, AccountKeys) {
    using Identity = AgentUsageAccountIdentity;
    const std::optional<QString> none;
    const QString e;
    struct Case {
        Identity identity;
        QString key;
    };
    const Case cases[] = {
        {Identity(QStringLiteral("u1"), QStringLiteral("w1"), QStringLiteral("Team"), QStringLiteral("e1")),
         QStringLiteral("u1__w1")},
        {Identity(QStringLiteral("u1"), e, none, QStringLiteral("e1")), QStringLiteral("u1")},
        {Identity(e, QStringLiteral("w1"), none, none), QStringLiteral("w1")},
        {Identity(none, none, none, QStringLiteral("e1")), QStringLiteral("e1")},
        {Identity(none, none, QStringLiteral("Team"), none), QString()},
        {Identity(e, none, none, e), QString()},
        // Stored exactly as given: blanks are kept.
        {Identity(QStringLiteral(" u1 "), none, none, none), QStringLiteral(" u1 ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.identity.accountKey(), c.key) << c.key.toStdString();

    const Identity one(QStringLiteral("u1"), QStringLiteral("w1"), QStringLiteral("A"), none);
    const Identity two(QStringLiteral("u1"), QStringLiteral("w1"), QStringLiteral("B"), none);
    EXPECT_NE(one, two);
    EXPECT_EQ(one.accountKey(), two.accountKey());
    EXPECT_EQ(one, Identity(QStringLiteral("u1"), QStringLiteral("w1"), QStringLiteral("A"), none));
    // An absent field equals only an absent one.
    EXPECT_NE(Identity(none, none, none, none), Identity(e, none, none, none));
}

TEST(AgentUsageAccountIdentity, WorkspaceFromKeyAndIdentifier) {
    const struct {
        const char* key;
        std::optional<QString> workspace;
    } cases[] = {
        {"u1__w1", QStringLiteral("w1")},
        {"w1", QStringLiteral("w1")},
        {"a__b__c", QStringLiteral("c")},
        {"u1__", std::nullopt},
        {"", std::nullopt},
        {"a___b", QStringLiteral("_b")},
        {"e1@x.org", QStringLiteral("e1@x.org")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentUsageAccountIdentity::workspaceID(QString::fromLatin1(c.key)), c.workspace) << c.key;

    EXPECT_EQ(AgentUsageAccountIdentity::makeIdentifier(AgentType::codex, QString()), "codex/");
    EXPECT_EQ(AgentUsageAccountIdentity::makeIdentifier(AgentType::claude, QStringLiteral("u1__w1")),
              "claude/u1__w1");
    EXPECT_EQ(AgentUsageAccountIdentity::makeIdentifier(AgentType::cursor, QStringLiteral("a/b")),
              "cursor/a/b");
}

TEST(AgentUsageProviders, SupportsExactlyTheServedPairs) {
    for (AgentType type : AgentTypes::all) {
        for (AgentUsageSource source : AgentUsageSources::all) {
            const bool expected =
                (source == AgentUsageSource::cli && type == AgentType::codex) ||
                (source == AgentUsageSource::web &&
                 (type == AgentType::codex || type == AgentType::claude || type == AgentType::cursor));
            EXPECT_EQ(AgentUsageProviders::supports(type, source), expected)
                << AgentTypes::rawValue(type).toStdString() << " "
                << AgentUsageSources::rawValue(source).toStdString();
        }
    }
    EXPECT_EQ(AgentUsageProviders::supportedAgentTypes(),
              (std::set<AgentType>{AgentType::codex, AgentType::claude, AgentType::cursor}));
}
