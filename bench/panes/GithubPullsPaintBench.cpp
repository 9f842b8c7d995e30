// The GitHub pull-request list opened on a store that an older version left
// with a 50 MB title in one of its 40 rows, against the same list of
// ordinary titles: the time from making the list to its first paint
// (offscreen, into an image), the median of 9 runs each.
//   scripts/bench bench_github_pulls_paint

#include "model/GithubContentFilter.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "panes/views/GithubContentPullsSection.h"
#include "shell/WindowState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Store {
    std::shared_ptr<Persistence> persistence;
    PersistentIdentifier account;
};

Store makeStore(const QString& path, bool hugeTitle) {
    Store store{Persistence::setup(path), {}};
    auto context = store.persistence->makeContext();
    auto* integration = context->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("octo"), GithubIntegrationSelectedContent::pulls));
    context->save();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 1; n <= 40; ++n) {
        GithubPullRequestPayload p;
        p.id = QStringLiteral("PR_%1").arg(n);
        p.number = n;
        p.title = QStringLiteral("Pull request %1 with a title of ordinary length").arg(n);
        p.repositoryName = QStringLiteral("org/repo");
        p.url = QStringLiteral("https://github.com/org/repo/pull/%1").arg(n);
        auto row = std::make_unique<GithubPullRequest>(p, true, now);
        row->setIntegration(integration);
        context->insert(std::move(row));
    }
    context->save();
    store.account = integration->id();
    if (hugeTitle) {
        // Written past the app, as a version without the cut stored it.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE github_pull_requests SET title = printf('%.*c', 52428800, 'x') WHERE number = 1");
    }
    return store;
}

double openAndPaint(const Store& store) {
    WindowState window;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<GithubContentPullsSection> list(
        GithubContentPullsSection::make(store.persistence, window, store.account, GithubContentFilter()));
    list->resize(400, 800);
    QImage image(list->size(), QImage::Format_ARGB32_Premultiplied);
    list->render(&image);
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const Store ordinary = makeStore(dir.filePath(QStringLiteral("ordinary.store")), false);
    const Store huge = makeStore(dir.filePath(QStringLiteral("huge.store")), true);
    std::vector<double> anchor;
    std::vector<double> ours;
    for (int run = 0; run < 9; ++run) {
        anchor.push_back(openAndPaint(ordinary));
        ours.push_back(openAndPaint(huge));
    }
    const double a = median(anchor);
    const double o = median(ours);
    std::printf("GitHub pull-request list, 40 rows, opened and painted (median of 9)\n");
    std::printf("anchor (ordinary titles):        %8.2f ms\n", a);
    std::printf("ours (one stored 50 MB title):   %8.2f ms\n", o);
    std::printf("ratio ours / anchor:             %8.2f\n", o / a);
    return 0;
}
