#pragma once

// The store's files as SQLite and the disk have them, for the tests of its
// start, damage and repair: bytes and pages read and written raw, and what
// SQLite itself reads of a database, on a connection of the test's own.

#include "model/Persistence.h"
#include "store/SqliteVarint.h"
#include "store/StoreError.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

namespace StoreRaw {

inline const QStringList suffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies the store's files that exist (`which`: suffixes of the three) to `folder`.
inline QString copyOf(const QString& storePath, const QString& folder, const QStringList& which = suffixes) {
    QDir().mkpath(folder);
    const QString copy = folder + QStringLiteral("/default.store");
    for (const QString& suffix : which) {
        if (QFileInfo::exists(storePath + suffix)) {
            EXPECT_TRUE(QFile::copy(storePath + suffix, copy + suffix));
        }
    }
    return copy;
}

// The first column of each row `sql` gives on the database at `path`, as
// text, read as SQLite reads the database (through its -wal, which stays as
// it is); a failure gives SQLite's words as the last line.
inline std::vector<std::string> column(const QString& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::vector<std::string> values;
    // Without a -wal, the file alone: a connection leaves no -wal behind.
    const QByteArray name = QFileInfo::exists(path + QStringLiteral("-wal"))
                                ? QFile::encodeName(path)
                                : QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        values.push_back(std::string("cannot read: ") + sqlite3_errmsg(db));
    } else {
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            values.emplace_back(text ? text : "");
        }
        if (rc != SQLITE_DONE)
            values.push_back(std::string("failed: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

inline std::string first(const QString& path, const std::string& sql) {
    const std::vector<std::string> values = column(path, sql);
    return values.empty() ? std::string() : values.front();
}

inline std::string quickCheck(const QString& path) {
    return first(path, "PRAGMA quick_check");
}

inline std::string integrityCheck(const QString& path) {
    return first(path, "PRAGMA integrity_check(1)");
}

// What SQLite itself reads from the database at `path`: its transcript items.
inline qint64 itemsBySqlite(const QString& path) {
    const std::string count = first(path, "SELECT count(*) FROM conversation_items");
    return count.empty() || !std::isdigit(static_cast<unsigned char>(count[0])) ? -1 : std::stoll(count);
}

// The rows of `table` up to `last` that SQLite reads, each read by its rowid
// (through the -wal where there is one, else of the file alone); with
// `asFarAsItReads`, also of a file shorter than its header says.
inline std::set<qint64> readableRows(const QString& path, const char* table, qint64 last,
                                     bool asFarAsItReads = false) {
    sqlite3* db = nullptr;
    sqlite3_stmt* read = nullptr;
    std::set<qint64> rows;
    const QByteArray name = QFileInfo::exists(path + QStringLiteral("-wal"))
                                ? QFile::encodeName(path)
                                : QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (asFarAsItReads)
        sqlite3_exec(db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, (std::string("SELECT * FROM ") + table + " WHERE rowid = ?").c_str(), -1, &read,
                       nullptr);
    for (qint64 rowid = 1; rowid <= last; ++rowid) {
        sqlite3_bind_int64(read, 1, rowid);
        if (sqlite3_step(read) == SQLITE_ROW)
            rows.insert(rowid);
        sqlite3_reset(read);
    }
    sqlite3_finalize(read);
    sqlite3_close(db);
    return rows;
}

// The integers the first column of `sql` gives.
inline std::set<qint64> rowsIn(const QString& path, const std::string& sql) {
    std::set<qint64> rows;
    for (const std::string& value : column(path, sql))
        if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])))
            rows.insert(std::stoll(value));
    return rows;
}

// "7 transcript items", as the repair's words count rows.
inline QString counted(qint64 count, const char* one, const char* many) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// Starts the store twice: each start refuses it, saying `words`, and offers
// Repair for it where it stays.
inline void refusedTwice(const QString& path, const QString& words) {
    for (int start = 1; start <= 2; ++start) {
        try {
            Persistence::setup(path);
            ADD_FAILURE() << "opened";
        } catch (const StoreError& error) {
            EXPECT_TRUE(error.description().contains(words)) << error.description().toStdString();
            EXPECT_EQ(error.repairPath(), path);
        }
    }
}

