// The GitHub pull-request list opened on a store that an older version left
// with a 50 MB title in one of its 40 rows, against the same list of
// ordinary titles: the time from making the list to its first paint
// (offscreen, into an image), the median of 9 runs each. The older store is
// opened as the app opens it, migration included (timed once, apart); a
// store holding the title past the migration (the title cut as it is read)
// is timed beside them.
//   scripts/bench bench_github_pulls_paint

#include "../common/BenchTiming.h"

#include "model/GithubContentFilter.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Schema.h"
#include "panes/views/GithubContentPullsSection.h"
#include "shell/WindowState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>

#include <cstdio>
#include <vector>

namespace {

struct Store {
    std::shared_ptr<Persistence> persistence;
    PersistentIdentifier account;
};

enum class Title { ordinary, hugeBeforeMigration, hugeAfterMigration };

constexpr const char* hugeTitle =
    "UPDATE github_pull_requests SET title = printf('%.*c', 52428800, 'x') WHERE number = 1";

// The 40 rows of an account, written with the app's own classes.
PersistentIdentifier fill(Persistence& persistence) {
    auto context = persistence.makeContext();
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
    return integration->id();
}

// The same rows in a store of the step before pull requests kept their
// identifier, the first one's title 50 MB.
void writeOlderStore(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA foreign_keys = ON");
    for (const Schema::Migration& migration : Schema::migrations())
        if (migration.version < Schema::currentVersion()) {
            db.exec(migration.sql);
            db.exec("PRAGMA user_version = " + std::to_string(migration.version));
        }
    db.exec("INSERT INTO integrations (id, kind, uid, host, username, kind_string, last_selected_content) "
            "VALUES (1, 'GithubIntegration', 'github-octo', '', 'octo', 'github', 'pulls')");
    for (int n = 1; n <= 40; ++n)
        db.exec("INSERT INTO github_pull_requests (integration_id, number, title, url, repository_name, "
                "involves_me, synced_at) VALUES (1, " +
                std::to_string(n) + ", 'Pull request " + std::to_string(n) +
                " with a title of ordinary length', 'https://github.com/org/repo/pull/" + std::to_string(n) +
                "', 'org/repo', 1, 0)");
    db.exec(hugeTitle);
}

Store makeStore(const QString& path, Title title, double* migration = nullptr) {
    if (title == Title::hugeBeforeMigration) {
        writeOlderStore(path);
        QElapsedTimer opening;
        opening.start();
        Store store{Persistence::setup(path), {}};
        if (migration)
            *migration = msSince(opening);
        store.account = store.persistence->makeContext()->fetch<GithubIntegration>().front()->id();
        return store;
    }
    Store store{Persistence::setup(path), {}};
    store.account = fill(*store.persistence);
    if (title == Title::hugeAfterMigration) {
        // Written past the app, as a version without the cut stored it.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec(hugeTitle);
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
    return msSince(clock);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    double migration = 0;
    const Store ordinary = makeStore(dir.filePath(QStringLiteral("ordinary.store")), Title::ordinary);
    const Store older =
        makeStore(dir.filePath(QStringLiteral("older.store")), Title::hugeBeforeMigration, &migration);
    const Store past = makeStore(dir.filePath(QStringLiteral("past.store")), Title::hugeAfterMigration);
    std::vector<double> anchor;
    std::vector<double> ours;
    std::vector<double> unmigrated;
    for (int run = 0; run < 9; ++run) {
        anchor.push_back(openAndPaint(ordinary));
        ours.push_back(openAndPaint(older));
        unmigrated.push_back(openAndPaint(past));
    }
    const double a = median(anchor);
    const double o = median(ours);
    const double u = median(unmigrated);
    std::printf("GitHub pull-request list, 40 rows, opened and painted (median of 9)\n");
    std::printf("anchor (ordinary titles):                          %8.2f ms\n", a);
    std::printf("ours (store of the older version, 50 MB title):    %8.2f ms\n", o);
    std::printf("ratio ours / anchor:                               %8.2f\n", o / a);
    std::printf("that store's migration, once, when the app opens:  %8.2f ms\n", migration);
    std::printf("a 50 MB title past the migration (cut when read):  %8.2f ms (ratio %.2f)\n", u, u / a);
    return 0;
}
