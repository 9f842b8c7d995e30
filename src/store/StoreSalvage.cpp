#include "store/StoreSalvage.h"

#include "store/StoreError.h"
#include "support/Log.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace {

const QString category = QStringLiteral("Persistence");

std::string sqlName(const std::string& name) {
    std::string text = "\"";
    for (const char c : name) {
        text += c;
        if (c == '"')
            text += '"';
    }
    return text + '"';
}

QString errorOf(sqlite3* db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool isDamage(int code) {
    return StoreError::isCorruption(code);
}

// A statement, finalized with its scope.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : m_db(db) {
        m_rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool prepared() const { return m_rc == SQLITE_OK; }
    // SQLITE_ROW, SQLITE_DONE or SQLite's extended code of the failure.
    int step() {
        if (!m_statement)
            return m_rc == SQLITE_OK ? SQLITE_MISUSE : sqlite3_extended_errcode(m_db);
        const int rc = sqlite3_step(m_statement);
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? rc : sqlite3_extended_errcode(m_db);
    }
    void reset() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    sqlite3_stmt* get() const { return m_statement; }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    QString text(int column) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)));
    }
    std::string name(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return text ? text : "";
    }
    bool isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    int m_rc;
};

// The target cannot be written, or the source fails otherwise than as damaged.
[[noreturn]] void fail(sqlite3* db, int code, const QString& what) {
    throw StoreError(StoreError::Kind::Save, code, what + QStringLiteral(": ") + errorOf(db));
}

void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, sqlite3_extended_errcode(db), QString::fromStdString(sql.substr(0, 80)));
}

struct Column {
    std::string name;
    std::string type;
    bool notNull = false;
    bool hasDefault = false;
    bool primaryKey = false;
};

std::vector<Column> columnsOf(sqlite3* db, const std::string& table) {
    std::vector<Column> columns;
    Statement info(db, "PRAGMA table_info(" + sqlName(table) + ")");
    while (info.step() == SQLITE_ROW)
        columns.push_back(
            {info.name(1), info.name(2), info.integer(3) != 0, !info.isNull(4), info.integer(5) != 0});
    return columns;
}

// The indexes of a table that list every row of it (not partial).
std::vector<std::string> fullIndexesOf(sqlite3* db, const std::string& table) {
    std::vector<std::string> names;
    Statement list(db, "PRAGMA index_list(" + sqlName(table) + ")");
    while (list.step() == SQLITE_ROW)
        if (list.integer(4) == 0)
            names.push_back(list.name(1));
    return names;
}

// The columns an index holds by name (an expression has none).
std::vector<std::string> indexColumns(sqlite3* db, const std::string& index) {
    std::vector<std::string> names;
    Statement info(db, "PRAGMA index_info(" + sqlName(index) + ")");
    while (info.step() == SQLITE_ROW)
        if (!info.isNull(2))
            names.push_back(info.name(2));
    return names;
}

// A value read from an index, kept beyond its statement.
struct Value {
    std::shared_ptr<sqlite3_value> value;
    Value() = default;
    explicit Value(sqlite3_value* from) : value(sqlite3_value_dup(from), sqlite3_value_free) {}
};
using RowValues = std::map<std::string, Value>;

// The copy of one table around the pages that fail.
class TableCopy {
public:
    TableCopy(sqlite3* source, sqlite3* target, std::string table)
        : m_source(source), m_target(target), m_table(std::move(table)) {}

