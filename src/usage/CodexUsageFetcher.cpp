/*
 * Fetches usage with the Codex CLI's own sign-in: it loads the credentials, sends one bearer
 * request and turns the decoded answer into a snapshot. An error in any of these steps leaves
 * fetchUsage() through its co_await.
 */
#include "usage/CodexUsageFetcher.h"

#include "support/Log.h"
#include "usage/AgentUsageHTTP.h"
#include "usage/AgentUsageWeb.h"
#include "usage/CodexOAuthCredentials.h"
#include "usage/CodexUsagePayload.h"

QUrl CodexUsageFetcher::usageURL() {
    QUrl url = AgentUsageWeb::chatgptHost();
    url.setPath(QStringLiteral("/backend-api/wham/usage"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<AgentUsageSnapshot> CodexUsageFetcher::fetchUsage() {
    Z_TRACE();
    // Copied before the first co_await, so nothing after a suspension reads a member.
    QNetworkAccessManager* session = m_session;
    // auth.json is a file: read off the main thread.
    auto loading = CodexOAuthCredentials::loading();
    const CodexOAuthCredentials credentials = co_await std::move(loading);
    auto request = AgentUsageHTTP::get<CodexUsagePayload>(
        usageURL(), {{"Authorization", "Bearer " + credentials.accessToken.toUtf8()}},
        QStringLiteral("Codex"), &CodexUsagePayload::read, session);
    const CodexUsagePayload payload = co_await std::move(request);
    // No fallback label: without an "email" in the answer the snapshot has no account label.
    co_return payload.snapshot(std::nullopt);
}
