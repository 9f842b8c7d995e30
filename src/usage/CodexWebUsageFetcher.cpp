/*
 * Chains three steps that each need the previous one's result: the kept cookies, the access token
 * they are exchanged for, and the usage request sent with that token. A failure in one step ends
 * the fetch before the next begins.
 */
#include "usage/CodexWebUsageFetcher.h"

#include "model/AgentUsageError.h"
#include "support/Log.h"
#include "usage/AgentUsageHTTP.h"
#include "usage/AgentUsageWeb.h"
#include "usage/CodexUsageFetcher.h"
#include "usage/CodexUsagePayload.h"
#include "usage/CodexWebSession.h"

QCoro::Task<AgentUsageSnapshot> CodexWebUsageFetcher::fetchUsage() {
    Z_TRACE();
    const QString agent = QStringLiteral("ChatGPT");
    QNetworkAccessManager* session = m_session;
    auto reading = CodexWebSession::stored(m_keychainAccount);
    const std::optional<CodexWebSession> web = co_await std::move(reading);
    if (!web)
        throw AgentUsageError::notSignedIn(agent);

    // `web` lives in this coroutine's frame, which keeps the session object alive while
    // authenticate() is suspended.
    auto exchange = web->authenticate(session);
    const auto [accessToken, identity] = co_await std::move(exchange);

    auto request =
        AgentUsageHTTP::get<CodexUsagePayload>(CodexUsageFetcher::usageURL(),
                                               {{"Authorization", "Bearer " + accessToken.toUtf8()},
                                                {"User-Agent", AgentUsageWeb::browserUserAgent}},
                                               agent, &CodexUsagePayload::read, session);
    const CodexUsagePayload payload = co_await std::move(request);
    // The session's e-mail is only a fallback; one in the usage answer takes precedence.
    co_return payload.snapshot(identity.email());
}
