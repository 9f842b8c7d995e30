#pragma once

// The workflow state types of Linear, as its API names them. The issue rows
// pick their icon by it; a type Linear adds later reads as none.

#include <QString>

#include <optional>

enum class LinearIssueStateType { triage, backlog, unstarted, started, completed, canceled, duplicate };

namespace LinearIssueStateTypes {

QString rawValue(LinearIssueStateType type);
// Exact, case-sensitive; any other text is none.
std::optional<LinearIssueStateType> fromRaw(const QString& raw);

} // namespace LinearIssueStateTypes
