// Resident memory while an update's archive downloads from a loopback
// server that sends as fast as it can, into a file written no faster than a
// given rate, against the same process's resident memory at idle just
// before (its network stack made and used once). The server is a process of
// its own, so its memory is not counted. Prints the download's time, the
// idle size (anchor), the peak while downloading (ours, sampled every
// millisecond and read as the kernel's high-water mark), their difference
// and ratio.
//   scripts/bench bench_update_download [MiB, default 1024] [write MiB/s, default 256]

#include "update/AppUpdateDownloader.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateRelease.h"

#include "../common/ResidentMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Serves GET /<bytes> with that many bytes and a Content-Length, one
// connection at a time, until killed.
[[noreturn]] void serve(int listener) {
    std::vector<char> chunk(1 << 20, 'z');
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        char request[4096];
        const ssize_t got = ::read(client, request, sizeof request - 1);
        long long bytes = 0;
        if (got > 0) {
            request[got] = '\0';
            if (const char* slash = std::strchr(request, '/'))
                bytes = std::atoll(slash + 1);
        }
        char head[256];
        const int headLength = std::snprintf(
            head, sizeof head, "HTTP/1.1 200 OK\r\nContent-Length: %lld\r\nConnection: close\r\n\r\n", bytes);
        bool open = ::write(client, head, size_t(headLength)) == headLength;
        for (long long sent = 0; open && sent < bytes;) {
            const size_t want = size_t(std::min<long long>(bytes - sent, (long long)chunk.size()));
            const ssize_t n = ::write(client, chunk.data(), want);
            open = n > 0;
            sent += n;
        }
        ::close(client);
    }
}

// Downloads `bytes` from the server into `destination`; the failure's text, or empty.
QString download(quint16 port, qint64 bytes, const QString& destination) {
    AppUpdateRelease release;
    release.build = QStringLiteral("1");
    release.size = bytes;
    release.url = QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(bytes));
    QString failure;
    QEventLoop loop;
    bool done = false;
    [](AppUpdateRelease release, QString destination, QString* failure, bool* done,
       QEventLoop* loop) -> QCoro::Task<> {
        try {
            co_await AppUpdateDownloader::download(release, destination, {});
        } catch (const AppUpdateError& error) {
            *failure = error.description();
        }
        *done = true;
        loop->quit();
    }(release, destination, &failure, &done, &loop);
    if (!done)
        loop.exec();
    QFile::remove(destination);
    return failure;
}

} // namespace

int main(int argc, char** argv) {
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const qint64 rate = argc > 2 ? std::atoll(argv[2]) : 256;
    const qint64 bytes = mib << 20;

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    const pid_t server = ::fork();
    if (server == 0)
        serve(listener);
    ::close(listener);
    const quint16 port = ntohs(address.sin_port);

    QCoreApplication application(argc, argv);
    QTemporaryDir scratch;
    const QString destination = scratch.filePath(QStringLiteral("Zorvan-1.zip"));

    // Idle: the network stack made and used once, then left to settle.
    if (const QString failed = download(port, 8 << 20, destination); !failed.isEmpty()) {
        std::fprintf(stderr, "warm-up failed: %s\n", qPrintable(failed));
        ::kill(server, SIGKILL);
        return 1;
    }
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    const long idle = statusKiB("VmRSS");

    // Peak: the kernel's high-water mark, reset now, and samples beside it.
    PeakResident resident;
    AppUpdateDownloader::setWriteRateForTests(rate << 20);
    QElapsedTimer timer;
    timer.start();
    const QString failed = download(port, bytes, destination);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long peak = resident.peakKiB();
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(failed));
        return 1;
    }

    std::printf("downloaded %lld MiB from loopback into a file written at %lld MiB/s: %.2f s (%.0f MiB/s)\n",
                (long long)mib, (long long)rate, seconds, double(mib) / seconds);
    std::printf("anchor=idle  resident %8.1f MiB\n", double(idle) / 1024);
    std::printf("ours=peak    resident %8.1f MiB (while downloading)\n", double(peak) / 1024);
    std::printf("peak - idle  %8.1f MiB\n", double(peak - idle) / 1024);
    std::printf("ratio ours/anchor  %.3f\n", double(peak) / double(idle));
    return 0;
}
