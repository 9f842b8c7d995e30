#pragma once

// Answers of hosts that do not speak as an HTTP/1.1 client expects, for
// a LocalHttpServer to send.

#include "LocalHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace BrokenAnswers {

// A 200 that says it is gzip-compressed but whose body does not inflate:
// a gzip header, then a block of a type that does not exist. Larger than
// the read buffer of a bounded answer, so the host is still sending when
// the network layer gives up on it.
inline LocalHttpServer::Response undecodableGzip(bool chunked = false) {
    const QByteArray body = QByteArray::fromHex("1f8b0800000000000003") + QByteArray(200 * 1024, char(0xff));
    LocalHttpServer::Response answer =
        chunked ? LocalHttpServer::Response::chunked(200, LocalHttpServer::split(body, {7000}),
                                                     "application/json")
                : LocalHttpServer::Response::json(200, body);
    answer.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
    return answer;
}

// What a server that speaks only HTTP/2 (with prior knowledge) says to an
// HTTP/1.1 request: its SETTINGS, then a GOAWAY with PROTOCOL_ERROR, and
// the connection closed. Serve it to every request: the client may ask again.
inline LocalHttpServer::Response http2Only() {
    return LocalHttpServer::Response::raw(QByteArray::fromHex("000000040000000000"
                                                              "0000080700000000000000000000000001"));
}

// Sends every request back to where it went, for as long as it is asked:
// a redirect loop.
inline void redirectInALoop(LocalHttpServer& server) {
    server.setHandler([](const LocalHttpServer::Request& request) {
        LocalHttpServer::Response again = LocalHttpServer::Response::text(302, "");
        again.headers.append({QByteArray("Location"), request.target});
        return again;
    });
}

// Sends each request through `hops` distinct addresses (/hop/1/<hops>/<its
// target>, …), each answered by a redirect, before `answer` answers it as
// first asked: a chain of redirects that a client follows to its end, with
// no loop in it. The redirects' statuses go round `statuses` (hop k answers
// with statuses[k % size]).
inline void redirectThrough(LocalHttpServer& server, int hops,
                            std::function<LocalHttpServer::Response(const LocalHttpServer::Request&)> answer,
                            QList<int> statuses = {302}) {
    server.setHandler([hops, answer, statuses](const LocalHttpServer::Request& request) {
        int hop = 0;
        QByteArray original = request.target;
        if (request.target.startsWith("/hop/")) {
            const QList<QByteArray> parts = request.target.split('/'); // "", "hop", k, hops, target…
            hop = parts.value(2).toInt();
            original = '/' + parts.mid(4).join('/');
        }
        if (hop >= hops) {
            LocalHttpServer::Request asked = request;
            asked.target = original;
            return answer(asked);
        }
        LocalHttpServer::Response next = LocalHttpServer::Response::text(statuses[hop % statuses.size()], "");
        next.headers.append({QByteArray("Location"), "/hop/" + QByteArray::number(hop + 1) + '/' +
                                                         QByteArray::number(hops) + original});
        return next;
    });
}

// The statuses of the chains a client follows: each redirect status alone,
// and the ones that keep the method mixed with the ones that do not.
inline const QList<QList<int>> redirectStatuses = {{301}, {302}, {303}, {307}, {308}, {307, 302}, {302, 308}};

// The requests of the server's log from `from` on, each as "<method>
// <target>", and " <body>" when it carries one.
inline std::vector<std::string> asked(const LocalHttpServer& server, qsizetype from = 0) {
    std::vector<std::string> all;
    for (const LocalHttpServer::Request& request : server.requests().mid(from))
        all.push_back((request.method + ' ' + request.target +
                       (request.body.isEmpty() ? QByteArray() : ' ' + request.body))
                          .toStdString());
    return all;
}

// What asked() holds once a client followed redirectThrough's chain of
// `hops` redirects of `statuses` from `method` `target` with `body`: each
// hop asked once, in order; a 307 or 308 keeps the method and body, a 301,
// 302 or 303 goes on as a GET without one.
inline std::vector<std::string> chainAsked(int hops, const QList<int>& statuses, QByteArray method,
                                           const QByteArray& target, QByteArray body = {}) {
    std::vector<std::string> chain;
    for (int hop = 0; hop <= hops; ++hop) {
        const QByteArray at =
            hop == 0 ? target : "/hop/" + QByteArray::number(hop) + '/' + QByteArray::number(hops) + target;
        chain.push_back((method + ' ' + at + (body.isEmpty() ? QByteArray() : ' ' + body)).toStdString());
        const int status = statuses[hop % statuses.size()];
        if (status != 307 && status != 308) {
            method = "GET";
            body.clear();
        }
    }
    return chain;
}

// chainAsked() for the chain whose first request is the server's request
// `from`, with the body that request carried (none when it never came).
inline std::vector<std::string> chainAskedFrom(const LocalHttpServer& server, qsizetype from, int hops,
                                               const QList<int>& statuses, const QByteArray& method,
                                               const QByteArray& target) {
    return chainAsked(hops, statuses, method, target,
                      from < server.requests().size() ? server.requests()[from].body : QByteArray());
}

// Redirects no client can follow, each to serve to every request: one
// without a Location, one with a blank Location, one whose Location is a
// byte longer than any address is let be.
inline QList<LocalHttpServer::Response> unusableRedirects(int status, qsizetype longestAddress) {
    QList<LocalHttpServer::Response> redirects;
    for (const std::optional<QByteArray>& location :
         {std::optional<QByteArray>(), std::optional<QByteArray>(" "),
          std::optional<QByteArray>('/' + QByteArray(longestAddress, 'a'))}) {
        LocalHttpServer::Response redirect = LocalHttpServer::Response::text(status, "");
        if (location)
            redirect.headers.append({QByteArray("Location"), *location});
        redirects.append(redirect);
    }
    return redirects;
}

// A row's name in a test's message: "15 hops of 307, 302".
inline std::string chainName(int hops, const QList<int>& statuses) {
    QStringList codes;
    for (const int status : statuses)
        codes.append(QString::number(status));
    return std::to_string(hops) + " hops of " + codes.join(QStringLiteral(", ")).toStdString();
}

} // namespace BrokenAnswers
