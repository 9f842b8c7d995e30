// The pull-request cache at size: a 30-pull-request first page stored through
// GithubPullRequestModelActor into an account that holds 1,000 and then
// 20,000 pull requests (and the look for older copies of that page that
// follows it), and a filter's pulls predicate (fetch and count)
// over 20,000 rows, and a pinned view's itemCount and listItems over them;
// each beside the same reads run by the sqlite3 command
// line tool on the same file (its own ".timer", the best of five runs).
//   scripts/bench bench_integrations_content

#include "model/GithubContentFilter.h"
#include "model/GithubPullRequest.h"
#include "model/GithubPullRequestModelActor.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

GithubPullRequestPayload payload(int n) {
    GithubPullRequestPayload p;
    p.id = QStringLiteral("PR_%1").arg(n);
    p.number = n;
    p.title = QStringLiteral("Pull request %1").arg(n);
    p.repositoryName = QStringLiteral("org/repo%1").arg(n % 40);
    p.url = QStringLiteral("https://github.com/%1/pull/%2").arg(p.repositoryName).arg(n);
    p.isDraft = n % 7 == 0;
    p.closed = n % 5 == 0;
    p.merged = n % 10 == 0;
    p.authorLogin = n % 3 ? QStringLiteral("Mona") : QStringLiteral("hubot");
    if (n % 4)
        p.reviewDecision = GithubReviewDecision::approved;
    p.checkState = n % 6 ? GithubCheckState::success : GithubCheckState::failure;
    return p;
}

// Fills the account up to `total` pull requests, directly through a context.
void fill(Persistence& persistence, const PersistentIdentifier& account, int from, int total) {
    auto context = persistence.makeContext();
    auto* integration = context->object<GithubIntegration>(account);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = from; n < total; ++n) {
        auto row = std::make_unique<GithubPullRequest>(payload(n), n % 2 == 0, now.addSecs(-n));
        row->setIntegration(integration);
        context->insert(std::move(row));
    }
    context->save();
}

template <typename T> T wait(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    auto drive = [&]() -> QCoro::Task<> {
        value.emplace(co_await std::move(task));
        loop.quit();
    };
    auto running = drive();
    if (!value)
        loop.exec();
    return std::move(*value);
}

