#pragma once

// The record of repositories the built-in agent's commands or file tools
// made, or could write, during a call: git folders and `.git` files in a
// project that the sandbox did not keep read-only while the call ran. What
// such a repository holds (hooks, configuration naming programs) may have
// been planted by the agent, so git run outside the sandbox for it runs
// none of it (see GitProtectedRepository).
//
// The record lies in the app's data folder, which commands cannot see. It
// is only ever added to (by any process of the app at once: appends), and
// its reader keeps what it read until the file grows.

#include <QString>
#include <QStringList>

namespace UntrustedRepositories {

// Adds the real locations `paths` (git folders, `.git` files, also missing
// ones) to the record, where it does not hold them yet.
void add(const QStringList& paths);

// Whether the real location `path` is in the record, or lies in a recorded
// folder.
bool holds(const QString& path);

// The git folder the `.git` file `dotGit` names ("gitdir: <path>", a
// relative path taken from the folder holding it), as written; empty when
// it names none.
QString gitFolderNamedBy(const QString& dotGit);

// Every `.git` (folder, file or link) below `folder`, and the git folder
// each `.git` file names, found without following links (bounded: the
// first 200,000 entries).
QStringList gitEntriesIn(const QString& folder);

// The record's file.
QString recordPath();

} // namespace UntrustedRepositories
