// The command palette typed into over a large store: 10,000 conversations
// over 200 projects, 5,000 Linear issues, 5,000 pull requests, 20 pinned
// views. The panel is real (offscreen): a keystroke is the key event on its
// search field and the event-loop pass that follows (the rebuild, the list's
// layout and its paint); opening is making the panel and its first frame.
// The anchor is one frame at 60 Hz, 16.7 ms.
//
//   scripts/bench bench_palette_keystroke [sessions]
//   scripts/bench bench_palette_keystroke --write <file>   (writes the store there, for trying the app)
//
// Each session opens a new palette, leaves the event loop a few idle passes
// (what happens between opening and the first key), then types "c", a
// backspace to empty, "crash" and "zqxjv" key by key, and closes. Prints, of
// each step's mean keystroke, the first session's (nothing read before) and
// the median over the sessions, with the median longest keystroke and the
// ratios ours / anchor; then the idle passes after opening, a first key
// typed at once after opening, and how many stored objects the main context
// holds before and after the sessions.

#include "../common/BenchTiming.h"
#include "../common/LargeStore.h"
#include "commands/CommandPaletteModel.h"
#include "commands/views/CommandPaletteView.h"
#include "shell/ConfigStore.h"
#include "shell/WindowState.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr double anchorMs = 16.7;

// One key on the field and the pass that shows its result.
double press(QLineEdit& field, int key, const QString& text) {
    QElapsedTimer timer;
    timer.start();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&field, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&field, &up);
    QApplication::processEvents();
    return msSince(timer);
}

struct Step {
    double mean = 0;
    double longest = 0;
};

Step typeText(QLineEdit& field, const QString& text) {
    Step step;
    for (const QChar ch : text) {
        const double ms = press(field, Qt::Key_A + (ch.toLower().unicode() - u'a'), QString(ch));
        step.mean += ms / double(text.size());
        step.longest = std::max(step.longest, ms);
    }
    return step;
}

Step eraseAll(QLineEdit& field) {
    Step step;
    const qsizetype keys = field.text().size();
    while (!field.text().isEmpty()) {
        const double ms = press(field, Qt::Key_Backspace, {});
        step.mean += ms / double(keys);
        step.longest = std::max(step.longest, ms);
    }
    return step;
}

struct Bench {
    QTemporaryDir dir;
    std::shared_ptr<Persistence> store;
    ConfigStore config;
    WindowState window;
    QWidget host;

    CommandPaletteView* open(double* ms) {
        QElapsedTimer timer;
        timer.start();
        auto* panel = new CommandPaletteView(
            &window, &store->mainContext(), [] {}, &host);
        host.layout()->addWidget(panel);
        panel->show();
        panel->searchField().setFocus();
        QApplication::processEvents();
        *ms = msSince(timer);
        return panel;
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--write") {
        std::shared_ptr<Persistence> store = Persistence::setup(QString::fromLocal8Bit(argv[2]));
        LargeStore::write(*store, QDateTime::currentDateTimeUtc(), true);
        return 0;
    }
    QStandardPaths::setTestModeEnabled(true);
    const int sessions = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    Bench bench;
    const QString path = bench.dir.filePath(QStringLiteral("default.store"));
    LargeStore::write(*Persistence::setup(path), QDateTime::currentDateTimeUtc(), true);
    // Closed and opened again: the app finds its store as its last run left
    // it, written through, and opens it at launch.
    bench.store = Persistence::setup(path);
    bench.window.setConfigStore(&bench.config);
    bench.host.setLayout(new QVBoxLayout);
    // The palette opens over a window that shows what the app's start-up
    // shows: the sidebar's rows, their symbols (read through the icon theme
    // and drawn from their templates) and text at the sidebar's sizes.
    const auto text = [&](const QString& line, qreal size) {
        auto* label = new QLabel(line, &bench.host);
        label->setFont(Typography::sized(label->font(), size));
        bench.host.layout()->addWidget(label);
    };
    text(QStringLiteral("All conversations"), Typography::body);
    text(QStringLiteral("Projects"), Typography::subheadline);
    text(QStringLiteral("3 conversations"), Typography::caption);
    // A project row's symbol, and the marks of the integrations section's
    // rows (the store has a GitHub and a Linear account).
    for (const QString& name :
         {QStringLiteral("folder"), QStringLiteral("github"), QStringLiteral("linear")}) {
        auto* symbol = new QLabel(&bench.host);
        symbol->setPixmap(SymbolIcon::pixmap(name, {16, 16}, Qt::black));
        bench.host.layout()->addWidget(symbol);
    }
    bench.host.resize(700, 600);
    bench.host.show();
    QApplication::processEvents();
    const size_t loadedBefore = bench.store->mainContext().loadedCount();

