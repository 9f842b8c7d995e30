#pragma once

// A host on 127.0.0.1 that answers each request with `total` bytes of JSON,
// as fast as the client takes them: in chunks, announced by a length, or
// ended by closing the connection; over plain TCP, or over TLS offering
// "h2" before "http/1.1" by ALPN (it speaks HTTP/1.1 whatever was chosen,
// and tells which was). It counts the body bytes it could send and when it
// last moved any. It runs on a thread of its own with plain sockets and
// OpenSSL, so the client's reading, not this host and not Qt's event loop,
// decides how far it gets. Shared by the HTTP tests and the answer-memory
// bench.

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

class FloodHost {
public:
    enum class Framing { Chunked, Length, UntilClose };
    // The certificate and key the host presents, in PEM.
    struct Tls {
        QByteArray certificate;
        QByteArray key;
    };

    explicit FloodHost(qint64 total, Framing framing = Framing::Chunked, const std::optional<Tls>& tls = {})
        : m_total(total), m_framing(framing) {
        if (tls)
            m_context = makeContext(*tls);
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 8) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::perror("FloodHost");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodHost() {
        m_stop = true;
        m_thread.join();
        close(m_listener);
        SSL_CTX_free(m_context);
    }
    FloodHost(const FloodHost&) = delete;
    FloodHost& operator=(const FloodHost&) = delete;

    quint16 port() const { return m_port; }
    // Body bytes sent since the last request arrived.
    qint64 sent() const { return m_sent; }
    bool answering() const { return m_answering; }
    // Whether the client has taken nothing for `quiet` while an answer was
    // being sent (its connection is full).
    bool stalledFor(std::chrono::milliseconds quiet) const {
        return m_answering && now() - m_lastMoved.load() >= quiet.count();
    }
    // While held, a request is read and its answer waits until release().
    void hold() { m_held = true; }
    void release() { m_held = false; }
    // The next request is sent on to another path of this host (307, which
    // keeps its method and body).
    void redirectNext() { m_redirect = true; }
    // Whether a request has arrived since the host was made (a redirected
    // one aside).
    bool asked() const { return m_asked; }
    // The last request's method, and the protocol its connection chose by
    // ALPN (empty for plain TCP or a client that offered none).
    QByteArray method() const {
        const std::lock_guard lock(m_mutex);
        return m_method;
    }
    QByteArray protocol() const {
        const std::lock_guard lock(m_mutex);
        return m_protocol;
    }

private:
    // One accepted connection, with its TLS session if any.
    struct Connection {
        int fd = -1;
        SSL* ssl = nullptr;
    };

    static qint64 now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static SSL_CTX* makeContext(const Tls& tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        BIO* certificate = BIO_new_mem_buf(tls.certificate.constData(), int(tls.certificate.size()));
        BIO* key = BIO_new_mem_buf(tls.key.constData(), int(tls.key.size()));
        X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
        EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        if (!x509 || !privateKey || SSL_CTX_use_certificate(context, x509) != 1 ||
            SSL_CTX_use_PrivateKey(context, privateKey) != 1)
            std::fprintf(stderr, "FloodHost: the certificate or key was not taken\n");
        X509_free(x509);
        EVP_PKEY_free(privateKey);
        BIO_free(certificate);
        BIO_free(key);
        SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_alpn_select_cb(context, &FloodHost::selectProtocol, nullptr);
        return context;
    }

