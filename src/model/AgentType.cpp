/*
 * Maps agent kinds to their raw text, shown name and icon name, and maps raw text back to a kind.
 * The reverse mapping runs the forward one over the list of kinds, so the two cannot disagree.
 */
#include "model/AgentType.h"

namespace AgentTypes {

QString rawValue(AgentType type) {
    switch (type) {
    case AgentType::zorvan:
        return QStringLiteral("zorvan");
    case AgentType::codex:
        return QStringLiteral("codex");
    case AgentType::claude:
        return QStringLiteral("claude");
    case AgentType::pi:
        return QStringLiteral("pi");
    case AgentType::cursor:
        return QStringLiteral("cursor");
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer; the
    // result is then a null string.
    return {};
}

std::optional<AgentType> fromRaw(const QString& raw) {
    // A kind left out of `all` would not be recognised here even if rawValue names it. Case
    // matters: "Codex" matches nothing, "codex" does.
    for (AgentType type : all)
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

QString displayName(AgentType type) {
    switch (type) {
    case AgentType::zorvan:
        return QStringLiteral("Zorvan");
    case AgentType::codex:
        return QStringLiteral("Codex");
    case AgentType::claude:
        return QStringLiteral("Claude Code");
    case AgentType::pi:
        return QStringLiteral("Pi");
    case AgentType::cursor:
        return QStringLiteral("Cursor");
    }
    return {};
}

QString iconName(AgentType type) {
    switch (type) {
    case AgentType::zorvan:
        return QStringLiteral("zorvan");
    case AgentType::codex:
        return QStringLiteral("AgentCodex");
    case AgentType::claude:
        return QStringLiteral("AgentClaude");
    case AgentType::pi:
        return QStringLiteral("AgentPi");
    case AgentType::cursor:
        return QStringLiteral("AgentCursor");
    }
    return {};
}

} // namespace AgentTypes
