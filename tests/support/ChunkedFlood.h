#pragma once

// A host on 127.0.0.1 that answers each request with `total` bytes of JSON
// in chunks, without a length, as fast as the client takes them; it counts
// the body bytes it could send and when it last moved any. It runs on a
// thread of its own with plain sockets, so the client's reading, not this
// host and not Qt's event loop, decides how far it gets. Shared by the HTTP
// tests and the answer-memory bench.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

class ChunkedFlood {
public:
    explicit ChunkedFlood(qint64 total) : m_total(total) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 8) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::perror("ChunkedFlood");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ChunkedFlood() {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }
    ChunkedFlood(const ChunkedFlood&) = delete;
    ChunkedFlood& operator=(const ChunkedFlood&) = delete;

    quint16 port() const { return m_port; }
    // Body bytes sent since the last request arrived.
    qint64 sent() const { return m_sent; }
    bool answering() const { return m_answering; }
    // Whether the client has taken nothing for `quiet` while an answer was
    // being sent (its connection is full).
    bool stalledFor(std::chrono::milliseconds quiet) const {
        return m_answering && now() - m_lastMoved.load() >= quiet.count();
    }

private:
    static qint64 now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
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

    bool sendAll(int fd, const char* data, size_t size, bool body) {
        while (size > 0) {
            if (!ready(fd, POLLOUT))
                return false;
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
            if (body)
                m_sent += n;
            m_lastMoved = now();
        }
        return true;
    }

    void answer(int fd) {
        // The request's head; a body (a POST's) is read and dropped with it.
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n") && ready(fd, POLLIN)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, n);
        }
        m_sent = 0;
        m_lastMoved = now();
        m_answering = true;
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        bool open = sendAll(fd, head.constData(), size_t(head.size()), false);
        const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n";
        for (qint64 left = m_total; open && left > 0; left -= 0x10000)
            open = sendAll(fd, chunk.constData(), size_t(chunk.size()), true);
        if (open)
            sendAll(fd, "0\r\n\r\n", 5, false);
        m_answering = false;
    }

    void serve() {
        while (!m_stop) {
            if (!ready(m_listener, POLLIN))
                continue;
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            answer(fd);
            close(fd);
        }
    }

    const qint64 m_total;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_answering{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<qint64> m_lastMoved{0};
};
