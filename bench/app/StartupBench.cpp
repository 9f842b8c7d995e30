// Start-up of the application against a bare Qt window (one 1200×760
// QMainWindow), both whole processes with scratch HOME and XDG folders, and
// beside them the same window with one line of text ("text"), whose ratio
// to the bare one is what showing any text costs. The application finds an
// existing store with a few projects. Run on the xcb platform, as users run
// them (on DISPLAY, or on an Xvfb the bench starts on a free display when
// none is set), then on the offscreen platform. The
// programs run in turn, each run timed from exec to its first painted window
// and then held three seconds longer to idle. Prints wall time, CPU time and
// page faults to the first paint, CPU and memory at idle, for both with the
// ratios ours ÷ bare (medians of the pairs); whether any OpenGL library is
// mapped at idle (/proc/<pid>/maps): the driver (libGL, libGLX_*, libEGL_*,
// libglapi, *_dri, libLLVM, libgbm), and apart from it the vendor-neutral
// dispatch stubs QtGui itself links (libGLX.so.0, libEGL.so.1, libOpenGL,
// libGLdispatch), which every Qt program maps, the bare window too; the
// largest mappings of each at idle (/proc/<pid>/smaps); and where the
// application's own time goes before its first paint, read from its start-up
// log lines ("start-up: <step> at <ms> ms (CPU <ms> ms, <n> page faults)"
// after main's entry). The CPU time to the first paint is the one each
// program reads from its own clock as it paints (every thread's, exact); the
// row marked "ticks" reads /proc/<pid>/stat when the line arrives, in the
// kernel's 10 ms ticks, children included. Page faults are the process's own
// count (getrusage).
// `--before <program>` runs another build of the application beside ours in
// the same rounds (its figures ÷ the same bare window), so one run compares a
// change with the program before it. The application's layout measure
// (text-layout-cost.json in its cache folder) is taken at a quiet moment
// some seconds after a start, later than a run lasts: without
// `--kept-measure` no run has one; with it, one start on each platform is
// left running until it has kept its measure, which every run then reads.
//   scripts/bench bench_startup [runs] [--before <program>] [--kept-measure]
//   bench_startup --make-store <folder>   (only the scratch folders and the store)

#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "support/AppSettings.h"

#include "../common/ScratchEnvironment.h"
#include "../common/Xvfb.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr auto idleAfterPaint = std::chrono::seconds(3);
constexpr auto paintDeadline = std::chrono::seconds(60);
const QByteArray paintedMarker = "first window painted";

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Run {
    bool painted = false;
    double paintWallMs = 0;
    double paintCpuMs = 0;     // the program's own clock
    double paintTickCpuMs = 0; // /proc/<pid>/stat
    double paintFaults = 0;
    double idleCpuMs = 0;
    double peakMiB = 0;
    double rssMiB = 0;
    double pssMiB = 0;
    // The application's start-up steps: ms after exec (arrival) and after main (its own clock).
    std::vector<std::pair<QString, double>> steps;
    std::map<QString, double> stepCpuMs;
    std::optional<double> mainAtMs;   // exec → main, from the first step line
    QStringList glDriver;             // OpenGL driver files mapped at idle
    QStringList glDispatch;           // the dispatch stubs QtGui links
    std::map<QString, double> rssKiB; // by mapped file ("[anon]" and the like), at idle
};

// utime + stime + cutime + cstime of a running process, in ms.
double processCpuMs(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis, from field 3 (state) on.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    double ticks = 0;
    for (int field = 14; field <= 17; ++field)
        ticks += fields.value(field - 3).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double kibField(const QString& path, const QByteArray& field) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toDouble();
    return -1;
}

