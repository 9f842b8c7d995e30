// Opening a long conversation against a short one: a first process fills a
// store with a 10,000-item and a 10-item conversation; then each is opened in
// a process of its own (nothing of it in memory beforehand) on the
// conversation page, timed until its first rows are painted, with the
// process's peak memory. Prints both and their ratios.
//   scripts/bench bench_model_open [items]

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
    const qint64 shortOne = fillConversation(*context, project, agent, 10);
    std::printf("%lld %lld\n", static_cast<long long>(longOne), static_cast<long long>(shortOne));
    return 0;
}

// Prints: milliseconds to the first painted rows, peak KiB before opening, peak KiB after.
int open(const QString& path, qint64 row) {
    auto persistence = Persistence::setup(path);
    const long before = statusKiB("VmHWM:");
    QElapsedTimer timer;
    timer.start();
    auto page = std::make_unique<ConversationView>(
        persistence->mainContext(), PersistentIdentifier{QStringLiteral("Conversation"), row}, nullptr);
    page->resize(1000, 800);
    page->show();
    while (!page->transcript() || page->transcript()->builtRowCount() == 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    page->grab(); // paints the rows
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%.1f %ld %ld\n", ms, before, statusKiB("VmHWM:"));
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

    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("default.store"));
    const QStringList rows = run({QStringLiteral("--fill"), path, QString::number(count)});
    if (rows.size() != 2) {
        std::fprintf(stderr, "fill failed\n");
        return 1;
    }
    const QStringList longOne = run({QStringLiteral("--open"), path, rows[0]});
    const QStringList shortOne = run({QStringLiteral("--open"), path, rows[1]});
    if (longOne.size() != 3 || shortOne.size() != 3) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    const double longMs = longOne[0].toDouble(), shortMs = shortOne[0].toDouble();
    const long longPeak = longOne[2].toLong(), shortPeak = shortOne[2].toLong();
    std::printf(
        "open %d items: first rows painted in %.1f ms, peak memory %ld KiB (%ld KiB before opening)\n", count,
        longMs, longPeak, longOne[1].toLong());
    std::printf(
        "open 10 items: first rows painted in %.1f ms, peak memory %ld KiB (%ld KiB before opening)\n",
        shortMs, shortPeak, shortOne[1].toLong());
    std::printf("ratio %d/10 items: time %.2f, peak memory %.2f (page delay of %d ms included in both)\n",
                count, longMs / shortMs, double(longPeak) / double(shortPeak),
                ConversationView::transcriptDelayMs);
    return 0;
}
