// Opening a long conversation against a short one: a first process fills a
// store with a 10,000-item, a 100-item and a 10-item conversation; then each is opened in
// processes of their own (nothing of it in memory beforehand):
// - model side: what the page reads for its first screen (the conversation,
//   its display title, the newest 50 items with their text, blocks and tool
//   calls), timed;
// - the page: the conversation page, timed until its first rows are painted
//   (the page's fixed delay before it builds the transcript included, and
//   also shown without it), with the process's peak memory.
// A 100-item conversation opened the same way shows what a first screen of
// the page's 50 items costs whatever the length. Prints each and the ratios
// long / short (1: opening costs the same).
//   scripts/bench bench_model_open [items]

#include "FirstScreen.h"
#include "conversation/views/ConversationView.h"
#include "conversation/views/TranscriptView.h"
#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ToolInvocation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <tuple>
#include <vector>

#include <cstdio>
#include <cstdlib>

namespace {

long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

QString replyText(int i) {
    QString code;
    for (int line = 0; line < 20; ++line)
        code += QStringLiteral("    let value_%1 = compute(%1, \"%2\");\n").arg(line).arg(i);
    return QStringLiteral("Here is **step %1** with `inline code`.\n\n```rust\nfn main() {\n%2}\n```\nDone.")
        .arg(i)
        .arg(code);
}

qint64 fillConversation(ModelContext& context, Project* project, Agent* agent, int count) {
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-count);
    auto* conversation = context.insert(std::make_unique<Conversation>(project, agent, start, start));
    const QString output = QString(2000, QLatin1Char('o'));
    for (int i = 0; i < count; ++i) {
        const QDateTime at = start.addSecs(i);
        switch (i % 3) {
        case 0:
            context.insert(
                std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("Prompt %1").arg(i), at));
            break;
        case 1: {
            auto* message = context.insert(std::make_unique<AgentMessage>(conversation, "{}", replyText(i),
                                                                          std::nullopt, std::nullopt, at));
            for (auto& block : MessageBlock::blocks(message->text()))
                context.insert(std::move(block))->setMessage(message);
            break;
        }
        default: {
            auto* group =
                context.insert(std::make_unique<ToolInvocationGroup>(conversation, "{}", QString(), at));
            auto* call = context.insert(std::make_unique<ToolInvocation>(
                "{}", QString(), QStringLiteral("bash"), QString::number(i), std::nullopt, output,
                ToolInvocationStatus::completed, at, at));
            call->setParentGroup(group);
        }
        }
    }
    context.save();
    return conversation->rowId();
}

int fill(const QString& path, int count) {
    auto persistence = Persistence::setup(path);
    auto context = persistence->makeContext();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto* project = context->insert(std::make_unique<Project>(
        QUrl::fromLocalFile(QStringLiteral("/tmp/bench")), std::nullopt, true, 0, now));
    auto* agent = context->insert(
        std::make_unique<Agent>(AgentType::claude, QStringLiteral("/usr/bin/claude"), true, 0, now));
    const qint64 longOne = fillConversation(*context, project, agent, count);
    const qint64 middleOne = fillConversation(*context, project, agent, 100);
    const qint64 shortOne = fillConversation(*context, project, agent, 10);
    std::printf("%lld %lld %lld\n", static_cast<long long>(longOne), static_cast<long long>(middleOne),
                static_cast<long long>(shortOne));
    return 0;
}

// Prints: milliseconds for what the first screen reads of the model.
int openModel(const QString& path, qint64 row) {
    auto persistence = Persistence::setup(path);
    ModelContext& main = persistence->mainContext();
    QElapsedTimer timer;
    timer.start();
    const qsizetype characters = readFirstScreen(main, row);
    std::printf("%.2f %lld\n", double(timer.nsecsElapsed()) / 1e6, static_cast<long long>(characters));
    return 0;
}

