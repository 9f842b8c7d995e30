#pragma once

// The orders of a Linear issue list, in the order the Linear pane offers
// them; stored by case name. `sorted` takes rows the store already ordered
// by last update, newest first.

#include <QString>

#include <array>
#include <optional>
#include <vector>

class LinearIssue;

enum class LinearIssuesSortOrder { lastUpdated, created, priority };

namespace LinearIssuesSortOrders {

inline constexpr std::array<LinearIssuesSortOrder, 3> all = {
    LinearIssuesSortOrder::lastUpdated, LinearIssuesSortOrder::created, LinearIssuesSortOrder::priority};

QString rawValue(LinearIssuesSortOrder order);
QString title(LinearIssuesSortOrder order);
// Exact, case-sensitive; any other text is none.
std::optional<LinearIssuesSortOrder> fromRaw(const QString& raw);

// `lastUpdated`: as given. `created`: newest creation first. `priority`:
// 1, 2, 3, 4, then 0 (no priority); ties by the later update first. Both
// sorts are stable: what stays equal keeps its input order.
std::vector<LinearIssue*> sorted(LinearIssuesSortOrder order, std::vector<LinearIssue*> issues);

} // namespace LinearIssuesSortOrders
