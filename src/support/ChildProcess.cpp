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

} // namespace

void prepare(QProcess& process, AtExit atExit, Orphans orphans) {
    // Only children started on the main thread are watched: the death signal
    // follows the thread that forks, and the watch lives on the main thread.
    if (!onMainThread()) {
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
