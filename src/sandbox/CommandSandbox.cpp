#include "sandbox/CommandSandbox.h"

#include "sandbox/ExitGate.h"
#include "sandbox/LoginEnvironment.h"
#include "sandbox/ProtectedPaths.h"
#include "sandbox/SandboxGuards.h"
#include "sandbox/SandboxLayout.h"

#include "support/ProjectFolders.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <future>
#include <linux/audit.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace CommandSandbox {

namespace {

using ProtectedPaths::depth;
using ProtectedPaths::existing;
using ProtectedPaths::within;
using SandboxGuards::Mount;

constexpr std::chrono::milliseconds standInRemovalDelay{1000};

// How long a call waits for its sandbox's processes to end once its
// command has, and its span's closer after that, before a process stuck
// in the kernel is left to the late watch (CallSpans::closeWhenEnded).
std::atomic<std::chrono::milliseconds> callEndWait{std::chrono::seconds(10)};
std::atomic<std::chrono::milliseconds> closerWait{std::chrono::seconds(60)};

struct State {
    std::mutex lock;
    QString programOverride;
    bool withoutDisableUserns = false; // this bubblewrap lacks --disable-userns
};

// Never destroyed, as the other state a call's preparation shares: a
// preparation given up on may still run while the process exits.
State& state() {
    static auto* s = new State;
    return *s;
}

const QString& notInstalledText() {
    static const QString text =
        QStringLiteral("Commands are not run: bubblewrap is not installed (install the bubblewrap package).");
    return text;
}

const QString& namespacesRefusedText() {
    static const QString text = QStringLiteral(
        "Commands are not run: the kernel does not allow unprivileged user namespaces, which the sandbox "
        "needs (allow them: sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces above 0, "
        "or on Ubuntu kernel.apparmor_restrict_unprivileged_userns=0).");
    return text;
}

// Whether a process of `group` is alive (a zombie is not: nobody may reap
// the sandbox's init once its bubblewrap has gone).
bool hasLivingMember(pid_t group) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.read(512);
        // "pid (name) state parent group …": the name may hold spaces and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X")
            return true;
    }
    return false;
}

// Bubblewrap's own line in its output ("bwrap: …"), else the first line.
QString bubblewrapLine(const QByteArray& output) {
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("bwrap:")))
            return line.trimmed();
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

// The start-up work, once a process, off the GUI thread: the leftovers of
// a process killed mid-call removed. The first call waits for it. (The
// login shell's PATH is read by the first call that needs it, or earlier
// when the app is idle: LoginEnvironment::readWhenIdle.) On a thread of its own that nothing joins: the exit
// never waits for it (a start-up file that hangs holds up no quit).
const std::shared_future<void>& startUpDone() {
    static const auto* done = [] {
        auto started = std::make_shared<std::promise<void>>();
        auto* future = new std::shared_future<void>(started->get_future().share());
        std::thread([started] {
            {
                const ExitGate::Pass pass;
                SandboxGuards::removeLeftStandIns();
                CallSpans::closeLeftOpen();
            }
            started->set_value();
        }).detach();
        return future;
    }();
    return *done;
}

// What every sandbox shares beyond its mounts: namespaces of its own (no
// network, no further user namespace), no capability, a session of its
// own, ended with the app; the socket filter read from `filterFd`.
void appendIsolation(QStringList& args, int filterFd) {
    args << QStringLiteral("--unshare-user");
    {
        std::lock_guard guard(state().lock);
        if (!state().withoutDisableUserns)
            args << QStringLiteral("--disable-userns");
    }
    args << QStringLiteral("--unshare-pid") << QStringLiteral("--unshare-net")
         << QStringLiteral("--unshare-ipc") << QStringLiteral("--unshare-uts")
         << QStringLiteral("--unshare-cgroup-try") << QStringLiteral("--cap-drop") << QStringLiteral("ALL")
         << QStringLiteral("--new-session") << QStringLiteral("--die-with-parent");
    if (filterFd >= 0)
        args << QStringLiteral("--seccomp") << QString::number(filterFd);
}

