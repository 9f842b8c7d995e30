#include "git/GitBranch.h"

#include "git/GitHash.h"
#include "support/DisplayBudget.h"

#include <algorithm>

size_t qHash(const GitBranch& branch, size_t seed) noexcept {
    seed = qHashMulti(seed, branch.name, branch.isCurrent);
    seed = GitHash::optional(branch.upstream, seed);
    seed = qHashMulti(seed, branch.ahead, branch.behind, branch.lastCommitSummary);
    return GitHash::optional(branch.lastCommitDate, seed);
}

QString GitBranch::shownLine(QStringView text, qsizetype weight) {
    // The budget's cut ends where a user-perceived character does.
    qsizetype fits = DisplayBudget::shownLength(text, weight);
    if (fits >= text.size())
        return text.toString();
    // A letter under a stack of marks that the budget ends in is kept with
    // the marks that fit: the budget's cut, taken alone, would drop it whole
    // and leave only what came before it ("feat/…"). Only a letter and its
    // marks: a part of an emoji sequence would show other pictures than the
    // whole, so that is left out as the budget cuts it.
    const qsizetype left = weight - DisplayBudget::displayWeight(text.first(fits));
    const qsizetype within = left > 0 ? DisplayBudget::shownLength(text.sliced(fits), left) : 0;
    if (within > 0) {
        const QStringView part = text.sliced(fits, within);
        const qsizetype base =
            part.size() > 1 && part[0].isHighSurrogate() && part[1].isLowSurrogate() ? 2 : 1;
        if (std::all_of(part.begin() + base, part.end(), [](QChar c) { return c.isMark(); }))
            fits += within;
    }
    return text.first(fits).toString() + QChar(0x2026);
}
