// Whether the working-copy reads keep their memory flat: in one process,
// GitStore::workingTreeFiles and GitStore::workingTreeStat (as the panel and
// the toolbar read them) 1,000 times each on a generated 5,000-file working
// copy with a submodule whose branch tracks an origin remote (one commit
// ahead of it), once with changes (modified, staged, staged and edited
// again, deleted, untracked), its index changed before every read (a file
// staged, then unstaged), and once clean. Prints the resident memory and the
// heap in use after 10 reads and after the last, and their growth between; as the anchor, `git status
// --porcelain=v2` run as many times, its peak resident memory.
//
//   scripts/bench bench_git_memory [reads] [--trees DIR]
//
// The working copies are generated once into DIR (default: a folder in the
// temporary folder, or $ZORVAN_BENCH_GIT_TREES) and reused by later runs.
// Exits 1 when the resident memory grows by 1 MB or more between the 10th
// and the last read of either working copy, or when the reads miss the
// branch's one commit ahead of its upstream.

#include "GitBench.h"
#include "git/GitStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using GitBench::await;
using GitBench::content;
using GitBench::gitEnvironment;
using GitBench::write;

constexpr int kTop = 10, kMiddle = 10, kFiles = 50; // 5,000 files
constexpr int kTotal = kTop * kMiddle * kFiles;

// Runs git in `dir`, its output thrown away; its peak resident memory in kB.
long runGit(const QString& dir, const QStringList& args, bool writeIndex = false) {
    static const QStringList environment = gitEnvironment().toStringList();
    QStringList used;
    for (const QString& e : environment)
        if (!writeIndex || !e.startsWith(QLatin1String("GIT_OPTIONAL_LOCKS=")))
            used << e;
    return GitBench::spawn(dir, QStringList{QStringLiteral("git")} + args, used).usage.ru_maxrss;
}

QString relative(int n) {
    return QString("src%1/mod%2/file%3.txt")
        .arg(n / (kMiddle * kFiles))
        .arg((n / kFiles) % kMiddle)
        .arg(n % kFiles);
}

void generate(const QString& root, bool changes) {
    runGit(root, {"init", "-q", "-b", "main"});
    for (int n = 0; n < kTotal; ++n)
        write(root + '/' + relative(n), content(n));
    runGit(root, {"add", "-A"});
    // A submodule, as git's own sources have: each diff of the working tree
    // looks it up.
    const QString inner = root + "-inner";
    QDir(inner).removeRecursively();
    QDir().mkpath(inner);
    runGit(inner, {"init", "-q", "-b", "main"});
    write(inner + "/README", "inner\n");
    runGit(inner, {"add", "-A"});
    runGit(inner, {"commit", "-q", "-m", "inner"});
    runGit(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner, "vendor/inner"});
    runGit(root, {"commit", "-q", "-m", "generated"});
    // A clone's branch: an origin remote that the branch tracks, as the
    // panel's ahead and behind counts read it.
    runGit(root, {"remote", "add", "origin", "https://example.invalid/bench.git"});
    runGit(root, {"update-ref", "refs/remotes/origin/main", "HEAD"});
    runGit(root, {"branch", "-q", "--set-upstream-to=origin/main", "main"});
    write(root + "/NEWS", "ahead of origin\n");
    runGit(root, {"add", "NEWS"});
    runGit(root, {"commit", "-q", "-m", "ahead"});
    if (changes) {
        // As bench_git_status's: 1.5 % modified, a third of those staged, a
        // tenth of the staged edited again; a few deleted; untracked files.
        const int modified = kTotal * 15 / 1000, staged = modified / 3, step = kTotal / modified;
        QStringList stagedPaths;
        for (int i = 0; i < modified; ++i) {
            const int n = i * step + step / 2;
            QByteArray edited = content(n);
            edited.replace("line 3 ", "line three ");
            write(root + '/' + relative(n), edited + "added 1\nadded 2\n");
            if (i < staged)
                stagedPaths << relative(n);
        }
        runGit(root, QStringList{"add", "--"} + stagedPaths);
        for (int i = 0; i < std::max(1, staged / 10); ++i)
            write(root + '/' + stagedPaths[i], content(i * step + step / 2, 10));
        for (int i = 0; i < 5; ++i)
            QFile::remove(root + '/' + relative(i * step + 1));
        for (int i = 0; i < 20; ++i)
            write(root + QString("/untracked/part%1/new%2.txt").arg(i % 4).arg(i), content(100000 + i));
    }
    // The index's stat data settled, as in a working copy in use.
    QThread::msleep(1100);
    runGit(root, {"status", "-s"}, true);
}