// What of `mounts` a call cannot write in `project` (read-only, not a
// stand-in), by what each is: what lies below them no call of the span
// wrote.
QList<ProjectFolders::Identity> keptIdentities(const std::vector<Mount>& mounts, const QString& project) {
    QList<ProjectFolders::Identity> identities;
    for (const Mount& mount : mounts)
        if (mount.kind == Mount::readOnly && mount.descriptor && mount.descriptor->valid() &&
            within(mount.path, project) && mount.path != project)
            if (const ProjectFolders::Identity identity =
                    ProjectFolders::identityOfDescriptor(mount.descriptor->get());
                identity.valid())
                identities << identity;
    return identities;
}

// Spans closed off the caller's thread, each once its call has ended.
QThreadPool& spanClosers() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool; // never destroyed: a wait may be under way at exit
        threads->setMaxThreadCount(4);
        return threads;
    }();
    return *pool;
}

} // namespace

QString program() {
    {
        std::lock_guard guard(state().lock);
        if (!state().programOverride.isEmpty())
            return state().programOverride;
    }
    // The system's folders only: a folder in PATH may be one a command can write.
    return QStandardPaths::findExecutable(QStringLiteral("bwrap"),
                                          {QStringLiteral("/usr/bin"), QStringLiteral("/bin"),
                                           QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                           QStringLiteral("/usr/local/bin")});
}

std::optional<QString> refusalBeforeStart(const QString& workingDirectory) {
    const QString bwrap = program();
    const QFileInfo info(bwrap);
    if (bwrap.isEmpty() || !info.isFile() || !info.isExecutable())
        return notInstalledText();
    // Commands write the project folder: a bubblewrap there (or reached
    // through a link from there) may be one a command replaced.
    const QString project = existing(workingDirectory);
    if (!project.isEmpty() && (within(existing(bwrap), project) || within(QDir::cleanPath(bwrap), project)))
        return QStringLiteral("Commands are not run: bubblewrap would be started from ") + bwrap +
               QStringLiteral(", inside the project folder, where commands can replace it (install the "
                              "bubblewrap package, or open a project that does not hold the system's "
                              "folders).");
    return std::nullopt;
}

QString refusalFor(const QByteArray& output) {
    const QString line = bubblewrapLine(output);
    // What bubblewrap says where the kernel refuses it a user namespace:
    // none allowed unprivileged (Debian's switch), none left (the limit at
    // 0), or one without rights (Ubuntu's AppArmor restriction).
    static const char* const refusals[] = {"new namespace", "uid map",  "gid map",       "setgroups",
                                           "_namespaces",   "loopback", "user namespace"};
    for (const char* refusal : refusals)
        if (line.contains(QLatin1String(refusal), Qt::CaseInsensitive))
            return namespacesRefusedText();
    // A mount of the layout it could not make as listed: a path of the
    // project changed between the listing and the mount.
    static const char* const changed[] = {"Race condition",    "Can't bind mount", "mount table",
                                          "Can't find source", "Can't mkdir",      "Can't create file",
                                          "Can't stat",        "Can't remount",    "Can't get type"};
    for (const char* words : changed)
        if (line.contains(QLatin1String(words), Qt::CaseInsensitive))
            return changedRefusal();
    return QStringLiteral("Commands are not run: bubblewrap could not set up the sandbox on this system "
                          "(check that it runs here: in a terminal, bwrap --ro-bind / / --dev /dev --proc "
                          "/proc true).");
}

bool dropsUnknownOption(const QByteArray& output) {
    if (!bubblewrapLine(output).contains(QLatin1String("--disable-userns")))
        return false;
    std::lock_guard guard(state().lock);
    return !std::exchange(state().withoutDisableUserns, true);
}

QStringList hiddenFolders() {
    return SandboxGuards::hiddenFolders();
}

