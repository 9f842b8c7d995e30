#pragma once

// A store in a temporary folder with a writer context, a run store whose
// runners hold each run until released, and a window's navigation state
// resolving through the main context: what the sidebar works with.

#include "TestSupport.h"
#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunner.h"
#include "runners/AgentRunnerStore.h"
#include "shell/ModelContextResolver.h"
#include "shell/WindowState.h"

#include <QCoroSignal>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

// Holds each run until released (or cancelled).
class HeldRunner : public AgentRunner {
public:
    HeldRunner() { m_gate.setSingleShot(true); }
    QCoro::Task<> send(AgentRunRequest) override {
        auto released = qCoro(&m_gate, &QTimer::timeout);
        co_await released;
    }
    QCoro::Task<> cancel(PersistentIdentifier) override {
        m_gate.start(0);
        co_return;
    }

private:
    QTimer m_gate;
};

class SidebarFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(dir.filePath(QStringLiteral("data/default.store")));
        runs.setModelContainer(persistence);
        runs.setRunnerFactory(AgentType::codex,
                              [this](const AgentRunnerStore::RunnerContext&) { return held; });
        writer = persistence->makeContext();
        window.setResolver(std::make_shared<ModelContextResolver>(persistence->mainContext()));
    }

    // A project folder (created on disk) named `name`.
    Project* addProject(const QString& name, qint64 order,
                        const QDateTime& createdAt = QDateTime::currentDateTimeUtc()) {
        const QString folder = dir.filePath(QStringLiteral("folders/") + name);
        QDir().mkpath(folder);
        Project* project = writer->insert(
            std::make_unique<Project>(QUrl::fromLocalFile(folder), std::nullopt, true, order, createdAt));
        writer->save();
        return project;
    }
    Agent* agent() {
        if (!m_agent) {
            m_agent = writer->insert(std::make_unique<Agent>(AgentType::codex, QStringLiteral("/opt/codex"),
                                                             true, 0, QDateTime::currentDateTimeUtc()));
            writer->save();
        }
        return m_agent;
    }
    Conversation* addConversation(Project* project, bool archived = false) {
        auto* conversation = writer->insert(std::make_unique<Conversation>(
            project, agent(), QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc()));
        if (archived)
            conversation->archive();
        writer->save();
        return conversation;
    }
    // Starts a held run of the conversation.
    void startRun(const Conversation* conversation) {
        ASSERT_TRUE(runs.send({QStringLiteral("go"), QStringLiteral("m"), std::nullopt, conversation->id(),
                               dir.path(), std::nullopt, QStringLiteral("/opt/codex")},
                              AgentType::codex));
    }
    // Runs the event loop until the main context has taken in every save
    // made so far: they reach it queued, in order.
    void untilMainContextMerged() {
        auto reached = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            &persistence->mainContext(), [reached] { *reached = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([reached] { return *reached; }, 20000));
    }
    // Stored names and orders, by order.
    QList<QPair<QString, qint64>> storedOrder() {
        auto reader = persistence->makeContext();
        QList<QPair<QString, qint64>> result;
        for (Project* project : reader->fetch<Project>({{}, {}, QStringLiteral("sidebar_order, id")}))
            result.append({project->name(), project->sidebarOrder()});
        return result;
    }
    // The store refuses writes to `table` from now on, as a full disk would.
    void refuse(const char* statement) {
        SQLite::Database raw(dir.filePath(QStringLiteral("data/default.store")).toStdString(),
                             SQLite::OPEN_READWRITE);
        raw.exec(statement);
    }

    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    std::unique_ptr<ModelContext> writer;
    AgentRunnerStore runs;
    std::shared_ptr<HeldRunner> held = std::make_shared<HeldRunner>();
    WindowState window;

private:
    Agent* m_agent = nullptr;
};
