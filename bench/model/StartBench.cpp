// What a crash costs the store's start: a store of 300 MB (conversation
// items of 1.4 KB, as a long transcript's) opened as the app opens it (and
// a row read), after a clean quit (no -wal: the anchor) and after a crash
// (a -wal of 1 and of 1,000 commits of the app's beside it, judged and
// replayed), each with the system's cache warm and dropped (cold: every
// clean page dropped, `sync; echo 3 > /proc/sys/vm/drop_caches`, as after a
// power loss, where this user may; else the store's own files through
// posix_fadvise, which the output says); beside what SQLite itself needs to
// open the same crashed store and read a row (the sqlite3 command-line
// program, read-only, so the -wal stays for the app's start that follows).
// Medians of a few rounds. The aim: the crash start costs no more than
// SQLite's own open of the pair (crash ÷ sqlite3 at most 1).
// The stores are deleted at the end.
//   scripts/bench bench_model_start [megabytes…]   (default: 300)

#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int itemBytes = 1400;
constexpr int rounds = 3;
// Whether this user may drop the system's whole cache.
bool dropsWholeCache() {
    return ::access("/proc/sys/vm/drop_caches", W_OK) == 0;
}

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
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; PRAGMA foreign_keys = ON");
    if (leaveLog)
        sqlite3_wal_autocheckpoint(db, 0);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text) "
                       "VALUES ('UserMessage', ?, '{}', ?, ?)",
                       -1, &insert, nullptr);
    const QByteArray text(itemBytes, 'p');
    for (int i = 0; i < count; ++i) {
        if (i % perCommit == 0) {
            exec(db, "BEGIN IMMEDIATE");
            exec(db, Persistence::stampBeginSql);
        }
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

// Drops the system's cache (written out first), or where this user may
// not, the store's files from it.
void dropCache(const QString& path) {
    ::sync();
    if (dropsWholeCache()) {
        QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
        if (drop.open(QIODevice::WriteOnly) && drop.write("3\n") == 2)
            return;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const int fd =
            ::open(QFile::encodeName(path + QLatin1String(suffix)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Opens the store as the app's start does and reads a row; milliseconds (the close not counted).
double timedStart(const QString& path, bool expectLog) {
    if (expectLog != (QFileInfo(path + QStringLiteral("-wal")).size() > 32)) {
        std::fprintf(stderr, "the -wal is not as the round needs\n");
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    auto store = Persistence::setup(path);
    store->mainContext().count<Project>();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!store->keptAside().empty() || store->isReadOnly()) {
        std::fprintf(stderr, "the start kept something aside or opened read-only\n");
        std::exit(1);
    }
    return ms;
}

// What SQLite itself needs to open the crashed store and read a row: the
// sqlite3 program, read-only (it leaves the -wal as it found it).
double timedSqlite(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-readonly"), path, QStringLiteral("SELECT count(*) FROM projects")});
    if (!sqlite.waitForFinished(600000) || sqlite.exitCode() != 0 ||
        sqlite.readAllStandardOutput().isEmpty()) {
        std::fprintf(stderr, "sqlite3 did not read the store: %s\n",
                     sqlite.readAllStandardError().constData());
        std::exit(1);
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Figures {
    std::vector<double> clean, crashed, sqlite;
};

void measure(const QString& path, qint64 conversation, bool cold, int commits, Figures& figures) {
    for (int round = 0; round < rounds; ++round) {
        if (cold)
            dropCache(path);
        figures.clean.push_back(timedStart(path, false));
        append(path, conversation, commits, 1, true);
        if (cold)
            dropCache(path);
        figures.sqlite.push_back(timedSqlite(path));
        if (cold)
            dropCache(path);
        figures.crashed.push_back(timedStart(path, true));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {300};
    std::sort(sizes.begin(), sizes.end());
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/build-bench/start-XXXXXX"));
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
    std::printf("cold: %s\n", dropsWholeCache() ? "the system's whole cache dropped (drop_caches)"
                                                : "the store's files dropped (posix_fadvise)");
    std::printf("%-8s %-5s %8s %10s %10s %11s %9s %14s\n", "store", "cache", "commits", "clean ms",
                "crash ms", "sqlite3 ms", "÷sqlite3", "adds÷sqlite3");
    for (const int megabytes : sizes) {
        // Grown until the store file holds `megabytes` (each append's close checkpoints).
        const qint64 target = qint64(megabytes) * 1000 * 1000;
        while (QFileInfo(path).size() < target)
            append(path, conversation,
                   int(std::clamp<qint64>((target - QFileInfo(path).size()) / (itemBytes + 200), 1, 20000)),
                   1000, false);
        Persistence::setup(path).reset(); // checkpointed: no -wal
        for (const bool cold : {false, true}) {
            for (const int commits : {1, 1000}) {
                Figures figures;
                measure(path, conversation, cold, commits, figures);
                const double clean = median(figures.clean);
                const double crashed = median(figures.crashed);
                const double sqlite = median(figures.sqlite);
                std::printf("%5.0f MB %-5s %8d %10.1f %10.1f %11.1f %9.2f %14.2f\n",
                            double(QFileInfo(path).size()) / 1e6, cold ? "cold" : "warm", commits, clean,
                            crashed, sqlite, crashed / sqlite, (crashed - clean) / sqlite);
                std::fflush(stdout);
            }
        }
    }
    std::printf("(medians of %d rounds; each crash: a -wal of that many commits of one %d-byte item, "
                "left as a kill leaves it)\n",
                rounds, itemBytes);
    dir.remove();
    return 0;
}
