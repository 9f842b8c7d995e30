/*
 * Builds plan-usage accounts in a temporary store for tests that derive from the fixture. A test
 * describes an account with a Spec, fills its snapshot with fetched() and lane(), and hands it to
 * addAccount(), which goes through the shared writer context and saves before it returns.
 * execSql() bypasses that context with its own SQLite connection, so it sees what has been saved.
 */
#pragma once

// A temporary store with plan-usage accounts made to order:
// fetched or not, with lanes, labels, spend and a last failure.

#include "model/AgentUsage.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"

#include "TemporaryStore.h"

#include <QFile>

#include <sqlite3.h>

class UsageAccountsFixture : public TemporaryStore {
protected:
    void SetUp() override {
        TemporaryStore::SetUp();
        // The base's setup comes first, because the context is made from its persistence.
        writer = persistence->makeContext();
    }

    // Writes to the store file as another program would.
    void execSql(const std::string& sql) {
        sqlite3* db = nullptr;
        // A failed open leaves this helper only; the calling test goes on, with the failure
        // recorded.
        ASSERT_EQ(sqlite3_open(QFile::encodeName(storePath()).constData(), &db), SQLITE_OK);
        // EXPECT rather than ASSERT, so the connection is still closed after a failed statement.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    static AgentUsageLane lane(const char* id, double used, bool isSession = false,
                               std::optional<QDateTime> resetsAt = std::nullopt) {
        return AgentUsageLane{QString::fromLatin1(id),
                              QString::fromLatin1(id).toUpper(),
                              used,
                              resetsAt,
                              AgentUsageLane::Kind::quota,
                              isSession};
    }

    struct Spec {
        AgentType type = AgentType::codex;
        QString key = QStringLiteral("k");
        std::optional<QString> name;
        bool enabled = true;
        // Also passed to at() for the account's time, so it must fit an int.
        qint64 order = 0;
        // Fetched when set: the labels, lanes and spend of that fetch.
        std::optional<AgentUsageSnapshot> snapshot;
        std::optional<AgentUsageError> error;
        AgentUsageSource source = AgentUsageSource::web;
    };

    AgentUsageWidgetAccount* addAccount(const Spec& spec) {
        auto* account = writer->insert(std::make_unique<AgentUsageWidgetAccount>(
            spec.type, spec.source, spec.key, spec.enabled, spec.order, spec.name, std::nullopt,
            at(int(spec.order))));
        if (spec.snapshot) {
            // The lanes go into the context before apply() is given pointers to them; i records
            // each one's place in the snapshot.
            std::vector<AgentUsageAccountLane*> lanes;
            for (int i = 0; i < spec.snapshot->lanes.size(); ++i)
                lanes.push_back(
                    writer->insert(std::make_unique<AgentUsageAccountLane>(spec.snapshot->lanes[i], i)));
            account->apply(*spec.snapshot, lanes);
        }
        // Applied after the snapshot, so a Spec with both gives an account that was fetched and
        // then failed.
        if (spec.error)
            account->applyFailure(*spec.error);
        writer->save();
        return account;
    }

    static AgentUsageSnapshot fetched(const QList<AgentUsageLane>& lanes,
                                      std::optional<QString> accountLabel = std::nullopt,
                                      std::optional<QString> planLabel = std::nullopt,
                                      std::optional<AgentUsageSpend> spend = std::nullopt) {
        return {accountLabel, planLabel, std::nullopt, lanes, spend, at(0)};
    }

    std::unique_ptr<ModelContext> writer;
};
