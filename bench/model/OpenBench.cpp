// Opening a long conversation against a short one: a first process fills a
// store with a 10,000-item and a 10-item conversation; then each is opened in
// processes of their own (nothing of it in memory beforehand):
// - model side: what the page reads for its first screen (the conversation,
//   its display title, the newest 50 items with their text, blocks and tool
//   calls), timed;
// - the page: the conversation page, timed until its first rows are painted
//   (the page's fixed delay before it builds the transcript included, and
//   also shown without it), with the process's peak memory.
// Prints both and the ratios long / short (1: opening costs the same).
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
#include <algorithm>
#include <tuple>
#include <vector>

#include <cstdio>
#include <cstdlib>

namespace {

// Finds the line of /proc/self/status that starts with `field` and returns its number. The field
// must carry its colon, as the match is a plain prefix: for "VmHWM:" a line "VmHWM:   51200 kB" is
// cut after the prefix, trimmed to "51200 kB" and split, giving 51200. Returns -1 when the file
// does not open or no line matches.
long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read in one go because files under /proc report a size of 0, which makes size-based reading
    // end early.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// A reply with prose, inline code and a fenced block of 20 code lines, so its Markdown gives more
// than plain text. For i = 7 the fourth code line reads `let value_3 = compute(3, "7");`, which
// makes the text differ from reply to reply.
QString replyText(int i) {
    QString code;
    for (int line = 0; line < 20; ++line)
        code += QStringLiteral("    let value_%1 = compute(%1, \"%2\");\n").arg(line).arg(i);
    // The code goes in last, so its own text is not searched for place markers.
    return QStringLiteral("Here is **step %1** with `inline code`.\n\n```rust\nfn main() {\n%2}\n```\nDone.")
        .arg(i)
        .arg(code);
}

// Writes `count` items in a repeating cycle of prompt, reply and tool call group: 10 items make 4
// prompts, 3 replies and 3 groups. The newest 50 of a long conversation therefore hold the same
// mix as a short one. Returns the row id by which later processes open the conversation.
qint64 fillConversation(ModelContext& context, Project* project, Agent* agent, int count) {
    // Items are one second apart and the last falls one second before now, so their dates give a
    // strict order.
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
            // The blocks are derived from the text just stored. Each is handed over to the context
            // first and then tied to its message through the pointer that insert returns.
            for (auto& block : MessageBlock::blocks(message->text()))
                context.insert(std::move(block))->setMessage(message);
            break;
        }
        default: {
            auto* group =
                context.insert(std::make_unique<ToolInvocationGroup>(conversation, "{}", QString(), at));
            // The group itself has an empty text; the 2,000 characters of output sit in its single
            // call. The loop index serves as the call id, so no two calls of a conversation share
            // one.
            auto* call = context.insert(std::make_unique<ToolInvocation>(
                "{}", QString(), QStringLiteral("bash"), QString::number(i), std::nullopt, output,
                ToolInvocationStatus::completed, at, at));
            call->setParentGroup(group);
        }
        }
    }
    // One save covers the whole conversation, whatever its length.
    context.save();
    return conversation->rowId();
}

// Its standard output is the answer to the parent process: two row ids split by a space, the long
// conversation first. Printing anything else here would upset the field count that main checks.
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

// Prints: milliseconds for what the first screen reads of the model.
int openModel(const QString& path, qint64 row) {
    // The store is opened before the timer starts, so only the reads are measured.
    auto persistence = Persistence::setup(path);
    ModelContext& main = persistence->mainContext();
    QElapsedTimer timer;
    timer.start();
    Conversation* conversation = main.object<Conversation>({QStringLiteral("Conversation"), row});
    // A running sum that uses the result of each read. It mixes text lengths with counts of blocks
    // and calls, so it is no exact size; main only needs it to be there as the second field.
    qsizetype characters = conversation->displayTitle().size();
    for (ConversationItem* item : ConversationItem::newestOf(main, conversation->id(), 50)) {
        characters += item->text().size();
        if (auto* message = dynamic_cast<AgentMessage*>(item))
            characters += qsizetype(message->sortedBlocks().size());
        if (auto* group = dynamic_cast<ToolInvocationGroup*>(item))
            characters += qsizetype(group->invocations().size());
    }
    std::printf("%.2f %lld\n", double(timer.nsecsElapsed()) / 1e6, static_cast<long long>(characters));
    return 0;
}

