// Times the working-copy reader beside the git CLI on four generated working
// copies (2,000, 20,000 and 100,000 files in nested folders, and 20,000 in
// 200 folders of 100 files with the changes spread over them, read through a
// symbolic link to its folder; modified files,
// some staged and edited again, deleted files, untracked files and folders).
//
//   scripts/bench bench_git_status [runs] [--trees DIR]
//
// Two kinds of read, each against git in the same run, wall and CPU time:
// - cold: a fresh process's first read (this program started again as a
//   child, timed from before the reader is made to the end of its first
//   read, its logging already set up as the application's is), as a user
//   meets it at start-up and on every switch of project;
// - warm: later reads by the same reader.
// git is a fresh process every time; its CPU time is the child's user and
// system time. Reader and git take turns, run by run. Prints the medians and
// the ratios reader / git (below 1: the reader is faster). Before timing,
// checks that the reader's files, statuses and line counts equal git's, warm
// and cold; exits 1 when they do not.
//
// The working copies are generated once into DIR (default: a folder in the
// temporary folder, or $ZORVAN_BENCH_GIT_TREES) and reused by later runs;
// neither the reader nor the timed git commands write to them.

#include "GitBench.h"
#include "git/GitStatusReader.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

extern char** environ;

namespace {

using GitBench::await;
using GitBench::content;
using GitBench::gitEnvironment;
using GitBench::write;

struct Shape {
    int top, middle, files;
    // One level of folders (`top` of them, `files` each) rather than two,
    // read through a symbolic link to the working copy, as a project in a
    // linked folder is (libgit2 resolves the link, the project's path keeps it).
    bool flat = false;
    int total() const { return top * middle * files; }
    QString name() const { return QString::number(total()) + (flat ? QStringLiteral(" flat") : QString()); }
    QString folder() const { return QString::number(total()) + (flat ? QStringLiteral("-flat") : QString()); }
};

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
    if (shape.flat)
        return QString("dir%1/file%2.txt").arg(n / shape.files).arg(n % shape.files);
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
        else if (shape.flat)
            write(root + '/' + QString("dir%1/loose%2.txt").arg(i * 7 % shape.top).arg(i),
                  content(200000 + i));
        else
            write(root + '/' + QString("src%1/loose%2.txt").arg(i % shape.top).arg(i), content(200000 + i));
    }
    // Let the index's stat data settle, as it has in a working copy in use.
    QThread::msleep(1100);
    git(root, {"status", "-s"}, true);
}

// The working copy of a shape under `trees`, generated unless an earlier run
// finished generating it (its mark is kept inside .git, out of the listing).
QString workingCopy(const QString& trees, const Shape& shape) {
    const QString root = trees + '/' + shape.folder();
    const QString mark = root + "/.git/bench-generated";
    if (QFile::exists(mark)) {
        std::printf("%s files: reused %s\n", qPrintable(shape.name()), qPrintable(root));
        return root;
    }
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    QElapsedTimer setup;
    setup.start();
    generate(root, shape);
    write(mark, "1\n");
    std::printf("%s files: generated in %s in %.1f s\n", qPrintable(shape.name()), qPrintable(root),
                double(setup.elapsed()) / 1000.0);
    return root;
}

// Wall and CPU time, in milliseconds.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts); // every thread of the process
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// `work` in this process: its wall time and the CPU time of all our threads.
Cost timed(const std::function<void()>& work) {
    const double cpu = processCpuMs();
    QElapsedTimer t;
    t.start();
    work();
    return {double(t.nsecsElapsed()) / 1e6, processCpuMs() - cpu};
}

double ms(const timeval& tv) {
    return double(tv.tv_sec) * 1e3 + double(tv.tv_usec) / 1e3;
}

