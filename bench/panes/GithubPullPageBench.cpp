// A pull request of 300 files and 60,000 diff lines on its page: the rebuild
// of the rows from the cached file list (decode, parse, flatten) off the main
// thread; on the main thread, swapping the rows in and painting the first
// screen, and the longest the main thread went without running its event
// loop while the rebuild ran. Beside them, the git panel's diff view opening
// the same change (its 60,000 lines as one file) and painting its first screen.
//   scripts/bench bench_github_pull_page

#include "git/views/GitChangesDiffView.h"
#include "integrations/GithubDiffParser.h"
#include "integrations/GithubPullFilePayload.h"
#include "model/GithubPullDetailCacheModelActor.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "panes/GithubPullDiffRow.h"
#include "panes/views/GithubPullRequestDetailView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Only the default: main replaces it with its second argument before the first patch is built.
int fileCount = 300;
constexpr int linesPerFile = 200; // 60,000 lines

// Builds one file's diff text in four passes of 50 lines. The file number goes into each line, so
// no two files share their text.
QString patchOf(int file) {
    QString patch;
    for (int h = 0; h < 4; ++h) {
        patch += QStringLiteral("@@ -%1,45 +%1,45 @@ void function%2()").arg(h * 100 + 1).arg(h);
        for (int i = 0; i < linesPerFile / 4; ++i) {
            // Of every ten lines six are context, two removed and two added. Over 200 lines that
            // makes 40 added and 40 removed, the two counts main gives each file's payload.
            const int kind = i % 10;
            patch += QLatin1Char('\n');
            patch += kind < 6 ? QLatin1Char(' ') : kind < 8 ? QLatin1Char('-') : QLatin1Char('+');
            patch += QStringLiteral("    value_%1_%2 = compute(%3, \"text\");").arg(file).arg(h).arg(i);
        }
    }
    return patch;
}

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper of the two middle values: of four samples, the third smallest. It needs at least one
// sample, which main ensures by running at least once.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs a coroutine to its end from plain code, serving events in a nested loop meanwhile. The
// coroutine reaches the locals here by reference, which holds because this function doesn't return
// before the task is done.
void wait(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    auto drive = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    // The task may finish before this call returns. Its quit() then reaches a loop that isn't
    // running and is lost, so exec() is entered only while done is still false.
    auto running = drive();
    if (!done)
        loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    // The platform plugin is picked when QApplication is constructed, so this has to come first.
    // It lets the bench run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 2)
        fileCount = std::max(1, atoi(argv[2]));
    // atoi gives 0 for text that is no number. Raising it to 1 keeps the sample lists from being
    // empty when median indexes them.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QList<GithubPullFilePayload> files;
    for (int f = 0; f < fileCount; ++f)
        files.append({QStringLiteral("src/module%1/file%2.cpp").arg(f % 17).arg(f), std::nullopt,
                      QStringLiteral("modified"), 40, 40, patchOf(f)});
    const QByteArray data = GithubPullFilePayload::encodeList(files);

    std::vector<double> rebuild;
    qsizetype rowCount = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        // Called directly on this thread, so the sample holds the work alone, without any handover
        // between threads.
        rowCount = GithubPullDiffRow::rows(data).size();
        rebuild.push_back(clock.nsecsElapsed() / 1e6);
    }

    QTemporaryDir dir;
    auto persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
    PersistentIdentifier pull;
    {
        auto context = persistence->makeContext();
        GithubPullRequestPayload payload;
        payload.id = QStringLiteral("PR_1");
        payload.number = 1;
        payload.title = QStringLiteral("A large change");
        payload.repositoryName = QStringLiteral("octo/hello");
        payload.url = QStringLiteral("https://github.com/octo/hello/pull/1");
        auto* row = context->insert(
            std::make_unique<GithubPullRequest>(payload, true, QDateTime::currentDateTimeUtc()));
        context->save();
        // The context took ownership of the row, so only the identifier is carried out of this
        // block.
        pull = row->id();
    }
    // Stored under the same URL as the pull request's row, and waited for, so that the cached list
    // is in place before the first page opens.
    wait(GithubPullDetailCacheModelActor(persistence)
             .store(QStringLiteral("https://github.com/octo/hello/pull/1"), std::nullopt, data,
                    QDateTime::currentDateTimeUtc()));

    std::vector<double> swap, paint, stall;
    for (int run = 0; run < runs; ++run) {
        // The page has no account, so it fetches nothing: it only rebuilds from the cache.
        QElapsedTimer ticks;
        // The timer asks for a tick every millisecond, and each tick measures the time since the
        // one before. If the main thread is busy for 40 ms, the next tick comes late and records a
        // gap of about 40.
        double longest = 0;
        QTimer beat;
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, ticks.nsecsElapsed() / 1e6);
            ticks.restart();
        });
        QElapsedTimer swapClock;
        // Negative means the rows haven't been swapped in yet; the polling loop below runs on
        // that.
        double swapped = -1;
        QEventLoop loop;
        GithubPullRequestDetailView page(persistence, pull);
        page.resize(900, 800);
        // The swap is timed from the moment the model announces its reset to the page's
        // rowsChanged, so it includes what the page does in between. Both connections are made
        // before show().
        QObject::connect(page.list().model(), &QAbstractItemModel::modelAboutToBeReset,
                         [&] { swapClock.start(); });
        QObject::connect(&page, &GithubPullRequestDetailView::rowsChanged, [&] {
            swapped = swapClock.nsecsElapsed() / 1e6;
            loop.quit();
        });
        ticks.start();
        beat.start();
        page.show();
        QElapsedTimer limit;
        limit.start();
        // Short slices of event handling let the beat timer and the page's work run in turn. The
        // limit of 20 seconds ends the wait if rowsChanged doesn't come; the sample is then -1.
        while (swapped < 0 && limit.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        beat.stop();
        QElapsedTimer paintClock;
        paintClock.start();
        // Grabbing renders the page into a pixmap at once, so the clock needn't wait for a paint
        // event.
        page.grab();
        paint.push_back(paintClock.nsecsElapsed() / 1e6);
        swap.push_back(swapped);
        stall.push_back(longest);
    }

    // The git panel: the same lines as one file's change.
    GitFileChange change;
    change.path = QStringLiteral("src/all.cpp");
    for (const GitFileChange& file : GithubDiffParser::fileChanges(files))
        for (GitDiffHunk hunk : file.hunks) {
            // The hunk is a copy and gets its position in the joined list as its index: 0 for the
            // first, 1 for the next. Indexes taken from separate files could repeat.
            hunk.index = change.hunks.size();
            change.hunks.append(hunk);
            change.insertions += 40;
        }
    GitFileEntry entry{change.path, std::nullopt, change};
    std::vector<double> gitOpen;
    for (int run = 0; run < runs; ++run) {
        // A new view for each run, shown before the clock starts, so the sample covers setting the
        // entry and painting but not making the widget.
        GitChangesDiffView view;
        view.resize(900, 800);
        view.show();
        QElapsedTimer clock;
        clock.start();
        view.setEntry(entry);
        view.grab();
        gitOpen.push_back(clock.nsecsElapsed() / 1e6);
    }

    std::printf("pull request: %d files, %d diff lines, %lld rows, cached list %.1f MB, %d runs, medians\n",
                fileCount, fileCount * linesPerFile, static_cast<long long>(rowCount), data.size() / 1e6,
                runs);
    std::printf("rebuild off the main thread (decode, parse, rows)   %8.1f ms\n", median(rebuild));
    std::printf("main thread: swap the rows in                        %8.1f ms\n", median(swap));
    std::printf("main thread: paint the first screen                  %8.1f ms\n", median(paint));
    std::printf("main thread: longest gap while the rebuild ran       %8.1f ms\n", median(stall));
    std::printf("git panel diff view: open the same change and paint  %8.1f ms\n", median(gitOpen));
    return 0;
}
