#pragma once

// A sidebar section's structural writes (reorders, removals), shown at once
// and stored one at a time. A move is laid over the stored order and a
// removed row is hidden while writes run; the writes go through store actors
// in the order they were made, each holding whole values (a whole order, an
// identifier), so two quick moves both hold and a removal never races a
// reorder. A refresh from another save in the meantime keeps what was laid
// over. A failed write is logged with its prefix under the section's
// category and, once no write is left, the stored list shows again.

#include "support/PersistentIdentifier.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Persistence;

class SidebarStoreWrites : public QObject {
    Q_OBJECT
public:
    // One write: run by a store actor over the container. It must copy what
    // it needs: the function object may be gone once the task suspends.
    using Write = std::function<QCoro::Task<>(std::shared_ptr<Persistence>)>;

    SidebarStoreWrites(std::shared_ptr<Persistence> container, QString category, QObject* parent = nullptr);
    ~SidebarStoreWrites() override;

    // `stored` (in stored order) as listed: rows the move does not know
    // (added since) keep their stored place at the top, the moved ones follow
    // in the moved order; removed rows are left out.
    template <typename T> std::vector<T*> listed(std::vector<T*> stored) const {
        std::vector<T*> kept;
        for (T* object : stored)
            if (!m_removed.contains(object->id()))
                kept.push_back(object);
        if (!m_moved)
            return kept;
        std::vector<T*> result;
        std::vector<T*> moved(m_moved->size(), nullptr);
        for (T* object : kept) {
            const qsizetype at = m_moved->indexOf(object->id());
            if (at < 0)
                result.push_back(object);
            else
                moved[size_t(at)] = object;
        }
        for (T* object : moved)
            if (object)
                result.push_back(object);
        return result;
    }

    // Moves the rows at `sourceOffsets` of `listed` to before `destination`
    // and queues `reorder` of the new order (`failurePrefix` on failure).
    // Nothing happens when the order stays as it is.
    void move(const QList<PersistentIdentifier>& listed, const QList<int>& sourceOffsets, int destination,
              std::function<Write(QList<PersistentIdentifier>)> reorder, const QString& failurePrefix);
    // Hides `id` and queues `removal`.
    void remove(const PersistentIdentifier& id, Write removal, const QString& failurePrefix);
    // Whether writes are queued or running.
    bool isWriting() const;

    // The list-move rule on any list: the rows at `sourceOffsets` go, in
    // their relative order, before `destination`, counted before the move;
    // the list's length is the end.
    template <typename T> static QList<T> moved(QList<T> list, QList<int> sourceOffsets, int destination) {
        std::sort(sourceOffsets.begin(), sourceOffsets.end());
        sourceOffsets.erase(std::unique(sourceOffsets.begin(), sourceOffsets.end()), sourceOffsets.end());
        QList<T> taken;
        int before = 0; // moved rows that stood above the destination
        for (int i = int(sourceOffsets.size()) - 1; i >= 0; --i) {
            int offset = sourceOffsets[i];
            if (offset < 0 || offset >= list.size())
                continue;
            taken.prepend(list.takeAt(offset));
            if (offset < destination)
                ++before;
        }
        int at = std::clamp(destination - before, 0, int(list.size()));
        for (int i = 0; i < taken.size(); ++i)
            list.insert(at + i, taken[i]);
        return list;
    }

Q_SIGNALS:
    // What is listed changed without a store change reaching the main
    // context: a move or removal was laid over it, or taken off after the writes.
    void listChanged();
    // For tests: the last queued write has ended.
    void writesFinished();

private:
    struct Queue;
    void enqueue(Write write, const QString& failurePrefix);
    static QCoro::Task<> drain(std::shared_ptr<Queue> queue, QPointer<SidebarStoreWrites> owner);
    void writesEnded(bool lastFailed);

    std::optional<QList<PersistentIdentifier>> m_moved;
    QSet<PersistentIdentifier> m_removed;
    std::shared_ptr<Queue> m_queue;
};