    std::map<std::string, std::vector<double>> means, longest;
    std::vector<double> idleTotal, idleLongest, coldFirstKey;
    for (int session = 0; session < sessions; ++session) {
        double opening = 0;
        CommandPaletteView* panel = bench.open(&opening);
        means["opening"].push_back(opening);
        longest["opening"].push_back(opening);
        // The passes between opening and the first key.
        double total = 0, slowest = 0;
        for (int pass = 0; pass < 10; ++pass) {
            QElapsedTimer timer;
            timer.start();
            QApplication::processEvents();
            total += msSince(timer);
            slowest = std::max(slowest, msSince(timer));
        }
        idleTotal.push_back(total);
        idleLongest.push_back(slowest);

        QLineEdit& field = panel->searchField();
        const auto record = [&](const char* name, Step step) {
            means[name].push_back(step.mean);
            longest[name].push_back(step.longest);
        };
        record("\"c\"", typeText(field, QStringLiteral("c")));
        record("backspace to empty", eraseAll(field));
        record("\"crash\"", typeText(field, QStringLiteral("crash")));
        eraseAll(field);
        record("\"zqxjv\"", typeText(field, QStringLiteral("zqxjv")));
        delete panel;
        QApplication::processEvents();

        // A key typed before any idle pass.
        double ignored = 0;
        panel = bench.open(&ignored);
        coldFirstKey.push_back(typeText(panel->searchField(), QStringLiteral("c")).mean);
        delete panel;
        QApplication::processEvents();
    }
    const size_t loadedAfter = bench.store->mainContext().loadedCount();

    std::printf("command palette, 10000 conversations (200 projects), 5000 issues, 5000 pull requests, "
                "20 pinned views; median of %d sessions\n",
                sessions);
    std::printf("%-20s %5s %10s %11s %8s %10s %8s\n", "step", "keys", "1st ms/key", "1st ratio", "ms/key",
                "longest", "ratio");
    const std::pair<const char*, int> steps[] = {
        {"opening", 1}, {"\"c\"", 1}, {"backspace to empty", 1}, {"\"crash\"", 5}, {"\"zqxjv\"", 5}};
    for (const auto& [name, keys] : steps) {
        const double first = means[name].front();
        const double ms = median(means[name]);
        std::printf("%-20s %5d %10.2f %11.2f %8.2f %10.2f %8.2f\n", name, keys, first, first / anchorMs, ms,
                    median(longest[name]), ms / anchorMs);
    }
    std::printf("anchor: one frame at 60 Hz, %.1f ms (ratio = ours / anchor)\n", anchorMs);
    std::printf("idle passes after opening: %.2f ms in all, longest %.2f ms (ratio %.2f)\n",
                median(idleTotal), median(idleLongest), median(idleLongest) / anchorMs);
    std::printf("\"c\" typed at once after opening: %.2f ms (ratio %.2f)\n", median(coldFirstKey),
                median(coldFirstKey) / anchorMs);
    std::printf("stored objects held by the main context: %zu before the sessions, %zu after\n", loadedBefore,
                loadedAfter);
    return 0;
}
