#pragma once

// The project store actor: adds projects at the top of the list, reorders
// and removes them (with their conversations).
//
//   ProjectModelActor projects(persistence);
//   co_await projects.addProject(QUrl::fromLocalFile(folder));   // StoreError when already added
//   co_await projects.reorderProjects({c, a, b});
//   co_await projects.removeProject(a);

#include "model/StoreActor.h"

#include <QList>
#include <QUrl>

class ProjectModelActor : public StoreActor {
public:
    explicit ProjectModelActor(std::shared_ptr<Persistence> persistence);

    // A folder that is already a project fails the save; the stored project stays as it was.
    QCoro::Task<> addProject(QUrl pathURL);
    // Positions 0, 1, … in list order; identifiers that no longer resolve are skipped.
    QCoro::Task<> reorderProjects(QList<PersistentIdentifier> orderedIds);
    // Deletes the project and renumbers the rest 0, 1, … in one transaction.
    QCoro::Task<> removeProject(PersistentIdentifier id);
};
