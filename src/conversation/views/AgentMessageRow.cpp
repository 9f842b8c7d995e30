#include "conversation/views/AgentMessageRow.h"

#include "conversation/MessageRenderCache.h"
#include "conversation/TranscriptText.h"
#include "conversation/views/CodeBlockView.h"
#include "conversation/views/ProseView.h"
#include "conversation/views/RichText.h"
#include "model/MessageBlock.h"
#include "model/MessageSegmenter.h"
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

AgentMessageRow::~AgentMessageRow() {
    // The page closes: what the render cache made for this row goes with it.
    MessageRenderCache::shared().forget(m_shown);
}

void AgentMessageRow::refresh() {
    Z_TRACE();
    // Read as values: the row leaves nothing of the reply loaded in the
    // context. One block past the limit tells a reply of more.
    const int limit = MessageRenderCache::messageBlockLimit;
    std::vector<MessageBlock::Stored> blocks = MessageBlock::storedBlocks(m_context, m_item, limit + 1);
    const bool many = qsizetype(blocks.size()) > limit;
    if (many)
        blocks.resize(limit);
    QList<PersistentIdentifier> ids;
    for (const MessageBlock::Stored& block : blocks)
        ids << block.id;
    if (ids == m_shown && many == m_many && !ids.isEmpty())
        return; // stored blocks never change their text, only their set
    m_shown = ids;
    m_many = many;
    while (QLayoutItem* old = m_blocks->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    // The row never parses: each block comes from the render cache. Blocks
    // are built in order up to the message's bounds; the rest of the message
    // is counted into one line (the store keeps the whole message).
    MessageRenderCache& cache = MessageRenderCache::shared();
    int built = 0;
    qsizetype budget = MessageRenderCache::messageDisplayBudget;
    for (const MessageBlock::Stored& block : blocks) {
        if (built == limit || budget <= 0)
            break;
        ++built;
        if (block.isCode) {
            const RenderedCodeBlock code = cache.renderedCode(block.id, block.language, block.text);
            budget -= TranscriptText::displayWeight(code.shownCollapsed ? code.shownCollapsed->text
                                                                        : code.shownSource.text);
            m_blocks->addWidget(new CodeBlockView(code, this));
        } else {
            const AttributedText prose = cache.attributedProse(block.id, block.text);
            for (const TextRun& run : prose)
                budget -= TranscriptText::displayWeight(run.text);
            proseView(prose);
        }
    }
    if (!many && built == qsizetype(blocks.size()))
        return;
    // What is not shown is the message's text after the blocks built, their
    // fences and the blank lines between them included.
    const QString text = MessageBlock::storedMessageText(m_context, m_item);
    const qsizetype hidden =
        DisplayBudget::characterCount(QStringView(text).mid(MessageSegmenter::lengthOfSegments(text, built)));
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
