#pragma once

// Every project folder the user added, where the built-in agent's commands
// may write: the app feeds it from the store when the store opens and on
// every change of projects; any thread reads it. What lies inside these
// folders is judged as a call may have left it (the app's own git, the
// login shells' PATH).
//
// A folder counts as it is written and where it really lies (links
// resolved): the resolution runs on a thread of its own, so feeding never
// waits on the file system.
//
//   ProjectFolders::feed(pathsFromTheStore);          // the app, main thread
//   if (ProjectFolders::holds(realGitFolder)) …        // anywhere

#include <QString>
#include <QStringList>

#include <chrono>

namespace ProjectFolders {

// Replaces the project folders with `paths` (absolute, as the store keeps
// them). Returns at once; until their real locations are found the earlier
// folders stand (one removed counts a moment longer, one added a moment
// later: no call runs in it before).
void feed(const QStringList& paths);
// As feed(), resolved on the calling thread before it returns (not on the
// GUI thread).
void set(const QStringList& paths);

// Whether the folders were fed yet (the store has opened).
bool known();
// Waits until known() or `timeout` has passed (not on the GUI thread);
// whether they are known.
bool waitUntilKnown(std::chrono::milliseconds timeout);

// Every project folder, as written and where it really lay when last
// resolved: clean absolute paths ("/" for the root), each once.
QStringList all();

// all(), with every folder resolved again now: for a judgement made at the
// moment something runs. Reads the file system: not on the GUI thread.
QStringList resolvedNow();

// Whether the clean absolute path `realPath` is a project folder or lies
// inside one.
bool holds(const QString& realPath);

// Where `path` (absolute) really lies: its links resolved as far as the
// file system has it, a missing rest kept as written.
QString realLocation(const QString& path);

// Whether the clean absolute `path` is `folder` or lies below it.
bool within(const QString& path, const QString& folder);

// One step of a walk component by component, as the kernel walks: the link at
// `link` (the walk's `parts[index]`, below `current`) read, `parts` from
// `index` on made what it names followed by the rest, and `current` emptied
// when it names an absolute path. The walk then starts again from `parts[0]`.
// False, with nothing changed, when the link cannot be read.
bool followLink(const QByteArray& link, QStringList& parts, qsizetype index, QString& current);

// Unknown again, no folders (tests).
void resetForTesting();

} // namespace ProjectFolders