// Prints: milliseconds to the first painted rows, the same after the page's
// delay, peak KiB before opening, peak KiB after.
int open(const QString& path, qint64 row) {
    auto persistence = Persistence::setup(path);
    // VmHWM is a high-water mark that does not fall when memory is freed. Taken after the store is
    // open and before the page exists, it is the level above which the page's own peak shows.
    const long before = statusKiB("VmHWM:");
    QElapsedTimer timer;
    timer.start();
    auto page = std::make_unique<ConversationView>(
        persistence->mainContext(), PersistentIdentifier{QStringLiteral("Conversation"), row}, nullptr);
    // A fixed size gives both conversations the same area to fill with rows.
    page->resize(1000, 800);
    page->show();
    double built = -1;
    // The transcript is null at first and then may exist without rows, so both states keep the
    // loop going. It has no time limit and needs a conversation that has rows to show.
    while (!page->transcript() || page->transcript()->builtRowCount() == 0) {
        if (built < 0 && page->transcript())
            built = double(timer.nsecsElapsed()) / 1e6;
        // The page does its delayed work from the event loop, so events must run here; the short
        // limit brings the condition up for checking again soon.
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    page->grab(); // paints the rows
    // Read after the grab, so that painting counts.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // When the transcript and its first rows arrive in the same pass, the loop ends without noting
    // a time, and the total stands in. The smaller of this time and the delay is then taken off:
    // with a delay of, say, 100 ms, a transcript seen at 112 and a total of 150 give 50.
    if (built < 0)
        built = ms;
    // The transcript is made in the event that ends the delay: from there on.
    const double afterDelay = ms - std::min(built, double(ConversationView::transcriptDelayMs));
    std::printf("%.1f %.1f %ld %ld\n", ms, afterDelay, before, statusKiB("VmHWM:"));
    return 0;
}

// Starts this same program with a flag that picks the child's task, waits without limit and
// returns the words it printed. A child that printed nothing yields a list with one empty string,
// so callers detect failure by the number of fields.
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
    // Must come before the QApplication, which picks its platform plugin while being constructed.
    // A platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The child modes take a flag, a store path and a number, which with the program name makes
    // four arguments.
    if (arguments.size() > 3 && arguments[1] == QLatin1String("--fill"))
        return fill(arguments[2], arguments[3].toInt());
    if (arguments.size() > 3 && arguments[1] == QLatin1String("--open"))
        return open(arguments[2], arguments[3].toLongLong());
    if (arguments.size() > 3 && arguments[1] == QLatin1String("--model"))
        return openModel(arguments[2], arguments[3].toLongLong());

    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    // Removes the store with its directory when main returns, on the error paths too.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("default.store"));
    const QStringList rows = run({QStringLiteral("--fill"), path, QString::number(count)});
    if (rows.size() != 2) {
        std::fprintf(stderr, "fill failed\n");
        return 1;
    }
    // Each open in a fresh process; the median of a few, the two sizes taking turns.
    const int repeats = 5;
    std::vector<double> longModel, shortModel, longPage, shortPage, longAfter, shortAfter;
    long longPeak = 0, shortPeak = 0, longBefore = 0, shortBefore = 0;
    for (int i = 0; i < repeats; ++i) {
        // Taking turns spreads a change in the machine's load over both sizes.
        for (const bool isLong : {true, false}) {
            const QString& row = isLong ? rows[0] : rows[1];
            // Two processes, so the page finds no objects that the model reading had loaded.
            const QStringList model = run({QStringLiteral("--model"), path, row});
            const QStringList page = run({QStringLiteral("--open"), path, row});
            if (model.size() != 2 || page.size() != 4) {
                std::fprintf(stderr, "open failed\n");
                return 1;
            }
            (isLong ? longModel : shortModel).push_back(model[0].toDouble());
            (isLong ? longPage : shortPage).push_back(page[0].toDouble());
            (isLong ? longAfter : shortAfter).push_back(page[1].toDouble());
            (isLong ? longBefore : shortBefore) = page[2].toLong();
            // The peak is the highest of the repeats, while the figure before opening is
            // overwritten and ends as that of the last one.
            long& peak = isLong ? longPeak : shortPeak;
            peak = std::max(peak, page[3].toLong());
        }
    }
    // Sorts its own copy. With 5 values it picks index 2: 9, 3, 5, 4, 8 sort to 3, 4, 5, 8, 9 and
    // give 5. The list must not be empty.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double lm = median(longModel), sm = median(shortModel), lp = median(longPage),
                 sp = median(shortPage), la = median(longAfter), sa = median(shortAfter);
    std::printf("median of %d opens, each in a fresh process\n", repeats);
    // The 10 repeats the fixed length that fill gives the short conversation; both must change
    // together.
    for (const auto& [items, model, page, after, peak, before] :
         {std::tuple{count, lm, lp, la, longPeak, longBefore},
          std::tuple{10, sm, sp, sa, shortPeak, shortBefore}})
        std::printf("open %5d items: model side (first screen) %6.2f ms; first rows painted in %6.1f ms "
                    "(%6.1f ms after the page's %d ms delay); peak memory %ld KiB (%ld KiB before opening)\n",
                    items, model, page, after, ConversationView::transcriptDelayMs, peak, before);
    std::printf("ratio %d/10 items: model side %.2f, first painted rows %.2f (%.2f after the delay), "
                "peak memory %.2f\n",
                count, lm / sm, lp / sp, la / sa, double(longPeak) / double(shortPeak));
    return 0;
}
