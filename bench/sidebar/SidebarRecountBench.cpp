// The main thread's processor time while a transcript store actor saves
// 1,000 agent messages, one save each: once with a sidebar list on screen
// holding ten pinned views over 5,000 cached pull requests and 2,000 issues
// (every save reaches the main context, which refetches the list and
// recounts each view), and once with no window open, as the anchor.
//
//   scripts/bench bench_sidebar_recount [saves]
//
// Prints the main thread's processor time and the wall time of each run,
// and the recount's share: (with list - without) / saves.

#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ConversationItemModelActor.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunnerStore.h"
#include "shell/ConfigStore.h"
#include "shell/WindowState.h"
#include "sidebar/views/SidebarList.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Processor time, user and system together, that the calling thread has used so far. RUSAGE_THREAD
// is Linux's per-thread count, so two readings can be subtracted only when both come from the same
// thread.
double threadSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    // Seconds and microseconds are summed apart, so no carry is needed: 1 s 900,000 µs of user
    // time and 300,000 µs of system time give 1 + 1.2 = 2.2 s.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Members are destroyed in reverse order, so this reference to the persistence goes before the
// folder its file lies in is removed.
struct Store {
    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    PersistentIdentifier conversation;
};

// Fills a new store through one writing context and a single save. Both runs call it, so they
// start from the same amount of data.
std::unique_ptr<Store> makeStore() {
    auto store = std::make_unique<Store>();
    store->persistence = Persistence::setup(store->dir.filePath(QStringLiteral("default.store")));
    auto writer = store->persistence->makeContext();
    auto* github = writer->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("octocat"), GithubIntegrationSelectedContent::pulls));
    auto* linear = writer->insert(
        std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                            QStringLiteral("Ada"), QStringLiteral("ada@acme.io")));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 5,000 pulls over 20 repositories make 250 in each; i = 21 is number 22 in acme/repo1.
    for (int i = 0; i < 5000; ++i) {
        GithubPullRequestPayload pull;
        pull.repositoryName = QStringLiteral("acme/repo%1").arg(i % 20);
        pull.number = i + 1;
        pull.id = QStringLiteral("PR_%1").arg(i);
        pull.title = QStringLiteral("Pull request %1").arg(i);
        pull.url = QStringLiteral("https://github.com/%1/pull/%2").arg(pull.repositoryName).arg(pull.number);
        // Every seventh pull, from i = 0 on, is both closed and merged: 715 of the 5,000.
        pull.closed = pull.merged = i % 7 == 0;
        writer->insert(std::make_unique<GithubPullRequest>(pull, i % 3 != 0, now))->setIntegration(github);
    }
    const QString teams[] = {QStringLiteral("CORE"), QStringLiteral("WEB"), QStringLiteral("OPS"),
                             QStringLiteral("APP")};
    // The four teams take turns, 500 issues each, and each issue is dated one second before the
    // previous one, so no two share a time.
    for (int i = 0; i < 2000; ++i) {
        LinearIssuePayload issue;
        issue.id = QStringLiteral("issue-%1").arg(i);
        issue.identifier = QStringLiteral("%1-%2").arg(teams[i % 4]).arg(i);
        issue.title = issue.id;
        issue.teamKey = teams[i % 4];
        issue.url = QStringLiteral("https://linear.app/acme/issue/") + issue.identifier;
        issue.createdAt = issue.updatedAt = now.addSecs(-i);
        writer->insert(std::make_unique<LinearIssue>(issue))->setIntegration(linear);
    }
    // View 0 keeps the filter as constructed. Views 1 to 4 name two repositories each without
    // overlap: view 1 takes repo1 and repo6, together 500 pulls.
    for (int view = 0; view < 5; ++view) {
        GithubContentFilter filter;
        if (view > 0)
            filter.repositoryFullNames = {QStringLiteral("acme/repo%1").arg(view),
                                          QStringLiteral("acme/repo%1").arg(view + 5)};
        writer->insert(std::make_unique<GithubPullRequestsPinnedItem>(github, filter, view, std::nullopt));
    }
    // Four views name one team each and the fifth names none. Their 5 + view continues the numbers
    // 0 to 4 used above, so the ten views don't share one.
    for (int view = 0; view < 5; ++view) {
        const std::optional<QString> team = view < 4 ? std::optional<QString>(teams[view]) : std::nullopt;
        writer->insert(std::make_unique<LinearIssuesPinnedItem>(
            linear, team, team, LinearIssuesSortOrder::lastUpdated, 5 + view, std::nullopt));
    }
    QDir().mkpath(store->dir.filePath(QStringLiteral("project")));
    auto* project = writer->insert(std::make_unique<Project>(
        QUrl::fromLocalFile(store->dir.filePath(QStringLiteral("project"))), std::nullopt, true, 0, now));
    auto* agent =
        writer->insert(std::make_unique<Agent>(AgentType::codex, QStringLiteral("/opt/codex"), true, 0, now));
    auto* conversation = writer->insert(std::make_unique<Conversation>(project, agent, now, now));
    writer->save();
    // Only the identifier leaves this function, since the writing context ends here; the actor
    // later finds the conversation by it.
    store->conversation = conversation->id();
    return store;
}

struct Run {
    double cpu;
    double wall;
};

// Appends the messages one after another and measures this thread's work meanwhile. Call it on the
// thread that owns the list, or the list's share is missed.
Run saveMessages(Store& store, int saves) {
    ConversationItemModelActor items(store.persistence);
    QElapsedTimer wall;
    wall.start();
    const double start = threadSeconds();
    for (int i = 0; i < saves; ++i) {
        auto append = items.appendAgentMessage(store.conversation, QByteArray("{}"),
                                               QStringLiteral("Message %1 of the run").arg(i), std::nullopt,
                                               std::nullopt);
        // Waiting runs an event loop on this thread until the append is done, so the list's
        // updates can run between saves and count towards the time.
        QCoro::waitFor(std::move(append));
    }
    // Let the last refresh and refetch land.
    QCoreApplication::processEvents();
    // A second pass gives a turn to work that the first one queued.
    QCoreApplication::processEvents();
    // Both clocks are read after the passes above, so the work trailing the last save is included.
    return {threadSeconds() - start, wall.nsecsElapsed() / 1e9};
}

} // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Sends standard paths to test locations, away from the user's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    // Text that isn't a number becomes 0 and is raised to 1, which also keeps the division by
    // saves below valid.
    const int saves = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    Run without;
    {
        auto store = makeStore();
        without = saveMessages(*store, saves);
    }
    Run with;
    {
        // A store of its own, so the first run's messages don't add to this one's.
        auto store = makeStore();
        AgentRunnerStore runs;
        runs.setModelContainer(store->persistence);
        ConfigStore config;
        WindowState window;
        // Declared after everything it is given, so it is destroyed first.
        SidebarList list(store->persistence, runs, config, window);
        list.resize(280, 700);
        list.show();
        // Handles the events of the first showing before the measurement starts, so they aren't
        // charged to the saves.
        QCoreApplication::processEvents();
        with = saveMessages(*store, saves);
    }
    std::printf("%d saves, ten pinned views over 5000 pull requests and 2000 issues\n", saves);
    std::printf("no window:    main thread %.3f s, wall %.3f s\n", without.cpu, without.wall);
    std::printf("sidebar list: main thread %.3f s, wall %.3f s\n", with.cpu, with.wall);
    // With 3 s against 1 s over 1,000 saves, this prints 2 ms per save.
    std::printf("recount share: %.3f ms of main-thread time per save\n",
                (with.cpu - without.cpu) * 1000.0 / saves);
    return 0;
}
