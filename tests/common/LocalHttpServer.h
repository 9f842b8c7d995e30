#pragma once

// A small HTTP/1.1 server on 127.0.0.1 that plays a web API in tests.
//
// Tests script its answers: queue one Response per expected request with
// enqueue() (served in order), or answer every request from a handler with
// setHandler(). Every request is recorded with its method, target, headers
// and body. A response body is a list of Steps, each written on its own after
// its delay, so a test can stream server-sent events in odd splits, pause in
// the middle of a line, hold the connection open, or drop it.
//
//     LocalHttpServer server;
//     server.enqueue(LocalHttpServer::Response::chunked(200,
//         LocalHttpServer::split("data: {\"a\":1}\r\n\r\ndata: [DONE]\r\n\r\n", {7, 3, 11}, 5)));
//     QUrl endpoint = server.url("/v1/chat/completions");
//     ...
//     ASSERT_EQ(server.requests().size(), 1);
//     EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer k");
//
// Each answer is sent with "Connection: close", and the connection is closed
// after it, so clients open a fresh connection per request; after
// keepConnections() each answer keeps its connection open for the client's
// next request, as most servers do. Request bodies
// are read by Content-Length (chunked request bodies are not supported). A
// request that finds neither a queued response nor a handler gets a 500 with
// the body "no response scripted". Lives on the thread that creates it; the
// test's event loop (TestSupport::await) drives it.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <deque>
#include <functional>

class QTcpServer;
class QTcpSocket;

class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // The first header of that name (case-insensitive), or empty.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    // One write of the answer, made `delayMs` after the previous one.
    struct Step {
        QByteArray bytes;
        int delayMs = 0;
    };

    struct Response {
        enum class Framing {
            ContentLength, // the steps' total length is announced up front
            Chunked,       // each step is sent as one HTTP chunk
            UntilClose,    // no length: the body ends when the connection closes
            Raw,           // the steps are written as they are, no status line or headers
        };
        int status = 200;
        QByteArray reason; // empty: a standard reason phrase
        QList<QPair<QByteArray, QByteArray>> headers;
        Framing framing = Framing::ContentLength;
        QList<Step> body;
        bool holdOpen = false; // after the body, keep the connection open (until stop() or destruction)
        // After the body, close the connection before the body is complete:
        // with ContentLength framing one more byte than the steps hold is
        // announced, with Chunked the last chunk is never sent.
        bool dropAfterBody = false;

        static Response text(int status, const QByteArray& body,
                             const QByteArray& contentType = "text/plain");
        static Response json(int status, const QByteArray& body);
        // A "text/event-stream" answer sent chunk by chunk.
        static Response chunked(int status, QList<Step> steps,
                                const QByteArray& contentType = "text/event-stream");
        static Response raw(const QByteArray& bytes);
    };

    using Handler = std::function<Response(const Request&)>;

    // The requests received so far, in order, as requests() hands them out:
    // the server's own record, which only grows and never moves what it
    // holds, so a reference to a request stays good as long as the server
    // (`const Request& first = server.requests()[0];`). It cannot be copied
    // out whole: a copy made for a reference into it would dangle.
    class RequestLog {
    public:
        RequestLog() = default;
        RequestLog(const RequestLog&) = delete;
        RequestLog& operator=(const RequestLog&) = delete;

        qsizetype size() const { return qsizetype(m_requests.size()); }
        bool isEmpty() const { return m_requests.empty(); }
        const Request& at(qsizetype i) const { return m_requests.at(size_t(i)); }
        const Request& operator[](qsizetype i) const { return at(i); }
        const Request& last() const { return m_requests.back(); }
        // The requests from `from` on (a view of the log, not a copy).
        struct Slice {
            std::deque<Request>::const_iterator first, last;
            auto begin() const { return first; }
            auto end() const { return last; }
        };
        Slice mid(qsizetype from) const { return {m_requests.cbegin() + from, m_requests.cend()}; }
        auto begin() const { return m_requests.cbegin(); }
        auto end() const { return m_requests.cend(); }

    private:
        friend class LocalHttpServer;
        std::deque<Request> m_requests; // appending keeps every element where it is
    };

    explicit LocalHttpServer(QObject* parent = nullptr);
    ~LocalHttpServer() override;

    quint16 port() const;
    // http://127.0.0.1:<port><path> (https once TLS is on)
    QUrl url(const QString& path = {}) const;
    // Every later connection is served over TLS with this certificate.
    void useTls(const QSslCertificate& certificate, const QSslKey& key);
    // useTls() with the test certificate for 127.0.0.1 and localhost
    // (tests/data/github/tls).
    void useTestTls();
    // The authority that signed the test certificate: for a client's own TLS
    // configuration, or, through trustTestAuthority(), for every client of
    // this process that uses the default one.
    static QList<QSslCertificate> testAuthority();
    static void trustTestAuthority();
    // Connections accepted and not yet closed (by either side).
    int openConnectionCount() const { return int(m_buffers.size()); }

    void enqueue(Response response);
    void setHandler(Handler handler);
    const RequestLog& requests() const { return m_requests; }
    // Closes every open connection (those held open included).
    void closeConnections();
    // Answers every later request with "Connection: keep-alive" and reads
    // the next request from its connection.
    void keepConnections() { m_keepConnections = true; }

    // Cuts `bytes` into pieces of the given sizes, repeating the list of sizes
    // until all bytes are used; every piece but the first waits `delayMs`.
    static QList<Step> split(const QByteArray& bytes, const QList<int>& sizes, int delayMs = 0);

Q_SIGNALS:
    void requestReceived(const LocalHttpServer::Request& request);

private:
    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response);
    void writeStep(QTcpSocket* socket, std::shared_ptr<Response> response, int index);

    QTcpServer* m_server;
    bool m_tls = false;
    bool m_keepConnections = false;
    std::deque<Response> m_queue;
    Handler m_handler;
    RequestLog m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
