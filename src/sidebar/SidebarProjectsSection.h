#pragma once

// The rules of the sidebar's "Projects" section: which projects it lists and
// in what order, the count of the "All conversations" row, and reordering.
//
// Reordering shows at once: a move is laid over the stored order and written
// by a project store actor; the writes of the section run one at a time, in
// the order the moves were made, each with the whole order its move
// produced, so two quick moves both hold. A refresh from another save in the
// meantime keeps the moved order. A failed write is logged ("project reorder
// failed: ") and, once no write is left, the stored order shows again.

#include "support/PersistentIdentifier.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

class ModelContext;
class Persistence;
class Project;

class SidebarProjectsSection : public QObject {
    Q_OBJECT
public:
    explicit SidebarProjectsSection(std::shared_ptr<Persistence> container, QObject* parent = nullptr);
    ~SidebarProjectsSection() override;

    // The projects as listed, from the main context: by sidebar order (the
    // newer first on equal orders), with a move not yet stored laid over it.
    // Throws StoreError when the store cannot be read.
    std::vector<Project*> projects() const;
    // Conversations not archived, of every project; 0 when the count fails.
    qint64 conversationCount() const;

    // Moves the projects at `sourceOffsets` (positions in projects()) to
    // before `destination` (counted before the move; the number of projects
    // is the end), keeping their relative order; returns at once.
    void moveProjects(const QList<int>& sourceOffsets, int destination);
    // Whether reorder writes are queued or running.
    bool isWriting() const;

    // The list-move rule on any list.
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
    // The listed order changed without a store change reaching the main
    // context: a move was laid over it, or taken off after the writes.
    void orderChanged();
    // For tests: the section's last queued write has ended.
    void writesFinished();

private:
    struct Writes;
    static QCoro::Task<> drain(std::shared_ptr<Writes> writes, QPointer<SidebarProjectsSection> section);
    void writesEnded(bool lastFailed);

    std::shared_ptr<Persistence> m_container;
    // The order the user made last, over the stored one while writes run.
    std::optional<QList<PersistentIdentifier>> m_moved;
    std::shared_ptr<Writes> m_writes;
};
