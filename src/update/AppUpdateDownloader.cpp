/*
 * Runs a download as a coroutine on the caller's thread while a second thread does the disk
 * writes. Reply signals and a retry timer lead to one routine that moves chunks from the reply
 * into the writer's queue; the first failure on either side is kept in shared state and aborts the
 * transfer. Once the reply finishes, the coroutine drains the rest, checks failures and status,
 * waits for the writer, syncs, and only then renames the partial file. The locals are declared so
 * that their destruction cuts the signals first, then joins the writer, then removes the partial
 * file.
 */
#include "update/AppUpdateDownloader.h"

#include "support/Http.h"
#include "support/Log.h"
#include "update/AppUpdateError.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// The time-out message in download() spells out 60 seconds, so the two must change together.
constexpr auto kTransferTimeout = std::chrono::seconds(60);
// How soon a download held back by its writer looks again.
constexpr auto kWriterPoll = std::chrono::milliseconds(2);

// Shared by every writer in the process and read on their threads, hence atomic; 0 means no brake.
std::atomic<qint64> writeRateForTests{0};

// Deletion waits for the event loop, since the reply may still be on the call stack delivering a
// signal when its owner lets go.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

bool isSuccess(const QNetworkReply* reply) {
    // Without an HTTP answer the attribute is invalid, which counts as no success.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes chunks to a file on its own thread, so a slow disk never holds up
// the GUI thread; holds at most `queuedChunks` of them. The first failed
// write says why in the system's words ("No space left on device") and
// ends the writing.
class FileWriter {
public:
    explicit FileWriter(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    // Blocks until the thread has emptied the queue; the descriptor is closed only after the join,
    // because the thread writes to it until then.
    ~FileWriter() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
        ::close(m_fd);
    }

    bool hasRoom() const {
        const std::lock_guard lock(m_mutex);
        // The chunk being written has already left the queue, so five can be in memory: four
        // queued and one in hand, 5 × 256 KiB = 1.25 MiB.
        return int(m_queue.size()) < AppUpdateDownloader::queuedChunks;
    }
    bool idle() const {
        const std::lock_guard lock(m_mutex);
        // An empty queue is not enough, as the last chunk is popped before it is written.
        return m_queue.empty() && !m_writing;
    }
    QString failure() const {
        const std::lock_guard lock(m_mutex);
        return m_failure;
    }
    // Does not check for room: the caller asks hasRoom() first, and being the only producer it can
    // rely on the answer, since the thread only takes chunks out.
    void push(QByteArray chunk) {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(chunk));
        }
        m_changed.notify_all();
    }
    // Once idle: the file's data on disk, or why not.
    QString sync() {
        // Called before the writer is idle, this would miss chunks still queued. An earlier write
        // failure takes precedence over the result of fsync.
        if (const QString failed = failure(); !failed.isEmpty())
            return failed;
        return ::fsync(m_fd) == 0 ? QString() : errnoText(errno);
    }

private:
    void run() {
        const auto started = std::chrono::steady_clock::now();
        qint64 written = 0;
        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                // Woken with nothing queued means stopping; chunks queued before the stop are
                // still handled first.
                if (m_queue.empty())
                    return;
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
                m_writing = true;
            }
            // Reading m_failure without the lock is fine here because only this thread changes it.
            // After a failure, later chunks are taken and dropped, so the queue still empties and
            // idle() becomes true.
            const QString failed = m_failure.isEmpty() ? write(chunk) : QString();
            written += chunk.size();
            // The pause counts from the thread's start, not from the last chunk. At 1,048,576
            // bytes a second, the first 262,144 bytes are due at 250,000 microseconds. m_writing
            // stays true meanwhile, so the brake looks like a slow disk to the download.
            if (const qint64 rate = writeRateForTests.load(); rate > 0)
                std::this_thread::sleep_until(started + std::chrono::microseconds(written * 1000000 / rate));
            const std::lock_guard lock(m_mutex);
            // Cleared under the same lock that publishes the failure, so whoever sees idle() true
            // also sees how the last chunk ended.
            m_writing = false;
            if (m_failure.isEmpty())
                m_failure = failed;
        }
    }

    QString write(const QByteArray& chunk) const {
        // One call may write only part of the chunk, so the loop goes on from `done`; a call
        // interrupted by a signal is repeated, not reported.
        for (qsizetype done = 0; done < chunk.size();) {
            const ssize_t n = ::write(m_fd, chunk.constData() + done, size_t(chunk.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errnoText(errno);
            done += n;
        }
        return {};
    }

    const int m_fd;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    bool m_writing = false;
    bool m_stopping = false;
    QString m_failure;
    // Declared last: the thread starts during construction and uses the members above, which must
    // exist by then.
    std::thread m_thread;
};

// A file-size limit (ulimit -f) makes a write fail with "File too large"
// rather than end the application while the download runs.
class IgnoreFileSizeSignal {
public:
    // The signal's handling belongs to the whole process, not to one thread; the previous setting
    // is kept for the destructor to put back.
    IgnoreFileSizeSignal() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &m_previous);
    }
    ~IgnoreFileSizeSignal() { ::sigaction(SIGXFSZ, &m_previous, nullptr); }

