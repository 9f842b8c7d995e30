#include "git/GitReadWatch.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

struct GitReadWatch::Read {
    std::mutex lock;
    QStringList files; // given up on, where known
    int unknown = 0;   // given up on without knowing the file
    std::atomic<bool> hurried = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// Ignored by default and used by nothing else here: a stray one changes nothing.
constexpr int kInterruption = SIGURG;
constexpr auto kInterval = std::chrono::milliseconds(50);
constexpr auto kHurriedInterval = std::chrono::milliseconds(5);

thread_local std::shared_ptr<GitReadWatch::Read> t_read;
thread_local int t_depth = 0;

struct Watched {
    pid_t thread = 0;
    std::shared_ptr<GitReadWatch::Read> read;
    QByteArray call;         // its system call as last seen
    QByteArray ran;          // its time on a processor as last seen
    Clock::time_point since; // in that call, not running, since
};

struct Watchdog {
    std::mutex lock;
    std::condition_variable work;
    std::vector<Watched> threads;
    bool running = false;
    // Files given up on before: an open that sits on one again is not
    // waited for (a later read of the project costs it little).
    QSet<QString> givenUp;
};

// Never destroyed: its thread sleeps on it until the process ends.
Watchdog& watchdog() {
    static auto* w = new Watchdog;
    return *w;
}

void doNothing(int) {}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(kInterruption, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
            return; // someone else's: left alone (nothing is interrupted then)
        struct sigaction action {};
        action.sa_handler = doNothing;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the open it lands in fails with EINTR
        ::sigaction(kInterruption, &action, nullptr);
    });
}

QByteArray readTaskFile(pid_t thread, const char* name) {
    const QByteArray path = "/proc/self/task/" + QByteArray::number(thread) + '/' + name;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? QByteArray(buffer, got).trimmed() : QByteArray();
}

// Which argument of the call, counted from 0, names the file it opens; -1
// for a call that opens none.
int pathArgument(const QByteArray& call) {
    bool ok = false;
    const long number = call.left(call.indexOf(' ')).toLong(&ok);
    if (!ok)
        return -1;
    if (number == SYS_openat)
        return 1;
#ifdef SYS_openat2
    if (number == SYS_openat2)
        return 1;
#endif
#ifdef SYS_open
    if (number == SYS_open)
        return 0;
#endif
    return -1;
}

// The file the thread's open names: its text, read from our own memory
// through the kernel (a bad address fails the read, never the process).
QString openedFile(const QByteArray& call) {
    const int argument = pathArgument(call);
    const QList<QByteArray> fields = call.split(' ');
    bool ok = false;
    const quintptr address = fields.value(argument + 1).toULongLong(&ok, 0);
    if (argument < 0 || !ok || address == 0)
        return {};
    char text[4096];
    // Page by page: a transfer stops at the first page it cannot read.
    const quintptr page = quintptr(::sysconf(_SC_PAGESIZE));
    const size_t first = std::min<size_t>(sizeof text, page - address % page);
    iovec local{text, sizeof text};
    iovec remote[2]{{reinterpret_cast<void*>(address), first},
                    {reinterpret_cast<void*>(address + first), sizeof text - first}};
    const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, remote, first < sizeof text ? 2 : 1, 0);
    if (got <= 0)
        return {};
    const auto* end = static_cast<const char*>(std::memchr(text, '\0', size_t(got)));
    return end ? QFile::decodeName(QByteArray(text, int(end - text))) : QString();
}

// Its state letter in /proc: "S" for a wait a signal may end.
char stateOf(pid_t thread) {
    const QByteArray stat = readTaskFile(thread, "stat");
    const qsizetype name = stat.lastIndexOf(')');
    return name >= 0 && name + 2 < stat.size() ? stat.at(name + 2) : '\0';
}

void watchThreads() {
    Watchdog& w = watchdog();
    std::unique_lock guard(w.lock);
    for (;;) {
        w.work.wait(guard, [&w] { return !w.threads.empty(); });
        const Clock::time_point now = Clock::now();
        bool hurried = false;
        for (Watched& watched : w.threads) {
            const QByteArray call = readTaskFile(watched.thread, "syscall");
            const QByteArray ran = readTaskFile(watched.thread, "schedstat").split(' ').value(0);
            const bool sitting = pathArgument(call) >= 0 && call == watched.call && ran == watched.ran &&
                                 stateOf(watched.thread) == 'S';
            hurried = hurried || watched.read->hurried;
            if (!sitting) {
                watched.call = call;
                watched.ran = ran;
                watched.since = now;
                continue;
            }
            const QString file = openedFile(call);
            if (!watched.read->hurried && now - watched.since < GitReadWatch::patience &&
                !(!file.isEmpty() && w.givenUp.contains(file)))
                continue;
            if (!file.isEmpty() && w.givenUp.size() < 10000)
                w.givenUp.insert(file);
            // Told to the read before the thread is woken: once its open
            // fails the read may end, and take its notice, at once.
            {
                std::lock_guard readGuard(watched.read->lock);
                if (file.isEmpty())
                    ++watched.read->unknown;
                else if (!watched.read->files.contains(file))
                    watched.read->files << file;
            }
            ::syscall(SYS_tgkill, ::getpid(), watched.thread, kInterruption);
            watched.read->hurried = true;
            hurried = true;
            watched.call.clear();
            watched.since = now;
        }
        w.work.wait_for(guard, hurried ? kHurriedInterval : kInterval);
    }
}

} // namespace

GitReadWatch::GitReadWatch() : GitReadWatch(t_read) {}

GitReadWatch::GitReadWatch(std::shared_ptr<Read> read) {
    if (t_read) {
        // Already watched, as part of its read.
        m_read = t_read;
        ++t_depth;
        return;
    }
    installHandler();
    m_read = read ? std::move(read) : std::make_shared<Read>();
    t_read = m_read;
    t_depth = 1;
    m_registered = true;
    Watchdog& w = watchdog();
    {
        std::lock_guard guard(w.lock);
        w.threads.push_back({pid_t(::gettid()), m_read, {}, {}, Clock::now()});
        if (!w.running) {
            w.running = true;
            std::thread(watchThreads).detach();
        }
    }
    w.work.notify_all();
}

GitReadWatch::~GitReadWatch() {
    if (--t_depth > 0 || !m_registered)
        return;
    t_read.reset();
    Watchdog& w = watchdog();
    std::lock_guard guard(w.lock);
    const pid_t self = pid_t(::gettid());
    std::erase_if(w.threads, [self](const Watched& watched) { return watched.thread == self; });
}

std::shared_ptr<GitReadWatch::Read> GitReadWatch::current() {
    return t_read;
}

QString GitReadWatch::notice() const {
    std::lock_guard guard(m_read->lock);
    const QStringList& files = m_read->files;
    if (files.isEmpty() && m_read->unknown == 0)
        return {};
    if (files.isEmpty())
        return QStringLiteral(
            "A file git reads here never opened (a FIFO or a device, not a file): the panel "
            "read it as empty.");
    if (files.size() == 1)
        return QStringLiteral("%1 never opened: it is not a file git can read (a FIFO or a device), and the "
                              "panel read it as empty. Remove it or make it a file.")
            .arg(files.first());
    return QStringLiteral("%1 and %2 more files git reads here never opened: they are not files git can read "
                          "(FIFOs or devices), and the panel read them as empty. Remove them or make them "
                          "files.")
        .arg(files.first())
        .arg(files.size() - 1);
}
