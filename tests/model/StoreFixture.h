#pragma once

// A store in a temporary folder, with helpers to make the usual rows.

#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(storePath());
    }
    QString storePath() const { return dir.filePath(QStringLiteral("data/default.store")); }

    static QDateTime at(int seconds) {
        return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
    }

    Project* makeProject(ModelContext& context, const QString& folder = QStringLiteral("/tmp/demo/")) {
        return context.insert(
            std::make_unique<Project>(QUrl::fromLocalFile(folder), std::nullopt, true, 0, at(0)));
    }
    Agent* makeAgent(ModelContext& context, const QString& path = QStringLiteral("/usr/bin/claude")) {
        return context.insert(std::make_unique<Agent>(AgentType::claude, path, true, 0, at(0)));
    }
    // A saved project, agent and conversation in `context`.
    Conversation* makeConversation(ModelContext& context) {
        Project* project = makeProject(context);
        Agent* agent = makeAgent(context);
        Conversation* conversation =
            context.insert(std::make_unique<Conversation>(project, agent, at(0), at(0)));
        context.save();
        return conversation;
    }

    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
};
