// Appends through the transcript actor against raw SQLite on the same machine,
// in one run: 10,000 single-row commits with a prepared INSERT (WAL,
// synchronous=NORMAL, the store's own schema and pragmas), the same with the
// store's stamp advanced in each commit (what that costs), then 10,000 user
// prompts through ConversationItemModelActor, each awaited before the next
// as a runner does, then 10,000 issued together (queued appends are
// committed in groups). Prints each rate and its ratio to raw SQLite. Then
// opens a 10,000-item and a 10-item conversation, written by another process,
// each in a fresh process: what the page reads for its first screen, timed,
// with the peak memory.
//   scripts/bench bench_model_store [appends]

#include "FirstScreen.h"
#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ConversationItemModelActor.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Creates a project, an agent and an empty conversation in a context of its own and saves them.
// The identifier is returned by value, so it stays usable after that context is gone. Each
// measurement gets its own conversation this way, and their items can be counted apart.
PersistentIdentifier makeConversation(Persistence& persistence) {
    static int made = 0;
    auto context = persistence.makeContext();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The counter goes up here and is used again for the agent below, so each call in a process
    // gets its own pair of paths, such as /tmp/bench2 and /bin/claude2.
    auto* project = context->insert(std::make_unique<Project>(
        QUrl::fromLocalFile(QStringLiteral("/tmp/bench%1").arg(++made)), std::nullopt, true, 0, now));
    auto* agent = context->insert(
        std::make_unique<Agent>(AgentType::claude, QStringLiteral("/bin/claude%1").arg(made), true, 0, now));
    auto* conversation = context->insert(std::make_unique<Conversation>(project, agent, now, now));
    context->save();
    return conversation->id();
}

