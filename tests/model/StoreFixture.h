/*
 * Puts small sets of model rows into a context for store tests: a project and an agent, a
 * conversation tied to both, then models, replies and tool calls hung on those. The helpers return
 * the raw pointer that insert gives back. Only makeConversation saves; after the others the test
 * calls save() itself before another context can find the rows.
 */
#pragma once

// A temporary store with helpers to make the usual rows.

#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/AgentModel.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ToolInvocation.h"

#include "TemporaryStore.h"

#include <QUrl>

class StoreTest : public TemporaryStore {
protected:
    // A folder can be saved for one project only, so a test that wants a second project in the
    // same store passes another path.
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

    static AgentModel* addModel(ModelContext& context, Agent* agent, const QString& slug, qint64 order = 0,
                                bool enabled = true) {
        auto* model = context.insert(std::make_unique<AgentModel>(
            slug, order, enabled, slug.toUpper(), QStringList{}, std::nullopt, false, false, QStringList{},
            std::nullopt, QStringList{}, QStringLiteral("list"), QDateTime::currentDateTimeUtc(), false));
        model->setAgent(agent);
        return model;
    }
    // An agent message with its blocks.
    static AgentMessage* addReply(ModelContext& context, Conversation* conversation, const QString& text) {
        // Replies are made at at(1), between the conversation's at(0) and a tool call's at(2), so
        // sorting by creation time is predictable.
        auto* message = context.insert(
            std::make_unique<AgentMessage>(conversation, "{}", text, std::nullopt, std::nullopt, at(1)));
        // Blocks come without a message, so each is linked once inserted. "a", then a fenced "b",
        // gives two.
        for (auto& block : MessageBlock::blocks(text))
            context.insert(std::move(block))->setMessage(message);
        return message;
    }
    // A running tool call in a group of its own.
    static ToolInvocation* addToolCall(ModelContext& context, Conversation* conversation) {
        auto* group = context.insert(
            std::make_unique<ToolInvocationGroup>(conversation, QByteArray(), QString(), at(2)));
        auto* invocation = context.insert(std::make_unique<ToolInvocation>(
            "{}", QString(), QStringLiteral("ls"), QStringLiteral("1"), std::nullopt, std::nullopt,
            ToolInvocationStatus::running, at(2), std::nullopt));
        // The conversation is reached through the group; the invocation itself names none.
        invocation->setParentGroup(group);
        return invocation;
    }
};
