#pragma once

// What the sandbox keeps from commands, and the stand-ins it makes: the
// folders it hides (the app's own, the keyrings', the runtime folder) and
// the agents' sign-in files, the project's protected paths (ProtectedPaths)
// or the whole project read-only, and the empty read-only stand-ins that
// hold a missing protected name's place for a call. The mount points
// bubblewrap makes for stand-ins stay on the host while a call runs: each
// process keeps a record of them in the app's data folder (which commands
// cannot see), written before bubblewrap makes them, so that what a process
// killed mid-call left is removed at the next start.

#include "sandbox/BeneathPath.h"
#include "sandbox/ProtectedPaths.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace SandboxGuards {

// A mount of the sandbox below the read-only root.
struct Mount {
    enum Kind {
        empty,         // an empty folder in its place: hidden
        emptyFile,     // an empty device in its place: a hidden file
        writable,      // the project
        pinned,        // writable, but a mount point: cannot be moved or replaced
        readOnly,      // as it is, read-only
        standInFolder, // missing: an empty read-only folder for the call
        standInFile,   // missing: an empty read-only file for the call
    };
    QString path;
    Kind kind;
    // What was judged, bound from its descriptor (the project, pinned and
    // read-only paths); none for what the sandbox makes or hides.
    std::shared_ptr<const BeneathPath::Descriptor> descriptor = {};
    dev_t device = 0; // the file system of what the descriptor holds; 0 when not known

    bool hides() const { return kind == empty || kind == emptyFile; }
};

// What the sandbox does to the paths it keeps from commands, and why the
// whole project is read-only where it is.
struct Guards {
    std::vector<Mount> mounts;
    std::optional<QString> readOnly;
    std::shared_ptr<const BeneathPath::Descriptor> project; // the project folder, opened
};

// The guards for the project `project` (a canonical path; empty: none).
Guards of(const QString& project);

// The folders that are empty inside (canonical paths of what exists): the
// app's own, the keyrings', the runtime folder.
QStringList hiddenFolders();

// An empty read-only file of the app's own, the source of every empty file
// in the sandbox (where it cannot be made, the empty device).
QString emptyFile();
// An empty, read-only folder to bind over a stand-in; empty where it cannot
// be made.
QString emptyFolder();

// The kind of a stand-in an earlier call made at `path` and that is not
// removed yet, or none.
std::optional<Mount::Kind> standInAt(const QString& path);
// Whether `path`, whose own stat data (a link not followed) is `found`, is
// a stand-in an earlier call made and that is still exactly what it made
// (an empty folder, or an empty file): a listing takes it for the missing
// name it stands in for.
bool isStandIn(const QString& path, const struct stat& found);
// A call uses these stand-ins: counted, and recorded on disk before
// bubblewrap makes them.
void useStandIns(const std::vector<Mount>& standIns);
// A call that used these ended; true where one of them is used by no call
// any more (`removeUnusedStandIns` then removes it).
bool releaseStandIns(const QStringList& paths);
// Removes the mount points that bubblewrap left for stand-ins no call uses
// any more, where they are still what it made: an empty folder, or an
// empty file.
void removeUnusedStandIns();
// Removes what the records of processes no longer running name.
void removeLeftStandIns();

} // namespace SandboxGuards
