#include "git/GitBranch.h"

#include "git/GitHash.h"
#include "support/DisplayBudget.h"

size_t qHash(const GitBranch& branch, size_t seed) noexcept {
    seed = qHashMulti(seed, branch.name, branch.isCurrent);
    seed = GitHash::optional(branch.upstream, seed);
    seed = qHashMulti(seed, branch.ahead, branch.behind, branch.lastCommitSummary);
    return GitHash::optional(branch.lastCommitDate, seed);
}

QString GitBranch::shownLine(QStringView text, qsizetype weight) {
    // The budget's cut ends where a user-perceived character does.
    const qsizetype fits = DisplayBudget::shownLength(text, weight);
    if (fits >= text.size())
        return text.toString();
    return text.first(fits).toString() + QChar(0x2026);
}
