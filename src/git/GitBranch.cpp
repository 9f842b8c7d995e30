#include "git/GitBranch.h"

#include "git/GitHash.h"

size_t qHash(const GitBranch& branch, size_t seed) noexcept {
    seed = qHashMulti(seed, branch.name, branch.isCurrent);
    seed = GitHash::optional(branch.upstream, seed);
    seed = qHashMulti(seed, branch.ahead, branch.behind, branch.lastCommitSummary);
    return GitHash::optional(branch.lastCommitDate, seed);
}
