#pragma once

// The conversations a list holds (a content list, the palette's
// candidates), read as summaries without loading objects and kept in step
// with the store one save at a time.
//
// The list of all conversations holds those not archived, the last prompted
// first: all of them, or the first `limit` when it pages, each load-more
// reading one more page after its last row and raising the limit by a page.
// A project's list holds all of its conversations not archived, newest
// first. After a save,
// apply() reads again only the conversations the save touched (or whose
// project, agent or first prompt it touched) and moves, adds or drops their
// rows; rows pushed past the limit are dropped, and a list left short is
// filled from after its last row. A save that deletes anything reads the
// rows held again, since what a delete takes with it is not listed.
//
// Main thread, over the window's main context. Reads throw StoreError.

#include "model/ConversationQueries.h"
#include "support/PersistentIdentifier.h"

#include <optional>
#include <vector>

class ModelContext;
struct StoreChanges;

class LiveConversationList {
public:
    // All conversations not archived: `pageSize` more at a time, or all at once.
    static LiveConversationList latest(std::optional<qint64> pageSize);
    // The project's conversations not archived, all at once.
    static LiveConversationList ofProject(const PersistentIdentifier& project);

    const std::vector<ConversationSummary>& conversations() const { return m_rows; }
    // How many the list asks for (none: all).
    std::optional<qint64> limit() const { return m_limit; }
    // Whether the list holds as many as it asks for, so more may follow.
    bool isFull() const { return m_limit && qint64(m_rows.size()) >= *m_limit; }

    // Reads the rows from the start.
    void load(ModelContext& context);
    // Raises the limit by a page and reads that page after the last row.
    void loadMore(ModelContext& context);
    // Brings the rows in step with one save; true when any row changed.
    bool apply(ModelContext& context, const StoreChanges& changes);

private:
    explicit LiveConversationList(std::optional<PersistentIdentifier> project,
                                  std::optional<qint64> pageSize);
    bool listedBefore(const ConversationSummary& a, const ConversationSummary& b) const;
    bool belongs(const ConversationSummary& conversation) const;
    std::vector<ConversationSummary> read(ModelContext& context, std::optional<qint64> count,
                                          const ConversationSummary* after) const;
    // Reads rows after the last one until the limit is met or none are left.
    void fill(ModelContext& context);

    std::optional<PersistentIdentifier> m_project;
    std::optional<qint64> m_pageSize;
    std::optional<qint64> m_limit;
    std::vector<ConversationSummary> m_rows;
    // Every row the store has after the last one held is known to be absent.
    bool m_complete = false;
};
