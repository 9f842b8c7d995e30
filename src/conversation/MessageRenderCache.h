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
    // No reply holds the GUI thread, and no ordinary one is cut. A message
    // shows its blocks in order up to these two bounds: prose rendered as
    // markdown (the renderer is linear), code as code blocks, each weighed by
    // what laying it out costs (DisplayBudget::displayWeight, so emoji,
    // stacks of marks, text no font draws count more). Where the message as
    // a whole passes the budget, prose is cut at a paragraph's end and one
    // line says how much is not shown; the store keeps the whole message, and
    // the row's Copy takes it. The budget lays out in a few frames; replies of
    // tens of kilobytes in any script are shown whole.
    static constexpr int messageBlockLimit = 64;
    static constexpr qsizetype messageDisplayBudget = 4 * DisplayBudget::limit;
    // Each line of prose is a paragraph Qt lays out on its own, which costs
    // more than its few characters (a list of 6,000 short lines takes five
    // times what 15 KB of English does): a message shows at most this many
    // lines of prose, cut at a line's end, and says how much is not shown.
    static constexpr qsizetype messageLineBudget = 500;

    // A prose block as a reply shows it: its text within a budget, cut at a
    // paragraph's end where one lies near the budget, and within a number of
    // line feeds, rendered as markdown.
    struct Prose {
        AttributedText text;
        qsizetype shown = 0;  // code units of the block's text shown
        qsizetype weight = 0; // what the shown text weighs
        qsizetype lines = 0;  // lines of the shown text
        friend bool operator==(const Prose&, const Prose&) = default;
    };
    static Prose boundedProse(const QString& text, qsizetype budget = messageDisplayBudget,
                              qsizetype lines = messageLineBudget);
    // What is shown of a prose text (outside text anywhere: a reply, an
    // issue's description) within the message budget, followed by the line
    // that says how much is not shown when it is cut.
    static AttributedText proseRendering(const QString& text);
    // The line after a text cut short, given the characters left out
    // (DisplayBudget::characterCount): "… 1,871,072 more characters not shown".
    static QString notShownLine(qsizetype hidden);

    MessageRenderCache();
    static MessageRenderCache& shared();

    // A block's prose rendering within the message budget; rendered now when
    // not cached (or cached as code).
    Prose attributedProse(const PersistentIdentifier& block, const QString& text);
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
        std::variant<Prose, RenderedCodeBlock> rendering;
    };
    const BlockEntry* lookup(const PersistentIdentifier& id) const;
    void store(BlockEntry* entry);

    QCache<size_t, BlockEntry> m_blockCache;
    int m_renders = 0;
};
