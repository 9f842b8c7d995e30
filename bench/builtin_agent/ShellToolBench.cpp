// The built-in agent's shell tool running `true` (in its sandbox, with the
// result read back), against `bash -l -c true` started the plain way, in
// turn in the same run: what the sandbox adds to every command. Twice: on a
// plain project, and on a repository with 60 submodules (every one's `.git`
// kept apart). Both run with a scratch HOME beside this program (no profile
// of the user's: only the shell's and the sandbox's own cost) and the
// system's profile.
//   scripts/bench bench_shell_tool [calls]   (100 of each by default)

#include "../common/BenchTiming.h"
#include "builtin_agent/ZorvanTools.h"
#include "support/AppSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

// `calls` of each in turn; false when the shell tool failed.
bool measure(const char* title, const QString& project, int calls) {
    const ZorvanTools tools(project);
    // One of each first: the sandbox's first call, the shell's files cached.
    const ZorvanToolResult first = QCoro::waitFor(tools.runBash(QStringLiteral("true")));
    if (first.isError) {
        std::printf("the shell tool failed: %s\n", qPrintable(first.output));
        return false;
    }
    std::vector<double> ours;
    std::vector<double> anchor;
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess shell;
        shell.start(QStringLiteral("/bin/bash"),
                    {QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("true")});
        shell.waitForFinished(-1);
        anchor.push_back(msSince(timer));

        timer.restart();
        const ZorvanToolResult result = QCoro::waitFor(tools.runBash(QStringLiteral("true")));
        ours.push_back(msSince(timer));
        if (result.isError) {
            std::printf("the shell tool failed: %s\n", qPrintable(result.output));
            return false;
        }
    }
    const double anchorTotal = std::accumulate(anchor.begin(), anchor.end(), 0.0);
    const double oursTotal = std::accumulate(ours.begin(), ours.end(), 0.0);
    std::printf("%s: %d calls of `true`, in turn\n", title, calls);
    std::printf("  anchor (bash -l -c true):      total %8.1f ms, median %6.2f ms a call\n", anchorTotal,
                median(anchor));
    std::printf("  ours (shell tool, in sandbox): total %8.1f ms, median %6.2f ms a call\n", oursTotal,
                median(ours));
    std::printf(
        "  ratio ours / anchor: %.2f (total), %.2f (median); the sandbox adds %.2f ms a call (median)\n",
        oursTotal / anchorTotal, median(ours) / median(anchor), median(ours) - median(anchor));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    qputenv("SHELL", "/bin/bash");
    // Outside /tmp, which the sandbox replaces with its own.
    QTemporaryDir home(QCoreApplication::applicationDirPath() + QStringLiteral("/home-XXXXXX"));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
    QTemporaryDir project;
    if (!measure("plain project", project.path(), calls))
        return 1;

    // A repository with 60 submodules, all of one small library.
    QTemporaryDir repository;
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.setWorkingDirectory(repository.path());
    make.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-ec"),
         QStringLiteral(
             "git config --global user.name Bench; git config --global user.email bench@example.invalid; "
             "git init -q lib; echo x > lib/x; git -C lib add x; git -C lib commit -qm x; "
             "git init -q project; cd project; echo y > y; git add y; "
             "for i in $(seq 60); do git -c protocol.file.allow=always submodule add -q ../lib sub$i "
             ">/dev/null; done; git commit -qm submodules")});
    make.waitForFinished(-1);
    if (make.exitCode() != 0) {
        std::printf("the repository with submodules could not be made\n");
        return 1;
    }
    return measure("repository with 60 submodules", repository.path() + QStringLiteral("/project"), calls)
               ? 0
               : 1;
}