Setup::Setup(const QString& workingDirectory, const QStringList& command, int statusFd, int filterFd,
             int blockFd)
    : m_blockFd(blockFd) {
    const ExitGate::Pass pass;
    startUpDone().wait();
    // Read by the first call that needs it (no start waits for a login
    // shell), before the exit is looked at: a read the exit cut short ends
    // the preparation here.
    LoginEnvironment::current();
    if (ExitGate::closing()) {
        m_readOnly = QStringLiteral("the app is quitting");
        return; // no arguments: nothing could run
    }
    SandboxLayout made = SandboxLayout::of(workingDirectory);
    m_arguments = std::move(made.arguments);
    m_readOnly = std::move(made.readOnly);
    m_descriptors = std::move(made.descriptors);
    m_expected = std::move(made.expected);
    m_marker = std::move(made.marker);
    m_project = existing(workingDirectory);
    // A folder this call may write stays one commands wrote, whatever
    // becomes of the project.
    if (!m_project.isEmpty() && !m_readOnly)
        ProjectFolders::noteWritten(workingDirectory);
    for (const Mount& mount : made.kept)
        m_kept.push_back({mount.path, mount.kind == Mount::pinned ? Kept::pinned : Kept::readOnly});
    m_keptIdentities = keptIdentities(made.kept, m_project);
    for (const Mount& mount : made.standIns)
        m_kept.push_back({mount.path, Kept::standIn});
    for (const Mount& standIn : made.standIns)
        m_standIns << standIn.path;
    SandboxGuards::useStandIns(made.standIns);
    // What is left at quit goes then.
    static std::once_flag atQuit;
    if (QCoreApplication* app = QCoreApplication::instance())
        std::call_once(atQuit, [app] {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, SandboxGuards::removeUnusedStandIns);
        });

    QStringList& args = m_arguments;
    appendIsolation(args, filterFd);
    // The mount program's own, in the sandbox's user namespace only: it
    // gives every capability up before the command runs. It stays beside
    // the command as the first process of the sandbox's PID namespace, which
    // no signal from the command reaches and whose end ends the command.
    if (!made.mounter.isEmpty())
        args << QStringLiteral("--cap-add") << QStringLiteral("CAP_SYS_ADMIN") << QStringLiteral("--cap-add")
             << QStringLiteral("CAP_SETPCAP") << QStringLiteral("--as-pid-1");
    if (statusFd >= 0)
        args << QStringLiteral("--json-status-fd") << QString::number(statusFd);
    if (blockFd >= 0)
        args << QStringLiteral("--block-fd") << QString::number(blockFd);
    args << QStringLiteral("--chdir") << workingDirectory << QStringLiteral("--");
    args += made.mounter;
    args += command;
    // The app's own copies of the descriptors the mount program was sent:
    // hundreds in a project of many submodules, whose closing (some 2.5 µs
    // each, against 0.1 ms for a thread's start) need not hold the call up.
    if (!made.mounter.isEmpty() && made.kept.size() >= 64) {
        try {
            std::thread([kept = std::move(made.kept)] {}).detach();
        } catch (const std::system_error&) {
            // closed here
        }
    }
}

QStringList Setup::shape() const {
    QStringList shape = m_arguments;
    for (qsizetype i = 0; i + 1 < shape.size(); ++i) {
        if (shape.at(i) == QLatin1String("--")) {
            // The mount program's socket, named first.
            if (i + 3 < shape.size() && shape.at(i + 2) == QLatin1String("--from"))
                shape[i + 3] = QStringLiteral("fd");
            break;
        }
        if (shape.at(i) == QLatin1String("--bind-fd") || shape.at(i) == QLatin1String("--ro-bind-fd") ||
            shape.at(i) == QLatin1String("--ro-bind-data") || shape.at(i) == QLatin1String("--block-fd"))
            shape[i + 1] = QStringLiteral("fd");
        else if (shape.at(i + 1) == m_marker)
            shape[i + 1] = QStringLiteral("marker");
    }
    return shape;
}

std::vector<int> Setup::descriptors() const {
    std::vector<int> fds;
    for (const auto& descriptor : m_descriptors)
        fds.push_back(descriptor->get());
    return fds;
}

void Setup::releaseDescriptors() {
    m_descriptors.clear();
}

Setup::Mounts Setup::mounts(pid_t init) const {
    return MountCheck::check(init, m_expected, m_marker);
}

bool Setup::settled(pid_t init) const {
    // Where it can be seen, bubblewrap waiting on the block descriptor: it
    // has then also let go of the old root (whose mounts show until then).
    if (m_blockFd >= 0)
        if (const std::optional<bool> reading = MountCheck::readingFrom(init, m_blockFd))
            return *reading;
    return MountCheck::markerShows(init, m_marker);
}

