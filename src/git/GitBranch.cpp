#include "git/GitBranch.h"

#include "git/GitHash.h"
#include "support/DisplayBudget.h"

#include <QTextBoundaryFinder>

size_t qHash(const GitBranch& branch, size_t seed) noexcept {
    seed = qHashMulti(seed, branch.name, branch.isCurrent);
    seed = GitHash::optional(branch.upstream, seed);
    seed = qHashMulti(seed, branch.ahead, branch.behind, branch.lastCommitSummary);
    return GitHash::optional(branch.lastCommitDate, seed);
}

QString GitBranch::shownLine(QStringView text, qsizetype weight) {
    const qsizetype fits = DisplayBudget::shownLength(text, weight);
    if (fits >= text.size())
        return text.toString();
    // Whether a character ends at the cut depends only on what stands
    // before it and on the code point after it: the finder reads no further.
    const QStringView window =
        text.first(std::min(text.size(), fits + (text[fits].isHighSurrogate() ? 2 : 1)));
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, window.data(), window.size());
    characters.setPosition(fits);
    if (!characters.isAtBoundary())
        characters.toPreviousBoundary();
    return text.first(std::max<qsizetype>(characters.position(), 0)).toString() + QChar(0x2026);
}