// `stamped`: each commit also advances the store's write count, as the
// app's write path does (one more small page per transaction).
double rawCommitsPerSecond(const QString& path, qint64 conversationRow, int count, bool stamped = false) {
    sqlite3* db = nullptr;
    // Opened without the flag to create, so the store and its tables must be there already; main
    // sets them up first.
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The journal mode is kept in the database file, but the other two settings belong to a
    // connection and have to be made on this one.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // Prepared once and reused for each row, so the loop does not pay for parsing SQL.
    sqlite3_prepare_v2(db,
                       "INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text) "
                       "VALUES ('UserMessage', ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    sqlite3_stmt* stamp = nullptr;
    sqlite3_prepare_v2(db, Persistence::stampSql, -1, &stamp, nullptr);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        // Without an open transaction each insert commits by itself. With the stamp, an explicit
        // one is needed to put both statements in a single commit; otherwise a row would cost two.
        if (stamped)
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const QByteArray text = QStringLiteral("prompt %1").arg(i).toUtf8();
        sqlite3_bind_int64(insert, 1, conversationRow);
        sqlite3_bind_blob(insert, 2, "{}", 2, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, QDateTime::currentMSecsSinceEpoch());
        // SQLite takes its own copy of the bytes, so the buffer may go at the end of this pass.
        sqlite3_bind_text(insert, 4, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            std::fprintf(stderr, "raw insert failed: %s\n", sqlite3_errmsg(db));
        // A statement that has been stepped must be reset before new values can be bound to it in
        // the next pass.
        sqlite3_reset(insert);
        if (stamped) {
            sqlite3_step(stamp);
            sqlite3_reset(stamp);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    // Read before the statements and the connection are closed, which keeps the clean-up out of
    // the rate. For example, 10,000 rows in 2.5 seconds give 4,000 commits per second.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    sqlite3_finalize(stamp);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return count / seconds;
}

// One awaited append after another, as a runner writes a stream.
QCoro::Task<> appendInTurn(ConversationItemModelActor& actor, PersistentIdentifier id, int count,
                           QEventLoop& loop) {
    // The next append is issued only when the one before has completed, so no more than one is
    // pending and the actor has nothing to group.
    for (int i = 0; i < count; ++i) {
        const QString prompt = QStringLiteral("prompt %1").arg(i);
        co_await actor.appendUserPrompt(id, prompt, AgentType::claude);
    }
    // Ends the loop in which main waits, and with it the timed stretch.
    loop.quit();
}

// One of many appends that are in flight together. The actor, the counter and the loop are held by
// reference and must outlive the task, while the identifier is copied into it.
QCoro::Task<> appendOne(ConversationItemModelActor& actor, PersistentIdentifier id, int i, int& left,
                        QEventLoop& loop) {
    const QString prompt = QStringLiteral("prompt %1").arg(i);
    co_await actor.appendUserPrompt(id, prompt, AgentType::claude);
    // The tasks share one counter that starts at their number, so whichever finishes last brings
    // it to 0 and ends the loop, in whatever order they complete. With three tasks it goes 3, 2,
    // 1, 0.
    if (--left == 0)
        loop.quit();
}

// Counts the conversation's rows with a condition, without loading the items as objects.
qint64 itemCount(ModelContext& context, const PersistentIdentifier& id) {
    return context.count<ConversationItem>({QStringLiteral("conversation_id = ?"), {id}});
}

// The process's peak resident memory from /proc/self/status, or -1 when it cannot be read. The 6
// is the length of "VmHWM:", so what is left is the number and its unit.
long peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// In a process of its own: a 10,000-item and a 10-item conversation.
int fill(const QString& path, int count) {
    auto persistence = Persistence::setup(path);
    const PersistentIdentifier longOne = makeConversation(*persistence);
    const PersistentIdentifier shortOne = makeConversation(*persistence);
    auto context = persistence->makeContext();
    const QString reply =
        QStringLiteral("Here is the change:\n\n```cpp\nint main() { return 0; }\n```\n\nDone.");
    // The long conversation comes first here and in the printed line, and main relies on that
    // order.
    for (const auto& [id, n] : {std::pair{longOne, count}, std::pair{shortOne, 10}}) {
        // Looked up again in this context, since the one that made the conversation was local to
        // makeConversation.
        Conversation* conversation = context->object<Conversation>(id);
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-n);
        for (int i = 0; i < n; ++i) {
            // Prompts and replies alternate, so 10 items are 5 of each.
            if (i % 2 == 0) {
                context->insert(std::make_unique<UserMessage>(
                    conversation, "{}", QStringLiteral("prompt %1").arg(i), start.addSecs(i)));
            } else {
                auto* message = context->insert(std::make_unique<AgentMessage>(
                    conversation, "{}", reply, std::nullopt, std::nullopt, start.addSecs(i)));
                // Parsed anew for each message, because the blocks are moved into the context and
                // cannot serve a second one.
                for (auto& block : MessageBlock::blocks(reply))
                    context->insert(std::move(block))->setMessage(message);
            }
        }
        context->save();
    }
    std::printf("%lld %lld\n", static_cast<long long>(longOne.id), static_cast<long long>(shortOne.id));
    return 0;
}

// In a process of its own: what the page reads for its first screen.
int open(const QString& path, qint64 row) {
    // Opening the store is left out of the time, but not out of the memory: the peak printed below
    // covers the process from its start.
    auto persistence = Persistence::setup(path);
    ModelContext& main = persistence->mainContext();
    QElapsedTimer timer;
    timer.start();
    const qsizetype characters = readFirstScreen(main, row);
    // Three fields, which main counts before it uses the first two.
    std::printf("%.2f %ld %lld\n", double(timer.nsecsElapsed()) / 1e6, peakKiB(),
                static_cast<long long>(characters));
    return 0;
}

// Runs this program again in another mode and waits for as long as it takes. Empty output comes
// back as one empty field, so a child that failed to print its result shows in the size of the
// list.
QStringList run(const QStringList& arguments) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Handled before any of the parent's work, so a child does its one task and leaves.
    if (arguments.size() > 3 && arguments[1] == QLatin1String("--fill"))
        return fill(arguments[2], arguments[3].toInt());
    if (arguments.size() > 3 && arguments[1] == QLatin1String("--open"))
        return open(arguments[2], arguments[3].toLongLong());
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("default.store"));
    // Creates the tables that the raw connection writes to, and so must come before the first raw
    // run.
    auto persistence = Persistence::setup(path);

    const PersistentIdentifier rawConversation = makeConversation(*persistence);
    const double raw = rawCommitsPerSecond(path, rawConversation.id, count);
    // A conversation of its own again, in the same store file as the run without the stamp.
    const double rawStamped = rawCommitsPerSecond(path, makeConversation(*persistence).id, count, true);

    const PersistentIdentifier inTurn = makeConversation(*persistence);
    const PersistentIdentifier together = makeConversation(*persistence);
    double inTurnRate = 0;
    double togetherRate = 0;
    {
        ConversationItemModelActor actor(persistence);
        QEventLoop loop;
        QElapsedTimer timer;
        timer.start();
        // The coroutine starts running at this call and goes on from the event loop, so the timer
        // has to be started before it.
        auto task = appendInTurn(actor, inTurn, count, loop);
        loop.exec();
        inTurnRate = count / (double(timer.nsecsElapsed()) / 1e9);

        // Set to the full number before the first task starts; counting up as tasks are added
        // could reach 0 too early.
        int left = count;
        std::vector<QCoro::Task<>> tasks;
        // Room for the tasks is made before the timer restarts, so growing the vector is not
        // measured.
        tasks.reserve(count);
        timer.restart();
        // Issues the appends without waiting for any of them, which lets the actor find several in
        // its queue.
        for (int i = 0; i < count; ++i)
            tasks.push_back(appendOne(actor, together, i, left, loop));
        loop.exec();
        togetherRate = count / (double(timer.nsecsElapsed()) / 1e9);
    }
    // A new context, made once the actor is gone, counts what reached the store. A difference is
    // reported on standard error and the rates are still printed.
    auto check = persistence->makeContext();
    if (itemCount(*check, inTurn) != count || itemCount(*check, together) != count)
        std::fprintf(stderr, "appends missing: %lld and %lld of %d\n", itemCount(*check, inTurn),
                     itemCount(*check, together), count);

    std::printf("raw SQLite, one row per commit (%d):             %8.0f commits/s\n", count, raw);
    std::printf("raw SQLite, one row and the stamp per commit (%d): %6.0f commits/s  ratio %.2f\n", count,
                rawStamped, rawStamped / raw);
    // The ratios from here on are against raw SQLite without the stamp: 0.50 would be half its
    // rate.
    std::printf("transcript actor, each append awaited (%d):      %8.0f appends/s  ratio %.2f\n", count,
                inTurnRate, inTurnRate / raw);
    std::printf("transcript actor, appends queued together (%d):  %8.0f appends/s  ratio %.2f\n", count,
                togetherRate, togetherRate / raw);

    // Opening, model side: filled by another process, each opened in a fresh one.
    const QString opened = dir.filePath(QStringLiteral("opened.store"));
    const QStringList rows = run({QStringLiteral("--fill"), opened, QString::number(count)});
    if (rows.size() != 2)
        return 1;
    // One opening for each size, not a median of several, so the times vary more from run to run
    // than the rates.
    const QStringList longOne = run({QStringLiteral("--open"), opened, rows[0]});
    const QStringList shortOne = run({QStringLiteral("--open"), opened, rows[1]});
    if (longOne.size() != 3 || shortOne.size() != 3)
        return 1;
    std::printf("open a %d-item conversation (model side, first screen): %.2f ms, peak memory %ld KiB\n",
                count, longOne[0].toDouble(), longOne[1].toLong());
    std::printf("open a 10-item conversation (model side, first screen):    %.2f ms, peak memory %ld KiB\n",
                shortOne[0].toDouble(), shortOne[1].toLong());
    // Computed from the printed figures, so the times carry two decimals: 12.40 against 3.10 gives
    // 4.00. The memory ratio includes what a process needs before it reads anything, which draws
    // it towards 1.
    std::printf("ratio: time %.2f, peak memory %.2f\n", longOne[0].toDouble() / shortOne[0].toDouble(),
                double(longOne[1].toLong()) / double(shortOne[1].toLong()));
    return 0;
}
