// What Repair costs beside SQLite's own copy of the same store: a store of
// transcript items (2 KB each, a reply block and a tool call with every
// third) repaired by the app's Repair (which copies the rows around the
// pages that fail), once with a leaf zeroed (where SQLite's VACUUM INTO
// stops) and once with fifteen pages of scattered bytes flipped (which
// VACUUM INTO copies as they read, without failing); each beside VACUUM INTO of the
// same store before its damage (the anchor: what copying the store costs
// SQLite itself). Medians of a few rounds, the files in the system's cache.
//   scripts/bench bench_model_repair [megabytes…]   (default: 50 200)

#include "../common/BenchTiming.h"
#include "model/Persistence.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 3;

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.substr(0, 80).c_str(), error);
        std::exit(1);
    }
}

// A store of about `megabytes`, checkpointed.
void make(const QString& path, int megabytes) {
    Persistence::setup(path).reset();
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    const int items = megabytes * 1000 * 1000 / 2400;
    const int conversations = (items + 99) / 100; // 100 items each
    exec(db,
         "BEGIN; INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/b/', 'b', 0); "
         "INSERT INTO agents (path, type_raw, enabled, created_at) VALUES ('/bin/claude', 'claude', 1, 0);");
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(conversations) +
                 ") INSERT INTO conversations (project_id, agent_id, created_at, last_activity_at, "
                 "last_prompt_at) SELECT 1, 1, i, i, i FROM n;");
    exec(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(items) +
            ") INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text) SELECT "
            "CASE i % 3 WHEN 0 THEN 'UserMessage' WHEN 1 THEN 'AgentMessage' ELSE 'ToolInvocationGroup' END, "
            "1 + (i - 1) / 100, '{}', i, printf('%.2000c', 'x') || i FROM n;");
    exec(db, "INSERT INTO message_blocks (text, \"index\", kind_raw_value, message_id) SELECT 'block', 0, "
             "'prose', id FROM conversation_items WHERE kind = 'AgentMessage';");
    exec(
        db,
        "INSERT INTO tool_invocations (raw_json, text, created_at, tool_name, tool_call_id, "
        "status_raw_value, parent_group_id) SELECT '{}', '', created_at, 'ls', 'call' || id, 'completed', id "
        "FROM conversation_items WHERE kind = 'ToolInvocationGroup';");
    exec(db, std::string(Persistence::stampSql) + "; COMMIT");
    sqlite3_close(db);
}

std::vector<int> leaves(const QString& path) {
    std::vector<int> pages;
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT pageno FROM dbstat WHERE name = 'conversation_items' AND pagetype = 'leaf'",
                       -1, &read, nullptr);
    while (sqlite3_step(read) == SQLITE_ROW)
        pages.push_back(sqlite3_column_int(read, 0));
    sqlite3_finalize(read);
    sqlite3_close(db);
    return pages;
}

void damage(const QString& path, bool scattered) {
    const std::vector<int> pages = leaves(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        std::exit(1);
    std::mt19937 random(11);
    if (!scattered) {
        file.seek(qint64(pages[pages.size() / 2] - 1) * 4096);
        file.write(QByteArray(4096, '\0'));
        return;
    }
    for (int i = 0; i < 15; ++i) {
        const qint64 page = pages[random() % pages.size()];
        for (int j = 0; j < 6; ++j) {
            const qint64 at = (page - 1) * 4096 + qint64(random() % 4096);
            file.seek(at);
            char byte = 0;
            file.getChar(&byte);
            file.seek(at);
            file.putChar(char(byte ^ 0xff));
        }
    }
}

double vacuumInto(const QString& path, const QString& target) {
    QFile::remove(target);
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QElapsedTimer timer;
    timer.start();
    exec(db, "VACUUM INTO '" + target.toStdString() + "'");
    const double ms = msSince(timer);
    sqlite3_close(db);
    QFile::remove(target);
    return ms;
}

// The machine's load as the kernel counts it (1, 5 and 15 minutes): the
// ratio moves with what else runs, so each output says what it ran beside.
std::string load() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return file.readLine().split(' ').mid(0, 3).join(' ').toStdString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {50, 200};
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/build-bench/repair-XXXXXX"));
    std::printf("(load at the start: %s)\n", load().c_str());
    std::printf("%-8s %-22s %14s %14s %8s\n", "store", "damage", "VACUUM INTO ms", "Repair ms", "ratio");
    for (const int megabytes : sizes) {
        for (const bool scattered : {false, true}) {
            std::vector<double> anchor, repair;
            double size = 0;
            std::string said;
            for (int round = 0; round < rounds; ++round) {
                const QString path = dir.filePath(
                    QStringLiteral("%1-%2-%3/default.store").arg(megabytes).arg(scattered).arg(round));
                make(path, megabytes);
                size = double(QFileInfo(path).size()) / 1e6;
                anchor.push_back(vacuumInto(path, path + QStringLiteral(".vacuumed")));
                damage(path, scattered);
                QElapsedTimer timer;
                timer.start();
                try {
                    said = Persistence::repair(path).report.sentence().toStdString();
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "repair failed: %s\n", error.what());
                    return 1;
                }
                repair.push_back(msSince(timer));
                QDir(QFileInfo(path).absolutePath()).removeRecursively();
            }
            std::printf("%5.0f MB %-22s %14.1f %14.1f %8.2f\n", size,
                        scattered ? "15 pages, bytes flipped" : "one leaf zeroed", median(anchor),
                        median(repair), median(repair) / median(anchor));
            std::printf("         (each round's ratio:");
            for (int round = 0; round < rounds; ++round)
                std::printf(" %.2f", repair[size_t(round)] / anchor[size_t(round)]);
            std::printf(")\n");
            std::printf("         (what it could not keep: %s)\n", said.empty() ? "nothing" : said.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("(medians of %d rounds; the anchor: VACUUM INTO of the same store before its damage; load at "
                "the end: %s)\n",
                rounds, load().c_str());
    return 0;
}