    // Copies the rows that read; returns the table's loss.
    TableLoss run() {
        TableLoss loss{QString::fromStdString(m_table)};
        const std::vector<Column> columns = columnsOf(m_source, m_table);
        if (columns.empty()) {
            // Its schema entry reads but not its columns: nothing of it can be read.
            loss.exact = false;
            return loss;
        }
        std::string names = "rowid";
        std::string marks = "?";
        for (const Column& column : columns) {
            names += "," + sqlName(column.name);
            marks += ",?";
        }
        m_insert = std::make_unique<Statement>(m_target, "INSERT INTO " + sqlName(m_table) + " (" + names +
                                                             ") VALUES (" + marks + ")");
        if (!m_insert->prepared())
            fail(m_target, sqlite3_extended_errcode(m_target),
                 QStringLiteral("preparing the copy of ") + loss.table);
        m_columns = int(columns.size()) + 1;
        Statement scan(m_source,
                       "SELECT rowid, * FROM " + sqlName(m_table) + " WHERE rowid >= ? ORDER BY rowid");
        m_sequence = sequenceOf(m_table);
        qint64 start = std::numeric_limits<qint64>::min();
        bool failed = false;
        for (;;) {
            sqlite3_bind_int64(scan.get(), 1, start);
            int rc = SQLITE_ROW;
            std::optional<qint64> last;
            while ((rc = scan.step()) == SQLITE_ROW) {
                // A damaged key may stand out of order: the scan goes on
                // from the highest of the store's own rowids it kept.
                if (keep(scan, loss))
                    last = std::max(last.value_or(std::numeric_limits<qint64>::min()), scan.integer(0));
            }
            scan.reset();
            if (rc == SQLITE_DONE)
                break;
            if (!isDamage(rc))
                fail(m_source, rc, QStringLiteral("reading ") + loss.table);
            failed = true;
            // The row after the last one read fails (or the first one: where
            // the table starts, or the row a point read found).
            const qint64 after = last ? *last : start;
            const std::optional<qint64> next = nextReadable(after);
            if (!next)
                break;
            start = *next;
        }
        std::sort(m_read.begin(), m_read.end());
        if (failed) {
            std::vector<qint64> lost;
            std::set_difference(m_listed.begin(), m_listed.end(), m_read.begin(), m_read.end(),
                                std::back_inserter(lost));
            lost.insert(lost.end(), m_lostFound.begin(), m_lostFound.end());
            std::sort(lost.begin(), lost.end());
            lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
            loss.unreadable = qint64(lost.size());
            loss.exact = m_complete;
            Z_LOG_ERROR_CAT(category,
                            QStringLiteral("the repair read %1 rows of %2 around pages that fail; %3%4 "
                                           "could not be read")
                                .arg(m_read.size())
                                .arg(loss.table, m_complete ? QString() : QStringLiteral("at least "))
                                .arg(loss.unreadable));
        }
        return loss;
    }

private:
    // The highest rowid the table ever gave (AUTOINCREMENT), where it reads.
    std::optional<qint64> sequenceOf(const std::string& table) {
        Statement sequence(m_source, "SELECT seq FROM sqlite_sequence WHERE name = ?");
        sqlite3_bind_text(sequence.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sequence.step() == SQLITE_ROW)
            return sequence.integer(0);
        return std::nullopt;
    }

    // Copies the row `read` holds; whether it is one of the store's rows.
    bool keep(Statement& read, TableLoss& loss) {
        const qint64 rowid = read.integer(0);
        // A key the table never gave (a damaged cell's) names no row of the store.
        if (m_sequence && rowid > *m_sequence)
            return false;
        if (!m_kept.insert(rowid).second)
            return true; // read already (a point read that found the next row)
        m_read.push_back(rowid);
        for (int i = 0; i < m_columns; ++i)
            sqlite3_bind_value(m_insert->get(), i + 1, sqlite3_column_value(read.get(), i));
        const int rc = m_insert->step();
        m_insert->reset();
        if (rc == SQLITE_DONE)
            return true;
        if ((rc & 0xff) == SQLITE_CONSTRAINT) {
            Z_LOG_ERROR_CAT(category, QStringLiteral("the repair could not keep row %1 of %2: %3")
                                          .arg(rowid)
                                          .arg(loss.table, errorOf(m_target)));
            ++loss.refused;
            return true;
        }
        fail(m_target, rc, QStringLiteral("writing ") + loss.table);
    }

    // The rowids the table's indexes list, each read as far as it reads.
    void listRowids() {
        if (m_listedDone)
            return;
        m_listedDone = true;
        // One index that reads whole lists them all; else what each lists as far as it reads.
        for (const std::string& index : fullIndexesOf(m_source, m_table)) {
            Statement scan(m_source,
                           "SELECT rowid FROM " + sqlName(m_table) + " INDEXED BY " + sqlName(index));
            std::vector<qint64> listed;
            int rc = SQLITE_ROW;
            while ((rc = scan.step()) == SQLITE_ROW)
                listed.push_back(scan.integer(0));
            if (rc != SQLITE_DONE && !isDamage(rc))
                fail(m_source, rc, QStringLiteral("reading an index of ") + QString::fromStdString(m_table));
            if (rc == SQLITE_DONE) {
                m_listed = std::move(listed);
                m_complete = true;
                break;
            }
            m_listed.insert(m_listed.end(), listed.begin(), listed.end());
        }
        std::sort(m_listed.begin(), m_listed.end());
        m_listed.erase(std::unique(m_listed.begin(), m_listed.end()), m_listed.end());
        Statement sequence(m_source, "SELECT seq FROM sqlite_sequence WHERE name = ?");
        sqlite3_bind_text(sequence.get(), 1, m_table.c_str(), -1, SQLITE_TRANSIENT);
        if (sequence.step() == SQLITE_ROW)
            m_bound = sequence.integer(0);
        if (!m_listed.empty())
            m_bound = std::max(m_bound.value_or(m_listed.back()), m_listed.back());
    }

