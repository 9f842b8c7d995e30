// Times the working-copy reader beside the git CLI on three generated working
// copies (2,000, 20,000 and 100,000 files in nested folders; modified files,
// some staged and edited again, deleted files, untracked files and folders).
//
//   scripts/bench bench_git_status [runs]
//
// Reader and git take turns, run by run. Prints the median of each and the
// ratio reader / git (below 1: the reader is faster). Before timing, checks
// that the reader's files, statuses and line counts equal git's; exits 1 when
// they do not.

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
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

struct Shape {
    int top, middle, files;
    int total() const { return top * middle * files; }
};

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

QProcessEnvironment gitEnvironment() {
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
    // git at its quickest: it refreshes the index in memory without writing
    // it back (the reader never writes either).
    env.insert("GIT_OPTIONAL_LOCKS", "0");
    return env;
}

QByteArray git(const QString& dir, const QStringList& args, bool writeIndex = false) {
    static const QProcessEnvironment env = gitEnvironment();
    QProcess p;
    QProcessEnvironment environment = env;
    if (writeIndex)
        environment.remove("GIT_OPTIONAL_LOCKS");
    p.setProcessEnvironment(environment);
    p.setWorkingDirectory(dir);
    p.start("git", args);
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("git %s: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

QString relative(const Shape& shape, int n) {
    const int top = n / (shape.middle * shape.files), middle = (n / shape.files) % shape.middle,
              file = n % shape.files;
    return QString("src%1/mod%2/file%3.txt").arg(top).arg(middle).arg(file);
}

void generate(const QString& root, const Shape& shape) {
    const int total = shape.total();
    // 1.5 % of the files modified, a third of those staged, a tenth of the
    // staged edited again; a few deleted; untracked files and folders.
    const int modified = std::max(30, total * 15 / 1000);
    const int staged = modified / 3;
    const int stagedThenEdited = std::max(1, staged / 10);
    const int deleted = std::max(5, total / 2000);
    const int untracked = std::max(20, total / 400);

    git(root, {"init", "-q", "-b", "main"});
    for (int n = 0; n < total; ++n)
        write(root + '/' + relative(shape, n), content(n));
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "generated"});
    const int step = total / modified;
    QStringList stagedPaths;
    for (int i = 0; i < modified; ++i) {
        const int n = i * step + step / 2;
        QByteArray edited = content(n);
        edited.replace("line 3 ", "line three ").replace("line 17 ", "line seventeen ");
        write(root + '/' + relative(shape, n), edited + "added 1\nadded 2\nadded 3\n");
        if (i < staged)
            stagedPaths << relative(shape, n);
    }
    git(root, QStringList{"add", "--"} + stagedPaths);
    for (int i = 0; i < stagedThenEdited; ++i)
        write(root + '/' + stagedPaths[i], content(i * step + step / 2, 10));
    for (int i = 0; i < deleted; ++i)
        QFile::remove(root + '/' + relative(shape, i * step + 1));
    for (int i = 0; i < untracked; ++i) {
        if (i % 2)
            write(root + QString("/untracked/part%1/new%2.txt").arg(i % 4).arg(i), content(100000 + i));
        else
            write(root + '/' + QString("src%1/loose%2.txt").arg(i % shape.top).arg(i), content(200000 + i));
    }
    // Let the index's stat data settle, as it has in a working copy in use.
    QThread::msleep(1100);
    git(root, {"status", "-s"}, true);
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

double timed(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// path -> (status letter, insertions, deletions); binary files count -1.
using Listing = std::map<QString, std::tuple<QChar, qint64, qint64>>;

QChar letter(GitFileStatus status) {
    switch (status) {
    case GitFileStatus::added:
        return 'A';
    case GitFileStatus::modified:
        return 'M';
    case GitFileStatus::deleted:
        return 'D';
    case GitFileStatus::renamed:
        return 'R';
    case GitFileStatus::untracked:
        return '?';
    case GitFileStatus::typeChanged:
        return 'T';
    }
    return 'X';
}

Listing readerListing(const QList<GitFileChange>& changes) {
    Listing out;
    for (const GitFileChange& c : changes)
        out[c.path] = {letter(c.status), c.isBinary ? -1 : c.insertions, c.isBinary ? -1 : c.deletions};
    return out;
}

QList<QByteArray> fields(const QByteArray& zOutput) {
    QList<QByteArray> parts = zOutput.split('\0');
    if (!parts.isEmpty() && parts.back().isEmpty())
        parts.removeLast();
    return parts;
}

// `git diff <args> --name-status -z` and `--numstat -z` joined (no renames in the data).
Listing gitListing(const QString& root, const QStringList& args) {
    Listing out;
    const QList<QByteArray> status = fields(git(root, args + QStringList{"--name-status", "-z"}));
    for (qsizetype i = 0; i + 1 < status.size(); i += 2)
        out[QString::fromUtf8(status[i + 1])] = {QChar(status[i].at(0)), 0, 0};
    for (const QByteArray& line : fields(git(root, args + QStringList{"--numstat", "-z"}))) {
        const QList<QByteArray> cols = line.split('\t');
        if (cols.size() != 3)
            qFatal("unexpected numstat line %s", line.constData());
        auto& entry = out[QString::fromUtf8(cols[2])];
        std::get<1>(entry) = cols[0] == "-" ? -1 : cols[0].toLongLong();
        std::get<2>(entry) = cols[1] == "-" ? -1 : cols[1].toLongLong();
    }
    return out;
}

std::pair<qint64, qint64> numstatTotals(const QByteArray& numstat) {
    qint64 insertions = 0, deletions = 0;
    for (const QByteArray& line : numstat.split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        if (cols.size() >= 3) {
            insertions += cols[0].toLongLong();
            deletions += cols[1].toLongLong();
        }
    }
    return {insertions, deletions};
}

int report(const Listing& ours, const Listing& theirs, const char* what) {
    int differences = 0;
    std::set<QString> paths;
    for (const auto& [path, _] : ours)
        paths.insert(path);
    for (const auto& [path, _] : theirs)
        paths.insert(path);
    for (const QString& path : paths) {
        const auto a = ours.find(path), b = theirs.find(path);
        if (a != ours.end() && b != theirs.end() && a->second == b->second)
            continue;
        if (++differences <= 5) {
            const auto show = [](const Listing& l, Listing::const_iterator it) {
                return it == l.end() ? QString("absent")
                                     : QString("%1 +%2 -%3")
                                           .arg(std::get<0>(it->second))
                                           .arg(std::get<1>(it->second))
                                           .arg(std::get<2>(it->second));
            };
            std::printf("  MISMATCH %s %s: reader %s, git %s\n", what, qPrintable(path),
                        qPrintable(show(ours, a)), qPrintable(show(theirs, b)));
        }
    }
    return differences;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    const std::vector<Shape> shapes{{10, 10, 20}, {20, 20, 50}, {40, 50, 50}};
    struct Row {
        int files;
        double details, status, stat, numstat;
    };
    std::vector<Row> rows;
    bool equal = true;

    for (const Shape& shape : shapes) {
        QTemporaryDir dir;
        const QString root = dir.path();
        QElapsedTimer setup;
        setup.start();
        generate(root, shape);
        std::printf("%d files: generated in %.1f s\n", shape.total(), double(setup.elapsed()) / 1000.0);
        std::fflush(stdout);

        GitStatusReader reader;
        const QUrl url = QUrl::fromLocalFile(root);
        const QStringList statusArgs{"status", "--porcelain=v2"};
        const QStringList numstatArgs{"diff", "--numstat", "-M", "HEAD"};

        // Results first (this also opens the reader's repository and warms
        // the file-system cache for both).
        const GitWorkingCopyDetails details = await(reader.workingCopyFiles(url));
        const GitWorkingCopyStat stat = await(reader.workingCopyStat(url));
        Listing gitUnstaged = gitListing(root, {"diff"});
        for (const QByteArray& path : fields(git(root, {"ls-files", "-z", "--others", "--exclude-standard",
                                                        "--directory", "--no-empty-directory"})))
            gitUnstaged[QString::fromUtf8(path)] = {'?', 0, 0};
        const Listing gitStaged = gitListing(root, {"diff", "--cached", "-M100%"});
        int differences = report(readerListing(details.unstaged), gitUnstaged, "unstaged");
        differences += report(readerListing(details.staged), gitStaged, "staged");
        const auto [gitInsertions, gitDeletions] = numstatTotals(git(root, numstatArgs));
        if (stat.insertions != gitInsertions || stat.deletions != gitDeletions) {
            ++differences;
            std::printf("  MISMATCH totals: reader +%lld -%lld, git +%lld -%lld\n",
                        (long long)stat.insertions, (long long)stat.deletions, (long long)gitInsertions,
                        (long long)gitDeletions);
        }
        std::printf("  %lld unstaged, %lld staged, totals +%lld -%lld: %s\n",
                    (long long)details.unstaged.size(), (long long)details.staged.size(),
                    (long long)stat.insertions, (long long)stat.deletions,
                    differences == 0 ? "equal to git's" : "DIFFERENT FROM GIT'S");
        equal = equal && differences == 0;
        std::fflush(stdout);

        std::vector<double> detailsMs, statusMs, statMs, numstatMs;
        for (int i = 0; i < runs; ++i) {
            detailsMs.push_back(timed([&] { await(reader.workingCopyFiles(url)); }));
            statusMs.push_back(timed([&] { git(root, statusArgs); }));
            statMs.push_back(timed([&] { await(reader.workingCopyStat(url)); }));
            numstatMs.push_back(timed([&] { git(root, numstatArgs); }));
        }
        rows.push_back(
            {shape.total(), median(detailsMs), median(statusMs), median(statMs), median(numstatMs)});
    }

    std::printf("\nmedian of %d runs, reader and git alternating (ms); ratio = reader / git\n", runs);
    std::printf("%8s  %-44s %9s %9s %7s\n", "files", "reader vs git", "reader", "git", "ratio");
    for (const Row& row : rows) {
        std::printf("%8d  %-44s %9.1f %9.1f %7.2f\n", row.files, "workingCopyFiles vs status --porcelain=v2",
                    row.details, row.status, row.details / row.status);
        std::printf("%8d  %-44s %9.1f %9.1f %7.2f\n", row.files, "workingCopyStat vs diff --numstat -M HEAD",
                    row.stat, row.numstat, row.stat / row.numstat);
    }
    std::printf("results %s\n", equal ? "equal git's in every working copy" : "DIFFER from git's");
    return equal ? 0 : 1;
}
