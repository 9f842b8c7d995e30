// The changed files of a large pull request as the detail page meets them:
// the cached list of 100 files with 3,000-line patches decoded and parsed
// into diff rows, beside `git apply --numstat` reading the same patch text
// (as one file with git's headers).
//
//   scripts/bench bench_github_diff_parser [runs]
//
// Prints the median of each step and the ratio parser / git (below 1: the
// parser is faster). Before timing, checks that the parsed addition and
// deletion lines equal git's counts; exits 1 when they do not.

#include "integrations/GithubDiffParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int fileCount = 100;
constexpr int hunksPerFile = 30;
constexpr int linesPerHunk = 100; // 3,000 lines a file

// Sixty context lines, twenty deletions and twenty additions a hunk, spread
// through it as review diffs tend to be.
QString patchOf(int file) {
    QString patch;
    for (int h = 0; h < hunksPerFile; ++h) {
        const int start = h * 200 + 1;
        patch += QStringLiteral("@@ -%1,80 +%1,80 @@ void function%2()\n").arg(start).arg(h);
        for (int i = 0; i < linesPerHunk; ++i) {
            const int kind = i % 10;
            const QString text =
                QStringLiteral("    value_%1_%2 = compute(%3, \"text\");\n").arg(file).arg(h).arg(i);
            patch += (kind < 6 ? QLatin1Char(' ') : kind < 8 ? QLatin1Char('-') : QLatin1Char('+')) + text;
        }
    }
    return patch;
}

// Milliseconds of one step over the runs.
struct Samples {
    std::vector<double> ms;
    double median() {
        std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
        return ms[ms.size() / 2];
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

    QList<GithubPullFilePayload> files;
    QByteArray gitPatch;
    for (int f = 0; f < fileCount; ++f) {
        const QString name = QStringLiteral("src/module%1/file%1.cpp").arg(f);
        const QString patch = patchOf(f);
        files.append(
            {name, std::nullopt, QStringLiteral("modified"), hunksPerFile * 20, hunksPerFile * 20, patch});
        gitPatch += "diff --git a/" + name.toUtf8() + " b/" + name.toUtf8() + "\n--- a/" + name.toUtf8() +
                    "\n+++ b/" + name.toUtf8() + "\n" + patch.toUtf8();
    }
    const QByteArray cached = GithubPullFilePayload::encodeList(files);

    QTemporaryDir dir;
    const QString patchPath = dir.filePath(QStringLiteral("pull.patch"));
    {
        QFile out(patchPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(gitPatch) != gitPatch.size())
            qFatal("cannot write the patch");
    }
    const auto gitNumstat = [&] {
        QProcess git;
        git.setWorkingDirectory(dir.path());
        git.start(QStringLiteral("git"), {QStringLiteral("apply"), QStringLiteral("--numstat"), patchPath});
        git.waitForFinished(-1);
        if (git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
            qFatal("git apply: %s", git.readAllStandardError().constData());
        return git.readAllStandardOutput();
    };

    // The same counts as git, or the timing means nothing.
    qint64 gitAdded = 0, gitDeleted = 0;
    for (const QByteArray& line : gitNumstat().split('\n'))
        if (const QList<QByteArray> fields = line.split('\t'); fields.size() == 3) {
            gitAdded += fields[0].toLongLong();
            gitDeleted += fields[1].toLongLong();
        }
    qint64 added = 0, deleted = 0, lines = 0;
    for (const GitFileChange& change :
         GithubDiffParser::fileChanges(*GithubPullFilePayload::decodeList(cached)))
        for (const GitDiffHunk& hunk : change.hunks)
            for (const GitDiffLine& line : hunk.lines) {
                ++lines;
                added += line.kind == GitDiffLine::Kind::addition;
                deleted += line.kind == GitDiffLine::Kind::deletion;
            }
    if (added != gitAdded || deleted != gitDeleted) {
        std::printf("mismatch: parser +%lld -%lld, git +%lld -%lld\n", (long long)added, (long long)deleted,
                    (long long)gitAdded, (long long)gitDeleted);
        return 1;
    }

    Samples decodeMs, parseMs, totalMs, gitMs;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto decoded = GithubPullFilePayload::decodeList(cached);
        const double decodeTime = timer.nsecsElapsed() / 1e6;
        const QList<GitFileChange> changes = GithubDiffParser::fileChanges(*decoded);
        const double total = timer.nsecsElapsed() / 1e6;
        if (changes.size() != fileCount)
            qFatal("lost files");
        decodeMs.ms.push_back(decodeTime);
        parseMs.ms.push_back(total - decodeTime);
        totalMs.ms.push_back(total);

        timer.restart();
        gitNumstat();
        gitMs.ms.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::printf("pull request: %d files, %lld diff lines (+%lld -%lld), cached list %.1f MB, %d runs\n",
                fileCount, (long long)lines, (long long)added, (long long)deleted, cached.size() / 1e6, runs);
    std::printf("decode cached list      %8.1f ms\n", decodeMs.median());
    std::printf("parse into diff rows    %8.1f ms\n", parseMs.median());
    std::printf("decode + parse          %8.1f ms\n", totalMs.median());
    std::printf("git apply --numstat     %8.1f ms\n", gitMs.median());
    std::printf("ratio (decode + parse) / git: %.2f\n", totalMs.median() / gitMs.median());
    return 0;
}
