/*
 * Bytes from each connection gather in m_buffers until a whole request is there; it is then
 * parsed, recorded, announced through requestReceived and answered. The answer is the front of the
 * queue, else what the handler returns, else a built-in 500. It goes out as a head and then a
 * chain of steps, each starting the next, directly or by timer. A socket's entry in m_buffers
 * lasts from its acceptance until its disconnected signal, so the map also serves as the list of
 * open connections.
 */
#include "LocalHttpServer.h"

#include "TestSupport.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Accepts plain connections, or TLS ones once given a certificate.
class Listener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    QSslCertificate certificate;
    QSslKey key;

protected:
    // With a certificate set, the base class is bypassed: it would make a plain QTcpSocket, so the
    // TLS socket has to be created and queued here.
    void incomingConnection(qintptr descriptor) override {
        if (certificate.isNull()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Queued before the handshake is done: encryption goes on from the event loop, and
        // readyRead reports decrypted bytes only, so the server treats both kinds of socket alike.
        addPendingConnection(socket);
        socket->startServerEncryption();
    }
};

} // namespace

QByteArray LocalHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Tells a header sent with an empty value from one not sent at all; header() returns empty for
// both.
bool LocalHttpServer::Request::hasHeader(const QByteArray& name) const {
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

LocalHttpServer::Response LocalHttpServer::Response::text(int status, const QByteArray& body,
                                                          const QByteArray& contentType) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", contentType}};
    response.body = {{body, 0}};
    return response;
}

LocalHttpServer::Response LocalHttpServer::Response::json(int status, const QByteArray& body) {
    return text(status, body, "application/json");
}

LocalHttpServer::Response LocalHttpServer::Response::chunked(int status, QList<Step> steps,
                                                             const QByteArray& contentType) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", contentType}};
    response.framing = Framing::Chunked;
    response.body = std::move(steps);
    return response;
}

LocalHttpServer::Response LocalHttpServer::Response::raw(const QByteArray& bytes) {
    Response response;
    response.framing = Framing::Raw;
    response.body = {{bytes, 0}};
    return response;
}

// With 25 bytes, sizes {7, 3, 11} and a delay of 5, the pieces are 7, 3, 11 and 4 bytes long,
// delayed 0, 5, 5 and 5 ms: the fourth starts the list over and gets what is left. No sizes means
// one piece; empty input gives no steps.
QList<LocalHttpServer::Step> LocalHttpServer::split(const QByteArray& bytes, const QList<int>& sizes,
                                                    int delayMs) {
    QList<Step> steps;
    qsizetype at = 0;
    for (int i = 0; at < bytes.size(); ++i) {
        // The minimum of 1 makes `at` advance even for a size of 0, so the loop ends.
        const int size = sizes.isEmpty() ? int(bytes.size()) : qMax(1, sizes[i % sizes.size()]);
        steps.append({bytes.mid(at, size), steps.isEmpty() ? 0 : delayMs});
        at += size;
    }
    return steps;
}

LocalHttpServer::LocalHttpServer(QObject* parent) : QObject(parent), m_server(new Listener(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
    // Port 0 lets the system pick a free one, which port() reports from here on.
    m_server->listen(QHostAddress::LocalHost, 0);
}

LocalHttpServer::~LocalHttpServer() {
    // abort() emits disconnected at once, and that handler uses m_buffers, so the sockets must go
    // while the members still exist, not later with the child objects.
    closeConnections();
}

quint16 LocalHttpServer::port() const {
    return m_server->serverPort();
}

// `path` is appended as it is, so it needs its leading slash. The scheme is the one in force now:
// a URL taken before useTls() still says http.
QUrl LocalHttpServer::url(const QString& path) const {
    return QUrl((m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
                QString::number(port()) + path);
}

void LocalHttpServer::useTls(const QSslCertificate& certificate, const QSslKey& key) {
    // Holds because the constructor makes m_server a Listener.
    auto* listener = static_cast<Listener*>(m_server);
    listener->certificate = certificate;
    listener->key = key;
    m_tls = true;
}

void LocalHttpServer::useTestTls() {
    QFile certificate(TestSupport::testData(QStringLiteral("github/tls/server.pem")));
    QFile key(TestSupport::testData(QStringLiteral("github/tls/server.key")));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        qFatal("the test certificate is missing: is ZORVAN_TEST_DATA set?");
    useTls(QSslCertificate(certificate.readAll()), QSslKey(key.readAll(), QSsl::Rsa));
}

QList<QSslCertificate> LocalHttpServer::testAuthority() {
    return QSslCertificate::fromPath(TestSupport::testData(QStringLiteral("github/tls/ca.pem")));
}

void LocalHttpServer::trustTestAuthority() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(testAuthority());
    // The configuration above is a copy, so the added authority counts only once it is set back as
    // the default.
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void LocalHttpServer::enqueue(Response response) {
    m_queue.push_back(std::move(response));
}

void LocalHttpServer::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

void LocalHttpServer::closeConnections() {
    // A copy of the keys, since each abort() removes its socket from m_buffers during the loop.
    const auto sockets = m_buffers.keys();
    for (QTcpSocket* socket : sockets)
        socket->abort();
}

void LocalHttpServer::onNewConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            // Deferred, as the socket is still emitting the signal that led here.
            socket->deleteLater();
        });
    }
}