QString changedRefusal() {
    return QStringLiteral(
        "Commands are not run: a folder the sandbox keeps in the project was moved, or replaced by a link, "
        "while the sandbox was being set up (perhaps by another command running at the same time), so "
        "nothing ran; run the command again.");
}

QString Setup::notesFor(const QString& output) const {
    // The path a refused change names, relative to the project as commands
    // print it, or absolute.
    // (With `below`, also a path below it.)
    const auto named = [this](QStringView line, const QString& path, bool below) {
        const QString relative = path.mid(m_project.size() + 1);
        qsizetype at = relative.isEmpty() ? -1 : line.indexOf(relative);
        while (at >= 0) {
            const qsizetype end = at + relative.size();
            const bool starts = at == 0 || QStringLiteral(" '\"`/‘").contains(line.at(at - 1));
            const bool ends = end == line.size() || QStringLiteral(" '\"`:’").contains(line.at(end)) ||
                              (below && line.at(end) == QLatin1Char('/'));
            if (starts && ends)
                return true;
            at = line.indexOf(relative, at + 1);
        }
        return false;
    };
    QStringList notes;
    for (QStringView line : QStringView(output).split(QLatin1Char('\n'))) {
        static const char* const refusals[] = {"Read-only file system", "Device or resource busy",
                                               "Is a directory", "Not a directory", "File exists"};
        if (std::none_of(std::begin(refusals), std::end(refusals),
                         [line](const char* refusal) { return line.contains(QLatin1String(refusal)); }))
            continue;
        // The deepest kept path the line names (git's own have the note below).
        const Kept* best = nullptr;
        // A pinned folder is writable: only moving or removing it is refused.
        const bool busy = line.contains(QLatin1String("Device or resource busy"));
        for (const Kept& kept : m_kept)
            if (!kept.path.contains(QLatin1String("/.git")) && (kept.kind != Kept::pinned || busy) &&
                named(line, kept.path, kept.kind != Kept::pinned) &&
                (!best || depth(kept.path) > depth(best->path)))
                best = &kept;
        if (!best)
            continue;
        const QString relative = best->path.mid(m_project.size() + 1);
        QString note;
        if (best->kind == Kept::standIn) {
            note = QStringLiteral("[") + relative +
                   QStringLiteral(" does not exist in the project: the sandbox holds its place for this "
                                  "command (empty, read-only) so that no command makes it, as programs "
                                  "outside the sandbox would take it as commands (git's hooks or "
                                  "configuration, an agent CLI's settings)]");
        } else if (best->kind == Kept::pinned) {
            QString inside;
            for (const Kept& kept : m_kept)
                if (kept.kind != Kept::pinned && within(kept.path, best->path)) {
                    inside = kept.path.mid(m_project.size() + 1);
                    break;
                }
            note = QStringLiteral("[") + relative +
                   QStringLiteral(" cannot be moved or removed by the agent's commands: it holds ") + inside +
                   QStringLiteral(", which programs outside the sandbox take as commands; what else it "
                                  "holds stays writable]");
        } else {
            note = QStringLiteral("[") + relative +
                   QStringLiteral(" is read-only to the agent's commands: programs outside the sandbox take "
                                  "it as commands (git's folder, hooks or included configuration, a "
                                  "submodule's or worktree's .git, an agent CLI's settings)]");
        }
        if (!notes.contains(note))
            notes << note;
        if (notes.size() >= 3)
            break;
    }
    return notes.isEmpty() ? QString() : QLatin1Char('\n') + notes.join(QLatin1Char('\n'));
}

void startUp() {
    startUpDone();
}

void callEnded(const Setup& sandbox) {
    if (sandbox.m_project.isEmpty() || sandbox.m_readOnly)
        return; // the call wrote nothing there
    LoginEnvironment::refresh();
}

void fileWritten(const QString& workingDirectory, const QString& location) {
    const QString project = existing(workingDirectory);
    if (!project.isEmpty() && within(location, project) && location != project)
        LoginEnvironment::refresh();
}