    // Whether the row reads: true, false (it fails), or nothing (no such row).
    std::optional<bool> readsAt(qint64 rowid) {
        if (!m_point)
            m_point = std::make_unique<Statement>(m_source, "SELECT rowid, * FROM " + sqlName(m_table) +
                                                                " WHERE rowid = ?");
        sqlite3_bind_int64(m_point->get(), 1, rowid);
        const int rc = m_point->step();
        m_point->reset();
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return std::nullopt;
        if (!isDamage(rc))
            fail(m_source, rc, QStringLiteral("reading ") + QString::fromStdString(m_table));
        return false;
    }

    // The first rowid at or after `from` that a seek reaches (the key only),
    // or nothing when the seek fails; `end`: no row there.
    std::optional<qint64> seek(qint64 from, bool* end) {
        if (!m_seek)
            m_seek = std::make_unique<Statement>(m_source, "SELECT rowid FROM " + sqlName(m_table) +
                                                               " WHERE rowid >= ? ORDER BY rowid LIMIT 1");
        sqlite3_bind_int64(m_seek->get(), 1, from);
        const int rc = m_seek->step();
        *end = rc == SQLITE_DONE;
        const qint64 found = rc == SQLITE_ROW ? m_seek->integer(0) : 0;
        m_seek->reset();
        if (rc == SQLITE_ROW)
            return found;
        if (rc != SQLITE_DONE && !isDamage(rc))
            fail(m_source, rc, QStringLiteral("reading ") + QString::fromStdString(m_table));
        return std::nullopt;
    }

    // The first row after `after` that reads, below `limit`, by seeks that
    // double their step over the failing range, then halve it back.
    std::optional<qint64> probe(qint64 after, qint64 limit) {
        constexpr qint64 top = std::numeric_limits<qint64>::max();
        qint64 failedAt = after;
        qint64 step = 1;
        for (;;) {
            if (failedAt > top - step || failedAt + step >= limit)
                return std::nullopt;
            const qint64 at = failedAt + step;
            bool end = false;
            const std::optional<qint64> found = seek(at, &end);
            if (end)
                return std::nullopt;
            if (found) {
                // Back between the last seek that failed and this one.
                qint64 low = failedAt;
                qint64 high = at;
                qint64 first = *found;
                while (high - low > 1) {
                    const qint64 middle = low + (high - low) / 2;
                    bool none = false;
                    if (const std::optional<qint64> row = seek(middle, &none)) {
                        high = middle;
                        first = *row;
                    } else {
                        low = middle;
                    }
                }
                return first < limit ? std::optional(first) : std::nullopt;
            }
            failedAt = at;
            step = step > top / 2 ? top : step * 2;
        }
    }

    std::optional<qint64> nextReadable(qint64 after) {
        listRowids();
        for (;;) {
            // The next row an index lists that reads.
            std::optional<qint64> listed;
            for (auto it = std::upper_bound(m_listed.begin(), m_listed.end(), after); it != m_listed.end();
                 ++it) {
                if (readsAt(*it) == true) {
                    listed = *it;
                    break;
                }
            }
            // Rows no index lists: the seeks find them.
            const qint64 limit =
                listed ? *listed : (m_bound ? *m_bound + 1 : std::numeric_limits<qint64>::max());
            const std::optional<qint64> sought = probe(after, limit);
            if (!sought)
                return listed;
            if (!std::binary_search(m_listed.begin(), m_listed.end(), *sought))
                m_complete = false; // the indexes missed a row: what failed is not all known
            if (readsAt(*sought) == true)
                return sought;
            m_lostFound.push_back(*sought);
            after = *sought;
        }
    }

