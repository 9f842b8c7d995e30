/*
 * Turns a tab into its fixed texts and finds it back by comparing against those same keys, and
 * steps through a list by clamped index.
 */
#include "git/GitPanelTab.h"

#include "support/Log.h"

#include <algorithm>

namespace GitPanelTabs {

QString rawValue(GitPanelTab tab) {
    return tab == GitPanelTab::changes ? QStringLiteral("changes") : QStringLiteral("branches");
}

QString title(GitPanelTab tab) {
    return tab == GitPanelTab::changes ? QStringLiteral("Changes") : QStringLiteral("Branches");
}

QString key(GitPanelTab tab) {
    return tab == GitPanelTab::changes ? QStringLiteral("2") : QStringLiteral("3");
}

std::optional<GitPanelTab> tab(const QString& key) {
    Z_TRACE_FREE();
    // Qualified because the parameter hides the function of that name.
    for (GitPanelTab candidate : all)
        if (GitPanelTabs::key(candidate) == key)
            return candidate;
    return std::nullopt;
}

std::optional<QString> step(const QStringList& ids, const std::optional<QString>& current, int offset) {
    // The clamp below needs a last index of at least 0.
    if (ids.isEmpty())
        return std::nullopt;
    const qsizetype index = current ? ids.indexOf(*current) : -1;
    // With three rows, 2 + 1 stays at 2; from -1, both +1 and -1 give row 0.
    return ids[std::clamp<qsizetype>(index + offset, 0, ids.size() - 1)];
}

} // namespace GitPanelTabs
