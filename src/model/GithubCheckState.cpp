/*
 * Turns check states into GitHub's text with one switch, and reads text back by trying that switch
 * on each state in `all`. A state left out of `all` could be written but not read back.
 */
#include "model/GithubCheckState.h"

namespace GithubCheckStates {

QString rawValue(GithubCheckState state) {
    switch (state) {
    case GithubCheckState::success:
        return QStringLiteral("SUCCESS");
    case GithubCheckState::failure:
        return QStringLiteral("FAILURE");
    case GithubCheckState::pending:
        return QStringLiteral("PENDING");
    case GithubCheckState::error:
        return QStringLiteral("ERROR");
    case GithubCheckState::expected:
        return QStringLiteral("EXPECTED");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::optional<GithubCheckState> fromRaw(const QString& raw) {
    for (GithubCheckState state : all)
        if (rawValue(state) == raw)
            return state;
    return std::nullopt;
}

} // namespace GithubCheckStates
