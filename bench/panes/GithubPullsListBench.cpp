// The GitHub pull-request list at size: an account holding 5,000 cached pull
// requests that match the list's filter; a page of 30 is stored through the
// store actor, and the list (a GithubContentPullsSection, offscreen) follows
// the save: the time from the save's end to the list's rows applied, and the
// list's own fetch-and-apply alone. Beside them, the plain SQL query of the
// same rows on the same file through SQLite (prepare, bind, step every row).
//   scripts/bench bench_github_pulls_list

#include "model/GithubContentFilter.h"
#include "model/GithubPullRequest.h"
#include "model/GithubPullRequestModelActor.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "panes/views/GithubContentPullsSection.h"
#include "shell/WindowState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Everything follows from n, so different numbers give different ids and URLs. Number 5001 becomes
// PR_5001 in org/repo1 (5001 % 40 is 1) with passing checks (5001 % 6 is 3); multiples of six get
// failing ones.
GithubPullRequestPayload payload(int n) {
    GithubPullRequestPayload p;
    p.id = QStringLiteral("PR_%1").arg(n);
    p.number = n;
    p.title = QStringLiteral("Pull request %1 with a title of ordinary length").arg(n);
    p.repositoryName = QStringLiteral("org/repo%1").arg(n % 40);
    p.url = QStringLiteral("https://github.com/%1/pull/%2").arg(p.repositoryName).arg(n);
    p.checkState = n % 6 ? GithubCheckState::success : GithubCheckState::failure;
    return p;
}

// Runs a coroutine to its end in a nested event loop and hands back its result. The optional holds
// the result without T needing a default constructor, and also tells whether the task is done.
template <typename T> T wait(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    auto drive = [&]() -> QCoro::Task<> {
        value.emplace(co_await std::move(task));
        loop.quit();
    };
    auto running = drive();
    // A task that finished at once has already called quit(), which does nothing to a loop not yet
    // running. Entering exec() then would wait for good.
    if (!value)
        loop.exec();
    return std::move(*value);
}

// Takes a copy to sort, and must not be given an empty list. The 15 runs in main have a true
// middle, the eighth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("default.store"));
    auto persistence = Persistence::setup(path);
    PersistentIdentifier account;
    {
        auto context = persistence->makeContext();
        auto* integration = context->insert(std::make_unique<GithubIntegration>(
            std::nullopt, QStringLiteral("octo"), GithubIntegrationSelectedContent::pulls));
        // The integration is saved before the rows that refer to it are made.
        context->save();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int n = 1; n <= 5000; ++n) {
            auto row = std::make_unique<GithubPullRequest>(payload(n), true, now);
            // Set before the insert, which takes the row's ownership away.
            row->setIntegration(integration);
            context->insert(std::move(row));
        }
        context->save();
        account = integration->id();
    }
    // The list and the plain SQL query further down both use this filter, so they select by the
    // same conditions.
    const GithubContentFilter filter;
    // Declared before the list that is handed it, so it is destroyed after it.
    WindowState window;
    std::unique_ptr<GithubContentPullsSection> list(
        GithubContentPullsSection::make(persistence, window, account, filter));
    // Not shown: the list loads nothing from GitHub, it only follows the store.
    list->resize(400, 800);
    constexpr int runs = 15;

    std::vector<double> follow;
    std::vector<double> saves;
    std::vector<double> following;
    // Carries on after the 5,000 rows above, so each stored page brings 30 new pull requests
    // instead of updating old ones. The first page is 5001 to 5030, and the fifteenth ends at
    // 5450.
    int next = 5001;
    for (int run = 0; run < runs; ++run) {
        QList<GithubPullRequestPayload> page;
        for (int i = 0; i < 30; ++i)
            page.append(payload(next++));
        // The list may follow before the store's await returns: time both from the start.
        QElapsedTimer clock;
        double followedAt = -1;
        QEventLoop loop;
        auto connection = QObject::connect(&list->rows(), &LiveQueryListModel::refetched, [&] {
            // Only the first refetch of a run sets the time; a later one leaves it alone.
            if (followedAt < 0)
                followedAt = clock.nsecsElapsed() / 1e6;
            loop.quit();
        });
        clock.start();
        GithubPullRequestModelActor actor(persistence);
        // This wait runs an event loop of its own, in which the list's refetch can already arrive.
        wait(actor.store(page, {}, account, false, QDateTime::currentDateTimeUtc()));
        const double savedAt = clock.nsecsElapsed() / 1e6;
        // Waits only if the refetch is still to come. After one that has already passed, the loop
        // could wait for a signal that isn't sent again.
        if (followedAt < 0)
            loop.exec();
        // The lambda refers to this run's locals, so it must be gone before they are. The
        // refetches timed below would otherwise still reach it.
        QObject::disconnect(connection);
        saves.push_back(savedAt);
        // Never negative: saved at 10 ms and followed at 12 gives 2, while followed at 8 gives 8 -
        // 8 = 0.
        follow.push_back(followedAt - std::min(savedAt, followedAt));
        following.push_back(followedAt);
    }
    const int shown = list->rows().rowCount();

    std::vector<double> refetch;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        list->rows().refetch();
        refetch.push_back(clock.nsecsElapsed() / 1e6);
    }

    const FetchDescriptor query = filter.pullsPredicate(account, QStringLiteral("octo"));
    std::vector<double> plain;
    // A second, read-only connection to the same file, so the query bypasses the app's own model
    // classes.
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    int counted = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        // Made anew in each run, so that preparing the statement is part of the time.
        SQLite::Statement statement(
            db, ("SELECT * FROM github_pull_requests WHERE " + query.predicate).toStdString());
        // SQLite numbers its parameters from 1.
        int index = 1;
        for (const SqlValue& value : query.arguments) {
            switch (value.type()) {
            case SqlValue::Type::null:
                statement.bind(index);
                break;
            case SqlValue::Type::integer:
                // The cast picks the 64-bit overload of bind.
                statement.bind(index, int64_t(value.integer()));
                break;
            case SqlValue::Type::real:
                statement.bind(index, value.real());
                break;
            case SqlValue::Type::text:
                // SQLiteCpp's bind copies the text, so the temporary string may go before the
                // statement is stepped.
                statement.bind(index, value.text().toStdString());
                break;
            case SqlValue::Type::bytes:
                statement.bind(index, value.bytes().constData(), int(value.bytes().size()));
                break;
            }
            ++index;
        }
        // Reset for each run, so the number printed is the rows of one query and not the sum of
        // all runs.
        counted = 0;
        while (statement.executeStep())
            ++counted;
        plain.push_back(clock.nsecsElapsed() / 1e6);
    }

    std::printf("pull-request list over %d cached pull requests (%d rows shown), %d runs, medians\n", counted,
                shown, runs);
    std::printf("store a page of 30 (actor)          %8.2f ms\n", median(saves));
    std::printf("store, then the list follows        %8.2f ms\n", median(following));
    std::printf("list follows after the save         %8.2f ms\n", median(follow));
    std::printf("list fetch + apply alone            %8.2f ms\n", median(refetch));
    std::printf("plain SQL query of the same rows    %8.2f ms\n", median(plain));
    return 0;
}