    sqlite3* m_source;
    sqlite3* m_target;
    std::string m_table;
    std::unique_ptr<Statement> m_insert;
    std::unique_ptr<Statement> m_point;
    std::unique_ptr<Statement> m_seek;
    int m_columns = 0;
    std::vector<qint64> m_read; // in rowid order once the scan is through
    std::unordered_set<qint64> m_kept;
    std::optional<qint64> m_sequence;
    std::vector<qint64> m_listed; // by the indexes, sorted
    std::vector<qint64> m_lostFound;
    bool m_listedDone = false;
    bool m_complete = false;       // an index listed every row
    std::optional<qint64> m_bound; // no row lies above it
};

struct SchemaEntry {
    std::string type, name, table, sql;
    bool uniqueIndex = false;
};

std::vector<SchemaEntry> schemaOf(sqlite3* source) {
    std::vector<SchemaEntry> entries;
    Statement read(source, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL AND "
                           "name NOT LIKE 'sqlite_%' ORDER BY rowid");
    int rc = SQLITE_ROW;
    while ((rc = read.step()) == SQLITE_ROW) {
        SchemaEntry entry{read.name(0), read.name(1), read.name(2), read.name(3)};
        entry.uniqueIndex = entry.type == "index" && QString::fromStdString(entry.sql).trimmed().startsWith(
                                                         QLatin1String("CREATE UNIQUE"), Qt::CaseInsensitive);
        entries.push_back(std::move(entry));
    }
    if (rc != SQLITE_DONE)
        throw StoreError(StoreError::Kind::Corrupt, rc,
                         QStringLiteral("the store's schema does not read: ") + errorOf(source));
    return entries;
}

// What the source's indexes still hold of rows of `table` it cannot read.
std::map<qint64, RowValues> indexedValues(sqlite3* source, const std::string& table,
                                          const QSet<qint64>& rowids) {
    std::map<qint64, RowValues> values;
    for (const std::string& index : fullIndexesOf(source, table)) {
        const std::vector<std::string> columns = indexColumns(source, index);
        if (columns.empty())
            continue;
        std::string select;
        for (const std::string& column : columns)
            select += sqlName(column) + ",";
        Statement scan(source,
                       "SELECT " + select + "rowid FROM " + sqlName(table) + " INDEXED BY " + sqlName(index));
        const int rowidColumn = int(columns.size());
        while (scan.step() == SQLITE_ROW) {
            const qint64 rowid = scan.integer(rowidColumn);
            if (!rowids.contains(rowid))
                continue;
            for (int i = 0; i < rowidColumn; ++i)
                values[rowid].emplace(columns[size_t(i)], Value(sqlite3_column_value(scan.get(), i)));
        }
    }
    return values;
}

// Rebuilds rows of a parent table the new store needs, by identifier, from
// what the source's indexes hold of them; the rest as the table's fill-ins say.
class Rebuild {
public:
    Rebuild(sqlite3* source, sqlite3* target, QString storeFolder)
        : m_source(source), m_target(target), m_storeFolder(std::move(storeFolder)) {}

    // The parent tables whose rows are rebuilt for rows that read (by the
    // referencing table and column): a transcript's conversation, a
    // conversation's project.
    static bool rebuilds(const std::string& child, const std::string& column, const std::string& parent) {
        return (child == "conversation_items" && column == "conversation_id" && parent == "conversations") ||
               (child == "conversations" && column == "project_id" && parent == "projects");
    }

