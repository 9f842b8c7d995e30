/*
 * Setup and teardown mirror each other: the constructor stores the endpoint setting and the
 * session, the destructor removes both, and in between each request is looked up in `routes`.
 */
#include "LoopbackWebApi.h"

#include "support/AppSettings.h"
#include "support/Keychain.h"

LoopbackWebApi::LoopbackWebApi(const char* endpointSetting, QString cookies, QString keychainAccount)
    : cookies(std::move(cookies)), keychainAccount(std::move(keychainAccount)),
      m_endpointSetting(endpointSetting) {
    AppSettings().setValue(QLatin1String(m_endpointSetting), server.url().toString());
    // The parameters hide the members of the same name and were moved from, hence `this->`.
    Keychain::setAgentUsageWebCookies(this->cookies, this->keychainAccount);
    server.setHandler([this](const LocalHttpServer::Request& request) {
        const auto found = routes.constFind(request.target);
        return found == routes.constEnd() ? LocalHttpServer::Response::json(404, "{}") : *found;
    });
}

LoopbackWebApi::~LoopbackWebApi() {
    AppSettings().remove(QLatin1String(m_endpointSetting));
    Keychain::removeAgentUsageWebCookies(keychainAccount);
}

// The whole target is compared, so a query string belongs in `path`. Routing a path again replaces
// its answer.
void LoopbackWebApi::route(const QByteArray& path, int status, const QByteArray& body) {
    routes.insert("/api/" + path, LocalHttpServer::Response::json(status, body));
}

QList<QByteArray> LoopbackWebApi::paths() const {
    QList<QByteArray> result;
    for (const auto& request : server.requests())
        result.append(request.target);
    return result;
}