QString workingCopy(const QString& trees, const QString& name, bool changes) {
    const QString root = trees + '/' + name;
    const QString mark = root + "/.git/bench-generated";
    if (QFile::exists(mark))
        return root;
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    generate(root, changes);
    write(mark, "1\n");
    return root;
}

// Resident memory and heap in use, in kB.
struct Memory {
    long rss = 0;
    long heap = 0;
};

Memory memory() {
    Memory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                m.rss = line.mid(6).trimmed().split(' ').value(0).toLong();
    const struct mallinfo2 info = mallinfo2();
    m.heap = long((info.uordblks + info.hblkhd) / 1024);
    return m;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const QString trees = GitBench::treesFolder(arguments);
    const int reads = arguments.size() > 1 ? std::max(11, arguments[1].toInt()) : 1000;
    bool flat = true;
    GitStore store;
    for (const auto& [name, changes] : {std::pair{QStringLiteral("memory-5000-changed"), true},
                                        std::pair{QStringLiteral("memory-5000-clean"), false}}) {
        const QString root = workingCopy(trees, name, changes);
        const QUrl url = QUrl::fromLocalFile(root);
        Memory at10;
        QElapsedTimer timer;
        timer.start();
        GitWorkingCopyDetails details;
        GitWorkingCopyStat stat(0, 0);
        // The working copy with changes has its index changed before every
        // read, as an agent or the user staging does: a file staged, then
        // unstaged again; it is left unstaged, as generated.
        const int modified = kTotal * 15 / 1000, step = kTotal / modified;
        const QString staging = relative((modified - 1) * step + step / 2);
        qint64 stagingMs = 0; // not the reader's time
        for (int i = 1; i <= reads; ++i) {
            if (changes) {
                QElapsedTimer staged;
                staged.start();
                runGit(root,
                       i % 2 ? QStringList{"add", "--", staging} : QStringList{"reset", "-q", "--", staging},
                       true);
                stagingMs += staged.elapsed();
            }
            details = await(store.workingTreeFiles(url));
            stat = await(store.workingTreeStat(url));
            if (i == 10)
                at10 = memory();
        }
        const double perRead = double(timer.elapsed() - stagingMs) / reads;
        const Memory last = memory();
        if (changes && reads % 2)
            runGit(root, {"reset", "-q", "--", staging}, true);
        // git from a small program of its own (bench_git_peak_rss): a spawned
        // program's peak counts its parent's resident memory at the spawn.
        QProcess peaks;
        peaks.setProcessEnvironment(gitEnvironment());
        QElapsedTimer gitTimer;
        gitTimer.start();
        peaks.start(QStringLiteral(ZORVAN_PEAK_RSS),
                    {QString::number(reads), root, QStringLiteral("git"), QStringLiteral("status"),
                     QStringLiteral("--porcelain=v2")});
        if (!peaks.waitForFinished(-1) || peaks.exitCode() != 0)
            qFatal("git status failed");
        const double gitPerRun = double(gitTimer.elapsed()) / reads;
        const QList<QByteArray> measured = peaks.readAllStandardOutput().trimmed().split(' ');
        const long gitPeak = measured.value(0).toLong(), floor = measured.value(1).toLong();
        const long growth = last.rss - at10.rss;
        flat = flat && growth < 1024;
        std::printf("%s (%d files; %s ahead %lld behind %lld; %lld unstaged, %lld staged, +%lld -%lld)\n",
                    qPrintable(name), kTotal, qPrintable(details.branch), (long long)details.ahead,
                    (long long)details.behind, (long long)details.unstaged.size(),
                    (long long)details.staged.size(), (long long)stat.insertions, (long long)stat.deletions);
        if (details.ahead != 1 || details.behind != 0) {
            std::printf("  WRONG: the branch is 1 ahead of its upstream and 0 behind\n");
            flat = false;
        }
        std::printf("  reader, files + totals: %.1f ms a read\n", perRead);
        std::printf("  resident after 10 reads %7.1f MB, after %d %7.1f MB: growth %+.2f MB\n",
                    double(at10.rss) / 1024, reads, double(last.rss) / 1024, double(growth) / 1024);
        std::printf("  heap in use after 10    %7.1f MB, after %d %7.1f MB: growth %+.2f MB\n",
                    double(at10.heap) / 1024, reads, double(last.heap) / 1024,
                    double(last.heap - at10.heap) / 1024);
        std::printf(
            "  git status --porcelain=v2 x %d: peak resident %.1f MB (floor %.1f MB), %.1f ms a run\n", reads,
            double(gitPeak) / 1024, double(floor) / 1024, gitPerRun);
        std::fflush(stdout);
    }
    std::printf("%s\n", flat ? "flat: growth under 1 MB in both" : "NOT FLAT: growth of 1 MB or more");
    return flat ? 0 : 1;
}
