#pragma once

// The process-wide cache of rendered message blocks, found by the block's
// persistent identifier: markdown parsing and line splitting happen once per
// block, not each time a row is built. Bounded to 500 entries (least recently
// used go first). Main thread only.

#include "conversation/MarkdownRenderer.h"
#include "conversation/RenderedCodeBlock.h"
#include "support/PersistentIdentifier.h"

#include <QCache>

#include <optional>
#include <variant>

class MessageBlock;

class MessageRenderCache {
public:
    static constexpr int countLimit = 500;

    MessageRenderCache();
    static MessageRenderCache& shared();

    // A block's prose rendering; rendered now when not cached (or cached as code).
    AttributedText attributedProse(const PersistentIdentifier& block, const QString& text);
    // A block's code rendering; built now when not cached (or cached as prose).
    RenderedCodeBlock renderedCode(const PersistentIdentifier& block, const std::optional<QString>& language,
                                   const QString& text);

    // The same for a stored block, by its identifier, kind and text.
    AttributedText attributedProse(const MessageBlock& block);
    RenderedCodeBlock renderedCode(const MessageBlock& block);

    int renderCountForTesting() const { return m_renders; }
    // Each test's store numbers its blocks from 1: tests start from an empty cache.
    void clearForTesting() { m_blockCache.clear(); }

private:
    struct BlockEntry {
        PersistentIdentifier id;
        std::variant<AttributedText, RenderedCodeBlock> rendering;
    };
    const BlockEntry* lookup(const PersistentIdentifier& id) const;
    void store(BlockEntry* entry);

    QCache<size_t, BlockEntry> m_blockCache;
    int m_renders = 0;
};