std::optional<QString> Setup::openSpan() {
    if (m_project.isEmpty() || m_readOnly || m_span)
        return std::nullopt; // nothing of the project is writable to it
    CallSpans::Opened opened = CallSpans::open(m_project, m_keptIdentities);
    if (!opened.span)
        return QStringLiteral("Commands are not run: ") + opened.refusal + QLatin1Char('.');
    m_span = std::move(opened.span);
    return std::nullopt;
}

void Setup::commandReleased(pid_t init) {
    m_released = true;
    m_init = init;
    if (m_span && init > 0) [[maybe_unused]]
        const QFuture<void> recording = QtConcurrent::run(
            &spanClosers(), [span = *m_span, init, pass = std::make_shared<const ExitGate::Pass>()] {
                if (!ExitGate::closing())
                    CallSpans::sandboxStarted(span, init);
            });
}

void Setup::commandEnded(bool gone) {
    m_ended = gone;
}

FileWriteSpan::FileWriteSpan(const QString& workingDirectory) {
    const QString project = existing(workingDirectory);
    if (project.isEmpty())
        return; // nothing there to write
    const SandboxGuards::Guards guards = SandboxGuards::of(project);
    if (guards.readOnly)
        return; // refused, whatever is asked
    CallSpans::Opened opened = CallSpans::open(project, keptIdentities(guards.mounts, project));
    if (opened.span)
        m_span = std::move(opened.span);
    else
        m_refusal = std::move(opened.refusal);
}

FileWriteSpan::~FileWriteSpan() {
    if (m_span)
        CallSpans::close(*m_span);
}

Setup::~Setup() {
    if (m_span) {
        // A command that never ran, or was seen to end, ends its span now;
        // otherwise once no process of its sandbox lives (past a bounded
        // wait, watched on for as long as the app runs; open until then,
        // which counts against trust).
        // The app's exit waits for the closer (bounded) and ends its wait:
        // a closer outliving the process's own objects would crash the exit.
        // A span left open then is closed by the next start's look.
        const bool waits = m_released && !m_ended;
        [[maybe_unused]] const QFuture<void> closing =
            QtConcurrent::run(&spanClosers(), [span = *m_span, waits, init = m_init,
                                               pass = std::make_shared<const ExitGate::Pass>()] {
                if (waits) {
                    using namespace std::chrono_literals;
                    // The init ends last of its namespace: its end is the sandbox's.
                    const int process = init > 0 ? int(::syscall(SYS_pidfd_open, init, 0)) : -1;
                    if (process < 0 && !(init > 0 && errno == ESRCH))
                        return;
                    if (process >= 0) {
                        pollfd exit{process, POLLIN, 0};
                        bool gone = ::poll(&exit, 1, 0) > 0;
                        const auto wait = closerWait.load();
                        for (auto waited = 0ms; !gone && waited < wait && !ExitGate::closing();
                             waited += 50ms)
                            gone = ::poll(&exit, 1, 50) > 0;
                        if (!gone) {
                            // Stuck in the kernel (a share that stopped
                            // answering): watched on, as long as the app runs.
                            if (!ExitGate::closing())
                                CallSpans::closeWhenEnded(span, process);
                            else
                                ::close(process);
                            return;
                        }
                        ::close(process);
                    }
                }
                if (!ExitGate::closing())
                    CallSpans::close(span);
            });
    }
    // Another call's sandbox may still stand on a stand-in: removing its
    // mount point would take the mount away there too.
    if (!SandboxGuards::releaseStandIns(m_standIns))
        return;
    // A moment later: right after the call the kernel is still releasing the
    // sandbox's mounts, and removing a mount point then waits for that
    // (milliseconds each, on every call). Off the caller's thread, from
    // whichever thread the sandbox ends on.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        SandboxGuards::removeUnusedStandIns();
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [app] {
            QTimer::singleShot(standInRemovalDelay, app, [] {
                [[maybe_unused]] const QFuture<void> removing =
                    QtConcurrent::run(&SandboxGuards::removeUnusedStandIns);
            });
        },
        Qt::QueuedConnection);
}

