// "All conversations" over 10,000 conversations (200 projects, half of them
// untitled, so their rows show their first prompt), offscreen: opening the
// list in a window already shown (its view made, shown and painted in the
// window, as the app opens it) and the tenth load-more (the pass
// that reads and shows rows 501 to 550). Beside each, as the anchor, the
// sqlite3 command-line shell running the same page's query on the same file:
// its 50 conversations in list order with their projects and the first
// prompt of the untitled ones (the shell's start and the file's opening
// included, as a fresh process pays them).
//
//   scripts/bench bench_latest_conversations [sessions]
//
// Prints the median over the sessions of each and the first session's
// (nothing read before), the ratios ours / anchor, every load-more's time,
// and how many stored objects the main context holds after the sessions.

#include "../common/BenchTiming.h"
#include "../common/LargeStore.h"
#include "runners/AgentRunnerStore.h"
#include "shell/WindowState.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "sidebar/views/LatestConversationsContentView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The page of 50 after `offset` rows, as the list shows it.
QString pageQuery(int offset) {
    return QStringLiteral(
               "SELECT c.id, c.project_id, p.name, a.type_raw, c.created_at, c.last_prompt_at, c.title,"
               " CASE WHEN c.title IS NULL THEN (SELECT i.text FROM conversation_items AS i"
               " WHERE i.conversation_id = c.id AND i.kind = 'UserMessage' ORDER BY i.created_at, i.id LIMIT "
               "1)"
               " END FROM (SELECT id FROM conversations WHERE archived = 0"
               " ORDER BY last_prompt_at DESC, id DESC LIMIT 50 OFFSET %1) AS page"
               " JOIN conversations AS c ON c.id = page.id JOIN projects AS p ON p.id = c.project_id"
               " LEFT JOIN agents AS a ON a.id = c.agent_id ORDER BY c.last_prompt_at DESC, c.id DESC;")
        .arg(offset);
}

double sqliteShell(const QString& file, const QString& query) {
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), file, query});
    if (!shell.waitForFinished(60'000) || shell.exitStatus() != QProcess::NormalExit ||
        shell.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", shell.readAllStandardError().constData());
        return 0;
    }
    return msSince(timer);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int sessions = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("default.store"));
    std::shared_ptr<Persistence> store = Persistence::setup(file);
    LargeStore::write(*store, QDateTime::currentDateTimeUtc(), false);
    AgentRunnerStore runs;
    runs.setModelContainer(store);
    WindowState window;
    // The list opens inside a window that already shows what the app's
    // start-up shows: the sidebar's rows, their symbols (read through the
    // icon theme and drawn from their templates) and text at the sidebar's
    // sizes, so the window and the fonts exist before the first session.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    const auto text = [&](const QString& line, qreal size, bool bold) {
        auto* label = new QLabel(line, &host);
        QFont font = Typography::sized(label->font(), size);
        font.setBold(bold);
        label->setFont(font);
        layout->addWidget(label);
    };
    text(QStringLiteral("All conversations"), Typography::body, false);
    text(QStringLiteral("Projects"), Typography::subheadline, true); // a section's header
    text(QStringLiteral("3 conversations"), Typography::caption, false);
    // The symbols of the all-conversations row and of a project row.
    for (const QString& name : {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("folder")}) {
        auto* symbol = new QLabel(&host);
        symbol->setPixmap(SymbolIcon::pixmap(name, {16, 16}, Qt::black));
        layout->addWidget(symbol);
    }
    host.resize(420, 740);
    host.show();
    QApplication::processEvents();

    std::vector<double> opening, tenth, shellFirst, shellTenth;
    std::vector<std::vector<double>> loads(10);
    for (int session = 0; session < sessions; ++session) {
        QElapsedTimer timer;
        timer.start();
        auto* page = new LatestConversationsContentView(store, runs, window, {}, &host);
        layout->addWidget(page, 1);
        page->show();
        QApplication::processEvents();
        opening.push_back(msSince(timer));
        for (int load = 0; load < 10; ++load) {
            timer.restart();
            page->loadMore();
            QApplication::processEvents();
            loads[size_t(load)].push_back(msSince(timer));
        }
        tenth.push_back(loads[9].back());
        if (page->limit() != 550)
            std::fprintf(stderr, "unexpected limit %d\n", page->limit());
        delete page;
        QApplication::processEvents();
        shellFirst.push_back(sqliteShell(file, pageQuery(0)));
        shellTenth.push_back(sqliteShell(file, pageQuery(500)));
    }

    std::printf("\"All conversations\" over 10000 conversations (200 projects, half untitled); median of %d "
                "sessions\n",
                sessions);
    std::printf("%-16s %10s %10s %12s %8s\n", "step", "1st ms", "ours ms", "sqlite3 ms", "ratio");
    std::printf("%-16s %10.2f %10.2f %12.2f %8.2f\n", "opening", opening.front(), median(opening),
                median(shellFirst), median(opening) / median(shellFirst));
    std::printf("%-16s %10.2f %10.2f %12.2f %8.2f\n", "10th load-more", tenth.front(), median(tenth),
                median(shellTenth), median(tenth) / median(shellTenth));
    std::printf("first session's ratios: opening %.2f, 10th load-more %.2f\n",
                opening.front() / median(shellFirst), tenth.front() / median(shellTenth));
    std::printf(
        "anchor: the sqlite3 shell running the page's query on the same file (ratio = ours / anchor)\n");
    std::printf("each load-more, ms:");
    for (const std::vector<double>& load : loads)
        std::printf(" %.2f", median(load));
    std::printf("\nstored objects held by the main context after the sessions: %zu\n",
                store->mainContext().loadedCount());
    return 0;
}
