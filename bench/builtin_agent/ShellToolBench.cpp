// The built-in agent's shell tool running `true` (in its sandbox, with the
// result read back), against `bash -l -c true` started the plain way, in
// turn in the same run: what the sandbox adds to every command. On a plain
// project, a small repository, repositories whose ignored node_modules
// holds 20,000 and 120,000 folders, and a repository with 200 submodules
// (every one's `.git` kept apart); each large one also against the small
// repository, and the largest shown writable. All run with a scratch HOME
// beside this program (no profile of the user's: only the shell's and the
// sandbox's own cost) and the system's profile.
//   scripts/bench bench_shell_tool [calls]   (100 of each by default)

#include "../common/BenchTiming.h"
#include "builtin_agent/ZorvanTools.h"
#include "support/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

struct Measured {
    double median; // ours, ms a call
};

// `calls` of each in turn; none when the shell tool failed.
std::optional<Measured> measure(const char* title, const QString& project, int calls,
                                std::optional<double> smallRepository = std::nullopt) {
    const ZorvanTools tools(project);
    // One of each first: the sandbox's first call, the shell's files cached.
    QElapsedTimer firstTimer;
    firstTimer.start();
    const ZorvanToolResult first = QCoro::waitFor(tools.runBash(QStringLiteral("true")));
    const double firstCall = msSince(firstTimer);
    if (first.isError) {
        std::printf("the shell tool failed: %s\n", qPrintable(first.output));
        return std::nullopt;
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
            return std::nullopt;
        }
    }
    const double anchorTotal = std::accumulate(anchor.begin(), anchor.end(), 0.0);
    const double oursTotal = std::accumulate(ours.begin(), ours.end(), 0.0);
    std::printf("%s: %d calls of `true`, in turn (first call %.1f ms)\n", title, calls, firstCall);
    std::printf("  anchor (bash -l -c true):      total %8.1f ms, median %6.2f ms a call\n", anchorTotal,
                median(anchor));
    std::printf("  ours (shell tool, in sandbox): total %8.1f ms, median %6.2f ms a call\n", oursTotal,
                median(ours));
    std::printf(
        "  ratio ours / anchor: %.2f (total), %.2f (median); the sandbox adds %.2f ms a call (median)\n",
        oursTotal / anchorTotal, median(ours) / median(anchor), median(ours) - median(anchor));
    if (smallRepository)
        std::printf("  ratio ours / a call on the small repository: %.2f (median)\n",
                    median(ours) / *smallRepository);
    return Measured{median(ours)};
}

bool run(const QString& folder, const QString& script) {
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.setWorkingDirectory(folder);
    make.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), script});
    make.waitForFinished(-1);
    return make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
}

// A small repository: one commit of one file.
bool smallRepository(const QString& folder) {
    return run(folder, QStringLiteral("git init -q .; echo y > y; git add y; git commit -qm y"));
}

// A repository whose ignored node_modules holds `folders` folders, as a
// JavaScript monorepo's does (packages of packages, a few levels deep).
bool monorepo(const QString& folder, int folders) {
    if (!smallRepository(folder) ||
        !run(folder, QStringLiteral("echo node_modules/ > .gitignore; git add .gitignore; git commit -qm i")))
        return false;
    const QByteArray root = QFile::encodeName(folder) + "/node_modules";
    ::mkdir(root.constData(), 0755);
    int made = 0;
    for (int package = 0; made < folders; ++package) {
        const QByteArray top = root + "/package-" + QByteArray::number(package);
        ::mkdir(top.constData(), 0755);
        ++made;
        for (int inner = 0; inner < 9 && made < folders; ++inner) {
            const QByteArray dist = top + "/lib-" + QByteArray::number(inner);
            ::mkdir(dist.constData(), 0755);
            ++made;
            for (int leaf = 0; leaf < 9 && made < folders; ++leaf, ++made)
                ::mkdir((dist + "/d" + QByteArray::number(leaf)).constData(), 0755);
        }
    }
    return true;
}

// Whether a command may write a source file of `project`.
bool writable(const QString& project) {
    const ZorvanToolResult result = QCoro::waitFor(ZorvanTools(project).runBash(
        QStringLiteral("echo edited >> y && grep -q edited y && echo writable")));
    return !result.isError && result.output == QLatin1String("writable\n");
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
    if (!run(home.path(),
             QStringLiteral("git config --global user.name Bench; git config --global user.email "
                            "bench@example.invalid")))
        return 1;
    QTemporaryDir project;
    if (!measure("plain project", project.path(), calls))
        return 1;

    QTemporaryDir small;
    if (!smallRepository(small.path())) {
        std::printf("the small repository could not be made\n");
        return 1;
    }
    const auto base = measure("small repository", small.path(), calls);
    if (!base)
        return 1;

    for (const int folders : {20000, 120000}) {
        QTemporaryDir large;
        if (!monorepo(large.path(), folders)) {
            std::printf("the repository with node_modules could not be made\n");
            return 1;
        }
        const QByteArray title =
            "repository with " + QByteArray::number(folders) + " folders in an ignored node_modules";
        if (!measure(title.constData(), large.path(), calls, base->median))
            return 1;
        std::printf("  a source file of it: %s\n", writable(large.path()) ? "writable" : "NOT writable");
    }

    // A repository with 200 submodules, all of one small library.
    QTemporaryDir repository;
    if (!run(repository.path(),
             QStringLiteral(
                 "git init -q lib; echo x > lib/x; git -C lib add x; git -C lib commit -qm x; "
                 "git init -q project; cd project; echo y > y; git add y; "
                 "for i in $(seq 200); do git -c protocol.file.allow=always submodule add -q ../lib "
                 "sub$i >/dev/null; done; git commit -qm submodules"))) {
        std::printf("the repository with submodules could not be made\n");
        return 1;
    }
    return measure("repository with 200 submodules", repository.path() + QStringLiteral("/project"), calls,
                   base->median)
               ? 0
               : 1;
}
