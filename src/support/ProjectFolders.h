#pragma once

// Every folder the built-in agent's commands may have written: each project
// folder the user added, and each folder that was one (kept in the store
// once a command or file tool of a call was let write it, and kept after
// the project leaves the sidebar). The app feeds it from the store when the store opens
// and on every change of projects; any thread reads it. What lies inside
// these folders is judged as a call may have left it (the app's own git,
// the login shells' PATH).
//
// A folder counts as it is written, where it really lies (links resolved),
// and by what it is (its device and inode): a folder renamed on disk, or
// reached through a bind mount, is the same folder. Each stored folder is
// resolved on a thread of its own that nothing joins, with a time limit of
// its own: feeding never waits on the file system, and a folder on a mount
// that stopped answering counts meanwhile by its path and the identity the
// store recorded (a thread stuck on it is left to the kernel).
//
//   ProjectFolders::feed(pathsFromTheStore, recordsFromTheStore);  // the app, main thread
//   if (!ProjectFolders::placesHolding(realGitFolder).isEmpty()) …  // anywhere but the GUI thread

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace ProjectFolders {

// What a folder is, whatever path reaches it: its device and inode, and
// what tells it from a later folder given the same inode (file systems
// give a freed inode again at once): the kernel's handle of it, which
// holds the inode's generation (as NFS names files), else when it was made
// where the file system records that.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 born = 0;   // nanoseconds since 1970; 0: not recorded
    QByteArray handle; // the handle's type and bytes; empty: none

    bool valid() const { return inode != 0; }
    bool isSame(const Identity& other) const;
};

// The identity of what `path` names (links followed); invalid where
// nothing is there.
Identity identityOf(const QString& path);
// The identity of what the descriptor `fd` (an O_PATH one will do) holds.
Identity identityOfDescriptor(int fd);

// A folder commands may have written: the path it was a project under, and
// what it was.
struct Place {
    QString path;
    Identity identity;
};

// How long one stored folder's resolution is waited for: far longer than a
// disk or a healthy network mount takes to answer a few stats, far shorter
// than anyone waits for a panel.
inline constexpr std::chrono::milliseconds resolveLimit{3000};

// Replaces the project folders with `paths` (absolute, as the store keeps
// them) and the folders recorded as written with `recorded`. Returns at
// once, the folders known by their paths and recorded identities from now
// on; where each really lies, and what a project folder is, are found
// aside (where a folder was resolved before, that answer stands meanwhile).
void feed(const QStringList& paths, const QList<Place>& recorded = {});
// As feed(), then waits for each folder's resolution within its limit (not
// on the GUI thread).
void set(const QStringList& paths, const QList<Place>& recorded = {});

// Told (on any thread) of each folder to record: one a call was let write,
// met as a folder not recorded yet (under that path, as
// that folder). Until the record comes back through feed() it counts as
// recorded.
void setRecorder(std::function<void(const Place&)> recorder);

// A call may write the folder `path` (absolute): its commands run there
// with the project writable, or a file tool writes there. A place commands
// wrote from now on, whatever happens to the project.
void noteWritten(const QString& path);

// Whether the folders were fed yet (the store has opened).
bool known();
// Waits until known() and every resolution under way has ended or passed
// its limit, or `timeout` has passed (not on the GUI thread); whether they
// are known.
bool waitUntilKnown(std::chrono::milliseconds timeout);

// The project folders as last fed, as written.
QStringList projects();

// Every folder commands may have written, as written and where it really
// lay when last resolved: clean absolute paths ("/" for the root), each once.
QStringList all();
// Those of all() that answered when last looked at: none of the stored
// folders (with where they lay) not resolved yet or on a mount that stopped
// answering (a resolution under way past its limit). A look at one of these
// (a stat) does not hold the looker for good.
QStringList answering();

// The folders of all() that hold the clean absolute `realPath` (a real
// location), as they lie on its way: each folder on its way, from
// `realPath` up, that is one of them by its path or by what it is (a
// project folder as last resolved, or one recorded). Reads the file system
// on that way only (never a stored folder): not on the GUI thread.
QStringList placesHolding(const QString& realPath);

// Whether any does.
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

// No folders, no recorder (tests): as a process whose store opened without
// projects, or, without `fed`, one whose store has not opened yet.
void resetForTesting(bool fed = true);

} // namespace ProjectFolders
