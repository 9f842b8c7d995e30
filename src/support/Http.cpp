#include "support/Http.h"

#include "support/Awaiters.h"
#include "support/Endpoints.h"

#include <QCoreApplication>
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

bool mayFollow(const QUrl& from, const QUrl& to, bool sameOrigin) {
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
// setReadBufferSize() made after the reply handed it the request: the hand
// over makes a reader there that takes no size from the reply. A GET is
// handed over while the reply is made, so a size set right after it arrives;
// a request with a body is handed over from the event loop a moment later,
// by a call Qt queues as it makes the reply. A call queued here, after it,
// sets the size again once the hand over is done, so it reaches the reader
// right behind the request.
void handOverReadBufferSize(QNetworkReply* reply) {
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            if (!reply->isFinished() && reply->readBufferSize() > 0)
                reply->setReadBufferSize(reply->readBufferSize());
        },
        Qt::QueuedConnection);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// How a chain of redirects ended without an answer.
struct RedirectFault {
    enum class Kind { none, loop, noTarget, refused };
    Kind kind = Kind::none;
    QString target; // refused: the address, as a log may show it

    QString text(const QString& who) const {
        switch (kind) {
        case Kind::none:
            break;
        case Kind::loop:
            return QStringLiteral("%1 kept redirecting the request, in a loop.").arg(who);
        // The network layer drops a Location far too long to read, so
        // "none" and "too long" cannot always be told apart.
        case Kind::noTarget:
            return QStringLiteral("%1 redirected the request without an address Zorvan can follow (none, or "
                                  "one longer than %2 KiB).")
                .arg(who)
                .arg(maximumRedirectTarget / 1024);
        case Kind::refused:
            return QStringLiteral("%1 redirected to %2, which Zorvan does not connect to.").arg(who, target);
        }
        return {};
    }
};

// One exchange whose redirects are followed here, never by the network
// layer: each hop is a request of its own, made through the manager with
// the manual redirect policy and carrying its own copy of the body, which
// lives as long as that hop's reply. Each redirect is judged before the next
// hop is asked: its status and Location, the chain's length, the requests
// the chain already made, and where it may go (mayFollow). The caller
// holds this reply, which stands for the whole chain: it reads as the last
// hop's answer (its head, body, status and error), says `redirected` as it
// moves on, and a time-out or abort set on it ends whichever hop is asked.
class RedirectChain final : public QNetworkReply {
    Q_OBJECT
public:
    RedirectChain(QNetworkAccessManager* manager, QNetworkAccessManager::Operation operation,
                  const QNetworkRequest& request, QIODevice* data, bool sameOrigin)
        : QNetworkReply(manager), m_manager(manager), m_sameOrigin(sameOrigin), m_operation(operation) {
        setOperation(operation);
        setRequest(request);
        setUrl(request.url());
        m_verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        // Every caller hands its body over whole (a byte array in a buffer).
        m_hasBody = data != nullptr;
        if (data)
            m_body = data->readAll();
        open(QIODevice::ReadOnly);
        m_made.insert(requestKey(m_operation, request.url()));
        ask(request);
    }

    // The hops stay the manager's children, as its own replies are: a manager
    // that goes deletes every reply it made, each once.
    ~RedirectChain() override { dropHop(); }

    const RedirectFault& fault() const { return m_fault; }

    // As the network layer's own reply does: closed, then finished at once.
    void abort() override {
        if (isFinished())
            return;
        stopHop();
        QNetworkReply::close();
        end(OperationCanceledError, QStringLiteral("Operation canceled"));
    }

    void close() override {
        abort();
        QNetworkReply::close();
    }

    qint64 bytesAvailable() const override {
        if (!isOpen())
            return 0;
        return QNetworkReply::bytesAvailable() + (m_hop && m_answering ? m_hop->bytesAvailable() : 0);
    }

    bool isSequential() const override { return true; }

    void setReadBufferSize(qint64 size) override {
        QNetworkReply::setReadBufferSize(size);
        if (m_hop)
            m_hop->setReadBufferSize(size);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (!m_hop || !m_answering)
            return isFinished() ? -1 : 0;
        const qint64 read = m_hop->read(data, maxSize);
        return read >= 0 ? read : (isFinished() ? -1 : 0);
    }

    void sslConfigurationImplementation(QSslConfiguration& configuration) const override {
        if (m_hop)
            configuration = m_hop->sslConfiguration();
    }

private:
    static QByteArray methodOf(QNetworkAccessManager::Operation operation, const QByteArray& verb) {
        switch (operation) {
        case QNetworkAccessManager::HeadOperation:
            return "HEAD";
        case QNetworkAccessManager::GetOperation:
            return "GET";
        case QNetworkAccessManager::PutOperation:
            return "PUT";
        case QNetworkAccessManager::PostOperation:
            return "POST";
        case QNetworkAccessManager::DeleteOperation:
            return "DELETE";
        case QNetworkAccessManager::CustomOperation:
            return verb;
        case QNetworkAccessManager::UnknownOperation:
            break;
        }
        return {};
    }

