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
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace ChildProcess {

namespace {

// A small process of its own session that outlives us by design: it holds
// what Zorvan's end must end and, once its input closes (we quit or died,
// however), ends it: the groups of the commands we own and what runs below
// their leaders in groups and sessions of their own, the agents' shells
// alone (what earlier turns left in their groups stays), and every process
// of a mark still watched (a turn that was running). All is read before
// anything is signalled: a shell that ends hands what it started on to
// init. Process records are read whole, as the kernel writes them (a name
// may hold a line feed), and each process below is named by its id and
// start time, and gets its SIGKILL only while both still match.
class GroupWatch {
public:
    static void send(const char* op, const QByteArray& what) {
        if (what.isEmpty())
            return;
        QProcess* watch = process();
        if (watch->state() == QProcess::Running)
            watch->write(QByteArray(op) + ' ' + what + '\n');
    }

private:
    static QProcess* process() {
        // Never deleted: QProcess would kill it on the way out.
        static QProcess* watch = [] {
            auto* p = new QProcess;
            prepareDetached(*p);
            p->setProgram(QStringLiteral("/bin/sh"));
            p->setArguments({QStringLiteral("-c"), QStringLiteral(R"sh(g=' ' p=' ' m=' '
drop() { r=' '; for x in $1; do [ "$x" = "$2" ] || r="$r$x "; done; }
while read -r op id; do
  case $op in
    +g) g="$g$id " ;;
    -g) drop "$g" "$id"; g=$r ;;
    +p) p="$p$id " ;;
    -p) drop "$p" "$id"; p=$r ;;
    +m) m="$m$id " ;;
    -m) drop "$m" "$id"; m=$r ;;
  esac
done
[ "$g$p$m" = '   ' ] && exit 0
rec() {
  s=
  { while IFS= read -r x; do s="$s$x
"; done; s="$s$x"; } < "/proc/$1/stat" || return 1
  [ -n "$s" ] || return 1
  f=${s##*') '}
}
same() { t=${1#*:}; rec "${1%:*}" && set -- $f && [ "${20}" = "$t" ]; }
scan() {
  { for d in /proc/[0-9]*; do
      i=${d#/proc/}
      rec "$i" || continue
      set -- $f
      case $1 in Z|X|x) continue ;; esac
      echo "R $i $2 ${20}"
    done
    for x in $g; do echo "G $x"; done
    for x in $m; do
      grep -lzxF -e "${x%,*}" /proc/[0-9]*/environ | while read -r q; do
        q=${q#/proc/}; echo "M ${q%/environ} ${x##*,}"
      done
    done
  } 2>/dev/null | awk '
$1 == "R" { parent[$2] = $3; start[$2] = $4; next }
$1 == "G" { seen[$2] = 1; next }
$1 == "M" && ($2 in start) && !($2 in seen) && start[$2] + 0 >= $3 + 0 {
  seen[$2] = 1; printf "%s:%s ", $2, start[$2] }
END { do { more = 0; for (q in parent) if (!(q in seen) && (parent[q] in seen)) {
    seen[q] = 1; more = 1; printf "%s:%s ", q, start[q] } } while (more) }'
}
b=$(scan)
for x in $g; do kill -TERM -"$x"; done 2>/dev/null
for e in $b; do kill -TERM "${e%:*}"; done 2>/dev/null
for e in $p; do same "$e" && kill -TERM "${e%:*}"; done 2>/dev/null
sleep 2
b="$b $(scan)"
for x in $g; do kill -KILL -"$x"; done 2>/dev/null
for e in $b $p; do same "$e" && kill -KILL "${e%:*}"; done 2>/dev/null)sh")});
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

bool onMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QByteArray markText(const ProcessTree::Mark& mark) {
    // One word of the watch's input: an entry with a blank or a line feed
    // would be another one.
    for (const char c : mark.entry)
        if (c == ' ' || c == '\n' || c == '\t' || c == ',')
            return {};
    return mark.entry + ',' + QByteArray::number(mark.since);
}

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

// Standard output as it comes, with the line of Options::startedMarker taken
// out of it; what came before that line is the start-up's.
class StartedLine {
public:
    explicit StartedLine(const QByteArray& marker) : m_line(marker + '\n') {}

    bool found() const { return m_found; }
    const QByteArray& startUp() const { return m_startUp; }

    // The output in `chunk` (and what was held back before it).
    QByteArray pass(const QByteArray& chunk) {
        if (m_found)
            return chunk;
        m_pending += chunk;
        qsizetype at = -1;
        if (m_lineStart && m_pending.startsWith(m_line))
            at = 0;
        else if (const qsizetype newline = m_pending.indexOf('\n' + m_line); newline >= 0)
            at = newline + 1;
        if (at >= 0) {
            m_found = true;
            const QByteArray before = m_pending.first(at);
            remember(before);
            QByteArray output = before + m_pending.sliced(at + m_line.size());
            m_pending.clear();
            return output;
        }
        // A start-up that writes without end holds no more than this back.
        if (m_pending.size() > 65536) {
            QByteArray output = m_pending.first(m_pending.size() - m_line.size());
            m_pending.remove(0, output.size());
            m_lineStart = output.endsWith('\n');
            remember(output);
            return output;
        }
        return {};
    }

    // At the end: what was held back.
    QByteArray rest() {
        remember(m_pending);
        return std::exchange(m_pending, {});
    }

private:
    void remember(const QByteArray& bytes) {
        m_startUp += bytes;
        if (m_startUp.size() > 65536)
            m_startUp = m_startUp.last(65536);
    }

    QByteArray m_line;
    QByteArray m_pending;
    QByteArray m_startUp;
    bool m_lineStart = true;
    bool m_found = false;
};

} // namespace

namespace {

// In the child, after Qt has set up its standard streams: the input pipe
// waits on heldInput, and the start-up reads the null device.
void holdInput() {
    ::dup2(STDIN_FILENO, heldInput);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
}

} // namespace

void prepare(QProcess& process, AtExit atExit, Orphans orphans, Input input) {
    const bool hold = input == Input::afterStartUp;
    // Only children started on the main thread are watched: the death signal
    // follows the thread that forks, and the watch lives on the main thread.
    if (!onMainThread()) {
        process.setChildProcessModifier([hold] {
            ::setsid();
            ::signal(SIGPIPE, SIG_DFL);
            if (hold)
                holdInput();
        });
        return;
    }
    const pid_t parent = ::getpid();
    const bool adopt = orphans == Orphans::adopt;
    process.setChildProcessModifier([parent, adopt, hold] {
        ::setsid();
        if (hold)
            holdInput();
        ::signal(SIGPIPE, SIG_DFL);
        // Kept across exec: the program that runs is the subreaper.
        if (adopt)
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // We died between the fork and the line above: nobody owns this child.
        if (::getppid() != parent)
            ::_exit(127);
    });
    auto watched = std::make_shared<QByteArray>();
    const char* add = atExit == AtExit::endGroup ? "+g" : "+p";
    const char* remove = atExit == AtExit::endGroup ? "-g" : "-p";
    QObject::connect(&process, &QProcess::started, &process, [&process, watched, atExit, add] {
        const pid_t pid = pid_t(process.processId());
        if (atExit == AtExit::endGroup) {
            *watched = QByteArray::number(pid);
        } else if (const std::optional<ProcessTree::Member> member = ProcessTree::member(pid)) {
            *watched = QByteArray::number(pid) + ':' + QByteArray::number(member->startTime);
        }
        GroupWatch::send(add, *watched);
    });
    QObject::connect(&process, &QProcess::finished, &process,
                     [watched, remove] { GroupWatch::send(remove, std::exchange(*watched, {})); });
}

void watchMark(const ProcessTree::Mark& mark) {
    if (onMainThread())
        GroupWatch::send("+m", markText(mark));
}

void unwatchMark(const ProcessTree::Mark& mark) {
    if (onMainThread())
        GroupWatch::send("-m", markText(mark));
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
    prepare(process, AtExit::endGroup, options.orphans);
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
    if (options.keepOutput)
        kept.emplace(*options.keepOutput);
    std::optional<StartedLine> startUp;
    if (!options.startedMarker.isEmpty())
        startUp.emplace(options.startedMarker);
    QByteArray output;
    auto take = [&output, &kept](const QByteArray& bytes) {
        if (kept)
            kept->add(bytes);
        else
            output += bytes;
    };
    // Read as it comes where it is cut or looked into on its way.
    auto readOutput = [&process, &startUp, &take] {
        const QByteArray bytes = process.readAllStandardOutput();
        take(startUp ? startUp->pass(bytes) : bytes);
    };
    QMetaObject::Connection reading;
    if (kept || startUp)
        reading = QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, readOutput);

    const pid_t groupId = pid_t(process.processId());
    // The start-up's own bound: a start-up file that waits or starts another
    // shell never holds the command's whole time-out.
    QTimer startUpTimer;
    if (startUp && options.startUpTimeoutMs >= 0) {
        startUpTimer.setSingleShot(true);
        QObject::connect(&startUpTimer, &QTimer::timeout, &process, [&] {
            readOutput();
            if (startUp->found() || process.state() == QProcess::NotRunning)
                return;
            result.startUpTimedOut = true;
            terminateGroup(groupId, 2000);
        });
        startUpTimer.start(options.startUpTimeoutMs);
    }
    bool finished = co_await proc.waitForFinished(
        options.timeoutMs < 0 ? std::chrono::milliseconds(-1) : std::chrono::milliseconds(options.timeoutMs));
    if (!finished && process.state() != QProcess::NotRunning) {
        result.timedOut = !result.startUpTimedOut;
        terminateGroup(groupId, 2000);
        co_await proc.waitForFinished(std::chrono::milliseconds(-1));
    }
    startUpTimer.stop();
    if (options.endGroupAfterExit && !result.timedOut)
        terminateGroup(groupId, 2000);
    Awaiters::NextEventLoopTurn nextTurn;
    co_await nextTurn; // leave QProcess's finished signal before it is destroyed
    QObject::disconnect(reading);
    readOutput();
    if (startUp) {
        take(startUp->rest());
        result.started = startUp->found();
        result.startUpOutput = startUp->startUp();
    }
    if (kept)
        kept->finish(result);
    else
        result.standardOutput = std::move(output);
    if (!options.mergeChannels)
        result.standardError = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    co_return result;
}

} // namespace ChildProcess
