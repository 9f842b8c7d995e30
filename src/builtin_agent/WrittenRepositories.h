#pragma once

// The repositories a call's commands or file tools may have made or
// changed: every git folder in the project other than those the sandbox
// keeps read-only (the project's own, its worktrees' and submodules'). Each
// is recorded as a folder commands wrote (ProjectFolders), by what it is
// (device and inode, the kernel's handle, its birth), so the app's own git
// runs it without hooks and configured programs wherever the user later
// moves it or mounts a folder that holds it.
//
// They are found after the call, by a walk of the project's folders that
// goes into no git folder and no folder twice: a nested repository may be
// made anywhere, by any program, under any name a later move gives it.
//
//   WrittenRepositories::afterCall(project);  // off the caller's thread; returns at once

#include <QString>
#include <QStringList>

#include <cstddef>

namespace WrittenRepositories {

// Past this many folders a walk stops (and says so in the log): far more
// than a source tree with its dependencies holds.
inline constexpr std::size_t maxFolders = 2'000'000;

// Finds and records, on a thread of its own, the git folders in the project
// `project` (a canonical path) after a call whose commands could write it.
void afterCall(const QString& project);

// A file tool wrote `location` (absolute, where it really lies) in the
// project `project`: a git folder on its way below the project, or the one
// a `.git` file it wrote names there, is recorded.
void afterFileWrite(const QString& project, const QString& location);

// The git folders in `project` other than those whose `.git` entries are
// `kept` (absolute), where they really lie, each once. Blocks.
QStringList in(const QString& project, const QStringList& kept);

// Tests: waits until no walk is under way.
void waitForWalks();

} // namespace WrittenRepositories