    // The host's preference, h2 first, among what the client offers.
    static int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                              const unsigned char* offered, unsigned int offeredLength, void*) {
        static const unsigned char ours[] = "\x02h2\x08http/1.1";
        unsigned char* chosen = nullptr;
        if (SSL_select_next_proto(&chosen, outLength, ours, sizeof ours - 1, offered, offeredLength) !=
            OPENSSL_NPN_NEGOTIATED)
            return SSL_TLSEXT_ERR_NOACK;
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
    }

    // Waits for `events` on `fd` until it comes or the host stops.
    bool ready(int fd, short events) const {
        pollfd one{fd, events, 0};
        while (!m_stop) {
            const int n = poll(&one, 1, 20);
            if (n > 0)
                return true; // the send or receive then says whether it is closed
            if (n < 0)
                return false;
        }
        return false;
    }

    // Waits for what a TLS call that returned `result` asks for; false when
    // it failed for good.
    bool retryTls(const Connection& connection, int result) const {
        switch (SSL_get_error(connection.ssl, result)) {
        case SSL_ERROR_WANT_READ:
            return ready(connection.fd, POLLIN);
        case SSL_ERROR_WANT_WRITE:
            return ready(connection.fd, POLLOUT);
        default:
            ERR_clear_error();
            return false;
        }
    }

    // Some bytes from the connection: how many, or 0 once it is closed.
    qint64 receive(const Connection& connection, char* buffer, int size) const {
        for (;;) {
            if (connection.ssl) {
                const int n = SSL_read(connection.ssl, buffer, size);
                if (n > 0)
                    return n;
                if (!retryTls(connection, n))
                    return 0;
            } else {
                if (!ready(connection.fd, POLLIN))
                    return 0;
                const ssize_t n = recv(connection.fd, buffer, size_t(size), 0);
                if (n >= 0)
                    return n;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return 0;
            }
        }
    }

    bool sendAll(const Connection& connection, const char* data, qint64 size, bool body) {
        while (size > 0) {
            qint64 n = 0;
            if (connection.ssl) {
                const int result = SSL_write(connection.ssl, data, int(size));
                if (result <= 0 && !retryTls(connection, result))
                    return false;
                n = std::max(result, 0);
            } else {
                if (!ready(connection.fd, POLLOUT))
                    return false;
                n = send(connection.fd, data, size_t(size), MSG_NOSIGNAL);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                if (n <= 0)
                    return false;
            }
            data += n;
            size -= n;
            if (body)
                m_sent += n;
            if (n > 0)
                m_lastMoved = now();
        }
        return true;
    }

    bool handshake(Connection& connection) {
        connection.ssl = SSL_new(m_context);
        SSL_set_fd(connection.ssl, connection.fd);
        for (;;) {
            const int result = SSL_accept(connection.ssl);
            if (result == 1)
                break;
            if (!retryTls(connection, result))
                return false;
        }
        const unsigned char* chosen = nullptr;
        unsigned int length = 0;
        SSL_get0_alpn_selected(connection.ssl, &chosen, &length);
        const std::lock_guard lock(m_mutex);
        m_protocol = QByteArray(reinterpret_cast<const char*>(chosen), int(length));
        return true;
    }

    void answer(Connection& connection) {
        if (m_context && !handshake(connection))
            return;
        // The request's head, then its body (a POST's) by its length, dropped.
        QByteArray request;
        char buffer[4096];
        qsizetype headEnd = -1;
        while ((headEnd = request.indexOf("\r\n\r\n")) < 0) {
            const qint64 n = receive(connection, buffer, sizeof buffer);
            if (n <= 0)
                return;
            request.append(buffer, n);
        }
        qint64 bodyLeft = 0;
        for (const QByteArray& line : request.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                bodyLeft = line.mid(15).trimmed().toLongLong();
        bodyLeft -= request.size() - (headEnd + 4);
        while (bodyLeft > 0) {
            const qint64 n = receive(connection, buffer, sizeof buffer);
            if (n <= 0)
                return;
            bodyLeft -= n;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_method = request.left(request.indexOf(' '));
        }
        if (m_redirect.exchange(false)) {
            const QByteArray moved = "HTTP/1.1 307 Temporary Redirect\r\nLocation: /moved\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(connection, moved.constData(), moved.size(), false);
            return;
        }
        m_asked = true;
        while (m_held && !m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_sent = 0;
        m_lastMoved = now();
        m_answering = true;
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        if (m_framing == Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (m_framing == Framing::Length)
            head += "Content-Length: " + QByteArray::number(m_total) + "\r\n";
        head += "Connection: close\r\n\r\n";
        bool open = sendAll(connection, head.constData(), head.size(), false);
        constexpr qint64 piece = 0x10000;
        const QByteArray block = m_framing == Framing::Chunked ? "10000\r\n" + QByteArray(piece, ' ') + "\r\n"
                                                               : QByteArray(piece, ' ');
        for (qint64 left = m_total; open && left > 0; left -= piece)
            open = sendAll(connection, block.constData(),
                           m_framing == Framing::Chunked ? block.size() : std::min(left, piece), true);
        if (open && m_framing == Framing::Chunked)
            open = sendAll(connection, "0\r\n\r\n", 5, false);
        if (open && connection.ssl)
            SSL_shutdown(connection.ssl);
        m_answering = false;
    }

    void serve() {
        while (!m_stop) {
            if (!ready(m_listener, POLLIN))
                continue;
            Connection connection;
            connection.fd = accept(m_listener, nullptr, nullptr);
            if (connection.fd < 0)
                continue;
            fcntl(connection.fd, F_SETFL, fcntl(connection.fd, F_GETFL) | O_NONBLOCK);
            answer(connection);
            SSL_free(connection.ssl);
            close(connection.fd);
        }
    }

    const qint64 m_total;
    const Framing m_framing;
    SSL_CTX* m_context = nullptr;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_answering{false};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_asked{false};
    std::atomic<bool> m_redirect{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<qint64> m_lastMoved{0};
    mutable std::mutex m_mutex;
    QByteArray m_method;
    QByteArray m_protocol;
};
