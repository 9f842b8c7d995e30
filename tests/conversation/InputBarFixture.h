/*
 * Test data goes in through one context, `writer`, and is saved after each insert, while a bar
 * works with objects of the persistence's main context. A pointer from an add helper therefore has
 * to pass through viewAgent or viewModel before it is given to a bar or compared with what the bar
 * holds. Both agent kinds get the same HeldRunner, so requests gather in one place. A run stays
 * open until release or cancel starts the runner's timer and the event loop turns.
 */
#pragma once

// A store in a temporary folder with a project, the real run store over it
// (its runners held open until released) and a window's navigation state:
// what an input bar works with.

#include "conversation/InputBarState.h"
#include "model/Agent.h"
#include "model/AgentModel.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunner.h"
#include "runners/AgentRunnerStore.h"
#include "shell/ConfigStore.h"
#include "shell/WindowState.h"

#include <QCoroSignal>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

// Records each request and completes when released (or cancelled).
class HeldRunner : public AgentRunner {
public:
    HeldRunner() { m_gate.setSingleShot(true); }
    std::vector<AgentRunRequest> requests;
    // The zero timer fires from the event loop, not inside this call, so a waiting send resumes
    // only once the caller lets events run. A timeout that fires before a send waits for it does
    // not count for that send.
    void release() { m_gate.start(0); }
    QCoro::Task<> send(AgentRunRequest request) override {
        // Recorded before the first suspension, so a test can read the request while the run is
        // still open.
        requests.push_back(request);
        auto released = qCoro(&m_gate, &QTimer::timeout);
        co_await released;
    }
    // The identifier is ignored: sends share one gate, so a cancel ends whichever are waiting.
    QCoro::Task<> cancel(PersistentIdentifier) override {
        release();
        co_return;
    }

private:
    QTimer m_gate;
};

class InputBarFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(dir.filePath(QStringLiteral("data/default.store")));
        store.setModelContainer(persistence);
        for (AgentType kind : {AgentType::claude, AgentType::codex})
            store.setRunnerFactory(kind, [this](const AgentRunnerStore::RunnerContext&) { return runner; });
        writer = persistence->makeContext();
        project = writer->insert(
            std::make_unique<Project>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("demo"))), std::nullopt,
                                      true, 0, QDateTime::currentDateTimeUtc()));
        writer->save();
    }

    Agent* addAgent(AgentType type, const QString& path, bool enabled = true, qint64 order = 0,
                    QDateTime createdAt = QDateTime::currentDateTimeUtc()) {
        Agent* agent = writer->insert(std::make_unique<Agent>(type, path, enabled, order, createdAt));
        writer->save();
        return agent;
    }
    // An empty displayName becomes the slug in capitals, "opus" giving "OPUS".
    AgentModel* addModel(Agent* agent, const QString& slug, qint64 order = 0, bool enabled = true,
                         const QStringList& efforts = {}, std::optional<QString> defaultEffort = std::nullopt,
                         const QString& displayName = {}) {
        auto* model = writer->insert(std::make_unique<AgentModel>(
            slug, order, enabled, displayName.isEmpty() ? slug.toUpper() : displayName, efforts,
            defaultEffort, false, false, QStringList{}, std::nullopt, QStringList{}, QStringLiteral("list"),
            QDateTime::currentDateTimeUtc(), false));
        // Linked before the save, so the model is stored together with its agent.
        model->setAgent(agent);
        writer->save();
        return model;
    }
    // A conversation that last used the model and effort; `recent` makes it
    // the project's most recent one.
    Conversation* addConversation(Agent* agent, AgentModel* model = nullptr,
                                  std::optional<QString> effort = {}, bool recent = true,
                                  bool archived = false) {
        auto* conversation = writer->insert(std::make_unique<Conversation>(
            project, agent, QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc()));
        conversation->updateLastPromptSettings(model, effort);
        if (recent)
            conversation->touchLastPrompt();
        if (archived)
            conversation->archive();
        writer->save();
        return conversation;
    }

    // The bar gets plain addresses of the store and the window, so it must not outlive the
    // fixture.
    InputBarState::Services services() { return {persistence, &store, &window}; }
    Agent* viewAgent(const Agent* agent) { return persistence->mainContext().object<Agent>(agent->id()); }
    AgentModel* viewModel(const AgentModel* model) {
        return persistence->mainContext().object<AgentModel>(model->id());
    }

    // Declared first and so destroyed last: the folder outlasts the members that work on the store
    // file in it.
    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    std::unique_ptr<ModelContext> writer;
    AgentRunnerStore store;
    WindowState window;
    std::shared_ptr<HeldRunner> runner = std::make_shared<HeldRunner>();
    Project* project = nullptr;
};
