#pragma once

// Answers of hosts that do not speak as an HTTP/1.1 client expects, for
// a LocalHttpServer to send.

#include "LocalHttpServer.h"

#include <QByteArray>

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
// target>, …) before `answer` answers it as first asked: a chain of
// redirects that a client follows to its end, with no loop in it.
inline void
redirectThrough(LocalHttpServer& server, int hops,
                std::function<LocalHttpServer::Response(const LocalHttpServer::Request&)> answer) {
    server.setHandler([hops, answer](const LocalHttpServer::Request& request) {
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
        LocalHttpServer::Response next = LocalHttpServer::Response::text(302, "");
        next.headers.append({QByteArray("Location"), "/hop/" + QByteArray::number(hop + 1) + '/' +
                                                         QByteArray::number(hops) + original});
        return next;
    });
}

} // namespace BrokenAnswers
