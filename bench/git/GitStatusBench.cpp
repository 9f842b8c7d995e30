// Times the working-copy reader beside the git CLI on one large working copy:
// 20,000 files in nested folders, a few hundred modified, some of them staged
// (and edited again), some deleted, untracked files and folders.
//
//   scripts/bench bench_git_status [runs]
//
// Prints the median of each measurement and the ratios reader / CLI (below 1:
// the reader is faster).

#include "git/GitStatusReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kTop = 20, kMiddle = 20, kFiles = 50; // 20,000 files
constexpr int kModified = 300, kStaged = 100, kStagedThenEdited = 30, kDeleted = 10;

QByteArray content(int seed, int lines = 30) {
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += "file " + QByteArray::number(seed) + " line " + QByteArray::number(i) + " some text to diff\n";
    return out;
}

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

QByteArray git(const QString& dir, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GIT_CONFIG_NOSYSTEM", "1");
    env.insert("GIT_CONFIG_GLOBAL", "/dev/null");
    // No detached auto-gc writing into the folder while it is being removed.
    env.insert("GIT_CONFIG_COUNT", "1");
    env.insert("GIT_CONFIG_KEY_0", "gc.auto");
    env.insert("GIT_CONFIG_VALUE_0", "0");
    env.insert("GIT_AUTHOR_NAME", "Bench");
    env.insert("GIT_AUTHOR_EMAIL", "bench@example.invalid");
    env.insert("GIT_COMMITTER_NAME", "Bench");
    env.insert("GIT_COMMITTER_EMAIL", "bench@example.invalid");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start("git", args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        qFatal("git %s: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

QString relative(int n) {
    const int top = n / (kMiddle * kFiles), middle = (n / kFiles) % kMiddle, file = n % kFiles;
    return QString("src%1/mod%2/file%3.txt").arg(top).arg(middle).arg(file);
}

void generate(const QString& root) {
    git(root, {"init", "-q", "-b", "main"});
    for (int n = 0; n < kTop * kMiddle * kFiles; ++n)
        write(root + '/' + relative(n), content(n));
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "generated"});
    // Spread the changes over the tree.
    const int step = kTop * kMiddle * kFiles / kModified;
    QStringList staged;
    for (int i = 0; i < kModified; ++i) {
        const int n = i * step + 7;
        QByteArray edited = content(n);
        edited.replace("line 3 ", "line three ").replace("line 17 ", "line seventeen ");
        write(root + '/' + relative(n), edited + "added 1\nadded 2\nadded 3\n");
        if (i < kStaged)
            staged << relative(n);
    }
    git(root, QStringList{"add", "--"} + staged);
    for (int i = 0; i < kStagedThenEdited; ++i)
        write(root + '/' + staged[i], content(i * step + 7, 10));
    for (int i = 0; i < kDeleted; ++i)
        QFile::remove(root + '/' + relative(i * step + 11));
    for (int i = 0; i < 40; ++i)
        write(root + QString("/untracked/part%1/new%2.txt").arg(i % 4).arg(i), content(100000 + i));
    for (int i = 0; i < 20; ++i)
        write(root + '/' + QString("src%1/loose%2.txt").arg(i % kTop).arg(i), content(200000 + i));
    // Let the index's stat data settle, as it has in a working copy in use.
    QThread::msleep(1100);
    git(root, {"status", "-s"});
}

template <typename T> T await(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    auto drive = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        value.emplace(co_await std::move(t));
        loop.quit();
    };
    auto driver = drive(std::move(task));
    if (!value)
        loop.exec();
    return std::move(*value);
}

double median(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    work(); // warm the file-system cache and the reader's open repository
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir dir;
    const QString root = dir.path();
    QElapsedTimer setup;
    setup.start();
    generate(root);
    std::printf("generated %d files in %.1f s\n", kTop * kMiddle * kFiles, double(setup.elapsed()) / 1000.0);

    GitStatusReader reader;
    const QUrl url = QUrl::fromLocalFile(root);
    GitWorkingCopyStat stat;
    GitWorkingCopyDetails details;
    const double statMs = median(runs, [&] { stat = await(reader.workingCopyStat(url)); });
    const double filesMs = median(runs, [&] { details = await(reader.workingCopyFiles(url)); });
    const double statusMs = median(runs, [&] { git(root, {"status", "--porcelain=v2"}); });
    const double numstatMs = median(runs, [&] { git(root, {"diff", "--numstat", "HEAD"}); });

    std::printf("changes: %lld unstaged, %lld staged; totals +%lld -%lld\n", (long long)details.unstaged.size(),
                (long long)details.staged.size(), (long long)stat.insertions, (long long)stat.deletions);
    std::printf("median of %d runs (ms):\n", runs);
    std::printf("  reader workingCopyStat        %8.1f\n", statMs);
    std::printf("  reader workingCopyFiles       %8.1f\n", filesMs);
    std::printf("  git status --porcelain=v2     %8.1f\n", statusMs);
    std::printf("  git diff --numstat HEAD       %8.1f\n", numstatMs);
    std::printf("ratios (reader / CLI):\n");
    std::printf("  workingCopyStat  / git diff --numstat HEAD    %.2f\n", statMs / numstatMs);
    std::printf("  workingCopyStat  / git status --porcelain=v2  %.2f\n", statMs / statusMs);
    std::printf("  workingCopyFiles / git status --porcelain=v2  %.2f\n", filesMs / statusMs);
    std::printf("  workingCopyFiles / git diff --numstat HEAD    %.2f\n", filesMs / numstatMs);
    return 0;
}
