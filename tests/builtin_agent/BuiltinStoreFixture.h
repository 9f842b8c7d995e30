/*
 * Builds a disk-backed store with a project, an agent and a conversation joining the two, then
 * lets a test read that conversation back as plain lines of text. What the fixture keeps between
 * steps is the conversation's identifier, not the object, so a read goes through a new context and
 * shows what was saved, not what some other context holds in memory. SetUp opens the store, and
 * the reading methods depend on that.
 */
#pragma once

// A store in a temporary folder holding one built-in conversation on a
// project folder, with readers of what the conversation's transcript holds.

#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ToolInvocation.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

class BuiltinStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        project = m_dir.filePath(QStringLiteral("proj"));
        QDir().mkpath(project);
        auto context = persistence()->makeContext();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Project* p = context->insert(
            std::make_unique<Project>(QUrl::fromLocalFile(project), std::nullopt, true, 0, now));
        Agent* agent = context->insert(std::make_unique<Agent>(
            AgentType::zorvan, QStringLiteral("zorvan://builtin-agent"), true, 0, now));
        Conversation* c = context->insert(std::make_unique<Conversation>(p, agent, now, now));
        context->save();
        // p, agent and c belong to the context, which goes away when SetUp returns; the identifier
        // is what stays usable.
        conversation = c->id();
    }

    QString storePath() const { return m_dir.filePath(QStringLiteral("data/default.store")); }
    const std::shared_ptr<Persistence>& persistence() {
        // Opened on the first call and shared afterwards, so every context made here works on the
        // same store.
        if (!m_persistence)
            m_persistence = Persistence::setup(storePath());
        return m_persistence;
    }

    // The conversation's items, freshly read in a context of their own.
    struct Stored {
        // The items are plain pointers obtained through this context, so the two are kept
        // together: use the items no longer than the context lives.
        std::unique_ptr<ModelContext> context;
        std::vector<ConversationItem*> items;
    };
    Stored stored() {
        Stored s{m_persistence->makeContext(), {}};
        // If the conversation has been deleted, items stays empty and the outline is an empty
        // list.
        if (Conversation* c = s.context->object<Conversation>(conversation))
            s.items = c->items();
        return s;
    }

    // One line per item, "kind: text"; a tool group lists its calls as
    // "name=status:output".
    static QStringList outline(const Stored& s) {
        QStringList lines;
        for (ConversationItem* item : s.items) {
            // An item of a type not tested for here adds no line, so the outline can be shorter
            // than the item list.
            if (dynamic_cast<UserMessage*>(item))
                lines << QStringLiteral("user: ") + item->text();
            else if (dynamic_cast<AgentMessage*>(item))
                lines << QStringLiteral("agent: ") + item->text();
            else if (dynamic_cast<FailureEvent*>(item))
                lines << QStringLiteral("failure: ") + item->text();
            else if (auto* group = dynamic_cast<ToolInvocationGroup*>(item)) {
                // A call without output prints "-" after the colon; one with empty output prints
                // nothing there.
                QStringList calls;
                for (ToolInvocation* call : group->invocations())
                    calls << call->toolName() + QLatin1Char('=') +
                                 ToolInvocationStatuses::rawValue(call->status()) + QLatin1Char(':') +
                                 call->output().value_or(QStringLiteral("-"));
                lines << QStringLiteral("tools: ") + calls.join(QStringLiteral(" | "));
            }
        }
        return lines;
    }
    QStringList outline() { return outline(stored()); }

    QString project;
    PersistentIdentifier conversation;

private:
    // Declared before m_persistence and so destroyed after it: the fixture lets go of the store
    // before the folder is removed.
    QTemporaryDir m_dir;
    std::shared_ptr<Persistence> m_persistence;
};
