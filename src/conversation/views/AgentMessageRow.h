#pragma once

// An agent's reply: its blocks in order, prose as rendered inline markdown
// and code as collapsible code blocks, both from the render cache. A reply
// past the message's budget (MessageRenderCache) shows what fits, then one
// line saying how much is not shown, with a Copy of the whole message.

#include "conversation/MarkdownRenderer.h"
#include "conversation/views/TranscriptRow.h"

#include <QList>

class ProseView;
class QLabel;
class QPushButton;
class QVBoxLayout;

class AgentMessageRow : public TranscriptRow {
    Q_OBJECT
public:
    AgentMessageRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    ~AgentMessageRow() override;
    void refresh() override;

private:
    // A prose view of `text` added below the blocks shown so far.
    ProseView* proseView(const AttributedText& text);

    // Shows how much of the message is not shown, and the Copy of it all.
    void showNotShown(qsizetype hidden);

    QVBoxLayout* m_blocks = nullptr;
    QWidget* m_cutLine = nullptr;
    QLabel* m_notShown = nullptr;
    QPushButton* m_copy = nullptr;
    QList<PersistentIdentifier> m_shown;
    bool m_many = false;
};
