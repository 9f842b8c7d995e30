#pragma once

// Plan usage of a Codex account signed in through the Codex CLI: the CLI's
// access token, sent as a bearer to the Codex usage endpoint.

#include "usage/AgentUsageFetcher.h"

#include <QUrl>

class QNetworkAccessManager;

class CodexUsageFetcher : public AgentUsageFetcher {
public:
    // `session` none: the thread's shared manager.
    explicit CodexUsageFetcher(QNetworkAccessManager* session = nullptr) : m_session(session) {}

    // "/backend-api/wham/usage" on the ChatGPT web host (Endpoints.chatgptWeb);
    // the ChatGPT web fetcher asks the same endpoint.
    static QUrl usageURL();

    // Throws AgentUsageError (agent "Codex"); an expired sign-in sends nothing.
    QCoro::Task<AgentUsageSnapshot> fetchUsage() override;

private:
    QNetworkAccessManager* m_session;
};