// The statement with its arguments written in as literals, for the CLI only.
QString literal(const FetchDescriptor& d, bool count) {
    QString sql = count ? QStringLiteral("SELECT count(*) FROM github_pull_requests WHERE ")
                        : QStringLiteral("SELECT * FROM github_pull_requests WHERE ");
    QString predicate = d.predicate;
    qsizetype at = 0;
    for (const SqlValue& value : d.arguments) {
        QString text;
        switch (value.type()) {
        case SqlValue::Type::null:
            text = QStringLiteral("NULL");
            break;
        case SqlValue::Type::integer:
            text = QString::number(value.integer());
            break;
        default:
            text = QLatin1Char('\'') +
                   QString(value.text()).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
        }
        at = predicate.indexOf(QLatin1Char('?'), at);
        predicate.replace(at, 1, text);
        at += text.size();
    }
    sql += predicate;
    if (!count && !d.sortBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + d.sortBy;
    return sql + QLatin1Char(';');
}

// The best "real" time the CLI reports over five runs of `sql`, in ms.
double cliMs(const QString& path, const QString& sql) {
    QString script = QStringLiteral(".output /dev/null\n.timer on\n");
    for (int i = 0; i < 5; ++i)
        script += sql + QLatin1Char('\n');
    QProcess cli;
    cli.start(QStringLiteral("sqlite3"), {path});
    if (!cli.waitForStarted(5000))
        return -1;
    cli.write(script.toUtf8());
    cli.closeWriteChannel();
    cli.waitForFinished(60000);
    const QString out = QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
    double best = -1;
    static const QRegularExpression real(QStringLiteral("Run Time: real ([0-9.]+)"));
    for (auto it = real.globalMatch(out); it.hasNext();) {
        const double ms = it.next().captured(1).toDouble() * 1000;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

template <typename F> double bestMs(int runs, F body) {
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        body(i);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("default.store"));
    auto persistence = Persistence::setup(path);
    PersistentIdentifier account;
    {
        auto context = persistence->makeContext();
        auto* github = context->insert(std::make_unique<GithubIntegration>(
            std::nullopt, QStringLiteral("mona"), GithubIntegrationSelectedContent::pulls));
        context->save();
        account = github->id();
    }

    int held = 0;
    int next = 1'000'000;
    for (int size : {1000, 20000}) {
        fill(*persistence, account, held, size);
        held = size;
        // Half the page new, half already cached, as a periodic refresh brings.
        QList<GithubPullRequestPayload> page;
        const double actorMs = bestMs(5, [&](int) {
            page.clear();
            for (int i = 0; i < 15; ++i)
                page << payload(i * 3) << payload(next++);
            GithubPullRequestModelActor actor(persistence);
            wait(actor.store(page, {}, account, true, QDateTime::currentDateTimeUtc()));
        });
        QStringList urls;
        for (const GithubPullRequestPayload& p : page)
            urls << QLatin1Char('"') + p.url + QLatin1Char('"');
        const QString reads =
            QStringLiteral("SELECT * FROM github_pull_requests WHERE integration_id = %1 AND url IN "
                           "(SELECT value FROM json_each('[%2]')) ORDER BY id; SELECT count(*) FROM "
                           "github_pull_requests WHERE integration_id = %1 AND involves_me = 1;")
                .arg(account.id)
                .arg(urls.join(QLatin1Char(',')));
        std::printf("store 30-pull first page into %6d pulls: actor %8.2f ms (whole write), sqlite3 CLI "
                    "reads %8.2f ms\n",
                    size, actorMs, cliMs(path, reads));
        // What a sync asks after every page: rows kept without an identifier
        // that may be older copies of the page's pull requests.
        const double copiesMs = bestMs(5, [&](int) {
            GithubPullRequestModelActor actor(persistence);
            wait(actor.possibleCopies(page, account));
        });
        std::printf("older copies of a 30-pull page among %6d pulls: actor %8.2f ms (whole read)\n", size,
                    copiesMs);
    }

    GithubContentFilter filter;
    filter.involvement = GithubFilterInvolvement::authored;
    filter.review = GithubFilterReview::approved;
    const FetchDescriptor descriptor = filter.pullsPredicate(account, QStringLiteral("Mona"));
    auto context = persistence->makeContext();
    size_t rows = 0;
    const double fetchMs = bestMs(5, [&](int) {
        context->reset();
        rows = context->fetch<GithubPullRequest>(descriptor).size();
    });
    qint64 counted = 0;
    const double countMs = bestMs(5, [&](int) { counted = context->count<GithubPullRequest>(descriptor); });
    std::printf("pulls predicate over %d pulls (%zu match): fetch %8.2f ms, sqlite3 CLI %8.2f ms\n", held,
                rows, fetchMs, cliMs(path, literal(descriptor, false)));
    std::printf("pulls predicate over %d pulls (%lld match): count %8.2f ms, sqlite3 CLI %8.2f ms\n", held,
                static_cast<long long>(counted), countMs, cliMs(path, literal(descriptor, true)));

    // A pinned view of the account's own pull requests, as the sidebar counts
    // it after every store change and the window lists it.
    PersistentIdentifier pinnedID;
    {
        auto writer = persistence->makeContext();
        auto* view = writer->insert(std::make_unique<GithubPullRequestsPinnedItem>(
            writer->object<GithubIntegration>(account), GithubContentFilter(), 0, std::nullopt));
        writer->save();
        pinnedID = view->id();
    }
    auto* view = context->object<GithubPullRequestsPinnedItem>(pinnedID);
    const FetchDescriptor viewDescriptor = *view->fetchDescriptor();
    qint64 viewCount = 0;
    const double itemCountMs = bestMs(5, [&](int) { viewCount = view->itemCount(*context); });
    qsizetype listed = 0;
    const double listMs = bestMs(5, [&](int) {
        context->reset();
        view = context->object<GithubPullRequestsPinnedItem>(pinnedID);
        listed = view->listItems(*context).size();
    });
    std::printf("pinned view over %d pulls (%lld match): itemCount %8.2f ms, sqlite3 CLI COUNT %8.2f ms\n",
                held, static_cast<long long>(viewCount), itemCountMs,
                cliMs(path, literal(viewDescriptor, true)));
    std::printf("pinned view over %d pulls (%lld listed): listItems %8.2f ms (fetch and order), sqlite3 CLI "
                "query %8.2f ms\n",
                held, static_cast<long long>(listed), listMs, cliMs(path, literal(viewDescriptor, false)));
    return 0;
}
