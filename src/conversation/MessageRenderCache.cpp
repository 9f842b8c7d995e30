/*
 * Renders message blocks and keeps the results, so that a block seen again costs a lookup and a
 * copy. attributedProse() and renderedCode() share one cache keyed by the identifier's hash, so a
 * block holds one rendering at a time, prose or code. A hit does not compare the text: a block
 * whose text has changed keeps its old rendering until forget() or eviction removes it.
 */
#include "conversation/MessageRenderCache.h"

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

MessageRenderCache::Prose MessageRenderCache::boundedProse(const QString& text, qsizetype budget,
                                                           qsizetype lines) {
    Z_TRACE_FREE();
    // The budget cuts first; the line limit can then only move the cut earlier. With lines = 2,
    // "a\nb\nc" stops at the second feed and shows "a\nb", counted as 2 lines.
    qsizetype shown = DisplayBudget::shownParagraphs(text, budget);
    qsizetype feeds = 0;
    for (qsizetype at = text.indexOf(QLatin1Char('\n')); at >= 0 && at < shown;
         at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        if (feeds + 1 >= lines) {
            // At that line's end, a carriage return before the feed with it.
            shown = at > 0 && text[at - 1] == u'\r' ? at - 1 : at;
            break;
        }
        ++feeds;
    }
    const QStringView part = QStringView(text).first(shown);
    return {MarkdownRenderer::attributedStart(text, shown), shown, DisplayBudget::displayWeight(part),
            feeds + 1};
}

AttributedText MessageRenderCache::proseRendering(const QString& text) {
    Z_TRACE_FREE();
    Prose prose = boundedProse(text);
    if (prose.shown < text.size()) {
        TextRun note{QStringLiteral("\n\n") +
                     notShownLine(DisplayBudget::characterCount(QStringView(text).sliced(prose.shown)))};
        note.emphasis = true;
        prose.text.append(note);
    }
    return prose.text;
}

const MessageRenderCache::BlockEntry* MessageRenderCache::lookup(const PersistentIdentifier& id) const {
    const BlockEntry* entry = m_blockCache.object(qHash(id));
    // Another block whose identifier hashes alike is a miss.
    return entry && entry->id == id ? entry : nullptr;
}

// Takes ownership of the entry and replaces one under the same key. Each entry costs 1, which
// makes the cache's limit a number of entries. Pointers from lookup() must not be used after this
// call, as the insertion may delete what they point to.
void MessageRenderCache::store(BlockEntry* entry) {
    ++m_renders;
    m_blockCache.insert(qHash(entry->id), entry, 1);
}

void MessageRenderCache::forget(const QList<PersistentIdentifier>& blocks) {
    for (const PersistentIdentifier& block : blocks)
        if (lookup(block))
            m_blockCache.remove(qHash(block));
}

MessageRenderCache::Prose MessageRenderCache::attributedProse(const PersistentIdentifier& block,
                                                              const QString& text) {
    Z_TRACE();
    if (const BlockEntry* entry = lookup(block))
        if (const auto* prose = std::get_if<Prose>(&entry->rendering))
            return *prose;
    Prose rendered = boundedProse(text);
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
