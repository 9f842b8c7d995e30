#include "conversation/MessageRenderCache.h"

#include "conversation/TranscriptText.h"
#include "support/Log.h"

MessageRenderCache::MessageRenderCache() : m_blockCache(countLimit) {
    Z_TRACE();
}

MessageRenderCache& MessageRenderCache::shared() {
    static MessageRenderCache* cache = new MessageRenderCache; // lives until the process ends
    return *cache;
}

QString MessageRenderCache::notShownLine(qsizetype hidden) {
    return DisplayBudget::notShownLine(hidden);
}

AttributedText MessageRenderCache::proseRendering(const QString& text) {
    Z_TRACE_FREE();
    const qsizetype shown = TranscriptText::shownLength(text, displayLimit);
    if (shown == text.size() && text.size() <= markdownLimit)
        return MarkdownRenderer::attributedString(text);
    AttributedText runs{TextRun{text.left(shown)}};
    if (shown < text.size()) {
        TextRun note{QStringLiteral("\n\n") +
                     notShownLine(DisplayBudget::characterCount(QStringView(text).mid(shown)))};
        note.emphasis = true;
        runs.append(note);
    }
    return runs;
}

const MessageRenderCache::BlockEntry* MessageRenderCache::lookup(const PersistentIdentifier& id) const {
    const BlockEntry* entry = m_blockCache.object(qHash(id));
    // Another block whose identifier hashes alike is a miss.
    return entry && entry->id == id ? entry : nullptr;
}

void MessageRenderCache::store(BlockEntry* entry) {
    ++m_renders;
    m_blockCache.insert(qHash(entry->id), entry, 1);
}

void MessageRenderCache::forget(const QList<PersistentIdentifier>& blocks) {
    for (const PersistentIdentifier& block : blocks)
        if (lookup(block))
            m_blockCache.remove(qHash(block));
}

AttributedText MessageRenderCache::attributedProse(const PersistentIdentifier& block, const QString& text) {
    Z_TRACE();
    if (const BlockEntry* entry = lookup(block))
        if (const auto* prose = std::get_if<AttributedText>(&entry->rendering))
            return *prose;
    AttributedText rendered = proseRendering(text);
    store(new BlockEntry{block, rendered});
    return rendered;
}

RenderedCodeBlock MessageRenderCache::renderedCode(const PersistentIdentifier& block,
                                                   const std::optional<QString>& language,
                                                   const QString& text) {
    Z_TRACE();
    if (const BlockEntry* entry = lookup(block))
        if (const auto* code = std::get_if<RenderedCodeBlock>(&entry->rendering))
            return *code;
    RenderedCodeBlock rendered(language, text);
    store(new BlockEntry{block, rendered});
    return rendered;
}
