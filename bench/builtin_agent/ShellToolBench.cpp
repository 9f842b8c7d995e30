// The built-in agent's shell tool running `true` (in its sandbox, with the
// result read back), against `bash -l -c true` started the plain way and
// against bubblewrap alone running it with the same binds (the sandbox's
// arguments, prepared beforehand), in turn in the same run: what the
// sandbox adds to every command, and what of it is the app's own. On a plain
// project, a small repository, a repository with 50,000 untracked files,
// one with 200 submodules (every one's `.git` kept apart), a folder of
// 150,000 folders that is no repository, and repositories whose ignored
// node_modules holds 20,000 and 120,000 folders; each large one also
// against the small repository, and shown writable. Beside each, the
// longest the caller's event loop went without a turn during a call (the
// app's window would not answer meanwhile). All run with a scratch HOME
// beside this program (no profile of the user's: only the shell's and the
// sandbox's own cost) and the system's profile.
//   scripts/bench bench_shell_tool [calls]   (100 of each by default)

#include "../common/BenchTiming.h"
#include "builtin_agent/ZorvanTools.h"
#include "sandbox/CommandSandbox.h"
#include "sandbox/LoginEnvironment.h"
#include "support/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The longest time the event loop of this thread went without a turn while
// it ran: a timer due every millisecond, and the gaps between its ticks.
class StallWatch {
public:
    StallWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        m_since.start();
        m_timer.start();
    }
    void stop() {
        tick();
        m_timer.stop();
    }
    double longest() const { return m_longest; }

private:
    void tick() {
        m_longest = std::max(m_longest, msSince(m_since));
        m_since.restart();
    }
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_longest = 0;
};

// Bubblewrap alone running `bash -l -c true` in the sandbox a call in
// `project` gets (its arguments and the descriptors they bind made before
// the clock starts): ms, or none when it failed.
std::optional<double> bubblewrapAlone(const QString& project) {
    const CommandSandbox::Setup sandbox(
        project,
        {QStringLiteral("/bin/bash"), QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("true")}, -1,
        -1);
    QProcess process;
    process.setChildProcessModifier([held = sandbox.descriptors()] {
        for (const int fd : held)
            ::fcntl(fd, F_SETFD, 0);
    });
    process.setProgram(CommandSandbox::program());
    process.setArguments(sandbox.arguments());
    process.setWorkingDirectory(project);
    process.setProcessEnvironment(CommandSandbox::environment(QProcessEnvironment::systemEnvironment()));
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start();
    process.waitForFinished(-1);
    const double ms = msSince(timer);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::printf("bubblewrap alone failed: %s\n", process.readAllStandardError().constData());
        return std::nullopt;
    }
    return ms;
}

// One call of the shell tool of `tools` running `true`, timed (ms) and its
// longest stall kept in `stall`; none when it failed.
std::optional<double> timedCall(const ZorvanTools& tools, StallWatch& stall) {
    // As behind a model's answer: the login environment's re-read that the
    // call before started (whichever project it ran in) has ended.
    LoginEnvironment::current(QString());
    QElapsedTimer timer;
    timer.start();
    stall.start();
    const ZorvanToolResult result = QCoro::waitFor(tools.runBash(QStringLiteral("true")));
    stall.stop();
    const double ms = msSince(timer);
    if (result.isError) {
        std::printf("the shell tool failed: %s\n", qPrintable(result.output));
        return std::nullopt;
    }
    return ms;
}

