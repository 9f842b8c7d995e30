#pragma once

// One prose or code block of an agent message, by index.

#include "model/Model.h"

class AgentMessage;
class ModelContext;

enum class MessageBlockKind { prose, code };

class MessageBlock final : public Model {
    ZORVAN_ENTITY(MessageBlock)
public:
    MessageBlock(MessageBlockKind kind, const QString& text, const std::optional<QString>& language,
                 qint64 index);

    // The blocks of a reply's text, in segment order (none for a blank text).
    static std::vector<std::unique_ptr<MessageBlock>> blocks(const QString& text);

    // What a view reads of a stored reply, as values: nothing of it is
    // loaded into the context, which keeps what it loads for its lifetime,
    // so a page that shows a reply of any size leaves nothing behind when it
    // closes. What is saved is read; pending changes are not.
    struct Stored {
        PersistentIdentifier id;
        qint64 index = 0;
        bool isCode = false;
        std::optional<QString> language;
        QString text;
    };
    // The first `limit` blocks of a stored message, by index. A reply's blocks
    // are stored together, in their order, so these are its first rows, read
    // through the message's index.
    static std::vector<Stored> storedBlocks(ModelContext& context, const PersistentIdentifier& message,
                                            qint64 limit);
    // A stored message's text; empty when there is none.
    static QString storedMessageText(ModelContext& context, const PersistentIdentifier& message);

    QString text() const { return m_text; }
    std::optional<QString> language() const { return m_language; }
    qint64 index() const { return m_index; }
    QString kindRawValue() const { return m_kindRawValue; }
    bool isCode() const { return m_kindRawValue == QLatin1String("code"); }

    AgentMessage* message() const;
    void setMessage(AgentMessage* message);
    const ToOneBase& messageRef() const { return m_message; }

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    MessageBlock() = default;
    QString m_text;
    std::optional<QString> m_language;
    qint64 m_index = 0;
    QString m_kindRawValue;
    ToOne<AgentMessage> m_message;
};
