// Ten shell-tool calls in a row in a project whose one folder holds 37,500
// packages (150,000 folders in all), under a limit of 4096 open files, as
// `ulimit -n 4096` sets it: every call must run and the process live; the
// open descriptors of this process are sampled every millisecond during
// each call and just after it, and the most seen is printed against the
// limit. With a scratch HOME and XDG folders beside this program.
//   scripts/bench bench_call_descriptors [calls] [packages]

#include "../common/BenchTiming.h"
#include "../common/ScratchEnvironment.h"
#include "builtin_agent/ZorvanTools.h"
#include "support/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The descriptors this process holds open now.
int openDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count - 1; // the listing's own
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int packages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 37500;
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::printf("the limit of open files could not be set to 4096\n");
        return 1;
    }
    qputenv("SHELL", "/bin/bash");
    QTemporaryDir scratch(QCoreApplication::applicationDirPath() + QStringLiteral("/scratch-XXXXXX"));
    setScratchEnvironment(scratch.path());
    // Outside /tmp, which the sandbox replaces with its own.
    QTemporaryDir project(QCoreApplication::applicationDirPath() + QStringLiteral("/project-XXXXXX"));
    QProcess init;
    init.setWorkingDirectory(project.path());
    init.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
    init.waitForFinished(-1);
    // One folder of packages, each with three folders of its own.
    const QByteArray root = QFile::encodeName(project.path()) + "/node_modules";
    ::mkdir(root.constData(), 0755);
    for (int i = 0; i < packages; ++i) {
        const QByteArray package = root + "/package-" + QByteArray::number(i);
        ::mkdir(package.constData(), 0755);
        for (const char* inner : {"/dist", "/src", "/test"})
            ::mkdir((package + inner).constData(), 0755);
    }
    std::printf("a project whose node_modules holds %d packages (%d folders), open files limited to %llu\n",
                packages, packages * 4, static_cast<unsigned long long>(limit.rlim_cur));

    const ZorvanTools tools(project.path());
    int ran = 0;
    int most = openDescriptors();
    const int before = most;
    std::vector<double> times;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    sampler.setInterval(1);
    QObject::connect(&sampler, &QTimer::timeout, [&most] { most = std::max(most, openDescriptors()); });
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer timer;
        timer.start();
        sampler.start();
        const ZorvanToolResult result = QCoro::waitFor(
            tools.runBash(QStringLiteral("ls node_modules | wc -l; echo made > call-%1").arg(i)));
        times.push_back(msSince(timer));
        // And a moment after it, while what the call leaves behind runs.
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sampler.stop();
        if (result.isError)
            std::printf("call %d failed: %s\n", i + 1, qPrintable(result.output.left(300)));
        else
            ++ran;
    }
    std::printf("calls run: %d of %d; median %.1f ms a call\n", ran, calls, median(times));
    std::printf("open descriptors of the app: %d before the calls, at most %d during and after them (limit "
                "%llu)\n",
                before, most, static_cast<unsigned long long>(limit.rlim_cur));
    return ran == calls ? 0 : 1;
}
