// The record of when the built-in agent's calls could write, with
// 1,000,000 calls in it (one after another, a few kept sets, as a year of
// heavy use leaves it), written in the lines older versions kept: the fold
// of those lines at the first start (once), and then, in a process just
// started, the panel's first judgement of a repository and the first
// call's span (opened and closed): time (the median of 7 such processes),
// and resident memory beyond the process's own before it (the largest). The anchor: the same process on an
// empty record. The aim: at most 50 ms and 20 MiB each. With a scratch HOME and XDG folders beside this
// program.
//   scripts/bench bench_call_spans [calls]   (1,000,000 by default)

#include "../common/BenchTiming.h"
#include "../common/ResidentMemory.h"
#include "../common/ScratchEnvironment.h"
#include "sandbox/CallSpans.h"
#include "sandbox/RecordWitness.h"
#include "sandbox/WrittenRepositories.h"
#include "support/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void git(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(60000);
}

// Writes `calls` ended calls in the project `project`, in the lines older
// versions wrote: each call's start, its sandbox's namespace and its end.
void writeOldRecord(int calls, const QString& project) {
    const QString path = CallSpans::recordPath();
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray boot = "0f6c1d2e-5a4b-4c3d-9e8f-7a6b5c4d3e2f";
    const QByteArray where = QFile::encodeName(project).toPercentEncoding();
    QByteArray kept[4];
    for (int k = 0; k < 4; ++k) {
        kept[k] = QByteArray::number(0xabcdef0123456789ULL + quint64(k), 16).repeated(2);
        file.write("\nK " + kept[k] + " 2049:" + QByteArray::number(1000 + k) + ":1700000000:-\n");
    }
    // A year ago, a call every thirty seconds, each taking a few.
    qint64 start = CallSpans::nowNs() - qint64(calls) * 30'000'000'000;
    QByteArray chunk;
    for (int i = 0; i < calls; ++i) {
        const QByteArray id = QByteArray::number(0x1000000000000000ULL + quint64(i), 16).repeated(2);
        const qint64 end = start + 3'000'000'000 + (i % 7) * 100'000'000;
        chunk += "\nO " + id + ' ' + boot + " 4242 777 " + QByteArray::number(start) + ' ' +
                 QByteArray::number(start / 7) + ' ' + kept[i % 4] + ' ' + where + " L\n";
        chunk += "\nP " + id + " 4026532" + QByteArray::number(100 + i % 900) + '\n';
        chunk += "\nC " + id + ' ' + QByteArray::number(end) + " -\n";
        start += 30'000'000'000;
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
}

struct Cost {
    double ms = 0;
    long kib = 0;
};

// In a process of its own, just started: the first judgement of `repository`
// and the first call's span in `project`.
int measureFirst(const QString& repository, const QString& project) {
    const WrittenRepositories::Repository own{repository + QStringLiteral("/.git"),
                                              repository + QStringLiteral("/.git"),
                                              repository + QStringLiteral("/.git"), repository};
    const long before = statusKiB("VmRSS");
    Cost judgement;
    {
        PeakResident peak;
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> why = WrittenRepositories::evidence(own);
        judgement.ms = msSince(timer);
        judgement.kib = peak.peakKiB() - before;
        if (why)
            std::fprintf(stderr, "judged written: %s\n", qPrintable(*why));
    }
    const long between = statusKiB("VmRSS");
    Cost call;
    {
        PeakResident peak;
        QElapsedTimer timer;
        timer.start();
        const CallSpans::Opened opened = CallSpans::open(project, {});
        if (opened.span)
            CallSpans::close(*opened.span);
        call.ms = msSince(timer);
        call.kib = peak.peakKiB() - between;
        if (!opened.span)
            std::fprintf(stderr, "no span: %s\n", qPrintable(opened.refusal));
    }
    std::printf("%.3f %ld %.3f %ld\n", judgement.ms, judgement.kib, call.ms, call.kib);
    return 0;
}

// measureFirst in a fresh process with the scratch folders of `root`.
std::optional<std::pair<Cost, Cost>> firstOnce(const QString& root, const QString& repository,
                                               const QString& project) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first"), repository, project});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 4)
        return std::nullopt;
    return std::pair{Cost{fields[0].toDouble(), fields[1].toLong()},
                     Cost{fields[2].toDouble(), fields[3].toLong()}};
}

