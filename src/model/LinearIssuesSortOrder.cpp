/*
 * Names the orders for storage and display and applies them to a list of issues. `fromRaw`
 * searches `all` using `rawValue`, so an order has to be in both to be read back. Sorting builds
 * on the order of the incoming list.
 */
#include "model/LinearIssuesSortOrder.h"

#include "model/Integration.h"
#include "model/LinearIssue.h"
#include "support/Log.h"

#include <algorithm>
#include <limits>

namespace LinearIssuesSortOrders {

QString rawValue(LinearIssuesSortOrder order) {
    switch (order) {
    case LinearIssuesSortOrder::lastUpdated:
        return QStringLiteral("lastUpdated");
    case LinearIssuesSortOrder::created:
        return QStringLiteral("created");
    case LinearIssuesSortOrder::priority:
        return QStringLiteral("priority");
    }
    return {};
}

QString title(LinearIssuesSortOrder order) {
    switch (order) {
    case LinearIssuesSortOrder::lastUpdated:
        return QStringLiteral("Last Updated");
    case LinearIssuesSortOrder::created:
        return QStringLiteral("Created");
    case LinearIssuesSortOrder::priority:
        return QStringLiteral("Priority");
    }
    return {};
}

std::optional<LinearIssuesSortOrder> fromRaw(const QString& raw) {
    for (LinearIssuesSortOrder order : all)
        if (rawValue(order) == raw)
            return order;
    return std::nullopt;
}

// The vector of pointers is taken by value, so the caller's own list keeps its order; the issues
// themselves are not copied.
std::vector<LinearIssue*> sorted(LinearIssuesSortOrder order, std::vector<LinearIssue*> issues) {
    Z_TRACE_FREE();
    switch (order) {
    case LinearIssuesSortOrder::lastUpdated:
        // Nothing to do, since the rows are expected to arrive by last update already.
        break;
    case LinearIssuesSortOrder::created:
        std::stable_sort(issues.begin(), issues.end(), [](const LinearIssue* a, const LinearIssue* b) {
            return a->createdAt() > b->createdAt();
        });
        break;
    case LinearIssuesSortOrder::priority: {
        // 0 marks an issue without priority: it goes after every real one.
        const auto key = [](const LinearIssue* issue) {
            return issue->priority() == 0 ? std::numeric_limits<double>::infinity() : issue->priority();
        };
        // Priorities 0, 3, 1 get the keys infinity, 3, 1 and come out as 1, 3, 0. Two issues
        // without priority both have the key infinity, which compares equal, so their update dates
        // decide.
        std::stable_sort(issues.begin(), issues.end(), [&](const LinearIssue* a, const LinearIssue* b) {
            if (key(a) != key(b))
                return key(a) < key(b);
            return a->updatedAt() > b->updatedAt();
        });
        break;
    }
    }
    return issues;
}

} // namespace LinearIssuesSortOrders
