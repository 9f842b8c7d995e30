#pragma once

// The git panel's two tabs, and the two places that can hold its keyboard focus.

#include <QStringList>

#include <array>
#include <optional>

enum class GitPanelTab { changes, branches };

// The panel itself, or the list of the current tab.
enum class GitPanelFocus { panel, list };

namespace GitPanelTabs {

inline constexpr std::array<GitPanelTab, 2> all = {GitPanelTab::changes, GitPanelTab::branches};

QString rawValue(GitPanelTab tab);
QString title(GitPanelTab tab);
// The digit that selects the tab.
QString key(GitPanelTab tab);
// The whole text must be a tab's key: "2" or "3".
std::optional<GitPanelTab> tab(const QString& key);
// The row `offset` rows away from `current` in a tab's list of `ids`,
// stopping at both ends (counted from before the first row when `current` is
// none or not listed); none when the list is empty.
std::optional<QString> step(const QStringList& ids, const std::optional<QString>& current, int offset);

} // namespace GitPanelTabs
