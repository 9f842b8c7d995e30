#pragma once

// The rules of the sidebar's "Projects" section: which projects it lists and
// in what order, the count of the "All conversations" row, and reordering.
//
// Reordering shows at once and is written by a project store actor, one
// write at a time in order (SidebarStoreWrites); a failed write is logged
// ("project reorder failed: ") and the stored order shows again.

#include "support/PersistentIdentifier.h"

#include <QList>
#include <QObject>

#include <memory>
#include <vector>

class ModelContext;
class Persistence;
class Project;
class SidebarStoreWrites;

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

Q_SIGNALS:
    // The listed order changed without a store change reaching the main
    // context: a move was laid over it, or taken off after the writes.
    void orderChanged();
    // For tests: the section's last queued write has ended.
    void writesFinished();

private:
    std::shared_ptr<Persistence> m_container;
    SidebarStoreWrites* m_writes;
};