// The OpenGL libraries a process maps: its driver's files and, apart, the
// vendor-neutral dispatch stubs that QtGui links for every program.
void readGl(pid_t pid, Run& run) {
    static const QRegularExpression driver(
        QStringLiteral("/(libGL\\.so|libGLX_|libEGL_|libglapi|libLLVM|libgbm)[^/]*$|_dri\\.so[^/]*$"));
    static const QRegularExpression dispatch(
        QStringLiteral("/(libGLX\\.so|libEGL\\.so|libOpenGL\\.so|libGLdispatch\\.so)[^/]*$"));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromUtf8(line.mid(slash));
        const QString name = path.section(QLatin1Char('/'), -1);
        if (driver.match(path).hasMatch() && !run.glDriver.contains(name))
            run.glDriver << name;
        else if (dispatch.match(path).hasMatch() && !run.glDispatch.contains(name))
            run.glDispatch << name;
    }
}

// Resident memory by mapped file (anonymous memory by its kind).
void readSmaps(pid_t pid, Run& run) {
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression header(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ "));
    QString current;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (header.match(QString::fromLatin1(line.left(64))).hasMatch()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            current = fields.size() > 5
                          ? QString::fromUtf8(fields.mid(5).join(' ')).section(QLatin1Char('/'), -1)
                          : QStringLiteral("[anon]");
        } else if (line.startsWith("Rss:")) {
            run.rssKiB[current] += line.mid(4).trimmed().split(' ').first().toDouble();
        }
    }
}

