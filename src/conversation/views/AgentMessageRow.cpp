#include "conversation/views/AgentMessageRow.h"

#include "conversation/MessageRenderCache.h"
#include "conversation/TranscriptText.h"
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
    // A reply of very many blocks loads only those it may show.
    const qint64 stored = message ? message->storedBlockCount() : 0;
    const bool many = stored > MessageRenderCache::messageBlockLimit;
    const std::vector<MessageBlock*> blocks =
        !message ? std::vector<MessageBlock*>{}
        : many   ? message->leadingBlocks(MessageRenderCache::messageBlockLimit)
                 : message->sortedBlocks();
    QList<PersistentIdentifier> ids;
    for (const MessageBlock* block : blocks)
        ids << block->id();
    if (ids == m_shown && stored == m_storedCount && !ids.isEmpty())
        return; // stored blocks never change their text, only their set
    m_shown = ids;
    m_storedCount = stored;
    while (QLayoutItem* old = m_blocks->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    // The row never parses: each block comes from the render cache. Blocks
    // are built in order up to the message's bounds; the rest is counted
    // into one line (the store keeps the whole message).
    MessageRenderCache& cache = MessageRenderCache::shared();
    int built = 0;
    qsizetype budget = MessageRenderCache::messageDisplayBudget;
    qsizetype builtCharacters = 0;
    for (MessageBlock* block : blocks) {
        if (built == MessageRenderCache::messageBlockLimit || budget <= 0)
            break;
        ++built;
        builtCharacters += block->text().size();
        if (block->isCode()) {
            const RenderedCodeBlock code = cache.renderedCode(*block);
            budget -= TranscriptText::displayWeight(code.shownCollapsed ? code.shownCollapsed->text
                                                                        : code.shownSource.text);
            m_blocks->addWidget(new CodeBlockView(code, this));
        } else {
            const AttributedText prose = cache.attributedProse(*block);
            for (const TextRun& run : prose)
                budget -= TranscriptText::displayWeight(run.text);
            proseView(prose);
        }
    }
    // The characters of the message outside the blocks built (their fences
    // included): counted from its text, not by reading every block.
    const bool allBuilt = !many && built == qsizetype(blocks.size());
    const qsizetype hidden = allBuilt ? 0 : message->text().size() - builtCharacters;
    if (hidden > 0) {
        TextRun note{MessageRenderCache::notShownLine(hidden)};
        note.emphasis = true;
        ProseView* line = proseView({note});
        line->setObjectName(QStringLiteral("agentMessage.notShown"));
    }
}

ProseView* AgentMessageRow::proseView(const AttributedText& text) {
    auto* prose = new ProseView(this);
    prose->setObjectName(QStringLiteral("agentMessage.prose"));
    RichText::write(*prose->document(), text, palette());
    connect(prose, &ProseView::linkActivated, this, &TranscriptRow::linkActivated);
    m_blocks->addWidget(prose);
    return prose;
}
