/*
 * Shows list changes before they are stored and writes them one after another. move() and remove()
 * first record what the list should look like, then queue the write; enqueue() announces the
 * change and starts the draining coroutine unless one is at work. When the queue is empty, the
 * recorded changes are dropped and the stored list shows again.
 */
#include "sidebar/SidebarStoreWrites.h"

#include "model/Persistence.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <exception>

// The state is shared with the draining coroutine, so writes already queued are still carried out
// after the owning object is destroyed.
struct SidebarStoreWrites::Queue {
    struct Entry {
        Write write;
        QString failurePrefix;
    };
    std::shared_ptr<Persistence> container;
    QString category;
    QList<Entry> entries; // oldest first
    bool running = false;
};

SidebarStoreWrites::SidebarStoreWrites(std::shared_ptr<Persistence> container, QString category,
                                       QObject* parent)
    : QObject(parent), m_queue(std::make_shared<Queue>()) {
    m_queue->container = std::move(container);
    m_queue->category = std::move(category);
}

SidebarStoreWrites::~SidebarStoreWrites() = default;

// Both tests are needed: the last write has left `entries` while it is being awaited, and a new
// one is in `entries` before draining starts.
bool SidebarStoreWrites::isWriting() const {
    return m_queue->running || !m_queue->entries.isEmpty();
}

void SidebarStoreWrites::move(const QList<PersistentIdentifier>& listed, const QList<int>& sourceOffsets,
                              int destination, std::function<Write(QList<PersistentIdentifier>)> reorder,
                              const QString& failurePrefix) {
    QList<PersistentIdentifier> order = moved(listed, sourceOffsets, destination);
    if (order == listed)
        return;
    // The order is recorded before it is moved away, and before enqueue() emits, since listeners
    // reread the list during the signal.
    m_moved = order;
    enqueue(reorder(std::move(order)), failurePrefix);
}

void SidebarStoreWrites::remove(const PersistentIdentifier& id, Write removal, const QString& failurePrefix) {
    m_removed.insert(id);
    enqueue(std::move(removal), failurePrefix);
}

// The entry is added before the signal, so a listener already finds isWriting() true. `running` is
// tested after it, because a listener may queue a write itself and so start the draining.
void SidebarStoreWrites::enqueue(Write write, const QString& failurePrefix) {
    m_queue->entries.append({std::move(write), failurePrefix});
    Q_EMIT listChanged();
    if (!m_queue->running) {
        auto task = drain(m_queue, this); // runs on by itself; it logs its failures
        Q_UNUSED(task);
    }
}

// A failed write is logged and the next one still runs. `lastFailed` tells only of the final
// write: a failure followed by a success ends as false.
QCoro::Task<> SidebarStoreWrites::drain(std::shared_ptr<Queue> queue, QPointer<SidebarStoreWrites> owner) {
    queue->running = true;
    bool lastFailed = false;
    while (!queue->entries.isEmpty()) {
        // The entry is taken out by value, so its function stays alive during the wait even if the
        // list grows meanwhile.
        Queue::Entry entry = queue->entries.takeFirst();
        try {
            auto write = entry.write(queue->container);
            co_await std::move(write);
            lastFailed = false;
        } catch (const std::exception& error) {
            Z_LOG_ERROR_CAT(queue->category, entry.failurePrefix + ErrorText::describe(error));
            lastFailed = true;
        }
    }
    // Cleared before the owner is told, so a write queued by one of its listeners starts a new
    // drain.
    queue->running = false;
    if (owner)
        owner->writesEnded(lastFailed);
}

// Runs once the queue is empty, not after each write; otherwise the end of the first of two quick
// moves would briefly show the order between them.
void SidebarStoreWrites::writesEnded(bool lastFailed) {
    Z_TRACE_D(lastFailed ? QStringLiteral("failed") : QStringLiteral("stored"));
    // Stored (the main context has it by now: its refresh was queued before
    // the write's end) or failed: either way the stored list is what shows.
    m_moved.reset();
    m_removed.clear();
    Q_EMIT listChanged();
    Q_EMIT writesFinished();
}
