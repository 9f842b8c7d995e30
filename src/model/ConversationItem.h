#pragma once

// A transcript item: the base of the item kinds (one table, a kind column).
// Every item belongs to one conversation; createdAt orders a transcript.
// The kinds without attributes of their own live here too; AgentMessage has
// its own header.

#include "model/Model.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

class Conversation;
class ToolInvocation;

class ConversationItem : public Model {
    ZORVAN_ABSTRACT_ENTITY(ConversationItem)
public:
    Conversation* conversation() const;
    QByteArray rawJSON() const { return m_rawJSON; }
    QDateTime createdAt() const { return m_createdAt; }
    QString text() const { return m_text; }

    const ToOneBase& conversationRef() const { return m_conversation; }

    // The identifiers of the conversation's newest items, at most `limit`,
    // newest first (equal dates: the later stored first). Read without
    // loading the items: a page that lists them loads only what its rows show.
    static QList<PersistentIdentifier>
    newestIdentifiers(ModelContext& context, const PersistentIdentifier& conversation, qint64 limit);

protected:
    ConversationItem() = default;
    ConversationItem(Conversation* conversation, const QByteArray& rawJSON, const QString& text,
                     const QDateTime& createdAt);
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    ToOne<Conversation> m_conversation;
    QByteArray m_rawJSON;
    QDateTime m_createdAt;
    QString m_text;
};

// A prompt the user sent.
class UserMessage final : public ConversationItem {
    ZORVAN_ENTITY(UserMessage)
public:
    UserMessage(Conversation* conversation, const QByteArray& rawJSON, const QString& text,
                const QDateTime& createdAt);

private:
    UserMessage() = default;
};

// A run of consecutive tool calls within one turn.
class ToolInvocationGroup final : public ConversationItem {
    ZORVAN_ENTITY(ToolInvocationGroup)
public:
    ToolInvocationGroup(Conversation* conversation, const QByteArray& rawJSON, const QString& text,
                        const QDateTime& createdAt);
    // Its invocations, oldest first.
    std::vector<ToolInvocation*> invocations() const;

private:
    ToolInvocationGroup() = default;
};

// The agent compacted its context.
class CompactionEvent final : public ConversationItem {
    ZORVAN_ENTITY(CompactionEvent)
public:
    CompactionEvent(Conversation* conversation, const QByteArray& rawJSON, const QString& text,
                    const QDateTime& createdAt);

private:
    CompactionEvent() = default;
};

// A run of the agent failed.
class FailureEvent final : public ConversationItem {
    ZORVAN_ENTITY(FailureEvent)
public:
    FailureEvent(Conversation* conversation, const QByteArray& rawJSON, const QString& text,
                 const QDateTime& createdAt);

private:
    FailureEvent() = default;
};