    // Each request the chain has made, as the method and address it went
    // out with: made again, it gets the answer it got, so that is a loop.
    QString requestKey(QNetworkAccessManager::Operation operation, const QUrl& url) const {
        return QString::fromLatin1(methodOf(operation, m_verb)) + QLatin1Char(' ') +
               url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    }

    // Sends one hop through the manager, with the chain's method and body.
    void ask(QNetworkRequest request) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* hop = nullptr;
        switch (m_operation) {
        case QNetworkAccessManager::HeadOperation:
            hop = m_manager->head(request);
            break;
        case QNetworkAccessManager::PostOperation:
            hop = m_manager->post(request, m_body);
            break;
        case QNetworkAccessManager::PutOperation:
            hop = m_manager->put(request, m_body);
            break;
        case QNetworkAccessManager::DeleteOperation:
            hop = m_manager->deleteResource(request);
            break;
        case QNetworkAccessManager::CustomOperation:
            hop = m_hasBody ? m_manager->sendCustomRequest(request, m_verb, m_body)
                            : m_manager->sendCustomRequest(request, m_verb);
            break;
        case QNetworkAccessManager::GetOperation:
        case QNetworkAccessManager::UnknownOperation:
            hop = m_manager->get(request);
            break;
        }
        m_hop = hop;
        m_answering = false;
        m_skipped = 0;
        if (readBufferSize() > 0)
            hop->setReadBufferSize(readBufferSize());
        connect(hop, &QNetworkReply::metaDataChanged, this, [this, hop] {
            if (hop == m_hop)
                headArrived();
        });
        connect(hop, &QNetworkReply::readyRead, this, [this, hop] {
            if (hop != m_hop)
                return;
            if (m_answering) {
                Q_EMIT readyRead();
                return;
            }
            // A redirect's own body is nobody's answer; more of it than a
            // page is not waited for.
            m_skipped += hop->skip(hop->bytesAvailable());
            if (m_next && m_skipped > answerReadBuffer)
                later([this] { follow(); });
        });
        connect(hop, &QNetworkReply::downloadProgress, this, [this, hop](qint64 received, qint64 total) {
            if (hop == m_hop && m_answering)
                Q_EMIT downloadProgress(received, total);
        });
        connect(hop, &QNetworkReply::uploadProgress, this, [this, hop](qint64 sent, qint64 total) {
            if (hop == m_hop)
                Q_EMIT uploadProgress(sent, total);
        });
        // Judged from the event loop, outside the network layer's own report.
        connect(
            hop, &QNetworkReply::finished, this,
            [this, hop = QPointer<QNetworkReply>(hop)] {
                if (hop && hop == m_hop && !isFinished())
                    hopFinished();
            },
            Qt::QueuedConnection);
    }

    // Runs `step` from the event loop unless the chain ends first.
    template <typename Step> void later(Step step) {
        QMetaObject::invokeMethod(
            this,
            [this, hop = QPointer<QNetworkReply>(m_hop), step] {
                if (hop && hop == m_hop && !isFinished())
                    step();
            },
            Qt::QueuedConnection);
    }

    // The hop's head: the answer, which the chain now reads as, or a
    // redirect, judged at once and followed once its own answer is over.
    void headArrived() {
        if (m_answering) {
            takeHead();
            Q_EMIT metaDataChanged();
            return;
        }
        if (m_next || m_fault.kind != RedirectFault::Kind::none)
            return;
        const int status = m_hop->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (isRedirect(status))
            return judge(status);
        takeHead();
        m_answering = true;
        Q_EMIT metaDataChanged();
    }

    // Where the current hop's redirect leads, or why the chain ends there.
    void judge(int status) {
        const QByteArray location = m_hop->rawHeader("Location").trimmed();
        const QUrl from = m_hop->url();
        const auto fail = [this](RedirectFault::Kind kind, const QString& target = {}) {
            m_fault = {kind, target};
            later([this] { failed(); });
        };
        if (location.isEmpty() || location.size() > maximumRedirectTarget)
            return fail(RedirectFault::Kind::noTarget);
        const QUrl to = from.resolved(QUrl::fromEncoded(location)).adjusted(QUrl::RemoveFragment);
        // 307 and 308 keep the method and body; the others turn into a GET
        // without a body (a HEAD stays one).
        Next next{m_operation, m_hasBody, to};
        if (status != 307 && status != 308 && m_operation != QNetworkAccessManager::HeadOperation)
            next = {QNetworkAccessManager::GetOperation, false, to};
        if (m_redirects + 1 > maximumRedirects || !m_made.insert(requestKey(next.operation, to)).second)
            return fail(RedirectFault::Kind::loop);
        if (!to.isValid() || !mayFollow(from, to, m_sameOrigin))
            return fail(RedirectFault::Kind::refused,
                        Endpoints::redactUrls(to.toString(QUrl::RemoveUserInfo)));
        m_next = next;
        // As the network layer says it: the head that redirects has arrived.
        Q_EMIT redirected(to);
    }

    // The redirect's answer is over (or long enough): the next hop is asked.
    void follow() {
        const Next next = *m_next;
        m_next.reset();
        QNetworkRequest request = this->request();
        request.setUrl(next.to);
        if (!next.hasBody && m_hasBody) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
            request.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
            m_body = QByteArray();
        }
        m_operation = next.operation;
        m_hasBody = next.hasBody;
        setOperation(next.operation);
        setRequest(request);
        setUrl(next.to);
        ++m_redirects;
        dropHop();
        ask(request);
    }

    void hopFinished() {
        if (m_fault.kind != RedirectFault::Kind::none)
            return failed();
        if (m_next)
            return follow();
        if (!m_answering) {
            takeHead();
            m_answering = true;
        }
        const NetworkError error = m_hop->error();
        end(error, error == NoError ? QString() : m_hop->errorString());
    }

    void failed() {
        dropHop();
        const NetworkError error = m_fault.kind == RedirectFault::Kind::loop      ? TooManyRedirectsError
                                   : m_fault.kind == RedirectFault::Kind::refused ? InsecureRedirectError
                                                                                  : ProtocolFailure;
        end(error, m_fault.text(QStringLiteral("The server")));
    }

    // The hop's head becomes the chain's.
    void takeHead() {
        for (const auto& [name, value] : m_hop->rawHeaderPairs())
            setRawHeader(name, value);
        for (const QNetworkRequest::Attribute attribute :
             {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
              QNetworkRequest::RedirectionTargetAttribute, QNetworkRequest::ConnectionEncryptedAttribute,
              QNetworkRequest::SourceIsFromCacheAttribute, QNetworkRequest::HttpPipeliningWasUsedAttribute,
              QNetworkRequest::Http2WasUsedAttribute, QNetworkRequest::OriginalContentLengthAttribute})
            setAttribute(attribute, m_hop->attribute(attribute));
    }

    void end(NetworkError error, const QString& text) {
        if (error != NoError)
            setError(error, text);
        setFinished(true);
        if (error != NoError)
            Q_EMIT errorOccurred(error);
        Q_EMIT finished();
    }

    // Stops the hop being asked, if it still runs, and hears no more of it;
    // the answer's bytes are read from it until the chain goes.
    void stopHop() {
        if (!m_hop)
            return;
        disconnect(m_hop, nullptr, this, nullptr);
        if (!m_hop->isFinished())
            m_hop->abort();
    }

    // A hop goes once stopped, from the event loop: never inside its own
    // signals, nor twice when its manager goes and deletes it too.
    void dropHop() {
        stopHop();
        if (m_hop)
            m_hop->deleteLater();
        m_hop = nullptr;
        m_answering = false;
    }

    struct Next {
        QNetworkAccessManager::Operation operation;
        bool hasBody;
        QUrl to;
    };

    QNetworkAccessManager* const m_manager;
    const bool m_sameOrigin;
    QNetworkAccessManager::Operation m_operation;
    QByteArray m_verb;
    QByteArray m_body;
    bool m_hasBody = false;
    std::set<QString> m_made;
    int m_redirects = 0;
    QPointer<QNetworkReply> m_hop;
    bool m_answering = false; // the hop is the answer, not a redirect
    qint64 m_skipped = 0;
    std::optional<Next> m_next; // the redirect being followed
    RedirectFault m_fault;
};

// Every request goes out with the user-verified policy, so each hop is judged
// here before a connection to it opens.
class CheckedManager final : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* data) override {
        QNetworkRequest request(original);
        // Only HTTP/1.1 keeps to a reply's read buffer (see preferBoundedTransfer).
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        const QVariant asked = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
        const auto policy = asked.isValid() ? qvariant_cast<QNetworkRequest::RedirectPolicy>(asked)
                                            : QNetworkRequest::NoLessSafeRedirectPolicy;
        if (policy != QNetworkRequest::ManualRedirectPolicy)
            return new RedirectChain(this, op, request, data,
                                     policy == QNetworkRequest::SameOriginRedirectPolicy);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, data);
        handOverReadBufferSize(reply);
        watchDecoding(reply);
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

std::optional<QString> redirectFailure(const QNetworkReply* reply, const QString& who) {
    const auto* chain = qobject_cast<const RedirectChain*>(reply);
    if (!chain || chain->fault().kind == RedirectFault::Kind::none)
        return std::nullopt;
    return chain->fault().text(who);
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
    if (const auto redirect = redirectFailure(reply))
        return redirect;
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
    if (const auto redirect = redirectFailure(reply)) {
        outcome.failure = *redirect;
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
