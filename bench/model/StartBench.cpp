// What the check of a replayed -wal costs the start after a crash: a store
// of 600 MB (conversation items of 10 KB each) is opened as the app
// opens it, first with no -wal (the anchor: a start after a clean quit), then
// with a -wal of 200 commits beside it (a start after a crash: the replay is
// checked whole before anything writes). Each is timed over a few starts,
// with the store's files in the system's cache, and the median printed with
// the ratio crash ÷ clean.
//   scripts/bench bench_model_start [megabytes]

#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int itemBytes = 10 * 1024;
constexpr int rounds = 5;

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error);
        std::exit(1);
    }
}

// Appends `count` items of 10 KB in transactions of `perCommit`, each
// advancing the store's stamp as the app's writes do. `leaveLog`: closes
// without a checkpoint, as a crash leaves the -wal.
void append(const QString& path, qint64 conversation, int count, int perCommit, bool leaveLog) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (leaveLog)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF");
    if (leaveLog)
        sqlite3_wal_autocheckpoint(db, 0);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text) "
                       "VALUES ('UserMessage', ?, '{}', ?, ?)",
                       -1, &insert, nullptr);
    const QByteArray text(itemBytes, 'p');
    for (int i = 0; i < count; ++i) {
        if (i % perCommit == 0)
            exec(db, "BEGIN");
        sqlite3_bind_int64(insert, 1, conversation);
        sqlite3_bind_int64(insert, 2, QDateTime::currentMSecsSinceEpoch());
        sqlite3_bind_text(insert, 3, text.constData(), int(text.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_reset(insert);
        if (i % perCommit == perCommit - 1 || i == count - 1) {
            exec(db, Persistence::stampSql);
            exec(db, "COMMIT");
        }
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opens the store as the app's start does and closes it; milliseconds.
double timedStart(const QString& path, bool expectLog) {
    if (expectLog != (QFileInfo(path + QStringLiteral("-wal")).size() > 32)) {
        std::fprintf(stderr, "the -wal is not as the round needs\n");
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    auto store = Persistence::setup(path);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!store->keptAside().empty()) {
        std::fprintf(stderr, "the start kept something aside\n");
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 600;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data/default.store"));
    qint64 conversation = 0;
    {
        auto store = Persistence::setup(path);
        ModelContext& context = store->mainContext();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto* project = context.insert(std::make_unique<Project>(
            QUrl::fromLocalFile(QStringLiteral("/tmp/b/")), std::nullopt, true, 0, now));
        auto* agent = context.insert(
            std::make_unique<Agent>(AgentType::claude, QStringLiteral("/bin/claude"), true, 0, now));
        auto* made = context.insert(std::make_unique<Conversation>(project, agent, now, now));
        context.save();
        conversation = made->id().id;
    }
    // Filled until the store file holds `megabytes` (each append's close checkpoints).
    const qint64 target = qint64(megabytes) * 1000 * 1000;
    while (QFileInfo(path).size() < target)
        append(path, conversation,
               int(std::clamp<qint64>((target - QFileInfo(path).size()) / (itemBytes + 1024), 1, 10000)),
               1000, false);
    Persistence::setup(path).reset(); // checkpointed: no -wal
    std::printf("store: %.0f MB\n", double(QFileInfo(path).size()) / 1e6);

    std::vector<double> clean, crashed;
    for (int round = 0; round < rounds; ++round) {
        clean.push_back(timedStart(path, false));
        append(path, conversation, 200, 1, true);
        const qint64 logBytes = QFileInfo(path + QStringLiteral("-wal")).size();
        crashed.push_back(timedStart(path, true));
        if (round == 0)
            std::printf("-wal after the crash: %.1f MB, 200 commits\n", double(logBytes) / 1e6);
    }
    const double anchor = median(clean);
    const double ours = median(crashed);
    std::printf("start after a clean quit (anchor): %.1f ms (median of %d)\n", anchor, rounds);
    std::printf("start after a crash, replay checked: %.1f ms (median of %d)\n", ours, rounds);
    std::printf("ratio crash / clean: %.1f\n", ours / anchor);
    return 0;
}
