#include "usage/DetachedFileRead.h"

#include "support/Awaiters.h"

#include <QFile>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace DetachedFileRead {

namespace {

using Bytes = std::optional<QByteArray>;

// Lives on the waiting thread; the reading thread reaches it only through
// a queued call made while the read's lock is held, and its destructor
// takes that lock, so the call never targets a deleted object.
class Waiter final : public QObject {
public:
    struct Read;
    Awaiters::OneShot<Bytes> answer;
    std::shared_ptr<Read> read;
    ~Waiter() override;
};

struct Waiter::Read {
    std::mutex mutex;
    std::vector<Waiter*> waiters;
};

Waiter::~Waiter() {
    if (!read)
        return;
    const std::lock_guard lock(read->mutex);
    std::erase(read->waiters, this);
}

struct Registry {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<Waiter::Read>> running;
};

// Never destroyed: a reading thread may still return while the process
// exits.
Registry& registry() {
    static auto* const made = new Registry;
    return *made;
}

void runRead(QString path, qint64 maximumBytes, std::shared_ptr<Waiter::Read> read) {
    const Bytes bytes = readHere(path, maximumBytes);
    {
        Registry& shared = registry();
        const std::lock_guard lock(shared.mutex);
        shared.running.remove(path);
    }
    // Every waiter joined while the read was listed, so all are here now.
    const std::lock_guard lock(read->mutex);
    for (Waiter* waiter : std::exchange(read->waiters, {}))
        QMetaObject::invokeMethod(
            waiter, [waiter, bytes] { waiter->answer.resolve(bytes); }, Qt::QueuedConnection);
}

} // namespace

std::optional<QByteArray> readHere(const QString& path, qint64 maximumBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(maximumBytes + 1);
    if (bytes.size() > maximumBytes)
        return std::nullopt;
    return bytes;
}

QCoro::Task<std::optional<QByteArray>> read(QString path, qint64 maximumBytes,
                                            std::optional<std::chrono::milliseconds> patience) {
    auto waiter = std::make_unique<Waiter>();
    const Awaiters::OneShot<Bytes> answer = waiter->answer;
    {
        Registry& shared = registry();
        const std::lock_guard lock(shared.mutex);
        std::shared_ptr<Waiter::Read>& read = shared.running[path];
        const bool starting = !read;
        if (starting)
            read = std::make_shared<Waiter::Read>();
        waiter->read = read;
        {
            const std::lock_guard readLock(read->mutex);
            read->waiters.push_back(waiter.get());
        }
        if (starting)
            std::thread(runRead, path, maximumBytes, read).detach();
    }
    QTimer timer;
    if (patience) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, waiter.get(),
                         [answer, path] { answer.fail(TakingLong(path.toStdString())); });
        timer.start(*patience);
    }
    co_return co_await answer;
}

bool isReading(const QString& path) {
    Registry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    return shared.running.contains(path);
}

} // namespace DetachedFileRead
