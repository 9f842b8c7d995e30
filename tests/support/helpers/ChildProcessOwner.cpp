// The second process of ChildProcess.EndsWhenZorvanDies:
//
//   support_tests_child_owner <pid file>
//
// starts a prepared child with a child of its own (as an agent below a login
// shell) and one in a session of its own (as an agent's tool), and a
// detached child; and, as an agent's shell (ended alone), one that leaves a
// process carrying a watched turn's mark, named with a line feed, and one
// carrying none (what an earlier turn left on purpose), both handed on to
// init. Writes the seven pids to <pid file> and waits to be killed.

#include "TestSupport.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"
#include "support/ProcessTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {
int fail(const char* what) {
    std::fprintf(stderr, "child owner: %s\n", what);
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    ChildProcess::ignoreSigpipe();
    if (QCoreApplication::arguments().size() != 2) {
        std::fprintf(stderr, "usage: %s <pid file>\n", argv[0]);
        return 2;
    }
    const QString pidFile = QCoreApplication::arguments()[1];
    QProcess owned;
    QProcess detached;
    QProcess shell;
    // As a runner's interactive login shell: it adopts its orphans and
    // ignores SIGTERM (so does what it starts), so the watch finds what runs
    // below it, and ends it with SIGKILL.
    ChildProcess::prepare(owned);
    ChildProcess::prepareDetached(detached);
    ChildProcess::prepare(shell, ChildProcess::AtExit::endProcess);
    const QString grandchildFile = pidFile + QStringLiteral(".grandchild");
    owned.setProgram(QStringLiteral("/bin/sh"));
    const QString sessionFile = pidFile + QStringLiteral(".session");
    owned.setArguments(
        {QStringLiteral("-c"),
         QStringLiteral("trap '' TERM; setsid sh -c 'echo $$ > \"$1\"; exec sleep 60' sh \"$2\" & sleep 60 & "
                        "echo $! > \"$1\"; wait"),
         QStringLiteral("sh"), grandchildFile, sessionFile});
    detached.setProgram(QStringLiteral("sleep"));
    detached.setArguments({QStringLiteral("60")});
    // A program whose process name holds a line feed.
    const QString oddName = pidFile + QStringLiteral(".d/tool\n) S 1 1");
    QDir().mkpath(QFileInfo(oddName).path());
    if (!QFile::link(QStringLiteral("/bin/sleep"), oddName))
        return fail("cannot link sleep");
    const ProcessTree::Mark mark = ProcessTree::newMark();
    ChildProcess::watchMark(mark);
    const QString markedFile = pidFile + QStringLiteral(".marked");
    const QString keptFile = pidFile + QStringLiteral(".kept");
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments(
        {QStringLiteral("-c"),
         QStringLiteral("trap '' TERM; export \"$4\"; setsid -f sh -c 'echo $$ > \"$1\"; exec \"$2\" 60' sh "
                        "\"$1\" \"$2\"; unset ${4%%=*}; setsid -f sh -c 'echo $$ > \"$1\"; exec sleep 60' sh "
                        "\"$3\"; exec sleep 60"),
         QStringLiteral("sh"), markedFile, oddName, keptFile, QString::fromLatin1(mark.entry)});
    QStringList pids;
    for (QProcess* process : {&owned, &detached, &shell}) {
        if (!TestSupport::await(ChildProcess::start(*process)))
            return fail("a child did not start");
        pids << QString::number(process->processId());
    }
    QElapsedTimer clock;
    clock.start();
    for (const QString& file : {grandchildFile, sessionFile, markedFile, keptFile}) {
        while (QFileInfo(file).size() == 0 && clock.elapsed() < 10000)
            QThread::msleep(10);
        QFile grandchild(file);
        if (!grandchild.open(QIODevice::ReadOnly))
            return fail("a grandchild wrote no pid");
        pids << QString::fromUtf8(grandchild.readAll()).trimmed();
    }
    // Whole or not at all: the test reads the file once it is there.
    QFile file(pidFile + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        return fail("cannot write the pid file");
    file.write(pids.join(QLatin1Char(' ')).toUtf8());
    file.close();
    if (!file.rename(pidFile))
        return fail("cannot write the pid file");
    QThread::sleep(60);
    return 0;
}
