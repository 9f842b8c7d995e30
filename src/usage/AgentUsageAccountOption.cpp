/*
 * Maps each way of adding an account to its identifier, its texts, its agent kind and its source.
 * The other lookups build on agentType() and source(), so an option's image and web sign-in follow
 * from those two. Nothing is stored: each answer is worked out from the option alone.
 */
#include "usage/AgentUsageAccountOption.h"

namespace AgentUsageAccountOptions {

namespace {
// One wording for the web options, which differ in the provider's name alone.
QString webDetail(const QString& provider) {
    return QStringLiteral("Sign in to ") + provider +
           QStringLiteral(" in a window Zorvan opens. The session is kept in Zorvan's keychain and used only "
                          "to read your usage.");
}
} // namespace

// The switch has no default, so a compiler that warns about unhandled cases points here when an
// option is added. The last case breaks to the return at the end, which gives the function a
// result on every path. title(), agentType() and detail() are built the same way.
QString rawValue(AgentUsageAccountOption option) {
    switch (option) {
    case AgentUsageAccountOption::codexCLI:
        return QStringLiteral("codexCLI");
    case AgentUsageAccountOption::codexWeb:
        return QStringLiteral("codexWeb");
    case AgentUsageAccountOption::claudeWeb:
        return QStringLiteral("claudeWeb");
    case AgentUsageAccountOption::cursorWeb:
        break;
    }
    return QStringLiteral("cursorWeb");
}

// Searches by rawValue(), so the two directions cannot drift apart. The comparison is exact:
// "codexweb" gives no option. A new option must also be in the list of all options to be found
// here.
std::optional<AgentUsageAccountOption> fromRaw(const QString& raw) {
    for (AgentUsageAccountOption option : all)
        if (rawValue(option) == raw)
            return option;
    return std::nullopt;
}

QString title(AgentUsageAccountOption option) {
    switch (option) {
    case AgentUsageAccountOption::codexCLI:
        return QStringLiteral("Codex CLI");
    case AgentUsageAccountOption::codexWeb:
        return QStringLiteral("ChatGPT account");
    case AgentUsageAccountOption::claudeWeb:
        return QStringLiteral("Claude account");
    case AgentUsageAccountOption::cursorWeb:
        break;
    }
    return QStringLiteral("Cursor account");
}

// Two options lead to the same kind: the Codex CLI and the ChatGPT account are both codex, so the
// kind alone does not tell which option was chosen.
AgentType agentType(AgentUsageAccountOption option) {
    switch (option) {
    case AgentUsageAccountOption::codexCLI:
    case AgentUsageAccountOption::codexWeb:
        return AgentType::codex;
    case AgentUsageAccountOption::claudeWeb:
        return AgentType::claude;
    case AgentUsageAccountOption::cursorWeb:
        break;
    }
    return AgentType::cursor;
}

// Any option but the Codex CLI counts as web, a newly added one included.
AgentUsageSource source(AgentUsageAccountOption option) {
    return option == AgentUsageAccountOption::codexCLI ? AgentUsageSource::cli : AgentUsageSource::web;
}

QString iconName(AgentUsageAccountOption option) {
    return AgentTypes::iconName(agentType(option));
}

QString detail(AgentUsageAccountOption option) {
    switch (option) {
    case AgentUsageAccountOption::codexCLI:
        return QStringLiteral("The sign-in the Codex CLI stores in its auth.json on this computer.");
    case AgentUsageAccountOption::codexWeb:
        return webDetail(QStringLiteral("ChatGPT"));
    case AgentUsageAccountOption::claudeWeb:
        return webDetail(QStringLiteral("Claude"));
    case AgentUsageAccountOption::cursorWeb:
        break;
    }
    return webDetail(QStringLiteral("Cursor"));
}

QString buttonTitle(AgentUsageAccountOption option) {
    return option == AgentUsageAccountOption::codexCLI ? QStringLiteral("Add") : QStringLiteral("Sign In…");
}

// Asks source() first, because agentType() alone would also find a codex web sign-in for the CLI
// option.
std::optional<AgentUsageWebSignIn> webSignIn(AgentUsageAccountOption option) {
    if (source(option) != AgentUsageSource::web)
        return std::nullopt;
    return AgentUsageWebSignIn::make(agentType(option));
}

} // namespace AgentUsageAccountOptions
