#pragma once

// The branch a local branch tracks (its "upstream", `main@{u}` to git),
// resolved from the configuration as git resolves it: branch.<name>.merge
// through the first of remote.<remote>.fetch's refspecs that takes it, or
// as it is when branch.<name>.remote is ".".
//
// libgit2's git_branch_upstream gives the same answer, but looks the remote
// up whole to do it, and libgit2 1.5 built with PCRE2 (Debian's) leaks a
// regular-expression match (about 20 KB) for every configuration entry that
// lookup's url.<base>.insteadOf scan passes over: half a megabyte a panel
// read. This reads only the three settings it needs.

#include "git/GitHandles.h"

namespace GitUpstream {

// The reference `branch` (a local branch) tracks; none when it tracks none
// or that reference does not exist.
GitHandles::Reference of(git_repository* repo, const git_reference* branch);

} // namespace GitUpstream