// Runs on every readyRead, and again from writeStep() once an answer on a kept connection is
// complete. It returns early until the buffer holds a full request, leaving the bytes for the next
// call.
void LocalHttpServer::onReadable(QTcpSocket* socket) {
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    QByteArray& buffer = it.value();
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    Request request;
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() takes off.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // The 4 is the blank line's "\\r\\n\\r\\n": with headEnd at 50 and a length of 10, 64 bytes
    // are needed.
    if (buffer.size() < headEnd + 4 + contentLength)
        return; // the body is still on its way
    request.body = buffer.mid(headEnd + 4, contentLength);
    // Only this request is cut out; bytes of a following one stay for the next call.
    buffer.remove(0, headEnd + 4 + contentLength);
    // One request per connection unless it is kept: later bytes are not read.
    if (!m_keepConnections)
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    // Recorded before the signal and the choice of answer, so a directly connected slot finds the
    // request in requests() and can still enqueue its response.
    m_requests.m_requests.push_back(request);
    Q_EMIT requestReceived(request);

    Response response;
    if (!m_queue.empty()) {
        response = std::move(m_queue.front());
        m_queue.pop_front();
    } else if (m_handler) {
        response = m_handler(request);
    } else {
        response = Response::text(500, "no response scripted");
    }
    respond(socket, response);
}

void LocalHttpServer::respond(QTcpSocket* socket, const Response& response) {
    // Delayed steps outlive this call, so they share a copy of the response.
    auto shared = std::make_shared<Response>(response);
    if (response.framing != Response::Framing::Raw) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                          (response.reason.isEmpty() ? reasonPhrase(response.status) : response.reason) +
                          "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (response.framing == Response::Framing::ContentLength) {
            qsizetype total = 0;
            for (const Step& step : response.body)
                total += step.bytes.size();
            head +=
                "Content-Length: " + QByteArray::number(total + (response.dropAfterBody ? 1 : 0)) + "\r\n";
        } else if (response.framing == Response::Framing::Chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        // UntilClose closes even after keepConnections(), because closing is the only mark of
        // where its body ends.
        head += m_keepConnections && response.framing != Response::Framing::UntilClose
                    ? "Connection: keep-alive\r\n\r\n"
                    : "Connection: close\r\n\r\n";
        socket->write(head);
    }
    writeStep(socket, shared, 0);
}

// Writes step `index` and goes on to the next; past the last step it ends the answer as the
// response asks.
void LocalHttpServer::writeStep(QTcpSocket* socket, std::shared_ptr<Response> response, int index) {
    QPointer<QTcpSocket> guard(socket);
    if (index >= response->body.size()) {
        if (response->holdOpen)
            return;
        if (response->dropAfterBody) {
            // abort() discards unsent bytes, so they are flushed first.
            socket->flush();
            socket->abort();
            return;
        }
        if (response->framing == Response::Framing::Chunked)
            socket->write("0\r\n\r\n");
        if (m_keepConnections && response->framing != Response::Framing::UntilClose) {
            // The next request may already be waiting.
            onReadable(socket);
            return;
        }
        // Unlike abort(), this lets pending bytes go out before closing.
        socket->disconnectFromHost();
        return;
    }
    const Step& step = response->body[index];
    // The lambda may run after a delay: `guard` turns null if the socket is deleted meanwhile, and
    // `response` keeps the steps alive.
    auto write = [this, guard, response, index] {
        if (!guard)
            return;
        const QByteArray& bytes = response->body[index].bytes;
        if (response->framing == Response::Framing::Chunked) {
            // A chunk of size 0 would end the body, so an empty step writes nothing and serves as
            // a pause. Sizes are hexadecimal: 26 bytes are announced as "1a".
            if (!bytes.isEmpty())
                guard->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        } else {
            guard->write(bytes);
        }
        guard->flush();
        writeStep(guard, response, index + 1);
    };
    // The socket is the timer's context, so deleting it cancels the step. Undelayed steps are
    // written within the current call, one inside the other.
    if (step.delayMs > 0)
        QTimer::singleShot(step.delayMs, socket, write);
    else
        write();
}