// `calls` of each in turn; false when the shell tool failed. With
// `smallRepository`, a call there and bubblewrap alone there are made in
// the same turns, so that the two are compared under the same load.
bool measure(const char* title, const QString& project, int calls,
             std::optional<QString> smallRepository = std::nullopt) {
    const ZorvanTools tools(project);
    // One of each first: the sandbox's first call, the shell's files cached.
    QElapsedTimer firstTimer;
    firstTimer.start();
    StallWatch firstStall;
    firstStall.start();
    const ZorvanToolResult first = QCoro::waitFor(tools.runBash(QStringLiteral("true")));
    firstStall.stop();
    const double firstCall = msSince(firstTimer);
    if (first.isError) {
        std::printf("the shell tool failed: %s\n", qPrintable(first.output));
        return false;
    }
    std::vector<double> ours;
    std::vector<double> anchor;
    std::vector<double> bubblewrap;
    std::vector<double> small;
    std::vector<double> smallBubblewrap;
    StallWatch stall;
    StallWatch smallStall;
    const std::optional<ZorvanTools> smallTools =
        smallRepository ? std::optional<ZorvanTools>(*smallRepository) : std::nullopt;
    for (int i = 0; i < calls; ++i) {
        if (smallTools) {
            const std::optional<double> alone = bubblewrapAlone(*smallRepository);
            const std::optional<double> call = timedCall(*smallTools, smallStall);
            if (!alone || !call)
                return false;
            smallBubblewrap.push_back(*alone);
            small.push_back(*call);
        }

        QElapsedTimer timer;
        timer.start();
        QProcess shell;
        shell.start(QStringLiteral("/bin/bash"),
                    {QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("true")});
        shell.waitForFinished(-1);
        anchor.push_back(msSince(timer));

        const std::optional<double> alone = bubblewrapAlone(project);
        if (!alone)
            return false;
        bubblewrap.push_back(*alone);

        const std::optional<double> call = timedCall(tools, stall);
        if (!call)
            return false;
        ours.push_back(*call);
    }
    const double anchorTotal = std::accumulate(anchor.begin(), anchor.end(), 0.0);
    const double oursTotal = std::accumulate(ours.begin(), ours.end(), 0.0);
    std::printf("%s: %d calls of `true`, in turn (first call %.1f ms, its longest stall %.1f ms)\n", title,
                calls, firstCall, firstStall.longest());
    std::printf("  anchor (bash -l -c true):      total %8.1f ms, median %6.2f ms a call\n", anchorTotal,
                median(anchor));
    std::printf("  ours (shell tool, in sandbox): total %8.1f ms, median %6.2f ms a call\n", oursTotal,
                median(ours));
    // The app's own part, turn by turn: both meet the same load.
    const auto ownPart = [](const std::vector<double>& calls, const std::vector<double>& alone) {
        std::vector<double> differences;
        for (std::size_t i = 0; i < calls.size(); ++i)
            differences.push_back(calls[i] - alone[i]);
        return median(differences);
    };
    std::printf("  bubblewrap alone, same binds:  median %6.2f ms a call (the app's own part, turn by turn: "
                "median %.2f ms)\n",
                median(bubblewrap), ownPart(ours, bubblewrap));
    std::printf(
        "  ratio ours / anchor: %.2f (total), %.2f (median); the sandbox adds %.2f ms a call (median)\n",
        oursTotal / anchorTotal, median(ours) / median(anchor), median(ours) - median(anchor));
    if (smallTools) {
        std::printf("  in the same turns, the small repository: ours median %6.2f ms, bubblewrap alone "
                    "%6.2f ms (the app's own part: %.2f ms)\n",
                    median(small), median(smallBubblewrap), ownPart(small, smallBubblewrap));
        std::printf("  ratio ours / a call on the small repository: %.2f (median)\n",
                    median(ours) / median(small));
        // Within 1.5 times the small repository's call plus what bubblewrap
        // alone costs more here: the app's own part here within the small
        // repository's own part plus half its call.
        const double allowed = ownPart(small, smallBubblewrap) + 0.5 * median(small);
        std::printf("  within 1.5 x the small repository's call + what bubblewrap alone costs more here: the "
                    "app's own part %.2f ms against %.2f ms (%.2f)\n",
                    ownPart(ours, bubblewrap), allowed, ownPart(ours, bubblewrap) / allowed);
    }
    std::printf("  longest stall of the caller's event loop during a call: %.1f ms\n", stall.longest());
    return true;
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

// `folders` folders below `root`, as a tree of checkouts or of a package
// manager's is: packages of packages, a few levels deep.
void makeFolders(const QByteArray& root, int folders) {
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
}

// A repository whose ignored node_modules holds `folders` folders, as a
// JavaScript monorepo's does.
bool monorepo(const QString& folder, int folders) {
    if (!smallRepository(folder) ||
        !run(folder, QStringLiteral("echo node_modules/ > .gitignore; git add .gitignore; git commit -qm i")))
        return false;
    makeFolders(QFile::encodeName(folder) + "/node_modules", folders);
    return true;
}

// A small repository with `files` files that no ignore line names, in
// folders of a hundred.
bool untracked(const QString& folder, int files) {
    if (!smallRepository(folder))
        return false;
    const QByteArray root = QFile::encodeName(folder) + "/generated";
    ::mkdir(root.constData(), 0755);
    for (int i = 0; i < files; ++i) {
        const QByteArray sub = root + "/f" + QByteArray::number(i / 100);
        if (i % 100 == 0)
            ::mkdir(sub.constData(), 0755);
        const int fd = ::open((sub + "/file-" + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// A repository with 200 submodules, all of one small library.
bool submodules(const QString& folder) {
    return run(folder,
               QStringLiteral("git init -q lib; echo x > lib/x; git -C lib add x; git -C lib commit -qm x; "
                              "git init -q project; cd project; echo y > y; git add y; "
                              "for i in $(seq 200); do git -c protocol.file.allow=always submodule add -q "
                              "../lib sub$i >/dev/null; done; git commit -qm submodules"));
}

// Whether a command may write a file of `project`.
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
    if (!measure("small repository", small.path(), calls))
        return 1;

    struct Large {
        QByteArray title;
        std::function<bool(const QString&)> make;
        QString below; // the project within the folder made
    };
    const std::vector<Large> large{
        {"repository with 50,000 untracked files", [](const QString& at) { return untracked(at, 50000); }},
        {"repository with 200 submodules", submodules, QStringLiteral("/project")},
        {"folder of 150,000 folders, no repository",
         [](const QString& at) {
             makeFolders(QFile::encodeName(at) + "/checkouts", 150000);
             return run(at, QStringLiteral("echo y > y"));
         }},
        {"repository with 20,000 folders in an ignored node_modules",
         [](const QString& at) { return monorepo(at, 20000); }},
        {"repository with 120,000 folders in an ignored node_modules",
         [](const QString& at) { return monorepo(at, 120000); }},
    };
    for (const Large& row : large) {
        QTemporaryDir folder;
        if (!row.make(folder.path())) {
            std::printf("the %s could not be made\n", row.title.constData());
            return 1;
        }
        const QString at = folder.path() + row.below;
        // As a repository is between the user's changes, and as the small
        // one is by now: the sandbox keeps no listing that read a file
        // changed within the last seconds (a write in the same tick of the
        // file system's clock shows nothing), and lists such a project anew
        // at each call until then.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        if (!measure(row.title.constData(), at, calls, small.path()))
            return 1;
        std::printf("  a file of it: %s\n", writable(at) ? "writable" : "NOT writable");
    }
    return 0;
}
