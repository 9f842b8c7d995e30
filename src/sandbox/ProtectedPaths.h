#pragma once

// What of a project the built-in agent's commands and file tools must not
// change, because programs outside the sandbox later take it as commands:
// the repository's git folder whole (or the `.git` file and the folders it
// and its `commondir` name), the `.git` of the worktrees it lists inside
// the project and of its submodules at any depth (a submodule not checked
// out keeps its empty folder), git configuration the repository's or the
// user's configuration includes from the project, a hooks folder it names
// there, and the agent CLIs' project settings. Other repositories in the
// project's folders (cloned or made there, ignored or not) are its content,
// as in the agent CLIs' own sandboxes: they are neither searched for nor
// kept, so what a call costs does not grow with the project's folders.
//
// A protected path holds whatever a command renames or links: it is a mount
// point (which cannot be moved or replaced), and so is each folder between
// it and the project (a bind of itself, still writable). Where that cannot
// hold (a protected name is a link, which a command could replace; the
// project lies inside a git folder; more submodules or nesting than one
// call keeps apart) the whole project is read-only, and `readOnly` says why
// and what to do.
//
// What is kept is held by descriptor: each path is opened beneath the
// project's own descriptor, one component from the one before, following no
// link, and judged by what that descriptor is. The sandbox binds those
// descriptors, never the paths again, so a folder exchanged for a link a
// moment later changes nothing of what is mounted.

#include "sandbox/BeneathPath.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace ProtectedPaths {

struct Path {
    enum Kind {
        pinned,        // a folder on the way to a protected path: writable, but a mount point
        readOnly,      // as it is, read-only
        standInFolder, // missing: an empty read-only folder for the call (git lists no empty folder)
        standInFile,   // missing: an empty read-only file for the call (git takes it as empty configuration)
    };
    QString path;
    Kind kind;
    // The folder or file judged (O_PATH), for `pinned` and `readOnly`; a
    // stand-in has none (there is nothing to hold).
    std::shared_ptr<const BeneathPath::Descriptor> descriptor = {};
    dev_t device = 0; // the file system the descriptor's file lies on
};

struct Rules {
    std::vector<Path> paths; // below the project, shallower first
    std::optional<QString> readOnly;
    // The project folder itself (O_PATH), as opened when the rules were made.
    std::shared_ptr<const BeneathPath::Descriptor> project = {};
};

// The rules for the project folder `project` (a canonical path).
Rules of(const QString& project);

// Tests: how long after its last change a file's content and a listing's
// looks are kept (3 s; 0 keeps them at once, where a change that keeps a
// file's size and tick goes unseen).
void setSettledAfterForTesting(std::chrono::seconds after);

// The `.git` (a git folder, or a `.git` file naming one) of every repository
// the rules keep inside the project folder `project` (a canonical path),
// absolute: the repository the project is or lies in where its `.git` is
// inside, its linked worktrees kept inside, its submodules at any depth.
// Cheap: it reads the index and the repository's records, never a folder.
std::vector<QString> repositoriesIn(const QString& project);

// Where `path` (absolute) really lies: its links resolved as far as they
// lead, a missing rest kept as written below the real folder that holds it.
QString realLocation(const QString& path);

// The canonical form of an existing path (links resolved); empty where
// nothing is there.
QString existing(const QString& path);

// Whether the clean absolute `path` is `folder` or lies below it.
bool within(const QString& path, const QString& folder);
// How many components the clean absolute `path` has ("/" none).
int depth(const QString& path);
// The folder that holds the clean absolute `path` ("/" for "/").
QString parentOf(const QString& path);

} // namespace ProtectedPaths
