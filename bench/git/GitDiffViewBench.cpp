// Opens a file's diff of 100,000 added lines in the git panel's diff view
// against one of 100 lines, in the same run: from the entry being set until
// the view has painted. Its rows are drawn by a list view, so opening should
// cost about the same whatever the length (ratio near 1).
//   QT_QPA_PLATFORM=offscreen scripts/bench bench_git_diff_view [lines] [runs]

#include "git/views/GitChangesDiffView.h"
#include "git/views/GitDiffRowModel.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

GitFileEntry addedFile(qint64 count) {
    QList<GitDiffLine> lines;
    lines.reserve(count);
    for (qint64 i = 0; i < count; ++i)
        lines.append(GitDiffLine{i, GitDiffLine::Kind::addition, std::nullopt, i + 1,
                                 QStringLiteral("line %1 of the added file").arg(i)});
    GitFileChange change;
    change.path = QStringLiteral("big.txt");
    change.status = GitFileStatus::untracked;
    change.insertions = count;
    change.hunks = {GitDiffHunk{0, QStringLiteral("@@ -0,0 +1,%1 @@").arg(count), lines}};
    return GitFileEntry{change.path, std::nullopt, change};
}

// Milliseconds from setting the entry to the painted view.
double open(const GitFileEntry& entry) {
    GitChangesDiffView view;
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    view.setEntry(entry);
    QApplication::processEvents();
    view.repaint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // Every line is a row, with the section and hunk headers.
    if (view.rows()->rowCount() != entry.unstaged->insertions + 2) {
        std::fprintf(stderr, "expected %lld rows, the view has %d\n",
                     static_cast<long long>(entry.unstaged->insertions + 2), view.rows()->rowCount());
        std::exit(1);
    }
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const qint64 count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const GitFileEntry big = addedFile(count);
    const GitFileEntry small = addedFile(100);
    std::vector<double> bigMs, smallMs;
    for (int i = 0; i < runs; ++i) {
        bigMs.push_back(open(big));
        smallMs.push_back(open(small));
    }
    const double b = median(bigMs), s = median(smallMs);
    std::printf("median of %d opens, taking turns\n", runs);
    std::printf("diff of %lld lines: painted %.1f ms after the entry was set\n",
                static_cast<long long>(count), b);
    std::printf("diff of 100 lines:    painted %.1f ms after the entry was set\n", s);
    std::printf("ratio %lld/100 lines: %.2f\n", static_cast<long long>(count), b / s);
    return 0;
}
