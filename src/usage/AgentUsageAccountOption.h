#pragma once

// The ways the user can add a plan-usage account: the Codex CLI's own
// sign-in, or a web sign-in to ChatGPT, Claude or Cursor. The add-account
// section shows one row per option, with these texts.

#include "model/AgentType.h"
#include "model/AgentUsageSource.h"
#include "usage/AgentUsageWebSignIn.h"

#include <QString>

#include <array>
#include <optional>

enum class AgentUsageAccountOption { codexCLI, codexWeb, claudeWeb, cursorWeb };

namespace AgentUsageAccountOptions {

inline constexpr std::array<AgentUsageAccountOption, 4> all = {
    AgentUsageAccountOption::codexCLI, AgentUsageAccountOption::codexWeb, AgentUsageAccountOption::claudeWeb,
    AgentUsageAccountOption::cursorWeb};

// The case name, which is also the option's identifier.
QString rawValue(AgentUsageAccountOption option);
// Exactly one of the four case names; anything else is no option.
std::optional<AgentUsageAccountOption> fromRaw(const QString& raw);

QString title(AgentUsageAccountOption option);
AgentType agentType(AgentUsageAccountOption option);
AgentUsageSource source(AgentUsageAccountOption option);
// The agent kind's image ("AgentCodex" …).
QString iconName(AgentUsageAccountOption option);
// The row's explanatory line.
QString detail(AgentUsageAccountOption option);
// "Sign In…" with a web sign-in, else "Add".
QString buttonTitle(AgentUsageAccountOption option);
// Built afresh on each call; none for the Codex CLI.
std::optional<AgentUsageWebSignIn> webSignIn(AgentUsageAccountOption option);

} // namespace AgentUsageAccountOptions
