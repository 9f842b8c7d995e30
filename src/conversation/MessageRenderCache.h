#pragma once

// The process-wide cache of rendered message blocks, found by the block's
// persistent identifier: markdown parsing and line splitting happen once per
// block, not each time a row is built. Bounded to 500 entries (least recently
// used go first). Main thread only.

#include "conversation/MarkdownRenderer.h"
#include "conversation/RenderedCodeBlock.h"
#include "support/DisplayBudget.h"
#include "support/PersistentIdentifier.h"

#include <QCache>

#include <optional>
#include <variant>

class MessageRenderCache {
public:
    static constexpr int countLimit = 500;
    // No block holds the GUI thread. A prose block of up to 16 Ki characters
    // is rendered as markdown (a tenth of a millisecond: the renderer is
    // linear). A longer one is shown as plain text, up to 16 Ki characters,
    // followed by one line that says how much is not shown; the store keeps
    // the whole text. Laying the shown text out costs more than parsing it
    // (Qt's text layout, done more than once as the row is measured): this
    // bound keeps opening such a message within about a frame.
    // Ordinary text of every script counts one a code unit; emoji and
    // stacks of marks count more against displayLimit
    // (DisplayBudget::displayWeight): Qt lays them out tens of times slower.
    static constexpr qsizetype markdownLimit = DisplayBudget::limit;
    static constexpr qsizetype displayLimit = markdownLimit;
    // A message shows its blocks in order up to these two bounds, each block
    // within its own; one line then says how much of it is not shown. So a
    // reply of thousands of small code blocks builds a few dozen views, and
    // no message lays out more than a few blocks' worth of text.
    static constexpr int messageBlockLimit = 64;
    static constexpr qsizetype messageDisplayBudget = 4 * displayLimit;

    // What is shown of a prose text (outside text anywhere: a reply, an
    // issue's description), under the two limits above.
    static AttributedText proseRendering(const QString& text);
    // The line after a text cut at displayLimit, given the characters left
    // out (DisplayBudget::characterCount): "… 1,871,072 more characters not shown".
    static QString notShownLine(qsizetype hidden);

    MessageRenderCache();
    static MessageRenderCache& shared();

    // A block's prose rendering; rendered now when not cached (or cached as code).
    AttributedText attributedProse(const PersistentIdentifier& block, const QString& text);
    // A block's code rendering; built now when not cached (or cached as prose).
    RenderedCodeBlock renderedCode(const PersistentIdentifier& block, const std::optional<QString>& language,
                                   const QString& text);

    // Lets the renderings of these blocks go: a row that closes gives back
    // what it built (a code block's rendering holds its whole source).
    void forget(const QList<PersistentIdentifier>& blocks);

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
