#include "support/Http.h"

#include "support/Awaiters.h"
#include "support/Endpoints.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <set>

namespace Http {

namespace {
const char* const timedOutProperty = "zorvanHttpTimedOut";
const char* const refusedRedirectProperty = "zorvanHttpRefusedRedirect";
const char* const redirectLoopProperty = "zorvanHttpRedirectLoop";
const char* const redirectHopsProperty = "zorvanHttpRedirectHops";
const char* const answerLimitProperty = "zorvanHttpAnswerLimit";
const char* const tooLargeProperty = "zorvanHttpTooLarge";
const char* const answerBodyProperty = "zorvanHttpAnswerBody";
const char* const undecodableProperty = "zorvanHttpUndecodable";
const char* const watchingDecodingProperty = "zorvanHttpWatchingDecoding";

// The longest the look at a server that closed the connection may take.
constexpr std::chrono::seconds http2ProbeTime{5};

// The bytes of a bounded answer taken so far; a child of its reply.
class AnswerBody final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QByteArray bytes;
};

std::chrono::milliseconds& pinnedDeadline() {
    static std::chrono::milliseconds total{0};
    return total;
}

// Stores nothing and offers nothing: Qt would otherwise replace a Cookie
// header set on a request with whatever a host set earlier in the process,
// mixing sessions of two accounts of one host.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

bool redirectAllowed(const QUrl& from, const QUrl& to, bool sameOrigin) {
    if (!Endpoints::isAllowed(to))
        return false;
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    if (sameOrigin)
        return from.scheme().compare(to.scheme(), Qt::CaseInsensitive) == 0 &&
               from.host().compare(to.host(), Qt::CaseInsensitive) == 0 && from.port() == to.port();
    return true;
}

// Qt's network thread learns a reply's read buffer size only from a
// setReadBufferSize() made after the reply handed it the request: each hand
// over makes a fresh reader there that takes no size from the reply, and a
// size set before it is dropped; that reader then takes in the whole answer
// however little the reply holds. A GET is handed over while the reply is
// made, so the size its caller sets right after arrives; a request with a
// body (a POST) is handed over from the event loop a moment later, and every
// redirect is handed over again, with the size long set. So each hand over
// (the reply's internal startHttpRequest signal) is followed, before any
// other posted event, by the size set again, which then reaches the reader
// right behind the request.
class ReadBufferRelay final : public QObject {
    Q_OBJECT
public:
    explicit ReadBufferRelay(QNetworkReply* reply) : QObject(reply), m_reply(reply) {
        const QMetaObject* type = reply->metaObject();
        const int handOver = type->indexOfSignal("startHttpRequest()");
        if (handOver >= 0)
            connect(reply, type->method(handOver), this,
                    metaObject()->method(metaObject()->indexOfSlot("handedOver()")));
    }

public Q_SLOTS:
    // Inside the hand over, before Qt posts the request to its thread: the
    // size follows once that is done.
    void handedOver() { QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority); }

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        if (!m_reply->isFinished() && m_reply->readBufferSize() > 0)
            m_reply->setReadBufferSize(m_reply->readBufferSize());
        return true;
    }

private:
    QNetworkReply* const m_reply;
};

// The network layer joins redirectAllowed to its own follow-up once more
// each time it sends a hop, so from the second hop on one redirectAllowed
// would follow the hop before again (and again), until the chain looked
// like a loop. Exactly one join is kept, made as the network layer makes it.
void followOnce(QNetworkReply* reply) {
    const QMetaObject* type = reply->metaObject();
    const int follow = type->indexOfSlot("followRedirect()");
    const int allowed = type->indexOfSignal("redirectAllowed()");
    if (follow < 0 || allowed < 0)
        return;
    QObject::disconnect(reply, type->method(allowed), reply, type->method(follow));
    QObject::connect(reply, type->method(allowed), reply, type->method(follow), Qt::QueuedConnection);
}

// The method a redirect is followed with, as the network layer picks it:
// a 307 or 308 keeps it, any other turns it into a GET (a HEAD stays one).
QNetworkAccessManager::Operation redirectedOperation(QNetworkAccessManager::Operation current, int status) {
    if (status == 307 || status == 308 || current == QNetworkAccessManager::HeadOperation)
        return current;
    return QNetworkAccessManager::GetOperation;
}