    void rows(const std::string& table, const QSet<qint64>& ids) {
        const std::map<qint64, RowValues> known = indexedValues(m_source, table, ids);
        const std::vector<Column> columns = columnsOf(m_target, table);
        for (const qint64 id : ids) {
            RowValues values;
            if (const auto it = known.find(id); it != known.end())
                values = it->second;
            std::map<std::string, QVariant> filled = fillIns(table, id, values);
            std::string names = "rowid";
            std::string marks = "?";
            std::vector<std::function<void(sqlite3_stmt*, int)>> binds;
            binds.push_back([id](sqlite3_stmt* st, int at) { sqlite3_bind_int64(st, at, id); });
            for (const Column& column : columns) {
                if (column.primaryKey)
                    continue;
                if (const auto value = values.find(column.name);
                    value != values.end() && value->second.value) {
                    sqlite3_value* raw = value->second.value.get();
                    binds.push_back([raw](sqlite3_stmt* st, int at) { sqlite3_bind_value(st, at, raw); });
                } else if (const auto fill = filled.find(column.name); fill != filled.end()) {
                    const QVariant v = fill->second;
                    binds.push_back([v](sqlite3_stmt* st, int at) {
                        if (v.typeId() == QMetaType::LongLong)
                            sqlite3_bind_int64(st, at, v.toLongLong());
                        else
                            sqlite3_bind_text(st, at, v.toString().toUtf8().constData(), -1,
                                              SQLITE_TRANSIENT);
                    });
                } else if (column.notNull && !column.hasDefault) {
                    const bool text = QString::fromStdString(column.type)
                                          .contains(QLatin1String("TEXT"), Qt::CaseInsensitive);
                    binds.push_back([text](sqlite3_stmt* st, int at) {
                        if (text)
                            sqlite3_bind_text(st, at, "", 0, SQLITE_STATIC);
                        else
                            sqlite3_bind_int64(st, at, 0);
                    });
                } else {
                    continue;
                }
                names += "," + sqlName(column.name);
                marks += ",?";
            }
            Statement insert(m_target,
                             "INSERT INTO " + sqlName(table) + " (" + names + ") VALUES (" + marks + ")");
            for (size_t i = 0; i < binds.size(); ++i)
                binds[i](insert.get(), int(i) + 1);
            const int rc = insert.step();
            if (rc != SQLITE_DONE)
                fail(m_target, rc, QStringLiteral("rebuilding a row of ") + QString::fromStdString(table));
        }
    }

private:
    // One integer of the new store (a date of a conversation's items, say).
    std::optional<qint64> integer(const std::string& sql, qint64 id) {
        Statement read(m_target, sql);
        sqlite3_bind_int64(read.get(), 1, id);
        if (read.step() == SQLITE_ROW && !read.isNull(0))
            return read.integer(0);
        return std::nullopt;
    }

    std::map<std::string, QVariant> fillIns(const std::string& table, qint64 id, const RowValues& known) {
        std::map<std::string, QVariant> filled;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (table == "conversations") {
            const qint64 first =
                integer("SELECT min(created_at) FROM conversation_items WHERE conversation_id = ?", id)
                    .value_or(now);
            filled["created_at"] = first;
            filled["last_activity_at"] =
                integer("SELECT max(created_at) FROM conversation_items WHERE conversation_id = ?", id)
                    .value_or(first);
            if (!known.count("last_prompt_at"))
                if (const auto prompt = integer("SELECT max(created_at) FROM conversation_items WHERE "
                                                "conversation_id = ? AND kind = 'UserMessage'",
                                                id))
                    filled["last_prompt_at"] = *prompt;
        } else if (table == "projects") {
            QString path;
            if (const auto it = known.find("path"); it != known.end() && it->second.value)
                path = QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_value_text(it->second.value.get())));
            if (path.isEmpty()) {
                path = QUrl::fromLocalFile(m_storeFolder + QStringLiteral("/recovered-project-%1/").arg(id))
                           .toString(QUrl::FullyEncoded);
                filled["path"] = path;
            }
            QString folder = QUrl(path).path(QUrl::FullyDecoded);
            while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
                folder.chop(1);
            filled["name"] = QFileInfo(folder).fileName();
            filled["created_at"] = now;
        }
        return filled;
    }

    sqlite3* m_source;
    sqlite3* m_target;
    QString m_storeFolder;
};

} // namespace

