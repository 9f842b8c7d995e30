#pragma once

// The rules of the sidebar's "Pinned" section: which pinned views it lists
// and in what order, each view's count, renaming, reordering and unpinning.
//
// Reorders and unpins show at once and are written by a pinned-view store
// actor, one write at a time in order (SidebarStoreWrites), logging "pin
// reorder failed: " or "pin removal failed: ". A rename is saved through the
// main context; a failed save rolls the context back, so the row shows the
// stored title again, and is logged ("pin rename failed: ") under
// "SidebarPinnedItemRow".
//
// Counts follow every save, but a save that touches no cached pull request
// or issue, pinned view or account (a transcript being written) cannot change
// them: those keep the counts of the last save that could.

#include "support/PersistentIdentifier.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class Persistence;
struct StoreChanges;
class PinnedItem;
class SidebarStoreWrites;
class WindowState;

class SidebarPinnedSection : public QObject {
    Q_OBJECT
public:
    explicit SidebarPinnedSection(std::shared_ptr<Persistence> container, QObject* parent = nullptr);
    ~SidebarPinnedSection() override;

    // Every pinned view (of either kind, whatever its account's state) as
    // listed, from the main context: by sidebar order, the newer first on
    // equal orders, with pending moves and unpins laid over. Throws
    // StoreError when the store cannot be read.
    std::vector<PinnedItem*> pinnedItems() const;
    // The cached items the view matches, counted on the main context; 0
    // when the count fails.
    qint64 itemCount(const PinnedItem& item);

    // The row's new title: trimmed, an empty text clearing the custom
    // title; saved through the main context.
    void rename(const PersistentIdentifier& item, const QString& text);
    // Moves the views at `sourceOffsets` (positions in pinnedItems()) to
    // before `destination` (counted before the move; the row count is the
    // end), keeping their relative order; returns at once.
    void movePinnedItems(const QList<int>& sourceOffsets, int destination);
    // Unpins the view at once; when the window shows it, its content is
    // cleared first (and stays cleared should the removal fail). The
    // account and its cached content stay.
    void removePinnedItem(const PersistentIdentifier& item, WindowState& window);
    // Whether writes are queued or running.
    bool isWriting() const;

Q_SIGNALS:
    // The listed rows changed without a store change reaching the main
    // context: a move or unpin laid over them or taken off, or a failed
    // rename rolled back.
    void listChanged();
    // For tests: the section's last queued write has ended.
    void writesFinished();

private:
    void storeChanged(const StoreChanges& changes);

    std::shared_ptr<Persistence> m_container;
    QHash<PersistentIdentifier, qint64> m_counts; // since the last save that could change them
    SidebarStoreWrites* m_writes;
};