Run runOnce(const char* program) {
    Run run;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        std::fprintf(stderr, "cannot start %s\n", program);
        return run;
    }

    static const QRegularExpression stepLine(QStringLiteral("start-up: (.+?) at ([0-9.]+) ms"));
    static const QRegularExpression ownCounts(QStringLiteral("\\(CPU ([0-9.]+) ms, ([0-9]+) page faults\\)"));
    QByteArray pending;
    Clock::time_point deadline = start + paintDeadline;
    bool open = true;
    while (open && Clock::now() < deadline) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&fd, 1, int(std::max<long long>(left.count(), 0))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            open = false;
            break;
        }
        const double arrived = msSince(start);
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (const auto match = stepLine.match(QString::fromUtf8(line)); match.hasMatch()) {
                const double ownMs = match.captured(2).toDouble();
                if (!run.mainAtMs)
                    run.mainAtMs = arrived - ownMs;
                run.steps.emplace_back(match.captured(1), ownMs);
                if (const auto counts = ownCounts.match(QString::fromUtf8(line)); counts.hasMatch())
                    run.stepCpuMs[match.captured(1)] = counts.captured(1).toDouble();
            }
            if (!run.painted && line.contains(paintedMarker)) {
                run.painted = true;
                run.paintWallMs = arrived;
                run.paintTickCpuMs = processCpuMs(pid);
                const auto counts = ownCounts.match(QString::fromUtf8(line));
                run.paintCpuMs = counts.hasMatch() ? counts.captured(1).toDouble() : run.paintTickCpuMs;
                run.paintFaults = counts.hasMatch() ? counts.captured(2).toDouble() : 0;
                deadline = Clock::now() + idleAfterPaint;
            }
        }
    }
    if (run.painted) {
        run.idleCpuMs = processCpuMs(pid);
        run.peakMiB = kibField(QStringLiteral("/proc/%1/status").arg(pid), "VmHWM:") / 1024.0;
        run.rssMiB = kibField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:") / 1024.0;
        run.pssMiB = kibField(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:") / 1024.0;
        readGl(pid, run);
        readSmaps(pid, run);
    } else {
        std::fprintf(stderr, "%s did not paint within %lld s\n", program,
                     static_cast<long long>(paintDeadline.count()));
    }
    kill(pid, SIGTERM);
    // Drain what it still writes, then reap it (killed when it lingers).
    const Clock::time_point stopBy = Clock::now() + std::chrono::seconds(5);
    while (open) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (Clock::now() >= stopBy) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&fd, 1, 100) > 0) {
            char buffer[4096];
            open = read(pipeFds[0], buffer, sizeof buffer) > 0;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

template <typename F> std::vector<double> collect(const std::vector<Run>& runs, F figure) {
    std::vector<double> values;
    for (const Run& run : runs)
        if (run.painted)
            values.push_back(figure(run));
    return values;
}

// A store of the kind a user has after some use: five projects with a few conversations each.
void makeStore(const QString& root) {
    auto persistence = Persistence::setup();
    auto context = persistence->makeContext();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto* agent = context->insert(
        std::make_unique<Agent>(AgentType::claude, QStringLiteral("/usr/bin/claude"), true, 0, now));
    for (int p = 0; p < 5; ++p) {
        const QString folder = root + QStringLiteral("/projects/project-%1").arg(p);
        QDir().mkpath(folder);
        auto* project = context->insert(
            std::make_unique<Project>(QUrl::fromLocalFile(folder), std::nullopt, p == 0, p, now.addSecs(-p)));
        for (int c = 0; c < 4; ++c) {
            const QDateTime at = now.addSecs(-3600 * (p * 4 + c));
            context->insert(std::make_unique<Conversation>(project, agent, at, at));
        }
    }
    context->save();
}

struct Program {
    const char* label;
    const char* path;
    std::vector<Run> runs;
    // Each run starts after a crash: a -wal of commits lies beside the store.
    bool afterCrash = false;
};

// The store's path in the scratch folders, once made.
QString scratchStore;

// What a crash leaves: 200 commits of the app's kind (each with the stamp)
// in the -wal, which the next start replays.
void leaveCrashLog() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(scratchStore).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_autocheckpoint(db, 0);
    for (int i = 0; i < 200; ++i)
        sqlite3_exec(
            db,
            (std::string(
                 "BEGIN IMMEDIATE; UPDATE conversations SET last_activity_at = last_activity_at + 1; ") +
             Persistence::stampSql + "; COMMIT")
                .c_str(),
            nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

Run runProgram(const Program& program) {
    if (program.afterCrash)
        leaveCrashLog();
    return runOnce(program.path);
}

void printRow(const char* label, const std::vector<Program>& programs, double (*figure)(const Run&)) {
    const std::vector<Run>& bare = programs.back().runs;
    std::printf("  %-28s", label);
    for (size_t p = 0; p + 1 < programs.size(); ++p) {
        const std::vector<Run>& ours = programs[p].runs;
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(ours.size(), bare.size()); ++i)
            if (ours[i].painted && bare[i].painted && figure(bare[i]) > 0)
                ratios.push_back(figure(ours[i]) / figure(bare[i]));
        const auto a = collect(ours, figure);
        std::printf(" %9.1f %9.1f %9.2f", median(a), a.empty() ? 0 : *std::min_element(a.begin(), a.end()),
                    median(ratios));
    }
    const auto b = collect(bare, figure);
    std::printf(" %9.1f %9.1f\n", median(b), b.empty() ? 0 : *std::min_element(b.begin(), b.end()));
}

void printGl(const Program& program) {
    int withDriver = 0;
    int painted = 0;
    QStringList driver;
    QStringList dispatch;
    for (const Run& run : program.runs) {
        if (!run.painted)
            continue;
        ++painted;
        withDriver += run.glDriver.isEmpty() ? 0 : 1;
        for (const QString& name : run.glDriver)
            if (!driver.contains(name))
                driver << name;
        for (const QString& name : run.glDispatch)
            if (!dispatch.contains(name))
                dispatch << name;
    }
    std::printf("  %-8s driver mapped in %d of %d runs%s%s; dispatch stubs: %s\n", program.label, withDriver,
                painted, driver.isEmpty() ? "" : ": ", qPrintable(driver.join(QStringLiteral(", "))),
                dispatch.isEmpty() ? "none" : qPrintable(dispatch.join(QStringLiteral(", "))));
}

// The largest mappings of the last run that painted, in MiB.
void printLargest(const Program& program) {
    const Run* last = nullptr;
    for (const Run& run : program.runs)
        if (run.painted)
            last = &run;
    if (!last)
        return;
    std::vector<std::pair<double, QString>> sizes;
    for (const auto& [name, kib] : last->rssKiB)
        sizes.emplace_back(kib, name);
    std::sort(sizes.rbegin(), sizes.rend());
    QStringList shown;
    for (size_t i = 0; i < std::min<size_t>(sizes.size(), 8); ++i)
        shown << QStringLiteral("%1 %2").arg(sizes[i].second).arg(sizes[i].first / 1024.0, 0, 'f', 1);
    std::printf("  %-8s %s\n", program.label, qPrintable(shown.join(QStringLiteral(", "))));
}

// Where the application's time goes: medians of each step's time after
// main and of the gap since the step before it.
void printSteps(const std::vector<Run>& ours) {
    std::printf("where the app's time goes before its first paint (medians, ms):\n");
    const auto mainAt = collect(ours, [](const Run& r) { return r.mainAtMs.value_or(-1); });
    if (std::all_of(mainAt.begin(), mainAt.end(), [](double ms) { return ms >= 0; }))
        std::printf("  %-36s %9.1f\n", "exec → main (loader, static init)", median(mainAt));
    else
        std::printf("  (the app wrote no start-up lines)\n");
    std::vector<QString> order;
    std::map<QString, std::vector<double>> at;
    std::map<QString, std::vector<double>> gap;
    std::map<QString, std::vector<double>> cpu;
    for (const Run& run : ours) {
        double before = 0;
        for (const auto& [step, ms] : run.steps) {
            if (std::find(order.begin(), order.end(), step) == order.end())
                order.push_back(step);
            at[step].push_back(ms);
            gap[step].push_back(ms - before);
            if (const auto own = run.stepCpuMs.find(step); own != run.stepCpuMs.end())
                cpu[step].push_back(own->second);
            before = ms;
        }
    }
    std::printf("  %-36s %9s %9s %9s\n", "step (after main)", "at", "took", "CPU at");
    for (const QString& step : order)
        std::printf("  %-36s %9.1f %9.1f %9.1f\n", qPrintable(step), median(at[step]), median(gap[step]),
                    median(cpu[step]));
}

// Where the application keeps its layout measure in the scratch folders.
QString keptMeasurePath() {
    return QFile::decodeName(qgetenv("XDG_CACHE_HOME")) + QStringLiteral("/") +
           QLatin1String(AppIdentity::identifier) + QStringLiteral("/text-layout-cost.json");
}

// Starts the application and leaves it running until it has kept its
// layout measure (at most two minutes); whether it did.
bool keepMeasure(const char* program) {
    QFile::remove(keptMeasurePath());
    char* argv[] = {const_cast<char*>(program), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    const Clock::time_point start = Clock::now();
    while (!QFile::exists(keptMeasurePath()) && Clock::now() - start < std::chrono::minutes(2))
        usleep(100 * 1000);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return QFile::exists(keptMeasurePath());
}

bool withKeptMeasure = false;

void benchPlatform(const char* platform, const QByteArray& where, int runs, std::vector<Program> programs) {
    setenv("QT_QPA_PLATFORM", platform, 1);
    QFile::remove(keptMeasurePath());
    if (withKeptMeasure) {
        const Clock::time_point start = Clock::now();
        const bool kept = keepMeasure(ZORVAN_APP_PROGRAM);
        std::printf("\n%s: a layout measure %s after %.1f s\n", platform, kept ? "kept" : "NOT kept",
                    msSince(start) / 1000);
    }
    // One warm-up each (disk cache, font cache), then all in turn.
    for (Program& program : programs)
        runProgram(program);
    for (int i = 0; i < runs; ++i)
        for (Program& program : programs)
            program.runs.push_back(runProgram(program));

    std::printf(
        "\nstart-up on %s%s, %d runs each in turn (an existing store of 5 projects, 20 conversations)\n",
        platform, where.constData(), runs);
    std::printf("  %-28s", "");
    for (size_t p = 0; p + 1 < programs.size(); ++p)
        std::printf(" %9s %9s %9s", programs[p].label, "(min)",
                    qPrintable(QString::fromUtf8(programs[p].label) + QStringLiteral("÷bare")));
    std::printf(" %9s %9s\n", "bare", "(min)");
    printRow("first paint: wall ms", programs, [](const Run& r) { return r.paintWallMs; });
    printRow("first paint: CPU ms", programs, [](const Run& r) { return r.paintCpuMs; });
    printRow("first paint: CPU ms (ticks)", programs, [](const Run& r) { return r.paintTickCpuMs; });
    printRow("first paint: page faults", programs, [](const Run& r) { return r.paintFaults; });
    printRow("idle (+3 s): CPU ms", programs, [](const Run& r) { return r.idleCpuMs; });
    printRow("idle (+3 s): peak RSS MiB", programs, [](const Run& r) { return r.peakMiB; });
    printRow("idle (+3 s): RSS MiB", programs, [](const Run& r) { return r.rssMiB; });
    printRow("idle (+3 s): PSS MiB", programs, [](const Run& r) { return r.pssMiB; });
    std::printf("OpenGL mapped at idle (/proc/<pid>/maps):\n");
    for (const Program& program : programs)
        printGl(program);
    std::printf("largest resident mappings at idle, last run (MiB):\n");
    for (const Program& program : programs)
        printLargest(program);
    printSteps(programs.front().runs);
    std::printf("a layout measure kept at the end: %s\n", QFile::exists(keptMeasurePath()) ? "yes" : "no");
}

} // namespace

int main(int argc, char** argv) {
    // `--make-store <folder>`: only lays out the scratch folders with the
    // store, for a run of the app elsewhere (scripts/startup-order).
    if (argc > 2 && QByteArrayView(argv[1]) == "--make-store") {
        const QString root = QFile::decodeName(argv[2]);
        setScratchEnvironment(root);
        QCoreApplication application(argc, argv);
        AppIdentity::apply();
        makeStore(root);
        return 0;
    }
    int runs = 10;
    const char* before = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (QByteArrayView(argv[i]) == "--before" && i + 1 < argc)
            before = argv[++i];
        else if (QByteArrayView(argv[i]) == "--kept-measure")
            withKeptMeasure = true;
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    if (before && access(before, X_OK) != 0) {
        std::fprintf(stderr, "cannot run %s\n", before);
        return 1;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    setScratchEnvironment(scratch.path());
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QCoreApplication application(argc, argv);
        AppIdentity::apply();
        makeStore(scratch.path());
        scratchStore = Persistence::storeURL();
    }
    std::vector<Program> programs{{"ours", ZORVAN_APP_PROGRAM, {}}};
    if (before)
        programs.push_back({"before", before, {}});
    // The same program, each start after a crash (a -wal of 200 commits to replay).
    programs.push_back({"crash", ZORVAN_APP_PROGRAM, {}, true});
    programs.push_back({"text", ZORVAN_TEXT_PROGRAM, {}});
    programs.push_back({"bare", ZORVAN_BARE_PROGRAM, {}});
    std::printf("ours: %s\n", ZORVAN_APP_PROGRAM);
    if (before)
        std::printf("before: %s\n", before);
    std::printf("text: %s\n", ZORVAN_TEXT_PROGRAM);
    std::printf("bare: %s\n", ZORVAN_BARE_PROGRAM);

    std::optional<Xvfb> server;
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        server.emplace();
        display = server->display();
        if (!display.isEmpty())
            setenv("DISPLAY", display.constData(), 1);
    }
    if (display.isEmpty())
        std::printf("\nstart-up on xcb: not run (no DISPLAY, and no Xvfb could be started)\n");
    else
        benchPlatform("xcb", QByteArray(" (") + (server ? "Xvfb " : "DISPLAY ") + display + ")", runs,
                      programs);
    server.reset();
    unsetenv("DISPLAY");
    benchPlatform("offscreen", "", runs, programs);
    return 0;
}