SalvageReport StoreSalvage::copy(sqlite3* source, sqlite3* target) {
    SalvageReport report;
    const std::vector<SchemaEntry> schema = schemaOf(source);
    exec(target, "BEGIN");
    int applicationId = 0;
    int version = 0;
    {
        Statement id(source, "PRAGMA application_id");
        if (id.step() == SQLITE_ROW)
            applicationId = int(id.integer(0));
        Statement user(source, "PRAGMA user_version");
        if (user.step() == SQLITE_ROW)
            version = int(user.integer(0));
    }
    exec(target, "PRAGMA application_id = " + std::to_string(applicationId));
    exec(target, "PRAGMA user_version = " + std::to_string(version));
    // Tables, then the unique indexes (so that a row repeating a unique value
    // is refused alone), the rows, then the other indexes and the rest.
    for (const SchemaEntry& entry : schema)
        if (entry.type == "table")
            exec(target, entry.sql);
    for (const SchemaEntry& entry : schema)
        if (entry.uniqueIndex)
            exec(target, entry.sql);
    for (const SchemaEntry& entry : schema) {
        if (entry.type != "table")
            continue;
        const TableLoss loss = TableCopy(source, target, entry.name).run();
        if (loss != TableLoss{loss.table})
            report.of(loss.table) = loss;
    }
    for (const SchemaEntry& entry : schema)
        if (entry.type != "table" && !entry.uniqueIndex)
            exec(target, entry.sql);
    // Identifiers of rows deleted, or lost here, never come to name another row.
    {
        Statement sequences(source, "SELECT name, seq FROM sqlite_sequence");
        Statement raise(target, "UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1");
        Statement add(target, "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                              "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)");
        while (sequences.step() == SQLITE_ROW) {
            for (Statement* write : {&raise, &add}) {
                sqlite3_bind_value(write->get(), 1, sqlite3_column_value(sequences.get(), 0));
                sqlite3_bind_int64(write->get(), 2, sequences.integer(1));
                const int rc = write->step();
                write->reset();
                if (rc != SQLITE_DONE)
                    fail(target, rc, QStringLiteral("keeping the identifiers' sequence"));
            }
        }
    }
    exec(target, "COMMIT");
    return report;
}

void StoreSalvage::mendReferences(sqlite3* source, sqlite3* target, const QString& storeFolder,
                                  SalvageReport& report) {
    exec(target, "BEGIN");
    Rebuild rebuild(source, target, storeFolder);
    // Each round mends what the last one left (a rebuilt conversation's
    // project, a dropped item's blocks); the schema's references are few levels deep.
    for (int round = 0; round < 16; ++round) {
        struct Violation {
            std::string table;
            qint64 rowid;
            std::string parent;
            int key;
        };
        std::vector<Violation> violations;
        {
            Statement check(target, "PRAGMA foreign_key_check");
            int rc = SQLITE_ROW;
            while ((rc = check.step()) == SQLITE_ROW)
                violations.push_back({check.name(0), check.integer(1), check.name(2), int(check.integer(3))});
            if (rc != SQLITE_DONE)
                fail(target, rc, QStringLiteral("checking the new store's references"));
        }
        if (violations.empty())
            break;
        std::map<std::string, QSet<qint64>> toRebuild;
        for (const Violation& violation : violations) {
            std::string column;
            std::string onDelete;
            {
                Statement keys(target, "PRAGMA foreign_key_list(" + sqlName(violation.table) + ")");
                while (keys.step() == SQLITE_ROW)
                    if (keys.integer(0) == violation.key) {
                        column = keys.name(3);
                        onDelete = keys.name(6);
                    }
            }
            std::optional<qint64> parentId;
            {
                Statement read(target, "SELECT " + sqlName(column) + " FROM " + sqlName(violation.table) +
                                           " WHERE rowid = ?");
                sqlite3_bind_int64(read.get(), 1, violation.rowid);
                if (read.step() == SQLITE_ROW && !read.isNull(0))
                    parentId = read.integer(0);
            }
            if (parentId && Rebuild::rebuilds(violation.table, column, violation.parent)) {
                toRebuild[violation.parent].insert(*parentId);
                continue;
            }
            const bool clear = onDelete == "SET NULL";
            Statement mend(target, clear ? "UPDATE " + sqlName(violation.table) + " SET " + sqlName(column) +
                                               " = NULL WHERE rowid = ?"
                                         : "DELETE FROM " + sqlName(violation.table) + " WHERE rowid = ?");
            sqlite3_bind_int64(mend.get(), 1, violation.rowid);
            const int rc = mend.step();
            if (rc != SQLITE_DONE)
                fail(target, rc,
                     QStringLiteral("mending a reference of ") + QString::fromStdString(violation.table));
            if (!clear) {
                TableLoss& loss = report.of(QString::fromStdString(violation.table));
                ++loss.detached;
                loss.detachedFrom = QString::fromStdString(violation.parent);
            }
        }
        for (const auto& [table, ids] : toRebuild) {
            rebuild.rows(table, ids);
            report.of(QString::fromStdString(table)).rebuilt += ids.size();
        }
    }
    exec(target, "COMMIT");
}
