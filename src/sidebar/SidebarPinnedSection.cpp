/*
 * Lists, counts, renames, reorders and unpins the pinned views. Reads take the stored rows from
 * the main context and let the write queue lay pending moves and unpins over them. Reorders and
 * unpins go to that queue as functions that start a store actor's task, whereas a rename is saved
 * directly on the main context. Counts are kept per view until a store change that could alter
 * them arrives, which depends on the connection made in the constructor.
 */
#include "sidebar/SidebarPinnedSection.h"

#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/PaletteQueries.h"
#include "model/Persistence.h"
#include "model/PinnedItemModelActor.h"
#include "shell/ContentViewType.h"
#include "shell/WindowState.h"
#include "sidebar/SidebarStoreWrites.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <exception>

namespace {

// The actor is a local of the coroutine, so it stays alive in the frame until the awaited write
// has ended. An exception passes through to the queue, which logs it.
QCoro::Task<> reorder(std::shared_ptr<Persistence> container, QList<PersistentIdentifier> order) {
    PinnedItemModelActor pins(std::move(container));
    auto write = pins.reorderPinnedItems(std::move(order));
    co_await std::move(write);
}

QCoro::Task<> unpin(std::shared_ptr<Persistence> container, PersistentIdentifier item) {
    PinnedItemModelActor pins(std::move(container));
    auto write = pins.removePinnedItem(std::move(item));
    co_await std::move(write);
}

} // namespace

// `m_container` is declared before `m_writes` and so is set first; the queue is given a copy of
// the pointer, as this object goes on using its own.
SidebarPinnedSection::SidebarPinnedSection(std::shared_ptr<Persistence> container, QObject* parent)
    : QObject(parent), m_container(std::move(container)),
      m_writes(new SidebarStoreWrites(m_container, QStringLiteral("SidebarPinnedSection"), this)) {
    Z_TRACE();
    connect(m_writes, &SidebarStoreWrites::listChanged, this, &SidebarPinnedSection::listChanged);
    connect(m_writes, &SidebarStoreWrites::writesFinished, this, &SidebarPinnedSection::writesFinished);
    connect(&m_container->mainContext(), &ModelContext::changed, this, &SidebarPinnedSection::storeChanged);
}

// The counts are dropped all together, as one changed record may match several views. The first
// relevant identifier therefore settles the matter and ends the search.
void SidebarPinnedSection::storeChanged(const StoreChanges& changes) {
    // Deletions may cascade to rows the changes do not list.
    if (!changes.deleted.isEmpty()) {
        m_counts.clear();
        return;
    }
    // These are the entities whose changes can alter a count. An entity that a view's count newly
    // depends on has to be added, or its badge would keep an old number until some other change
    // clears the counts.
    static const QSet<QString> counted = {
        GithubPullRequest::entityInfo().name,
        LinearIssue::entityInfo().name,
        GithubIntegration::entityInfo().name,
        LinearIntegration::entityInfo().name,
        GithubPullRequestsPinnedItem::entityInfo().name,
        LinearIssuesPinnedItem::entityInfo().name,
    };
    for (const QList<PersistentIdentifier>* list : {&changes.inserted, &changes.updated})
        for (const PersistentIdentifier& id : *list)
            if (counted.contains(id.entity)) {
                m_counts.clear();
                return;
            }
}

SidebarPinnedSection::~SidebarPinnedSection() = default;

std::vector<PinnedItem*> SidebarPinnedSection::pinnedItems() const {
    return m_writes->listed(PaletteQueries::pinnedItems(m_container->mainContext()));
}

// Looking for the entry, not for its value, makes a stored count of 0 a hit, so views that match
// nothing are not counted again on each call.
qint64 SidebarPinnedSection::itemCount(const PinnedItem& item) {
    const auto known = m_counts.constFind(item.id());
    if (known != m_counts.constEnd())
        return *known;
    try {
        const qint64 count = item.itemCount(m_container->mainContext());
        m_counts.insert(item.id(), count);
        return count;
    } catch (const std::exception&) {
        return 0; // a failed count shows no badge, and is tried again next time
    }
}

bool SidebarPinnedSection::isWriting() const {
    return m_writes->isWriting();
}

// This bypasses the write queue and takes effect before returning. Success emits nothing here,
// because the save is itself a store change that reaches the main context.
void SidebarPinnedSection::rename(const PersistentIdentifier& id, const QString& text) {
    Z_TRACE();
    ModelContext& context = m_container->mainContext();
    try {
        PinnedItem* item = context.object<PinnedItem>(id);
        if (!item)
            return; // unpinned meanwhile
        const QString trimmed = text.trimmed();
        // "  Bugs " is stored as "Bugs", while "   " clears the custom title.
        item->setCustomTitle(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed));
        context.save();
    } catch (const std::exception& error) {
        // The failed save rolled the context back: the stored title shows again.
        Z_LOG_ERROR_CAT("SidebarPinnedItemRow",
                        QStringLiteral("pin rename failed: ") + ErrorText::describe(error));
        Q_EMIT listChanged();
    }
}

// The offsets are resolved against the list as shown, pending changes included, so a second move
// made before the first is stored starts from what the user sees. If the list cannot be read,
// nothing is queued.
void SidebarPinnedSection::movePinnedItems(const QList<int>& sourceOffsets, int destination) {
    Z_TRACE();
    QList<PersistentIdentifier> listed;
    try {
        for (PinnedItem* item : pinnedItems())
            listed.append(item->id());
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("pin reorder failed: ") + ErrorText::describe(error));
        return;
    }
    // The queue works out the new order and passes it in; the inner function keeps a copy because
    // it may run much later, after earlier writes. reorder() takes its arguments by value, so its
    // task does not lean on this closure.
    m_writes->move(
        listed, sourceOffsets, destination,
        [](QList<PersistentIdentifier> order) -> SidebarStoreWrites::Write {
            return [order](std::shared_ptr<Persistence> container) {
                return reorder(std::move(container), order);
            };
        },
        QStringLiteral("pin reorder failed: "));
}

void SidebarPinnedSection::removePinnedItem(const PersistentIdentifier& item, WindowState& window) {
    Z_TRACE();
    // The window lets go of the view first, because remove() announces the shorter list before it
    // returns. A window showing something else is left as it is.
    if (window.content() == ContentViewType::pinned(item))
        window.assignContent(std::nullopt);
    m_writes->remove(
        item, [item](std::shared_ptr<Persistence> container) { return unpin(std::move(container), item); },
        QStringLiteral("pin removal failed: "));
}
