#pragma once

// An agent's reply: its blocks in order, prose as rendered inline markdown
// and code as collapsible code blocks, both from the render cache. A reply
// of very many or very large blocks shows its first ones, then one line
// saying how much is not shown.

#include "conversation/MarkdownRenderer.h"
#include "conversation/views/TranscriptRow.h"

#include <QList>

class ProseView;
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

    QVBoxLayout* m_blocks = nullptr;
    QList<PersistentIdentifier> m_shown;
    bool m_many = false;
};
