#pragma once

// Token usage as an agent reports it, and the parsers of the pi, Claude Code
// and Codex usage records. A present maxTokens is at least 1 and usedTokens
// never exceeds it. Sums saturate at the 64-bit limits.

#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

struct TokenUsageSnapshot {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 cacheCreationTokens = 0;
    qint64 usedTokens = 0;
    qint64 totalProcessedTokens = 0;
    std::optional<qint64> maxTokens;

    TokenUsageSnapshot(qint64 inputTokens, qint64 outputTokens, qint64 cacheReadTokens,
                       qint64 cacheCreationTokens, qint64 usedTokens, qint64 totalProcessedTokens,
                       std::optional<qint64> maxTokens);

    friend bool operator==(const TokenUsageSnapshot&, const TokenUsageSnapshot&) = default;

    // The "usage" object of a pi assistant message.
    static std::optional<TokenUsageSnapshot> fromPiUsage(const nlohmann::json& usage);
    // The largest context window among the entries of a Claude Code "modelUsage" value.
    static std::optional<qint64> claudeContextWindow(const nlohmann::json* modelUsage);
    // The "usage" object of a Claude Code assistant message.
    static std::optional<TokenUsageSnapshot> fromClaudeUsage(const nlohmann::json& usage,
                                                             std::optional<qint64> contextWindow);
    // The params of a Codex "thread/tokenUsage/updated" notification.
    static std::optional<TokenUsageSnapshot> fromCodexTokenUsage(const nlohmann::json& params);
};
