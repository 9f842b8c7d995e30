/*
 * Maps Linear's workflow state types to their API texts and back. Only rawValue() holds the texts;
 * fromRaw() searches through it, so the two directions cannot disagree.
 */
#include "integrations/LinearIssueStateType.h"

#include <array>

namespace LinearIssueStateTypes {

namespace {

// fromRaw() finds only what is listed here, so a new enumerator needs an entry as well as a case
// in rawValue().
constexpr std::array all = {LinearIssueStateType::triage,    LinearIssueStateType::backlog,
                            LinearIssueStateType::unstarted, LinearIssueStateType::started,
                            LinearIssueStateType::completed, LinearIssueStateType::canceled,
                            LinearIssueStateType::duplicate};

} // namespace

QString rawValue(LinearIssueStateType type) {
    switch (type) {
    case LinearIssueStateType::triage:
        return QStringLiteral("triage");
    case LinearIssueStateType::backlog:
        return QStringLiteral("backlog");
    case LinearIssueStateType::unstarted:
        return QStringLiteral("unstarted");
    case LinearIssueStateType::started:
        return QStringLiteral("started");
    case LinearIssueStateType::completed:
        return QStringLiteral("completed");
    case LinearIssueStateType::canceled:
        return QStringLiteral("canceled");
    case LinearIssueStateType::duplicate:
        return QStringLiteral("duplicate");
    }
    // Reached only by a value outside the enumerators; the null string matches none of the texts
    // above.
    return {};
}

std::optional<LinearIssueStateType> fromRaw(const QString& raw) {
    for (LinearIssueStateType type : all)
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

} // namespace LinearIssueStateTypes