QString requestKey(QNetworkAccessManager::Operation op, const QUrl& url) {
    return QString::number(int(op)) + QLatin1Char(' ') +
           url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

// Every request goes out with the user-verified policy, so each hop is judged
// here before a connection to it opens.
class CheckedManager final : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* data) override {
        QNetworkRequest request(original);
        const QVariant asked = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
        const auto policy = asked.isValid() ? qvariant_cast<QNetworkRequest::RedirectPolicy>(asked)
                                            : QNetworkRequest::NoLessSafeRedirectPolicy;
        const bool sameOrigin = policy == QNetworkRequest::SameOriginRedirectPolicy;
        const bool manual = policy == QNetworkRequest::ManualRedirectPolicy;
        if (!manual)
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::UserVerifiedRedirectPolicy);
        // Only HTTP/1.1 keeps to a reply's read buffer (see preferBoundedTransfer).
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, data);
        new ReadBufferRelay(reply);
        watchDecoding(reply);
        if (manual)
            return reply;
        // The reply's own url() already names the target when it asks.
        auto hop = std::make_shared<QUrl>(request.url());
        auto hops = std::make_shared<int>(0);
        // Each request the chain has made, as the method and address it went
        // out with: made again, it gets the answer it got, so that is a loop.
        auto madeRequests = std::make_shared<std::set<QString>>();
        auto method = std::make_shared<Operation>(op);
        madeRequests->insert(requestKey(op, request.url()));
        connect(reply, &QNetworkReply::redirected, reply,
                [reply, sameOrigin, hop, hops, madeRequests, method](const QUrl& target) {
                    const QUrl to = hop->resolved(target);
                    *method = redirectedOperation(
                        *method, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
                    // Counted here, so a loop ends with its own sentence, whatever
                    // the network layer would make of its own limit.
                    reply->setProperty(redirectHopsProperty, ++*hops);
                    const bool again = !madeRequests->insert(requestKey(*method, to)).second;
                    if (again || *hops > maximumRedirects) {
                        reply->setProperty(redirectLoopProperty, true);
                        reply->setProperty(refusedRedirectProperty, redirectLoopText());
                        reply->abort();
                        return;
                    }
                    if (redirectAllowed(*hop, to, sameOrigin)) {
                        *hop = to;
                        followOnce(reply);
                        Q_EMIT reply->redirectAllowed();
                        return;
                    }
                    reply->setProperty(
                        refusedRedirectProperty,
                        QStringLiteral("The server redirected to %1, which Zorvan does not connect to.")
                            .arg(Endpoints::redactUrls(to.toString(QUrl::RemoveUserInfo))));
                    reply->abort();
                });
        return reply;
    }
};

QNetworkAccessManager* makeManager(QObject* parent) {
    auto* made = new CheckedManager(parent);
    made->setCookieJar(new NoCookieJar(made));
    return made;
}

AnswerBody* bodyOf(const QNetworkReply* reply) {
    return qobject_cast<AnswerBody*>(reply->property(answerBodyProperty).value<QObject*>());
}

// Qt's own report of an answer it could not decompress, in whatever
// language it speaks.
bool decompressionFailed(const QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::UnknownContentError)
        return false;
    const QString prefix = QCoreApplication::translate("QHttp", "Decompression failed: %1").arg(QString());
    return !prefix.isEmpty() && reply->errorString().startsWith(prefix);
}

// Whether the first bytes a server sent are an HTTP/2 frame on the
// connection itself: a SETTINGS frame, with which an HTTP/2 server opens,
// or a GOAWAY, with which it ends a connection that did not open as one.
// A status line ("HTTP/1.1 …") never reads so.
bool isHttp2Frame(const QByteArray& head) {
    if (head.size() < 9)
        return false;
    const auto byte = [&head](int i) { return quint32(quint8(head[i])); };
    const quint32 length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
    const quint32 stream = ((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
    const quint32 type = byte(3);
    if (stream != 0 || length > 16384)
        return false;
    return (type == 0x4 && length % 6 == 0) || (type == 0x7 && length >= 8);
}

// Asks the server behind `url` again, on a connection of its own, with the
// plainest HTTP/1.1 request (no credentials), and reads the first bytes of
// what it says: whether they are HTTP/2. Over TLS it offers HTTP/1.1 alone,
// as the failed request did, with that request's TLS configuration.
QCoro::Task<bool> answersInHttp2(QUrl url, QSslConfiguration tls) {
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const auto socket = std::make_unique<QSslSocket>();
    Awaiters::OneShot<> done;
    QObject::connect(socket.get(), &QSslSocket::readyRead, socket.get(), [&socket, done] {
        if (socket->bytesAvailable() >= 9)
            done.resolve();
    });
    QObject::connect(socket.get(), &QSslSocket::disconnected, socket.get(), [done] { done.resolve(); });
    QObject::connect(socket.get(), &QSslSocket::errorOccurred, socket.get(), [done] { done.resolve(); });
    QTimer::singleShot(http2ProbeTime, socket.get(), [done] { done.resolve(); });
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    const QByteArray request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (secure) {
        tls.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
        socket->setSslConfiguration(tls);
        QObject::connect(socket.get(), &QSslSocket::encrypted, socket.get(),
                         [&socket, request] { socket->write(request); });
        socket->connectToHostEncrypted(url.host(), port);
    } else {
        QObject::connect(socket.get(), &QSslSocket::connected, socket.get(),
                         [&socket, request] { socket->write(request); });
        socket->connectToHost(url.host(), port);
    }
    co_await done;
    const bool http2 = isHttp2Frame(socket->read(9));
    socket->abort();
    co_return http2;
}

void abortAsTimedOut(QNetworkReply* reply) {
    if (reply->isFinished())
        return;
    reply->setProperty(timedOutProperty, true);
    reply->abort();
}
} // namespace

QNetworkAccessManager& manager() {
    thread_local QPointer<QNetworkAccessManager> current;
    if (!current) {
        QCoreApplication* application = QCoreApplication::instance();
        QThread* thread = QThread::currentThread();
        if (application && application->thread() == thread) {
            current = makeManager(application);
        } else {
            QNetworkAccessManager* created = makeManager(nullptr);
            QObject::connect(
                thread, &QThread::finished, created, [created] { delete created; }, Qt::DirectConnection);
            current = created;
        }
    }
    return *current;
}

void setTransferTimeout(QNetworkReply* reply, std::chrono::milliseconds timeout) {
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(timeout);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] { abortAsTimedOut(reply); });
    auto restart = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    QObject::connect(reply, &QNetworkReply::readyRead, timer, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::redirected, timer, restart);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start();
}

