#pragma once

// A provider's web API played on loopback for one test: while it lives the
// endpoint setting points at it and the keychain keeps a session for one
// account. It answers by path (404 "{}" for any path not routed) and keeps
// every request.
//
//     LoopbackWebApi api(Endpoints::cursorWeb, QStringLiteral("token=t"), QStringLiteral("cursor/u1"));
//     api.route("auth/me", 200, R"({"sub":"u1"})");
//     ... fetch ...
//     EXPECT_EQ(api.paths(), QList<QByteArray>{"/api/auth/me"});

#include "LocalHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class LoopbackWebApi {
public:
    LoopbackWebApi(const char* endpointSetting, QString cookies, QString keychainAccount);
    ~LoopbackWebApi();
    LoopbackWebApi(const LoopbackWebApi&) = delete;
    LoopbackWebApi& operator=(const LoopbackWebApi&) = delete;

    // The answer to "/api/<path>".
    void route(const QByteArray& path, int status, const QByteArray& body);
    // What every request asked for, in order.
    QList<QByteArray> paths() const;

    const QString cookies;
    const QString keychainAccount;
    LocalHttpServer server;
    QHash<QByteArray, LocalHttpServer::Response> routes;

private:
    const char* m_endpointSetting;
};