// The median time and the largest memory of `rounds` fresh processes (a
// flush to a shared disk varies from one to the next).
std::optional<std::pair<Cost, Cost>> first(const QString& root, const QString& repository,
                                           const QString& project, int rounds = 7) {
    std::vector<double> judged, called;
    std::pair<Cost, Cost> most;
    for (int i = 0; i < rounds; ++i) {
        const auto once = firstOnce(root, repository, project);
        if (!once)
            return std::nullopt;
        judged.push_back(once->first.ms);
        called.push_back(once->second.ms);
        most.first.kib = std::max(most.first.kib, once->first.kib);
        most.second.kib = std::max(most.second.kib, once->second.kib);
    }
    most.first.ms = median(judged);
    most.second.ms = median(called);
    return most;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    if (argc == 4 && QByteArray(argv[1]) == "--first")
        return measureFirst(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1'000'000;

    QTemporaryDir scratch(QCoreApplication::applicationDirPath() + QStringLiteral("/scratch-XXXXXX"));
    setScratchEnvironment(scratch.path());
    const QString project = scratch.path() + QStringLiteral("/project");
    const QString repository = scratch.path() + QStringLiteral("/own");
    QDir().mkpath(project);
    QDir().mkpath(repository);
    git(repository, {QStringLiteral("init"), QStringLiteral("-q")});

    // The anchor: an empty record. Then none, witness and all, as before
    // an older version wrote its lines.
    const auto anchor = first(scratch.path(), repository, project);
    QFile::remove(CallSpans::recordPath());
    QFile::remove(CallSpans::recordPath() + QStringLiteral(".intervals"));
    RecordWitness::saveForTesting();

    writeOldRecord(calls, project);
    const qint64 oldBytes = QFileInfo(CallSpans::recordPath()).size();
    const long before = statusKiB("VmRSS");
    PeakResident peak;
    QElapsedTimer timer;
    timer.start();
    const bool folded = CallSpans::fold();
    const double foldMs = msSince(timer);
    const long foldKiB = peak.peakKiB() - before;
    CallSpans::forgetForTesting();
    const qint64 lineBytes = QFileInfo(CallSpans::recordPath()).size();
    const qint64 intervalBytes = QFileInfo(CallSpans::recordPath() + QStringLiteral(".intervals")).size();
    const auto ours = first(scratch.path(), repository, project);
    if (!folded || !anchor || !ours) {
        std::printf("the record could not be %s\n", folded ? "measured" : "folded");
        return 1;
    }

    std::printf("%d calls recorded; the old lines %.1f MiB, folded once at the first start in %.0f ms, "
                "%.1f MiB beyond the process (once)\n",
                calls, double(oldBytes) / 1048576, foldMs, double(foldKiB) / 1024);
    std::printf("after: lines %.1f KiB, intervals %.1f MiB (%.1f bytes a call)\n", double(lineBytes) / 1024,
                double(intervalBytes) / 1048576, double(intervalBytes) / calls);
    std::printf("%-34s %10s %12s %10s %12s\n", "in a process just started", "ms", "resident", "ms/anchor",
                "aim");
    const auto row = [](const char* name, const Cost& cost, const Cost& base) {
        std::printf("%-34s %10.2f %8.1f MiB %10.2f %12s\n", name, cost.ms, double(cost.kib) / 1024,
                    base.ms > 0 ? cost.ms / base.ms : 0.0, "50 ms, 20 MiB");
    };
    std::printf("%-34s %10.2f %8.1f MiB\n", "anchor=empty record: judgement", anchor->first.ms,
                double(anchor->first.kib) / 1024);
    std::printf("%-34s %10.2f %8.1f MiB\n", "anchor=empty record: call", anchor->second.ms,
                double(anchor->second.kib) / 1024);
    row("ours: first judgement", ours->first, anchor->first);
    row("ours: first call's span", ours->second, anchor->second);
    const bool within = ours->first.ms <= 50 && ours->second.ms <= 50 && ours->first.kib <= 20 * 1024 &&
                        ours->second.kib <= 20 * 1024;
    std::printf("%s\n", within ? "within the aim" : "PAST the aim");
    return 0;
}
