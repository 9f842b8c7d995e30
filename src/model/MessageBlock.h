#pragma once

// One prose or code block of an agent message, by index.

#include "model/Model.h"

class AgentMessage;

enum class MessageBlockKind { prose, code };

class MessageBlock final : public Model {
    ZORVAN_ENTITY(MessageBlock)
public:
    MessageBlock(MessageBlockKind kind, const QString& text, const std::optional<QString>& language,
                 qint64 index);

    // The blocks of a reply's text, in segment order (none for a blank text).
    static std::vector<std::unique_ptr<MessageBlock>> blocks(const QString& text);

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
