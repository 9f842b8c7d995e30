#include "support/ChildProcess.h"

#include "support/Awaiters.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroProcess>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace ChildProcess {

namespace {

// A small process of its own session that outlives us by design: it holds
// the groups of the children we own and, once its input closes (we quit or
// died, however), ends them, and what runs below them in groups and
// sessions of their own (an agent's tools), read before anything is
// signalled: a shell that ends hands what it adopted on to init. A session
// leader's death signal alone would leave the rest of its group running (an
// agent below a login shell). Each process below is named by its id and
// start time, and gets its SIGKILL only while both still match.
class GroupWatch {
public:
    static void add(qint64 group) { send('+', group); }
    static void remove(qint64 group) { send('-', group); }

private:
    static void send(char op, qint64 group) {
        if (group <= 0)
            return;
        QProcess* watch = process();
        if (watch->state() == QProcess::Running)
            watch->write(QByteArray(1, op) + ' ' + QByteArray::number(group) + '\n');
    }
    static QProcess* process() {
        // Never deleted: QProcess would kill it on the way out.
        static QProcess* watch = [] {
            auto* p = new QProcess;
            prepareDetached(*p);
            p->setProgram(QStringLiteral("/bin/sh"));
            p->setArguments({QStringLiteral("-c"), QStringLiteral(R"(g=' '
while read -r op id; do
  case $op in
    +) g="$g$id " ;;
    -) n=' '; for x in $g; do [ "$x" = "$id" ] || n="$n$x "; done; g=$n ;;
  esac
done
[ "$g" = ' ' ] && exit 0
b=$(cat /proc/[0-9]*/stat 2>/dev/null | awk -v roots="$g" '
{ s = $0; sub(/^.*\) /, "", s); split(s, f, " ")
  if (f[1] !~ /^[ZXx]$/) { parent[$1] = f[2]; start[$1] = f[20] } }
END { n = split(roots, r, " "); for (i = 1; i <= n; i++) seen[r[i]] = 1
  do { more = 0; for (p in parent) if (!(p in seen) && (parent[p] in seen)) {
    seen[p] = 1; more = 1; printf "%s:%s ", p, start[p] } } while (more) }')
for id in $g; do kill -TERM -"$id"; done
for e in $b; do kill -TERM "${e%:*}"; done
sleep 2
for id in $g; do kill -KILL -"$id"; done
for e in $b; do
  read -r l < /proc/"${e%:*}"/stat || continue
  set -- ${l##*') '}
  [ "${20}" = "${e#*:}" ] && kill -KILL "${e%:*}"
done 2>/dev/null)")});
            p->setStandardOutputFile(QProcess::nullDevice());
            p->setStandardErrorFile(QProcess::nullDevice());
            p->start(QIODevice::WriteOnly);
            if (!p->waitForStarted(5000))
                Z_LOG_ERROR(QStringLiteral("could not start the child-process watch: ") + p->errorString());
            return p;
        }();
        return watch;
    }
};

// The start and the end of a stream, and how much lay between them.
class KeptBytes {
public:
    explicit KeptBytes(Options::Keep keep) : m_keep(keep) {}

    void add(QByteArray bytes) {
        qsizetype from = 0;
        if (m_head.size() < m_keep.head) {
            from = std::min(bytes.size(), m_keep.head - m_head.size());
            m_head.append(bytes.first(from));
        }
        if (from == bytes.size())
            return;
        m_tail.append(QByteArrayView(bytes).sliced(from));
        // Dropped in batches, so a stream of small reads costs linear time.
        if (m_tail.size() > 2 * m_keep.tail + 65536)
            dropBeforeTail();
    }

    void finish(Result& result) {
        dropBeforeTail();
        result.outputCut = m_head.size();
        result.outputLeftOut = m_leftOut;
        result.standardOutput = std::move(m_head) + m_tail;
    }

private:
    void dropBeforeTail() {
        const qsizetype drop = std::max<qsizetype>(0, m_tail.size() - m_keep.tail);
        m_leftOut += drop;
        m_tail.remove(0, drop);
    }