QByteArray socketFilter() {
#if defined(__x86_64__)
    constexpr __u32 nativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 nativeArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the commands' socket filter is written for x86_64 and aarch64"
#endif
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filter reads an argument's low half");
    constexpr __u32 refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    const sock_filter program[] = {
        // Another ABI (i386 through int 0x80) numbers its calls otherwise,
        // and multiplexes sockets through socketcall: refused whole.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nativeArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
        // x32's calls are the native ones with a high bit set.
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
#endif
        // io_uring makes sockets without a system call the filter sees.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return QByteArray(reinterpret_cast<const char*>(program), sizeof program);
}

QProcessEnvironment withoutSession(QProcessEnvironment base) {
    // The ways to the session that the sandbox closes, and what would name them.
    static const char* const removed[] = {
        "DISPLAY",
        "WAYLAND_DISPLAY",
        "WAYLAND_SOCKET",
        "XAUTHORITY",
        "ICEAUTHORITY",
        "SESSION_MANAGER",
        "DBUS_SESSION_BUS_ADDRESS",
        "DBUS_SYSTEM_BUS_ADDRESS",
        "DBUS_STARTER_ADDRESS",
        "AT_SPI_BUS_ADDRESS",
        "SSH_AUTH_SOCK",
        "SSH_AGENT_PID",
        "GPG_AGENT_INFO",
        "GNOME_KEYRING_CONTROL",
        "GNOME_KEYRING_PID",
        "PULSE_SERVER",
        "PIPEWIRE_REMOTE",
        "KRB5CCNAME",
        "XDG_SESSION_COOKIE",
        "KDE_FULL_SESSION",
    };
    for (const char* name : removed)
        base.remove(QLatin1String(name));
    // Whatever looks like a secret: a command prints it into what goes to
    // the model as easily as anything else.
    static const char* const secretWords[] = {"KEY", "SECRET", "TOKEN", "PASSWORD", "PASSWD", "CREDENTIAL"};
    const QStringList names = base.keys();
    for (const QString& name : names) {
        const bool secret =
            name.startsWith(QLatin1String("AWS_"), Qt::CaseInsensitive) ||
            std::any_of(std::begin(secretWords), std::end(secretWords), [&name](const char* word) {
                return name.contains(QLatin1String(word), Qt::CaseInsensitive);
            });
        if (secret)
            base.remove(name);
    }
    return base;
}

QProcessEnvironment environment(QProcessEnvironment base) {
    base = withoutSession(std::move(base));
    base.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    base.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("/tmp/.cache"));
    return base;
}

void enterChild(const std::vector<int>& inherited) {
    if (!joinFreshKeyring()) {
        static const char text[] = "zorvan: the kernel made the command no session keyring of its own "
                                   "(keys.maxkeys reached?)\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, sizeof text - 1);
        ::_exit(1);
    }
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < 65536; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (const int fd : inherited)
        if (fd >= 0)
            ::fcntl(fd, F_SETFD, 0);
}

std::optional<QByteArray> readOnlyOutput(const QStringList& command, const QString& folder,
                                         std::chrono::milliseconds limit) {
    const QString bwrap = program();
    if (bwrap.isEmpty())
        return std::nullopt;
    static const QByteArray filter = socketFilter();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The filter on a file of its own in memory, which bubblewrap reads whole.
        const int filterFd = ::memfd_create("seccomp", MFD_CLOEXEC);
        if (filterFd < 0)
            return std::nullopt;
        const BeneathPath::Descriptor held(filterFd);
        if (::write(filterFd, filter.constData(), size_t(filter.size())) != filter.size() ||
            ::lseek(filterFd, 0, SEEK_SET) != 0)
            return std::nullopt;
        // Nothing of a project: everything read-only, the app's and the
        // keyrings' folders and the sign-in files empty, a private /tmp;
        // it starts in an empty folder in place of `folder`.
        QStringList args = SandboxLayout::of({}).arguments;
        if (folder != QLatin1String("/"))
            args << QStringLiteral("--dir") << folder;
        appendIsolation(args, filterFd);
        args << QStringLiteral("--chdir") << folder << QStringLiteral("--");
        args += command;
        QProcess process;
        process.setProgram(bwrap);
        process.setArguments(args);
        process.setProcessEnvironment(withoutSession(QProcessEnvironment::systemEnvironment()));
        process.setStandardInputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // Made here: the child shares this process's memory until its exec
        // (Qt forks with vfork semantics), so it allocates nothing.
        const std::vector<int> inherited{filterFd};
        process.setChildProcessModifier([inherited] {
            ::setsid();
            // Ended with the thread that reads it: one still waiting in a
            // start-up file as the app exits goes with the app.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            enterChild(inherited);
        });
        if (ExitGate::closing())
            return std::nullopt;
        process.start();
        if (!process.waitForStarted(int(limit.count())))
            return std::nullopt;
        // Waited for in slices: a read still under way when the app exits is
        // given up at once.
        bool finished = false;
        for (std::chrono::milliseconds waited{0}; !finished && waited < limit && !ExitGate::closing();
             waited += std::chrono::milliseconds(50))
            finished = process.waitForFinished(50);
        if (!finished || process.exitStatus() != QProcess::NormalExit) {
            ::kill(-pid_t(process.processId()), SIGKILL);
            process.kill();
            process.waitForFinished(1000);
            return std::nullopt;
        }
        const QByteArray errors = process.readAllStandardError();
        if (process.exitCode() != 0 && attempt == 0 && dropsUnknownOption(errors))
            continue;
        return process.readAllStandardOutput();
    }
    return std::nullopt;
}