// Prints: milliseconds to the first painted rows, the same after the page's
// delay, peak KiB before opening, peak KiB after.
int open(const QString& path, qint64 row) {
    auto persistence = Persistence::setup(path);
    const long before = statusKiB("VmHWM:");
    QElapsedTimer timer;
    timer.start();
    auto page = std::make_unique<ConversationView>(
        persistence->mainContext(), PersistentIdentifier{QStringLiteral("Conversation"), row}, nullptr);
    page->resize(1000, 800);
    page->show();
    double built = -1;
    while (!page->transcript() || page->transcript()->builtRowCount() == 0) {
        if (built < 0 && page->transcript())
            built = double(timer.nsecsElapsed()) / 1e6;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    page->grab(); // paints the rows
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (built < 0)
        built = ms;
    // The transcript is made in the event that ends the delay: from there on.
    const double afterDelay = ms - std::min(built, double(ConversationView::transcriptDelayMs));
    std::printf("%.1f %.1f %ld %ld\n", ms, afterDelay, before, statusKiB("VmHWM:"));
    return 0;
}

QStringList run(const QStringList& arguments) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    if (child.exitCode() != 0)
        std::fprintf(stderr, "%s\n", child.readAllStandardError().constData());
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() > 3 && arguments[1] == QLatin1String("--fill"))
        return fill(arguments[2], arguments[3].toInt());
    if (arguments.size() > 3 && arguments[1] == QLatin1String("--open"))
        return open(arguments[2], arguments[3].toLongLong());
    if (arguments.size() > 3 && arguments[1] == QLatin1String("--model"))
        return openModel(arguments[2], arguments[3].toLongLong());

    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("default.store"));
    const QStringList rows = run({QStringLiteral("--fill"), path, QString::number(count)});
    if (rows.size() != 3) {
        std::fprintf(stderr, "fill failed\n");
        return 1;
    }
    // Each open in a fresh process; the median of a few, the sizes taking turns.
    struct Opened {
        int items;
        QString row;
        std::vector<double> model, page, afterDelay;
        long before = 0, peak = 0;
        double median(std::vector<double> values) const {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        }
    };
    std::vector<Opened> opened{{count, rows[0]}, {100, rows[1]}, {10, rows[2]}};
    const int repeats = 5;
    for (int i = 0; i < repeats; ++i) {
        for (Opened& one : opened) {
            const QStringList model = run({QStringLiteral("--model"), path, one.row});
            const QStringList page = run({QStringLiteral("--open"), path, one.row});
            if (model.size() != 2 || page.size() != 4) {
                std::fprintf(stderr, "open failed\n");
                return 1;
            }
            one.model.push_back(model[0].toDouble());
            one.page.push_back(page[0].toDouble());
            one.afterDelay.push_back(page[1].toDouble());
            one.before = page[2].toLong();
            one.peak = std::max(one.peak, page[3].toLong());
        }
    }
    std::printf("median of %d opens, each in a fresh process\n", repeats);
    for (const Opened& one : opened)
        std::printf("open %5d items: model side (first screen) %6.2f ms; first rows painted in %6.1f ms "
                    "(%6.1f ms after the page's %d ms delay); peak memory %ld KiB (%ld KiB before opening)\n",
                    one.items, one.median(one.model), one.median(one.page), one.median(one.afterDelay),
                    ConversationView::transcriptDelayMs, one.peak, one.before);
    // 10 items fit in less than the first screen's 50; from 50 items on, the
    // first screen reads the same whatever the length.
    for (const Opened* base : {&opened[2], &opened[1]}) {
        const Opened& top = opened[0];
        std::printf("ratio %d/%d items: model side %.2f, first painted rows %.2f (%.2f after the delay), "
                    "peak memory %.2f\n",
                    top.items, base->items, top.median(top.model) / base->median(base->model),
                    top.median(top.page) / base->median(base->page),
                    top.median(top.afterDelay) / base->median(base->afterDelay),
                    double(top.peak) / double(base->peak));
    }
    return 0;
}
