/*
 * Fills a store's main context before each test body, saves it, and then keeps only the ids of
 * what it inserted. The raw pointers are local to the setup, so a test finds its objects again
 * through the shared persistence and those ids.
 */
#pragma once

// Views over a real store in a temporary folder, with a fresh settings file:
// two projects, a conversation in each, and a GitHub integration.

#include "../../shell/SettingsFixture.h"
#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"

#include <QTemporaryDir>

class StoreFixture : public SettingsFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
        ModelContext& context = persistence->mainContext();
        // Fixed UTC times keep the order of the records the same on every run: the conversation in
        // A is stamped one second after the base time and the one in B two seconds after it.
        const auto at = [](int s) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + s, Qt::UTC); };
        Project* a = context.insert(std::make_unique<Project>(
            QUrl::fromLocalFile(dir.filePath(QStringLiteral("a"))), std::nullopt, true, 0, at(0)));
        Project* b = context.insert(std::make_unique<Project>(
            QUrl::fromLocalFile(dir.filePath(QStringLiteral("b"))), std::nullopt, true, 1, at(0)));
        Agent* agent = context.insert(
            std::make_unique<Agent>(AgentType::claude, QStringLiteral("/usr/bin/claude"), true, 0, at(0)));
        Conversation* inA = context.insert(std::make_unique<Conversation>(a, agent, at(1), at(1)));
        Conversation* inB = context.insert(std::make_unique<Conversation>(b, agent, at(2), at(2)));
        auto* github = context.insert(std::make_unique<GithubIntegration>(
            QStringLiteral("gh-1"), QUrl(QStringLiteral("https://github.com")), QStringLiteral("me")));
        context.save();
        projectA = a->id();
        projectB = b->id();
        conversationA = inA->id();
        conversationB = inB->id();
        githubId = github->id();
    }

    // Declared before the persistence so that it is destroyed after it: the fixture lets go of its
    // store before the folder is deleted.
    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    PersistentIdentifier projectA, projectB, conversationA, conversationB, githubId;
};