void setDeadline(QNetworkReply* reply, std::chrono::milliseconds total) {
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] { abortAsTimedOut(reply); });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(total);
}

bool timedOut(const QNetworkReply* reply) {
    return reply->property(timedOutProperty).toBool();
}

std::chrono::milliseconds requestDeadline() {
    const std::chrono::milliseconds pinned = pinnedDeadline();
    return pinned.count() > 0 ? pinned : defaultRequestDeadline;
}

void setRequestDeadlineForTesting(std::chrono::milliseconds total) {
    pinnedDeadline() = total;
}

void preferBoundedTransfer(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
}

void setAnswerLimit(QNetworkReply* reply, qint64 bytes) {
    watchDecoding(reply);
    reply->setProperty(answerLimitProperty, bytes);
    // The network layer stops reading the connection while this much waits;
    // what is taken lives here, so the limit bounds what the process holds.
    reply->setReadBufferSize(answerReadBuffer);
    auto* body = new AnswerBody(reply);
    reply->setProperty(answerBodyProperty, QVariant::fromValue<QObject*>(body));
    const auto refuse = [reply, body] {
        if (reply->isFinished() || reply->property(tooLargeProperty).toBool())
            return;
        reply->setProperty(tooLargeProperty, true);
        body->bytes = QByteArray();
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, body, [reply, bytes, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > bytes)
            refuse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, body, [reply, body, bytes, refuse] {
        while (reply->isOpen() && reply->bytesAvailable() > 0 &&
               !reply->property(tooLargeProperty).toBool()) {
            // One byte past the limit is enough to know.
            body->bytes += reply->read(std::min(reply->bytesAvailable(), bytes + 1 - body->bytes.size()));
            if (body->bytes.size() > bytes)
                refuse();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, body,
                     [bytes, refuse](qint64 received, qint64 total) {
                         if (received > bytes || total > bytes)
                             refuse();
                     });
}

QByteArray answer(QNetworkReply* reply) {
    auto* body = bodyOf(reply);
    if (!body)
        return reply->readAll();
    QByteArray all = std::move(body->bytes);
    body->bytes = QByteArray();
    if (reply->isOpen())
        all += reply->readAll();
    return all;
}

bool redirectLoop(const QNetworkReply* reply) {
    if (reply->property(redirectLoopProperty).toBool() ||
        reply->error() == QNetworkReply::TooManyRedirectsError)
        return true;
    return false;
}

namespace {
// Whether the network layer ended the reply on a redirect it was let follow
// (or on an interim 1xx status of one): no answer, and no loop either (the
// network layer gives up on a hop whose connection closed as it was sent
// again).
bool redirectUnfollowed(const QNetworkReply* reply) {
    if (reply->property(redirectHopsProperty).toInt() <= 0 || refusedRedirect(reply) || redirectLoop(reply))
        return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return (status >= 100 && status <= 199) || (status >= 300 && status <= 399);
}
} // namespace

QString redirectLoopText(const QString& who) {
    return QStringLiteral("%1 kept redirecting the request, in a loop.").arg(who);
}

bool tooLarge(const QNetworkReply* reply) {
    if (reply->property(tooLargeProperty).toBool())
        return true;
    const QVariant limit = reply->property(answerLimitProperty);
    if (!limit.isValid())
        return false;
    const auto* body = qobject_cast<const AnswerBody*>(reply->property(answerBodyProperty).value<QObject*>());
    return (body ? body->bytes.size() : 0) + reply->bytesAvailable() > limit.toLongLong();
}

QString tooLargeText(qint64 bytes) {
    return QStringLiteral("The response was larger than %1 MB.").arg(bytes / (1024 * 1024));
}

std::optional<QString> refusedRedirect(const QNetworkReply* reply) {
    const QVariant text = reply->property(refusedRedirectProperty);
    if (!text.isValid())
        return std::nullopt;
    return text.toString();
}

void watchDecoding(QNetworkReply* reply) {
    if (reply->property(watchingDecodingProperty).toBool())
        return;
    reply->setProperty(watchingDecodingProperty, true);
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [reply] {
        if (!decompressionFailed(reply) || reply->property(undecodableProperty).toBool())
            return;
        reply->setProperty(undecodableProperty, true);
        if (AnswerBody* body = bodyOf(reply))
            body->bytes = QByteArray();
        // Qt is inside its own report here: the reply ends once it is out.
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (!reply->isFinished())
                    reply->abort();
            },
            Qt::QueuedConnection);
    });
}

