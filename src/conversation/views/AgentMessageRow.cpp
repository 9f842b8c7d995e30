#include "conversation/views/AgentMessageRow.h"

#include "conversation/MessageRenderCache.h"
#include "conversation/views/CodeBlockView.h"
#include "conversation/views/ProseView.h"
#include "conversation/views/RichText.h"
#include "model/AgentMessage.h"
#include "model/MessageBlock.h"
#include "support/Log.h"

#include <QVBoxLayout>

AgentMessageRow::AgentMessageRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.agentMessage"));
    m_blocks = new QVBoxLayout(this);
    m_blocks->setContentsMargins(0, 4, 0, 4);
    m_blocks->setSpacing(8);
}

void AgentMessageRow::refresh() {
    Z_TRACE();
    auto* message = dynamic_cast<AgentMessage*>(item());
    const std::vector<MessageBlock*> blocks =
        message ? message->sortedBlocks() : std::vector<MessageBlock*>{};
    QList<PersistentIdentifier> ids;
    for (const MessageBlock* block : blocks)
        ids << block->id();
    if (ids == m_shown && !ids.isEmpty())
        return; // stored blocks never change their text, only their set
    m_shown = ids;
    while (QLayoutItem* old = m_blocks->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    // The row never parses: each block comes from the render cache.
    for (MessageBlock* block : blocks) {
        if (block->isCode()) {
            m_blocks->addWidget(new CodeBlockView(MessageRenderCache::shared().renderedCode(*block), this));
        } else {
            auto* prose = new ProseView(this);
            prose->setObjectName(QStringLiteral("agentMessage.prose"));
            RichText::write(*prose->document(), MessageRenderCache::shared().attributedProse(*block),
                            palette());
            connect(prose, &ProseView::linkActivated, this, &TranscriptRow::linkActivated);
            m_blocks->addWidget(prose);
        }
    }
}
