/*
 * Maps an account's agent type and source to a newly built fetcher that the caller owns, and a
 * null pointer stands for a pair without one. Web fetchers get a keychain account name derived
 * from the account key by the matching session class, the same derivation sign-in uses to store
 * the cookies.
 */
#include "usage/AgentUsageProviders.h"

#include "support/Log.h"
#include "usage/AgentUsageAccountIdentity.h"
#include "usage/ClaudeWebSession.h"
#include "usage/ClaudeWebUsageFetcher.h"
#include "usage/CodexUsageFetcher.h"
#include "usage/CodexWebSession.h"
#include "usage/CodexWebUsageFetcher.h"
#include "usage/CursorWebSession.h"
#include "usage/CursorWebUsageFetcher.h"

namespace AgentUsageProviders {

std::unique_ptr<AgentUsageFetcher> fetcher(const AgentUsageAccountRef& ref) {
    Z_TRACE_FREE();
    const QString& key = ref.accountKey;
    switch (ref.type) {
    case AgentType::codex:
        // The command-line fetcher takes nothing from the account key; only the web one needs it
        // to find its cookies.
        if (ref.source == AgentUsageSource::cli)
            return std::make_unique<CodexUsageFetcher>();
        if (ref.source == AgentUsageSource::web)
            return std::make_unique<CodexWebUsageFetcher>(CodexWebSession::keychainAccount(key));
        return nullptr;
    case AgentType::claude:
        // Claude also needs the workspace taken from the key, because the keychain account name
        // alone is not passed on as one.
        if (ref.source == AgentUsageSource::web)
            return std::make_unique<ClaudeWebUsageFetcher>(ClaudeWebSession::keychainAccount(key),
                                                           AgentUsageAccountIdentity::workspaceID(key));
        return nullptr;
    case AgentType::cursor:
        if (ref.source == AgentUsageSource::web)
            return std::make_unique<CursorWebUsageFetcher>(CursorWebSession::keychainAccount(key));
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace AgentUsageProviders
