#include "conversation/views/AgentMessageRow.h"

#include "conversation/MessageRenderCache.h"
#include "conversation/TranscriptText.h"
#include "conversation/views/CodeBlockView.h"
#include "conversation/views/NotShownLabel.h"
#include "conversation/views/ProseView.h"
#include "model/MessageBlock.h"
#include "model/MessageSegmenter.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AgentMessageRow::AgentMessageRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.agentMessage"));
    m_blocks = new QVBoxLayout(this);
    m_blocks->setContentsMargins(0, 4, 0, 4);
    m_blocks->setSpacing(8);
    // Below the blocks, shown only when the message is cut: the line that
    // says so and a Copy that takes the whole message, read when pressed.
    m_cutLine = new QWidget(this);
    auto* cutLayout = new QHBoxLayout(m_cutLine);
    cutLayout->setContentsMargins(0, 0, 0, 0);
    cutLayout->setSpacing(6);
    m_notShown = NotShownLabel::make(m_cutLine, QStringLiteral("agentMessage.notShown"), 14);
    m_copy = NotShownLabel::makeCopyButton(m_cutLine, QStringLiteral("agentMessage.copy"),
                                           QStringLiteral("Copy message"));
    cutLayout->addWidget(m_notShown, 1);
    cutLayout->addWidget(m_copy, 0, Qt::AlignTop);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        guarded("reading a reply",
                [this] { NotShownLabel::copyWhole(MessageBlock::storedMessageText(m_context, m_item)); });
    });
    m_cutLine->hide();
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
    m_blocks->removeWidget(m_cutLine);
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
    qsizetype lines = MessageRenderCache::messageLineBudget;
    qsizetype hiddenInBlock = 0;
    for (const MessageBlock::Stored& block : blocks) {
        if (built == limit || budget <= 0 || lines <= 0)
            break;
        if (block.isCode) {
            ++built;
            const RenderedCodeBlock code = cache.renderedCode(block.id, block.language, block.text);
            budget -= TranscriptText::displayWeight(code.shownCollapsed ? code.shownCollapsed->text
                                                                        : code.shownSource.text);
            m_blocks->addWidget(new CodeBlockView(code, this));
            continue;
        }
        MessageRenderCache::Prose prose = cache.attributedProse(block.id, block.text);
        // The block the message's budgets end in is cut at a paragraph's or
        // a line's end; that rendering is this row's alone.
        if (prose.weight > budget || prose.lines > lines)
            prose = MessageRenderCache::boundedProse(block.text, budget, lines);
        ++built;
        budget -= prose.weight;
        lines -= prose.lines;
        if (prose.shown > 0)
            proseView(prose.text);
        if (prose.shown < block.text.size()) {
            hiddenInBlock = DisplayBudget::characterCount(QStringView(block.text).sliced(prose.shown));
            break;
        }
    }
    qsizetype hidden = hiddenInBlock;
    if (many || built < qsizetype(blocks.size())) {
        // What is not shown is the message's text after the blocks built,
        // their fences and the blank lines between them included.
        const QString text = MessageBlock::storedMessageText(m_context, m_item);
        hidden += DisplayBudget::characterCount(
            QStringView(text).sliced(MessageSegmenter::lengthOfSegments(text, built)));
    }
    showNotShown(hidden);
}

void AgentMessageRow::showNotShown(qsizetype hidden) {
    m_blocks->addWidget(m_cutLine);
    m_cutLine->setVisible(hidden > 0);
    if (hidden > 0)
        m_notShown->setText(MessageRenderCache::notShownLine(hidden));
}

ProseView* AgentMessageRow::proseView(const AttributedText& text) {
    auto* prose = new ProseView(this);
    prose->setObjectName(QStringLiteral("agentMessage.prose"));
    prose->showRich(text);
    connect(prose, &ProseView::linkActivated, this, &TranscriptRow::linkActivated);
    m_blocks->addWidget(prose);
    return prose;
}