// The root page of a table, read from the store file alone.
inline quint32 rootPage(const QString& path, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    quint32 root = 0;
    const QByteArray name = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        root = quint32(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return root;
}

// The leaf pages of a table or index, in key order (SQLite's dbstat).
inline std::vector<quint32> leafPages(const QString& path, const std::string& name) {
    std::vector<quint32> pages;
    for (const std::string& page : column(path, "SELECT pageno FROM dbstat WHERE name = '" + name +
                                                    "' AND pagetype = 'leaf' ORDER BY path"))
        pages.push_back(quint32(std::stoul(page)));
    return pages;
}

// Bytes of a store file's page, by number (1: the first).
inline QByteArray pageBytes(const QString& path, quint32 page, int* pageSize = nullptr) {
    const QByteArray file = readAll(path);
    const int size = (quint8(file[16]) << 8) | quint8(file[17]);
    if (pageSize)
        *pageSize = size;
    return file.mid(qint64(page - 1) * size, size);
}

inline quint32 be32At(const QByteArray& bytes, int at) {
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16) |
           (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

inline void writeAt(const QString& path, qint64 at, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The bytes of a store file as the app leaves them once it found the store
// damaged: its header's application id turned to the damaged store's.
inline QByteArray flagged(QByteArray file) {
    const quint32 id = quint32(Persistence::damagedApplicationId);
    for (int i = 0; i < 4; ++i)
        file[68 + i] = char((id >> (24 - 8 * i)) & 0xff);
    return file;
}

// Where the value of `column` (by its place in the table) of the row
// `rowid` lies in the store file, and its serial type: the cell found on the
// table's leaves, its record's header read. Nothing where no leaf holds it
// whole on the page.
struct RawValue {
    qint64 offset = -1;
    quint64 type = 0;
};
inline RawValue rawValue(const QString& path, const std::string& table, qint64 rowid, int column) {
    int pageSize = 0;
    pageBytes(path, 1, &pageSize);
    const QByteArray file = readAll(path);
    const auto varint = [&](qint64& at) {
        quint64 value = 0;
        SqliteVarint::read(reinterpret_cast<const unsigned char*>(file.constData()), at, file.size(), &value);
        return value;
    };
    for (const quint32 page : leafPages(path, table)) {
        const qint64 base = qint64(page - 1) * pageSize;
        const int cells = (quint8(file[base + 3]) << 8) | quint8(file[base + 4]);
        for (int cell = 0; cell < cells; ++cell) {
            qint64 at = base + ((quint8(file[base + 8 + 2 * cell]) << 8) | quint8(file[base + 9 + 2 * cell]));
            varint(at); // the payload's size
            if (qint64(varint(at)) != rowid)
                continue;
            const qint64 record = at;
            const qint64 headerEnd = record + qint64(varint(at));
            qint64 valueAt = headerEnd;
            for (int i = 0;; ++i) {
                const quint64 type = varint(at);
                if (i == column)
                    return {valueAt, type};
                static constexpr int widths[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
                valueAt += type < 12 ? widths[type] : qint64((type - 12) / 2);
                if (at >= headerEnd)
                    return {};
            }
        }
    }
    return {};
}

// A page zeroed whole, as a disk that lost it leaves it.
inline void zeroPage(const QString& path, quint32 page) {
    int pageSize = 0;
    pageBytes(path, 1, &pageSize);
    writeAt(path, qint64(page - 1) * pageSize, QByteArray(pageSize, '\0'));
}

// Runs `sql` on the database at `path`; `leaveLog`: the connection closes
// without a checkpoint, so what it wrote stays in the -wal as a crash leaves it.
inline void exec(const QString& path, const std::string& sql, bool leaveLog = false) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    if (leaveLog)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db) << " in " << sql;
    sqlite3_close(db);
}

// Runs `sql` on the store as a write of the app's would (with the stamp).
// `leaveLog`: the connection closes without a checkpoint, so the write stays
// in the -wal as a crash leaves it.
inline void writeRaw(const QString& path, const std::string& sql, bool leaveLog = false) {
    exec(path,
         std::string("BEGIN IMMEDIATE; ") + Persistence::stampBeginSql + "; " + sql + "; " +
             Persistence::stampSql + "; COMMIT",
         leaveLog);
}

// `commits` writes of the app's (each with its stamp) into the store at
// `path`, on one connection; `leaveLog`: all left in its -wal, as a crash
// leaves them. Each writes a conversation title (unless `appendOnly`), an
// item of conversation 1 with a block and a tool call.
inline void commitsOf(const QString& path, int commits, const std::string& tag, bool leaveLog,
                      bool appendOnly = false) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    if (leaveLog) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_wal_autocheckpoint(db, 0);
    }
    for (int i = 0; i < commits; ++i) {
        const std::string n = std::to_string(i);
        const std::string write =
            "BEGIN IMMEDIATE; " + std::string(Persistence::stampBeginSql) + "; " +
            (appendOnly ? std::string()
                        : "UPDATE conversations SET title = '" + tag + " " + n + "' WHERE id = 1; ") +
            "INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, "
            "text) "
            "VALUES ('AgentMessage', 1, '{}', " +
            n + ", '" + tag +
            "'); INSERT INTO message_blocks (text, \"index\", kind_raw_value, message_id) VALUES ('b', 0, "
            "'prose', last_insert_rowid()); INSERT INTO tool_invocations (raw_json, text, created_at, "
            "tool_name, "
            "tool_call_id, status_raw_value) VALUES ('{}', '', 0, 'ls', '" +
            tag + n + "', 'completed'); " + Persistence::stampSql + "; COMMIT";
        ASSERT_EQ(sqlite3_exec(db, write.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
}

// Another copy of the store at `path`, taken now (its file alone), then
// written on on its own: a project, an agent and a conversation of its own
// (the header written with them, as the app's start writes it with the
// schema), then `commits` - 1 more commits, all left in its -wal by a crash.
inline QString cloneWithLog(const QString& path, const QString& folder, int commits) {
    const QString clone = copyOf(path, folder, {QString()});
    writeRaw(
        clone,
        "PRAGMA user_version = " + first(path, "PRAGMA user_version") +
            "; INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/clone/', 'clone', 0); "
            "INSERT INTO agents (path, type_raw, enabled, created_at) VALUES ('/bin/clone', 'claude', 1, "
            "0); INSERT INTO conversations (project_id, agent_id, created_at, last_activity_at) VALUES "
            "(1, 1, 0, 0)",
        true);
    commitsOf(clone, commits - 1, "clone", true);
    return clone;
}

// 30 conversations of 100 transcript items each (about eight to a page),
// every agent reply with a block and every tool group with a call: items
// 3k+1 are replies (block k+1), 3k+2 tool groups (call k+1), 100 to a
// conversation in order.
inline void makeTranscripts(const QString& path) {
    Persistence::setup(path).reset();
    exec(path, "BEGIN; " + std::string(Persistence::stampBeginSql) + R"sql(;
INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/repair/', 'repair', 0);
INSERT INTO agents (path, type_raw, enabled, created_at) VALUES ('/bin/claude', 'claude', 1, 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
  INSERT INTO conversations (project_id, agent_id, created_at, last_activity_at, last_prompt_at)
  SELECT 1, 1, i * 1000, i * 1000, i * 1000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
  INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text)
  SELECT CASE i % 3 WHEN 0 THEN 'UserMessage' WHEN 1 THEN 'AgentMessage' ELSE 'ToolInvocationGroup' END,
         1 + (i - 1) / 100, '{}', i, printf('%.400c', 'x') || i FROM n;
INSERT INTO message_blocks (text, "index", kind_raw_value, message_id)
  SELECT 'block ' || id, 0, 'prose', id FROM conversation_items WHERE kind = 'AgentMessage';
INSERT INTO tool_invocations (raw_json, text, created_at, tool_name, tool_call_id, status_raw_value, parent_group_id)
  SELECT '{}', '', created_at, 'ls', 'call' || id, 'completed', id FROM conversation_items
  WHERE kind = 'ToolInvocationGroup';
)sql" + Persistence::stampSql +
                   "; COMMIT");
}

} // namespace StoreRaw
