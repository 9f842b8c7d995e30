#pragma once

// An agent's reply: its blocks in order, prose as rendered inline markdown
// and code as collapsible code blocks, both from the render cache.

#include "conversation/views/TranscriptRow.h"

#include <QList>

class QVBoxLayout;

class AgentMessageRow : public TranscriptRow {
    Q_OBJECT
public:
    AgentMessageRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    void refresh() override;

private:
    QVBoxLayout* m_blocks = nullptr;
    QList<PersistentIdentifier> m_shown;
};
