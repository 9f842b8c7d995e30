#pragma once

// The project store actor: adds projects at the top of the list, reorders
// and removes them (with their conversations).
//
//   ProjectModelActor projects(persistence);
//   co_await projects.addProject(QUrl::fromLocalFile(folder));   // StoreError::projectExists when already
//   added co_await projects.reorderProjects({c, a, b}); co_await projects.removeProject(a);

#include "model/StoreActor.h"

#include <QList>
#include <QUrl>

class ProjectModelActor : public StoreActor {
public:
    explicit ProjectModelActor(std::shared_ptr<Persistence> persistence);

    // The folder is kept in canonical form (Project::canonicalPath). A folder
    // that is already a project, in any spelling, throws StoreError of kind
    // ProjectExists ("This folder is already a project."); nothing changes.
    QCoro::Task<> addProject(QUrl pathURL);
    // Positions 0, 1, … in list order; identifiers that no longer resolve are skipped.
    QCoro::Task<> reorderProjects(QList<PersistentIdentifier> orderedIds);
    // Deletes the project and renumbers the rest 0, 1, … in one transaction.
    QCoro::Task<> removeProject(PersistentIdentifier id);
};
