// Resident memory while a loopback host answers 1,000 MiB without a length
// (chunked, as fast as it is read) to the usage fetcher, to the GitHub
// client's REST GET and GraphQL POST, and to the Linear client's POST,
// against the same process's resident memory at idle just before (its
// network stack made and used once). The GUI thread is kept busy for
// most of the run, as a loaded app's is: the answer's bound must hold in
// memory whatever that thread does. Prints, for each client, how it ended,
// what the host managed to send, the peak (ours, sampled every millisecond
// and read as the kernel's high-water mark) and peak − idle.
//   scripts/bench bench_answer_memory [MiB, default 1000] [busy ms of every 20 ms more, default 200]

#include "../../tests/support/FloodHost.h"
#include "../common/ResidentMemory.h"

#include "integrations/GithubClient.h"
#include "integrations/GithubClientError.h"
#include "integrations/LinearClient.h"
#include "model/AgentUsageError.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "usage/AgentUsageHTTP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using Fetch = std::function<QCoro::Task<>(QUrl)>;

// Runs one fetch to its end from the event loop; its failure's text, or empty.
QString run(const Fetch& fetch, const QUrl& url) {
    QString failure;
    QEventLoop loop;
    bool done = false;
    [](Fetch fetch, QUrl url, QString* failure, bool* done, QEventLoop* loop) -> QCoro::Task<> {
        try {
            co_await fetch(url);
        } catch (const std::exception& error) {
            *failure = QString::fromUtf8(error.what());
        }
        *done = true;
        loop->quit();
    }(fetch, url, &failure, &done, &loop);
    if (!done)
        loop.exec();
    return failure;
}

QUrl urlOf(const FloodHost& host, const char* path) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(host.port()).arg(QLatin1String(path)));
}

} // namespace

int main(int argc, char** argv) {
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 1000;
    const int busyMs = argc > 2 ? std::atoi(argv[2]) : 200;
    QCoreApplication application(argc, argv);
    AppIdentity::apply();
    // The Linear client finds its endpoint in the settings: a scratch
    // settings folder beside this program, never the user's.
    QTemporaryDir config(QCoreApplication::applicationDirPath() + QStringLiteral("/config-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    AgentUsageHTTP::setDeadlineForTesting(std::chrono::minutes(10));

    const Fetch usage = [](QUrl url) -> QCoro::Task<> {
        co_await AgentUsageHTTP::getBody(url, {}, QStringLiteral("Codex"));
    };
    const Fetch github = [](QUrl url) -> QCoro::Task<> {
        co_await GithubClient::request(url, QStringLiteral("token"),
                                       QSslConfiguration::defaultConfiguration(), "GET", std::nullopt);
    };

    // GitHub's GraphQL posts its documents (the pulls search and look-ups).
    const Fetch githubGraphQL = [](QUrl url) -> QCoro::Task<> {
        co_await GithubClient::request(url, QStringLiteral("token"),
                                       QSslConfiguration::defaultConfiguration(), "POST",
                                       QByteArray(R"({"query":"{ viewer { login } }"})"));
    };
    // Linear posts every document, to the endpoint in the settings.
    const Fetch linear = [](QUrl url) -> QCoro::Task<> {
        AppSettings().setValue(QLatin1String(Endpoints::linearGraphQL), url.toString());
        co_await LinearClient::fetchViewer(QStringLiteral("key"), QSslConfiguration::defaultConfiguration());
    };

    // Idle: every client's network stack made and used once, then left to settle.
    {
        FloodHost small(64 * 1024);
        for (const Fetch* fetch : {&usage, &github, &githubGraphQL})
            if (const QString failed = run(*fetch, urlOf(small, "/warm")); !failed.isEmpty()) {
                std::fprintf(stderr, "warm-up failed: %s\n", qPrintable(failed));
                return 1;
            }
    }
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    const long idle = statusKiB("VmRSS");

    std::printf(
        "a loopback host sends %lld MiB chunked (no length); the GUI thread is busy %d ms of every %d ms\n",
        (long long)mib, busyMs, busyMs + 20);
    std::printf("anchor=idle  resident %8.1f MiB\n", double(idle) / 1024);
    // The GUI thread's own work: held for busyMs, then free for 20 ms.
    QTimer busy;
    busy.setInterval(20);
    QObject::connect(&busy, &QTimer::timeout, [busyMs] {
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < busyMs) {
        }
    });
    long worst = 0;
    for (const auto& [name, fetch, path] :
         {std::tuple{"usage fetcher", &usage, "/api/usage"}, std::tuple{"GitHub client", &github, "/user"},
          std::tuple{"GitHub GraphQL", &githubGraphQL, "/graphql"},
          std::tuple{"Linear client", &linear, "/graphql"}}) {
        FloodHost host(mib << 20);
        PeakResident resident;
        busy.start();
        QElapsedTimer timer;
        timer.start();
        const QString failed = run(*fetch, urlOf(host, path));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        busy.stop();
        const long peak = resident.peakKiB();
        worst = std::max(worst, peak - idle);
        std::printf("%s: %s after %.2f s; the host sent %.1f MiB\n", name,
                    failed.isEmpty() ? "the whole answer was taken (no bound)"
                                     : qPrintable(QStringLiteral("failed \"%1\"").arg(failed)),
                    seconds, double(host.sent()) / (1 << 20));
        std::printf("  ours=peak    resident %8.1f MiB   peak - idle %6.1f MiB   ratio ours/anchor %.3f\n",
                    double(peak) / 1024, double(peak - idle) / 1024, double(peak) / double(idle));
    }
    std::printf("largest peak - idle %.1f MiB (aim: at most 32 MiB)\n", double(worst) / 1024);
    return 0;
}
