#pragma once

// Whether a call of the built-in agent may have written what git would run
// or read settings from in a repository, wherever the repository lies now:
// its `.git` (a folder, a file, or a link), the git folder's and its common
// folder's `config`, `config.worktree` and `commondir`, its hooks folder
// with every hook, the files its configuration includes (at any depth) and
// a hooks folder it names. Each is judged by the kernel's change time, which
// no command can set back, against the spans in which calls could write
// (CallSpans): one that changed inside a span may be a call's. Moves, links,
// modes and folders no walk could finish change nothing of that; whatever
// cannot be read counts as written.
//
// A change inside a span is cleared only where that call could not have
// made it: below a folder its sandbox kept read-only (the project's own git
// folder, by what it is, and judged where a link leads, not where the link
// lies), or made by the app's own git in its own git folder alone (vouched
// for).
//
// Each file is judged by when it was made too (its birth time, where its
// file system keeps one), and the git folder by that alone: a repository
// a call made stays the call's however the user's own git rewrites it
// before the panel first looks. Where the file system keeps no such time,
// the git folder counts as made no later than the oldest change of what
// it holds, so a repository that appeared since the first span counts.
//
// Once judged written, a repository stays so, whatever the record of spans
// says later: the judgement is kept (in the app's data folder, out of
// commands' reach, its witness in the settings) by the identity of its git
// folder and of the file judged, so no later write there, by the panel's
// own git, the user's or a rename, makes it look the user's own again. Only
// the user's word clears it (trustAgain), for every repository whose
// judgement that file is.
//
//   if (auto why = WrittenRepositories::evidence(repository)) …  // off the GUI thread

#include "sandbox/CallSpans.h"

#include <QString>

#include <optional>
#include <vector>

namespace WrittenRepositories {

// A repository as git finds it.
struct Repository {
    QString dotGit;    // the `.git` that names it (a folder, a file, or a link)
    QString gitDir;    // where its git folder really lies
    QString commonDir; // its common folder (the git folder itself, but for a linked worktree)
    QString workTree;  // the folder that holds `dotGit`
};

// What git would run or read settings from, as it is now.
struct Look {
    struct File {
        QString path;  // as git reaches it
        QString where; // where it really lies: what a link leads to, for its target
        CallSpans::Change change;
        bool made = false; // `change` is when it was made (or the latest it can have been made)
    };
    std::vector<File> files;
    QString unreadable; // the first that could not be read, and why
};

// Looks at what git would run or read settings from. Blocks.
Look look(const Repository& repository);

// Why a call may have written what git would run or read settings from in
// `repository` (for the user: which file, when, during which call); none
// where nothing says so. Blocks.
std::optional<QString> evidence(const Repository& repository);
std::optional<QString> evidenceIn(const Look& look);

// The app's own git ran in `repository`, trusted as it started (no call
// could reach its git folder), which looked `before` then and looks `after`
// now: what it changed in its own git folder is vouched for, not a call's.
// Nothing elsewhere (an include, a hooks folder in a project, what a link
// leads to): a running call may have written it meanwhile. Blocks.
void vouchChanges(const Repository& repository, const Look& before, const Look& after);

// A project with a call running now that holds something of `look` outside
// the repository's git folder (an include, a hooks folder or what a link
// leads to): git would read it while the call may write it. Empty: none.
// Blocks.
QString runningCallReaches(const Repository& repository, const Look& look);

// The user, having checked what a call may have changed in `repository`,
// trusts it as it is now: its kept judgement is dropped and what git would
// run or read settings from there, as it is, is the user's. Blocks.
void trustAgain(const Repository& repository);

// Tests: the file that keeps judgements.
QString judgementsPath();

} // namespace WrittenRepositories
