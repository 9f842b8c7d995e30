#pragma once

// Which usage source serves an account: the Codex CLI, ChatGPT, Claude or
// Cursor fetcher, built for the account's keychain item (and, for Claude,
// the organization its key names). Extends the namespace of the served pairs.

#include "model/AgentUsageAccountRef.h"
#include "model/AgentUsageProviders.h"
#include "usage/AgentUsageFetcher.h"

#include <memory>

namespace AgentUsageProviders {

// None for every pair that supports() refuses.
std::unique_ptr<AgentUsageFetcher> fetcher(const AgentUsageAccountRef& ref);

} // namespace AgentUsageProviders