bool joinFreshKeyring() {
    // An anonymous session keyring of the child's own; the user keyring in
    // the sandbox's user namespace is another than the user's.
    if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0)
        return true;
    return errno == ENOSYS;
}

QCoro::Task<bool> ended(pid_t group, pid_t init) {
    if (group <= 0)
        co_return true;
    // The init outlives every process of its namespace, and its death ends
    // them all: it is killed at once (with bubblewrap gone it dies anyway),
    // and the call waits for its end (bounded, for a process stuck in the
    // kernel), on the init itself where it is known, else on the group.
    ::kill(-group, SIGKILL);
    using namespace std::chrono_literals;
    const int process = init > 0 ? int(::syscall(SYS_pidfd_open, init, 0)) : -1;
    if (process >= 0) {
        pollfd exit{process, POLLIN, 0};
        if (::poll(&exit, 1, 0) == 0) {
            // The descriptor reads as ready once the init has ended: woken
            // then, not at the next tick of a polling timer.
            QSocketNotifier notifier(process, QSocketNotifier::Read);
            co_await qCoro(&notifier, &QSocketNotifier::activated, callEndWait.load());
        }
        const bool gone = ::poll(&exit, 1, 0) > 0;
        ::close(process);
        co_return gone;
    }
    if (init > 0 && errno == ESRCH)
        co_return true; // already gone
    for (auto waited = 0ms; hasLivingMember(group) && waited < callEndWait.load(); waited += 5ms)
        co_await QCoro::sleepFor(5ms);
    co_return !hasLivingMember(group);
}

std::optional<QString> fileRefusal(const QString& workingDirectory, const QString& location, bool writes) {
    const SandboxGuards::Guards guards = SandboxGuards::of(existing(workingDirectory));
    for (const Mount& mount : guards.mounts)
        if (mount.hides() && within(location, mount.path))
            return QStringLiteral("it is hidden from the agent (the app's own files, a keyring or an agent's "
                                  "sign-in)");
    if (!writes)
        return std::nullopt;
    if (guards.readOnly)
        return QStringLiteral("it is read-only for the agent: ") + *guards.readOnly;
    for (const Mount& mount : guards.mounts)
        if (mount.kind != Mount::pinned && within(location, mount.path))
            return QStringLiteral("it is read-only for the agent: programs that run later outside the "
                                  "sandbox take it as commands (the repository's git folder, git's hooks "
                                  "and included configuration, a submodule's .git, an agent CLI's "
                                  "settings)");
    // A file tool writes here: the folder stays one commands wrote.
    if (const QString project = existing(workingDirectory); !project.isEmpty())
        ProjectFolders::noteWritten(project);
    return std::nullopt;
}

void setEndWaitsForTesting(std::chrono::milliseconds call, std::chrono::milliseconds closer) {
    callEndWait = call;
    closerWait = closer;
}

void setProgramForTesting(const QString& path) {
    std::lock_guard guard(state().lock);
    state().programOverride = path;
    state().withoutDisableUserns = false;
}

} // namespace CommandSandbox