    Options::Keep m_keep;
    QByteArray m_head;
    QByteArray m_tail;
    qint64 m_leftOut = 0;
};

} // namespace

void prepare(QProcess& process, Orphans orphans) {
    // Only children started on the main thread are watched: the death signal
    // follows the thread that forks, and the watch lives on the main thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        prepareDetached(process);
        return;
    }
    const pid_t parent = ::getpid();
    const bool adopt = orphans == Orphans::adopt;
    process.setChildProcessModifier([parent, adopt] {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
        // Kept across exec: the program that runs is the subreaper.
        if (adopt)
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // We died between the fork and the line above: nobody owns this child.
        if (::getppid() != parent)
            ::_exit(127);
    });
    auto group = std::make_shared<qint64>(0);
    QObject::connect(&process, &QProcess::started, &process, [&process, group] {
        *group = process.processId();
        GroupWatch::add(*group);
    });
    QObject::connect(&process, &QProcess::finished, &process,
                     [group] { GroupWatch::remove(std::exchange(*group, 0)); });
}

void prepareDetached(QProcess& process) {
    process.setChildProcessModifier([] {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
    });
}

void terminateGroup(pid_t groupId, int graceMs) {
    if (groupId <= 0)
        return;
    ::kill(-groupId, SIGTERM);
    // The group outlives its leader while any member runs (a git below a
    // shell), so the kill goes to the group whatever the leader did.
    auto killLater = [groupId] { ::kill(-groupId, SIGKILL); };
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(graceMs, app, killLater);
    else
        killLater();
}

void terminateGroup(QProcess& process, int graceMs) {
    terminateGroup(pid_t(process.processId()), graceMs);
}

void ignoreSigpipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

QString endText(int exitCode, bool bySignal) {
    if (!bySignal)
        return QStringLiteral("exited with status ") + QString::number(exitCode);
    QString text = QStringLiteral("ended by signal ") + QString::number(exitCode);
    // The C library's English description, whatever the locale.
    if (const char* description = ::sigdescr_np(exitCode); description && *description) {
        QString name = QString::fromLatin1(description);
        name[0] = name[0].toLower();
        text += QStringLiteral(" (") + name + QLatin1Char(')');
    }
    return text;
}

QString shellStatusText(int status) {
    if (status > 256 && status < 256 + NSIG)
        return endText(status - 256, true);
    if (status > 128 && status < 128 + NSIG)
        return endText(status - 128, true);
    return endText(status, false);
}

QCoro::Task<bool> start(QProcess& process, QIODevice::OpenMode mode) {
    process.start(mode);
    if (process.state() == QProcess::Starting) {
        // Settled by whichever comes first; the connections end with `guard`.
        Awaiters::OneShot<> settled;
        QObject guard;
        QObject::connect(&process, &QProcess::started, &guard, [settled] { settled.resolve(); });
        QObject::connect(&process, &QProcess::errorOccurred, &guard, [settled] { settled.resolve(); });
        co_await settled;
    }
    co_return process.state() == QProcess::Running;
}

QCoro::Task<Result> run(Options options) {
    Z_TRACE_FREE();
    Result result;
    QProcess process;
    prepare(process, options.orphans);
    process.setProgram(options.program);
    process.setArguments(options.arguments);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    if (options.mergeChannels)
        process.setProcessChannelMode(QProcess::MergedChannels);
    auto proc = qCoro(process);
    const bool started = co_await start(process);
    if (!started) {
        result.failedToStart = true;
        result.startError = process.errorString();
        co_return result;
    }
    if (!options.standardInput.isEmpty())
        process.write(options.standardInput);
    process.closeWriteChannel();
    std::optional<KeptBytes> kept;
    QMetaObject::Connection keeping;
    if (options.keepOutput) {
        kept.emplace(*options.keepOutput);
        keeping = QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                                   [&process, &kept] { kept->add(process.readAllStandardOutput()); });
    }

    const pid_t groupId = pid_t(process.processId());
    bool finished = co_await proc.waitForFinished(
        options.timeoutMs < 0 ? std::chrono::milliseconds(-1) : std::chrono::milliseconds(options.timeoutMs));
    if (!finished && process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        terminateGroup(groupId, 2000);
        co_await proc.waitForFinished(std::chrono::milliseconds(-1));
    }
    if (options.endGroupAfterExit && !result.timedOut)
        terminateGroup(groupId, 2000);
    Awaiters::NextEventLoopTurn nextTurn;
    co_await nextTurn; // leave QProcess's finished signal before it is destroyed
    result.standardOutput = process.readAllStandardOutput();
    if (kept) {
        QObject::disconnect(keeping);
        kept->add(std::exchange(result.standardOutput, {}));
        kept->finish(result);
    }
    if (!options.mergeChannels)
        result.standardError = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    co_return result;
}

} // namespace ChildProcess