private:
    struct sigaction m_previous {};
};

} // namespace

qint64 AppUpdateDownloader::limit(const AppUpdateRelease& release) {
    // A size of 1,000 gives 1,000; 3 GiB gives the 2 GiB ceiling; a missing or negative size gives
    // the ceiling too.
    return release.size && *release.size >= 0 ? std::min(*release.size, ceiling) : ceiling;
}

void AppUpdateDownloader::setWriteRateForTests(qint64 bytesPerSecond) {
    writeRateForTests = bytesPerSecond;
}

// The arguments come by value because the coroutine goes on after the caller's own objects may be
// gone.
QCoro::Task<> AppUpdateDownloader::download(AppUpdateRelease release, QString destination,
                                            Progress progress) {
    Z_TRACE();
    const QString partial = destination + QLatin1String(partialSuffix);
    // Whichever way this ends, no partial file stays behind.
    const auto removePartial = qScopeGuard([partial] { QFile::remove(partial); });
    // O_EXCL below refuses a name that is already taken, so a leftover must go first.
    QFile::remove(partial);
    const int fd = ::open(QFile::encodeName(partial).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw AppUpdateError::downloadFailed(errnoText(errno));
    // Declared before the writer and so destroyed after it: the old signal handling returns only
    // when no more writes can happen.
    const IgnoreFileSizeSignal ignoreFileSize;
    const auto writer = std::make_shared<FileWriter>(fd);

    const qint64 maxBytes = limit(release);
    const QString tooLong =
        release.size && *release.size <= ceiling
            ? QStringLiteral("The server sent more than the %1 bytes that the update feed announced.")
                  .arg(maxBytes)
            : QStringLiteral("The server sent more than %1 bytes.").arg(maxBytes);

    QNetworkRequest request(release.url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // HTTP/1.1, whose reply keeps to the read buffer below.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(Http::manager().get(request));
    reply->setReadBufferSize(chunkBytes);
    Http::setTransferTimeout(reply.get(), kTransferTimeout);

    struct State {
        qint64 received = 0;
        QString failure;
    };
    auto state = std::make_shared<State>();
    QNetworkReply* raw = reply.get();
    // The context of every connection below. It is destroyed before the reply and the writer, so
    // no handler runs once the coroutine has ended, even by a throw.
    QObject guard;
    const auto fail = [raw, state](const QString& failure) {
        // Only the first reason is kept. It is stored before abort(), whose signals can re-enter
        // these handlers and must find the failure set.
        if (!state->failure.isEmpty())
            return;
        state->failure = failure;
        raw->abort();
    };
    // While the writer is behind, the reply is looked at again shortly; its
    // buffer stays full meanwhile and the connection waits.
    auto* retry = new QTimer(&guard);
    retry->setSingleShot(true);
    retry->setInterval(kWriterPoll);
    // Counts every byte, writes only a successful answer's, and stops the
    // transfer at the first byte beyond the limit or at a failed write.
    const auto take = [raw, writer, state, maxBytes, tooLong, fail, retry] {
        while (raw->isOpen() && state->failure.isEmpty() && raw->bytesAvailable() > 0) {
            if (const QString failed = writer->failure(); !failed.isEmpty())
                return fail(failed);
            // With the reply's buffer full, no further readyRead need come, so the timer has to
            // bring this routine back.
            if (!writer->hasRoom()) {
                retry->start();
                return;
            }
            QByteArray bytes = raw->read(chunkBytes);
            state->received += bytes.size();
            // The chunk that crosses the limit is dropped whole, never queued.
            if (state->received > maxBytes)
                return fail(tooLong);
            // An error page is still read and counted, so that the reply can finish and its status
            // be reported.
            if (isSuccess(raw))
                writer->push(std::move(bytes));
        }
        // A write can fail after the last chunk was handed over, when the loop has nothing left to
        // read.
        if (const QString failed = writer->failure(); !failed.isEmpty() && raw->isOpen())
            fail(failed);
    };
    QObject::connect(retry, &QTimer::timeout, &guard, take);
    // An announced length beyond the limit ends the transfer before its body is fetched.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &guard, [raw, state, maxBytes, fail, tooLong] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (isSuccess(raw) && length.isValid() && length.toLongLong() > maxBytes)
            fail(tooLong);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, &guard, take);
    QObject::connect(raw, &QNetworkReply::downloadProgress, &guard,
                     [raw, progress, maxBytes, fail, tooLong](qint64 received, qint64 total) {
                         if (received > maxBytes)
                             return fail(tooLong);
                         // Without an announced length the network layer still reports the
                         // received bytes as the total once it is done: no progress then.
                         if (total >= 1 && progress && raw->hasRawHeader("Content-Length"))
                             progress(double(received) / double(total));
                     });

    auto finishing = Http::finished(raw);
    const Http::Outcome outcome = co_await std::move(finishing);
    // What the reply still holds, as the writer makes room for it.
    for (;;) {
        take();
        if (!state->failure.isEmpty() || raw->bytesAvailable() == 0)
            break;
        co_await QCoro::sleepFor(kWriterPoll);
    }
    // The last take() may have started the timer while the loop slept.
    retry->stop();
    // Looked at before the outcome: fail() aborts the reply, and the outcome would then tell of
    // the abort instead of its cause.
    if (!state->failure.isEmpty())
        throw AppUpdateError::downloadFailed(state->failure);
    if (outcome.failure)
        throw AppUpdateError::downloadFailed(Http::timedOut(raw)
                                                 ? QStringLiteral("The server sent nothing for 60 seconds.")
                                                 : *outcome.failure);
    if (outcome.status < 200 || outcome.status > 299)
        throw AppUpdateError::downloadFailed(QStringLiteral("The server answered ") +
                                             QString::number(outcome.status) + QLatin1Char('.'));
    // Sleeps in the coroutine instead of blocking, so the event loop keeps running while the disk
    // catches up.
    while (!writer->idle())
        co_await QCoro::sleepFor(kWriterPoll);
    // The data must be on disk before the rename, or a crash could leave an incomplete file under
    // the final name.
    if (const QString failed = writer->sync(); !failed.isEmpty())
        throw AppUpdateError::downloadFailed(failed);

    // QFile::rename does not overwrite, so an older file goes first. Every earlier failure has
    // thrown by now and left that file alone.
    QFile::remove(destination);
    if (!QFile::rename(partial, destination))
        throw AppUpdateError::downloadFailed(
            QStringLiteral("%1 could not be moved into place.").arg(destination));
}

void AppUpdateDownloader::removePartialFiles(const QString& folder) {
    Z_TRACE();
    // Matches by name only, so the partial file of a download still running in this folder would
    // go too.
    const QFileInfoList leftovers = QDir(folder).entryInfoList(
        {QLatin1Char('*') + QLatin1String(partialSuffix)}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& leftover : leftovers)
        if (QFile::remove(leftover.absoluteFilePath()))
            Z_LOG_NOTICE(QStringLiteral("removed the partial download ") + leftover.fileName());
}