bool undecodable(const QNetworkReply* reply) {
    return reply->property(undecodableProperty).toBool() || decompressionFailed(reply);
}

QString undecodableText(const QNetworkReply* reply) {
    static const QRegularExpression plainToken(QStringLiteral("\\A[A-Za-z0-9._-]{1,24}\\z"));
    const QString encoding = QString::fromLatin1(reply->rawHeader("Content-Encoding")).trimmed();
    if (plainToken.match(encoding).hasMatch())
        return QStringLiteral("The server's answer could not be decoded: it says it is %1-encoded, but it "
                              "does not decode as such.")
            .arg(encoding);
    return QStringLiteral("The server's answer could not be decoded: its body is not in the encoding it "
                          "names.");
}

QString http2OnlyText() {
    return QStringLiteral(
        "The server speaks only HTTP/2, and Zorvan speaks HTTP/1.1 to it, so it gave no answer.");
}

std::optional<QString> transportError(const QNetworkReply* reply) {
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return std::nullopt;
    if (const auto refused = refusedRedirect(reply))
        return refused;
    if (error == QNetworkReply::TooManyRedirectsError)
        return redirectLoopText();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The network layer reports a 407 as a proxy error, whoever sent it.
    if (error == QNetworkReply::ProxyAuthenticationRequiredError && status.isValid() && status.toInt() == 407)
        return std::nullopt;
    // Connection errors (1–99) and proxy errors (101–199); the ranges above
    // mirror HTTP statuses the caller reads itself.
    const int code = int(error);
    if (code < 100 || (code > 100 && code < 200))
        return reply->errorString();
    return std::nullopt;
}

QCoro::Task<Outcome> finished(QNetworkReply* reply) {
    if (!reply->isFinished()) {
        Awaiters::OneShot<> done;
        const QObject guard; // ends the connection when the wait is over
        QObject::connect(reply, &QNetworkReply::finished, &guard, [done] { done.resolve(); });
        co_await done;
    }
    Outcome outcome;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (tooLarge(reply)) {
        outcome.failure = tooLargeText(reply->property(answerLimitProperty).toLongLong());
        outcome.fault = Outcome::Fault::connection;
        co_return outcome;
    }
    if (redirectLoop(reply)) {
        outcome.failure = redirectLoopText();
        outcome.fault = Outcome::Fault::connection;
        co_return outcome;
    }
    if (redirectUnfollowed(reply)) {
        outcome.failure = QStringLiteral("The server's redirect was not followed to its end, so it gave no "
                                         "answer; try again.");
        outcome.fault = Outcome::Fault::connection;
        co_return outcome;
    }
    if (undecodable(reply)) {
        outcome.failure = undecodableText(reply);
        outcome.fault = Outcome::Fault::undecodable;
        outcome.status = status.toInt();
        co_return outcome;
    }
    if (const auto failure = transportError(reply)) {
        outcome.failure = timedOut(reply) ? QStringLiteral("The request timed out.") : *failure;
        outcome.fault = Outcome::Fault::connection;
        // Closed before any answer: Qt reads no further than the first bytes
        // that are no status line, so what they were is looked at apart.
        if (!timedOut(reply) && reply->error() == QNetworkReply::RemoteHostClosedError && !status.isValid()) {
            auto probing = answersInHttp2(reply->url(), reply->request().sslConfiguration());
            if (co_await std::move(probing))
                outcome.failure = http2OnlyText();
        }
        co_return outcome;
    }
    if (!status.isValid()) {
        outcome.failure = reply->error() != QNetworkReply::NoError
                              ? reply->errorString()
                              : QStringLiteral("The answer carried no HTTP status.");
        outcome.fault = Outcome::Fault::noStatus;
    } else {
        outcome.status = status.toInt();
    }
    co_return outcome;
}

} // namespace Http

#include "Http.moc"
