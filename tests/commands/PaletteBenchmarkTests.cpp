// How long one keystroke's rebuild takes over a large store, against the
// 16 ms of a frame, and how much of it is fetching. Run on demand:
// ZORVAN_BENCH=1 commands_tests --gtest_filter='PaletteBenchmark*'

#include "IntegrationContentFixture.h"
#include "model/PaletteQueries.h"
#include "support/Log.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstdio>

namespace {

// The empty subclass gives the benchmark a suite name of its own, which the test filter can
// select.
class PaletteBenchmark : public IntegrationContentFixture {};

TEST_F(PaletteBenchmark, OneKeystrokeOverEverySource) {
    // A variable that is set but empty counts as unset. The skip comes before the bulk inserts, so
    // an ordinary run pays only for SetUp.
    if (qEnvironmentVariableIsEmpty("ZORVAN_BENCH"))
        GTEST_SKIP() << "set ZORVAN_BENCH=1 to run";
    const QStringList words = {QStringLiteral("crash"),    QStringLiteral("sync"),  QStringLiteral("login"),
                               QStringLiteral("refactor"), QStringLiteral("build"), QStringLiteral("docs")};
    std::vector<Project*> projects;
    for (int i = 0; i < 200; ++i)
        projects.push_back(context().insert(
            std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/bench/project%1").arg(i)),
                                      QStringLiteral("project%1").arg(i), true, i, at(i))));
    context().save();
    for (int i = 0; i < 10'000; ++i) {
        auto* conversation =
            context().insert(std::make_unique<Conversation>(projects[size_t(i % 200)], agent, at(i), at(i)));
        // i = 7 gives "Fix the sync in module 7". With six words, even i get crash, login or build
        // and odd i the other three, so among conversations "crash" occurs only in titles and not
        // in first prompts.
        const QString text = QStringLiteral("Fix the %1 in module %2").arg(words[i % words.size()]).arg(i);
        // Half are titled; the others show their first prompt.
        if (i % 2 == 0)
            conversation->rename(text);
        else
            context().insert(std::make_unique<UserMessage>(conversation, QByteArray("{}"), text, at(i)));
    }
    context().save();
    GithubIntegration* octo = addGithub(QStringLiteral("octo"));
    LinearIntegration* acme = addLinear(QStringLiteral("Acme"));
    // Issue views take the sidebar orders 0 to 9 and pull request views 10 to 19, so no two share
    // a place.
    for (int i = 0; i < 10; ++i) {
        pinIssues(acme, QStringLiteral("T%1").arg(i), i);
        pinPulls(octo, 10 + i);
    }
    for (int i = 0; i < 5'000; ++i) {
        // Passing false leaves all 10,000 rows to the one save after the loop, instead of one save
        // for each row.
        addIssue(acme, QStringLiteral("ENG-%1").arg(i),
                 QStringLiteral("The %1 fails").arg(words[i % words.size()]), i, false);
        addPull(octo, QStringLiteral("octo/repo%1").arg(i % 40), i,
                QStringLiteral("Speed up %1").arg(words[(i + 1) % words.size()]), false);
    }
    context().save();
    configure();

    // Does the store reads alone and drops the results. It runs the issue and pull request reads
    // whatever the query is.
    const auto fetchOnce = [this] {
        Conversation::latest(context());
        context().fetch<Project>();
        PaletteQueries::pinnedItems(context());
        PaletteQueries::enabledIntegrations(context());
        PaletteQueries::linearIssues(context());
        PaletteQueries::githubPulls(context());
    };
    std::printf("rebuild of all seven sources: 10000 conversations, 200 projects, 20 pinned views, "
                "5000 issues, 5000 pull requests\n");
    std::printf("%-7s %-10s %12s %12s %8s %6s\n", "traces", "query", "ms/rebuild", "fetch ms", "fetch %",
                "rows");
    // The pass without traces has to come first, because the sink and filter rules set in the
    // second pass stay in force until after the loop.
    for (const bool traces : {false, true}) {
        if (traces) {
            Log::setSinkForTesting([](const Log::Record&) {});
            QLoggingCategory::setFilterRules(QStringLiteral("io.quintell.zorvan.*.debug=true"));
        }
        for (const QString& query : {QStringLiteral("c"), QStringLiteral("crash"), QStringLiteral("zqxjv")}) {
            // The query is set before the timer starts, so the work of changing it is not counted
            // and the loop repeats the rebuild for one fixed query.
            palette.setQuery(query);
            constexpr int runs = 5;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < runs; ++i)
                palette.rebuildResults();
            // Nanoseconds to milliseconds, then the mean: 50,000,000 ns over five runs is 10 ms.
            const double perRebuild = double(timer.nsecsElapsed()) / 1e6 / runs;
            // Fetching as the rebuild does it (the issue and pull fetches run for a query only).
            timer.restart();
            for (int i = 0; i < runs; ++i)
                fetchOnce();
            const double fetch = double(timer.nsecsElapsed()) / 1e6 / runs;
            // The share compares two separate timings, so it is an estimate and can come out above
            // 100%.
            std::printf("%-7s %-10s %12.1f %12.1f %7.0f%% %6lld\n", traces ? "on" : "off",
                        query.toUtf8().constData(), perRebuild, fetch, 100.0 * fetch / perRebuild,
                        qint64(palette.flatItems().size()));
        }
    }
    // Filter rules and sink belong to the process and not to this test, so they are set back for
    // tests that run after it.
    QLoggingCategory::setFilterRules(QString());
    Log::setSinkForTesting({});
    std::fflush(stdout);
}

} // namespace