// Runs a program in `dir` with its output to a file, waits for it and returns
// its wall time and its own user and system time; `output` gets what it wrote.
Cost spawned(const QString& dir, const QStringList& arguments, QByteArray* output = nullptr) {
    static const QStringList environment = gitEnvironment().toStringList();
    QTemporaryFile out;
    if (!out.open())
        qFatal("cannot make a temporary file");
    const GitBench::Spawned run = GitBench::spawn(dir, arguments, environment, out.handle());
    if (output) {
        out.seek(0);
        *output = out.readAll();
    }
    return {run.wallMs, ms(run.usage.ru_utime) + ms(run.usage.ru_stime)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

// What a read answered, in a form a child can print: for the files, the
// number of unstaged and staged changes and their summed lines; for the
// statistics, the totals.
QByteArray digest(const GitWorkingCopyDetails& details) {
    const GitWorkingCopyStat stat = details.stat();
    return QByteArray::number(details.unstaged.size()) + '/' + QByteArray::number(details.staged.size()) +
           "/+" + QByteArray::number(stat.insertions) + "/-" + QByteArray::number(stat.deletions);
}
QByteArray digest(const GitWorkingCopyStat& stat) {
    return '+' + QByteArray::number(stat.insertions) + "/-" + QByteArray::number(stat.deletions);
}

// The child: one reader, one first read; prints "wall cpu digest".
int coldRead(const QString& kind, const QString& root) {
    const QUrl url = QUrl::fromLocalFile(root);
    QByteArray answer;
    // The application sets its logging up as it starts, long before a first
    // read: that is process start, which the timing leaves out.
    Log::isEnabled(Log::Level::Debug, QStringLiteral("GitStatusReader"));
    const Cost cost = timed([&] {
        GitStatusReader reader;
        answer = kind == QLatin1String("files") ? digest(await(reader.workingCopyFiles(url)))
                                                : digest(await(reader.workingCopyStat(url)));
    });
    std::printf("%.3f %.3f %s\n", cost.wall, cost.cpu, answer.constData());
    return 0;
}

struct Timings {
    std::vector<double> wall, cpu;
    void add(const Cost& cost) {
        wall.push_back(cost.wall);
        cpu.push_back(cost.cpu);
    }
    Cost median() const { return {::median(wall), ::median(cpu)}; }
};

struct Row {
    QString files;
    const char* what;
    Cost ours, git;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--cold"))
        return coldRead(arguments[2], arguments[3]);

    const QString trees = GitBench::treesFolder(arguments);
    const int runs = arguments.size() > 1 ? std::max(1, arguments[1].toInt()) : 11;
    // The last: few folders of many files, the changes spread over them.
    const std::vector<Shape> shapes{{10, 10, 20}, {20, 20, 50}, {40, 50, 50}, {200, 1, 100, true}};
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<Row> rows;
    bool equal = true;

    for (const Shape& shape : shapes) {
        QString root = workingCopy(trees, shape);
        if (shape.flat) {
            const QString link = root + QStringLiteral("-link");
            QFile::remove(link);
            if (!QFile::link(root, link))
                qFatal("cannot link %s", qPrintable(link));
            root = link;
        }
        std::fflush(stdout);

        GitStatusReader reader;
        const QUrl url = QUrl::fromLocalFile(root);
        const QStringList statusArgs{"git", "status", "--porcelain=v2"};
        const QStringList numstatArgs{"git", "diff", "--numstat", "-M", "HEAD"};
        const QStringList coldFiles{self, "--cold", "files", root};
        const QStringList coldStat{self, "--cold", "stat", root};

        // Results first (this also warms the file-system cache for both).
        const GitWorkingCopyDetails details = await(reader.workingCopyFiles(url));
        const GitWorkingCopyStat stat = await(reader.workingCopyStat(url));
        Listing gitUnstaged = gitListing(root, {"diff"});
        for (const QByteArray& path : fields(git(root, {"ls-files", "-z", "--others", "--exclude-standard",
                                                        "--directory", "--no-empty-directory"})))
            gitUnstaged[QString::fromUtf8(path)] = {'?', 0, 0};
        const Listing gitStaged = gitListing(root, {"diff", "--cached", "-M100%"});
        int differences = report(readerListing(details.unstaged), gitUnstaged, "unstaged");
        differences += report(readerListing(details.staged), gitStaged, "staged");
        const auto [gitInsertions, gitDeletions] = numstatTotals(git(root, numstatArgs.mid(1)));
        if (stat.insertions != gitInsertions || stat.deletions != gitDeletions) {
            ++differences;
            std::printf("  MISMATCH totals: reader +%lld -%lld, git +%lld -%lld\n",
                        (long long)stat.insertions, (long long)stat.deletions, (long long)gitInsertions,
                        (long long)gitDeletions);
        }
        // A fresh process's first read answers as the warm reader does.
        for (const auto& [command, expected] :
             {std::pair{coldFiles, digest(details)}, std::pair{coldStat, digest(stat)}}) {
            QByteArray out;
            spawned(root, command, &out);
            const QByteArray answer = out.trimmed().split(' ').value(2);
            if (answer != expected) {
                ++differences;
                std::printf("  MISMATCH cold %s: %s, warm %s\n", qPrintable(command[2]), answer.constData(),
                            expected.constData());
            }
        }
        std::printf("  %lld unstaged, %lld staged, totals +%lld -%lld: %s\n",
                    (long long)details.unstaged.size(), (long long)details.staged.size(),
                    (long long)stat.insertions, (long long)stat.deletions,
                    differences == 0 ? "equal to git's, warm and cold" : "DIFFERENT FROM GIT'S");
        equal = equal && differences == 0;
        std::fflush(stdout);

        Timings coldFilesT, coldStatT, detailsT, statT, statusT, numstatT;
        const auto child = [&](const QStringList& command) {
            QByteArray out;
            spawned(root, command, &out);
            const QList<QByteArray> parts = out.trimmed().split(' ');
            return Cost{parts.value(0).toDouble(), parts.value(1).toDouble()};
        };
        for (int i = 0; i < runs; ++i) {
            coldFilesT.add(child(coldFiles));
            statusT.add(spawned(root, statusArgs));
            coldStatT.add(child(coldStat));
            numstatT.add(spawned(root, numstatArgs));
            detailsT.add(timed([&] { await(reader.workingCopyFiles(url)); }));
            statusT.add(spawned(root, statusArgs));
            statT.add(timed([&] { await(reader.workingCopyStat(url)); }));
            numstatT.add(spawned(root, numstatArgs));
        }
        const Cost status = statusT.median(), numstat = numstatT.median();
        rows.push_back(
            {shape.name(), "cold workingCopyFiles vs status --porcelain=v2", coldFilesT.median(), status});
        rows.push_back(
            {shape.name(), "warm workingCopyFiles vs status --porcelain=v2", detailsT.median(), status});
        rows.push_back(
            {shape.name(), "cold workingCopyStat vs diff --numstat -M HEAD", coldStatT.median(), numstat});
        rows.push_back(
            {shape.name(), "warm workingCopyStat vs diff --numstat -M HEAD", statT.median(), numstat});
    }

    std::printf("\nmedian of %d runs, reader and git alternating (ms); ratio = reader / git\n"
                "cold: a fresh process's first read; git: a fresh process each time\n",
                runs);
    std::printf("%11s  %-47s %9s %9s %6s  %9s %9s %6s\n", "files", "reader vs git", "wall", "git", "ratio",
                "cpu", "git", "ratio");
    for (const Row& row : rows)
        std::printf("%11s  %-47s %9.1f %9.1f %6.2f  %9.1f %9.1f %6.2f\n", qPrintable(row.files), row.what,
                    row.ours.wall, row.git.wall, row.ours.wall / row.git.wall, row.ours.cpu, row.git.cpu,
                    row.ours.cpu / row.git.cpu);
    std::printf("results %s\n", equal ? "equal git's in every working copy" : "DIFFER from git's");
    return equal ? 0 : 1;
}
