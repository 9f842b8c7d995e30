#include "store/StoreSalvage.h"

#include "store/StoreError.h"
#include "store/StorePages.h"
#include "store/StoreSchema.h"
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
#include <set>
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

// A read of the store that failed where its pages do: damaged, or a page
// the disk will not give. Either is read around.
bool isDamage(int code) {
    return StoreError::isCorruption(code) || (code & 0xff) == SQLITE_IOERR;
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

// A row the new store refuses for repeating a value another row holds alone.
bool isRepeat(int code) {
    return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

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
    bool rowidAlias = false; // INTEGER PRIMARY KEY: the rowid itself, NULL in a record
};

std::vector<Column> columnsOf(sqlite3* db, const std::string& table) {
    std::vector<Column> columns;
    Statement info(db, "PRAGMA table_info(" + sqlName(table) + ")");
    int keys = 0;
    while (info.step() == SQLITE_ROW) {
        columns.push_back(
            {info.name(1), info.name(2), info.integer(3) != 0, !info.isNull(4), info.integer(5) != 0});
        keys += columns.back().primaryKey ? 1 : 0;
    }
    for (Column& column : columns)
        column.rowidAlias =
            keys == 1 && column.primaryKey &&
            QString::fromStdString(column.type).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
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

// The rowids a table's indexes list, each index read as far as it reads.
struct Listing {
    std::vector<qint64> all;    // by any of them, sorted
    std::vector<qint64> agreed; // by every one that reads whole, sorted
    bool complete = false;      // one read whole: it lists every row the table holds
};

Listing listingOf(sqlite3* source, const std::string& table) {
    Listing listing;
    for (const std::string& index : fullIndexesOf(source, table)) {
        Statement scan(source, "SELECT rowid FROM " + sqlName(table) + " INDEXED BY " + sqlName(index));
        std::vector<qint64> listed;
        int rc = scan.prepared() ? SQLITE_ROW : SQLITE_ERROR;
        while (scan.prepared() && (rc = scan.step()) == SQLITE_ROW)
            listed.push_back(scan.integer(0));
        if (rc != SQLITE_DONE && rc != SQLITE_ERROR && !isDamage(rc))
            fail(source, rc, QStringLiteral("reading an index of ") + QString::fromStdString(table));
        std::sort(listed.begin(), listed.end());
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        if (rc == SQLITE_DONE) {
            if (!listing.complete) {
                listing.agreed = listed;
            } else {
                std::vector<qint64> both;
                std::set_intersection(listing.agreed.begin(), listing.agreed.end(), listed.begin(),
                                      listed.end(), std::back_inserter(both));
                listing.agreed = std::move(both);
            }
            listing.complete = true;
        }
        listing.all.insert(listing.all.end(), listed.begin(), listed.end());
    }
    std::sort(listing.all.begin(), listing.all.end());
    listing.all.erase(std::unique(listing.all.begin(), listing.all.end()), listing.all.end());
    return listing;
}

struct SchemaEntry {
    std::string type, name, table, sql;
    quint32 root = 0;
    bool uniqueIndex = false;
    // Where its root page is lost: the trees of its pages, found by what
    // they hold, in the order of their keys.
    std::vector<quint32> orphans;
};

// The copy of one table around the pages that fail: what SQLite reads of
// it, then what its pages hold raw of rows SQLite could not read.
class TableCopy {
public:
    TableCopy(sqlite3* source, sqlite3* target, const SchemaEntry& entry, StorePages& pages)
        : m_source(source), m_target(target), m_table(entry.name), m_root(entry.root),
          m_orphans(entry.orphans), m_pages(pages) {}

    // Copies the rows that read; returns the table's loss.
    TableLoss run() {
        TableLoss loss{QString::fromStdString(m_table)};
        // The new store's table, made from the same entry: its columns are the source's.
        m_columns = columnsOf(m_target, m_table);
        if (m_columns.empty()) {
            loss.exact = false;
            return loss;
        }
        std::string names = "rowid";
        std::string marks = "?";
        for (const Column& column : m_columns) {
            names += "," + sqlName(column.name);
            marks += ",?";
        }
        m_insert = std::make_unique<Statement>(m_target, "INSERT INTO " + sqlName(m_table) + " (" + names +
                                                             ") VALUES (" + marks + ")");
        if (!m_insert->prepared())
            fail(m_target, sqlite3_extended_errcode(m_target),
                 QStringLiteral("preparing the copy of ") + loss.table);
        // The b-tree as its pages hold it: a key out of the order of the
        // keys around it is a damaged cell's, not a row's (unless nothing
        // but that cell has it and an index lists it).
        if (!m_orphans.empty()) {
            // The root is lost: its subtrees, whatever it said of them.
            for (const quint32 root : m_orphans) {
                const StorePages::Tree part = m_pages.tableTree(root);
                m_tree.cells.insert(m_tree.cells.end(), part.cells.begin(), part.cells.end());
            }
            m_tree.whole = false;
        } else if (m_root > 0) {
            m_tree = m_pages.tableTree(m_root);
        }
        m_ordered = StorePages::inOrder(m_tree.cells);
        for (size_t i = 0; i < m_tree.cells.size(); ++i)
            (m_ordered[i] ? m_inOrder : m_outOfOrder).insert(m_tree.cells[i].key);
        const bool failed = !copyRead(loss);
        copyFromPages(loss);
        std::sort(m_read.begin(), m_read.end());
        // What was not kept, by the keys of the cells that stand and the
        // rowids the indexes list.
        std::vector<qint64> lost;
        qint64 damagedKeys = 0; // cells whose key is damaged: rows, not kept
        for (size_t i = 0; i < m_tree.cells.size(); ++i) {
            if (!trusted(i))
                ++damagedKeys;
            else if (!m_kept.count(m_tree.cells[i].key))
                lost.push_back(m_tree.cells[i].key);
        }
        if (failed || !m_tree.whole || !lost.empty() || damagedKeys > 0) {
            listRowids();
            // Where the tree read whole it says every row; else what the indexes list
            // (all that read whole agreeing, where one does: a damaged entry lists no row).
            if (!m_tree.whole || m_root == 0) {
                const std::vector<qint64>& listed = m_complete ? m_agreed : m_listed;
                std::set_difference(listed.begin(), listed.end(), m_read.begin(), m_read.end(),
                                    std::back_inserter(lost));
            }
            lost.insert(lost.end(), m_lostFound.begin(), m_lostFound.end());
            std::sort(lost.begin(), lost.end());
            lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
            lost.erase(
                std::remove_if(lost.begin(), lost.end(), [&](qint64 key) { return m_kept.count(key); }),
                lost.end());
            loss.unreadable = qint64(lost.size()) + (m_tree.whole && m_root > 0 ? damagedKeys : 0);
            // Exact where the tree read whole, or an index that reads whole listed every row.
            loss.exact = m_complete || (m_tree.whole && m_root > 0);
            Z_LOG_ERROR_CAT(category,
                            QStringLiteral("the repair read %1 rows of %2 around pages that fail (%3 "
                                           "from the pages alone); %4%5 could not be read")
                                .arg(m_read.size())
                                .arg(loss.table)
                                .arg(m_fromPages)
                                .arg(loss.exact ? QString() : QStringLiteral("at least "))
                                .arg(loss.unreadable));
        }
        if (!m_read.empty())
            m_highest = m_read.back();
        if (!m_listed.empty())
            m_highest = std::max(m_highest.value_or(m_listed.back()), m_listed.back());
        for (const qint64 key : lost)
            m_highest = std::max(m_highest.value_or(key), key);
        return loss;
    }

    // The highest rowid the table held, as far as anything of it reads.
    std::optional<qint64> highest() const { return m_highest; }

private:
    // A cell whose key is a row's: in the order of the keys around it, or
    // the only cell with a key the indexes list.
    bool trusted(size_t cell) {
        if (m_ordered[cell])
            return true;
        const qint64 key = m_tree.cells[cell].key;
        if (m_inOrder.count(key))
            return false;
        listRowids();
        return std::binary_search(m_listed.begin(), m_listed.end(), key);
    }

    // Copies what SQLite reads of the table, in rowid order, stepping
    // around what fails; false when something failed.
    bool copyRead(TableLoss& loss) {
        Statement scan(m_source,
                       "SELECT rowid, * FROM " + sqlName(m_table) + " WHERE rowid >= ? ORDER BY rowid");
        if (!scan.prepared())
            return false; // SQLite does not know the table: its schema entry did not read
        qint64 start = std::numeric_limits<qint64>::min();
        bool failed = false;
        for (;;) {
            sqlite3_bind_int64(scan.get(), 1, start);
            int rc = SQLITE_ROW;
            std::optional<qint64> last;
            while ((rc = scan.step()) == SQLITE_ROW) {
                // A key that stands out of order somewhere in the tree is
                // judged cell by cell from the pages.
                const qint64 rowid = scan.integer(0);
                if (m_outOfOrder.count(rowid))
                    continue;
                keep(scan, loss);
                last = std::max(last.value_or(rowid), rowid);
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
        return !failed;
    }

    // Copies the row `read` holds.
    void keep(Statement& read, TableLoss& loss) {
        const qint64 rowid = read.integer(0);
        if (m_kept.count(rowid))
            return; // read already (a point read that found the next row)
        // Text and blobs are bound where the read holds them, without a
        // copy: the insert is done before the read steps on.
        sqlite3_stmt* insert = m_insert->get();
        sqlite3_stmt* row = read.get();
        for (int i = 0; i <= int(m_columns.size()); ++i) {
            switch (sqlite3_column_type(row, i)) {
            case SQLITE_TEXT:
                sqlite3_bind_text(insert, i + 1, reinterpret_cast<const char*>(sqlite3_column_text(row, i)),
                                  sqlite3_column_bytes(row, i), SQLITE_STATIC);
                break;
            case SQLITE_BLOB:
                if (sqlite3_column_bytes(row, i) > 0) {
                    sqlite3_bind_blob(insert, i + 1, sqlite3_column_blob(row, i),
                                      sqlite3_column_bytes(row, i), SQLITE_STATIC);
                    break;
                }
                [[fallthrough]]; // an empty blob has no bytes to point at
            default:
                sqlite3_bind_value(insert, i + 1, sqlite3_column_value(row, i));
            }
        }
        const int rc = m_insert->step();
        m_insert->reset();
        if (rc != SQLITE_DONE && (rc & 0xff) != SQLITE_CONSTRAINT)
            fail(m_target, rc, QStringLiteral("writing ") + loss.table);
        if (rc != SQLITE_DONE) {
            Z_LOG_ERROR_CAT(category, QStringLiteral("the repair could not keep row %1 of %2: %3")
                                          .arg(rowid)
                                          .arg(loss.table, errorOf(m_target)));
            if (isRepeat(sqlite3_extended_errcode(m_target))) {
                ++loss.refused;
            } else {
                // Without a value its table requires: a row only where
                // the store's own structures say it is one (a zeroed cell
                // reads as a row of NULLs), else a damaged cell's.
                listRowids();
                if (!m_inOrder.count(rowid) && !std::binary_search(m_listed.begin(), m_listed.end(), rowid))
                    return;
                ++loss.broken;
            }
        }
        m_kept.insert(rowid);
        m_read.push_back(rowid);
    }

    // Copies the rows whose cells SQLite did not read but whose records
    // decode whole from the pages, as SQLite's own recovery does.
    void copyFromPages(TableLoss& loss) {
        // Pages no tree names may be old ones (freed before by a build that
        // left them as they were): a row found there is the table's only
        // where an index that reads whole lists it, where one does.
        if (!m_orphans.empty())
            listRowids();
        for (size_t i = 0; i < m_tree.cells.size(); ++i) {
            const StorePages::Cell& cell = m_tree.cells[i];
            if (m_kept.count(cell.key) || !trusted(i))
                continue;
            if (!m_orphans.empty() && m_complete &&
                !std::binary_search(m_agreed.begin(), m_agreed.end(), cell.key))
                continue;
            const std::optional<StorePages::Record> record = m_pages.record(cell);
            if (!record || record->empty())
                continue;
            // A record holds the columns of its row's time: those added
            // since take their defaults, as SQLite reads them.
            const size_t count = std::min(record->size(), m_columns.size());
            std::unique_ptr<Statement>& insert = m_insertFields[count];
            if (!insert) {
                std::string names = "rowid";
                std::string marks = "?";
                for (size_t c = 0; c < count; ++c) {
                    names += "," + sqlName(m_columns[c].name);
                    marks += ",?";
                }
                insert = std::make_unique<Statement>(m_target, "INSERT INTO " + sqlName(m_table) + " (" +
                                                                   names + ") VALUES (" + marks + ")");
                if (!insert->prepared())
                    fail(m_target, sqlite3_extended_errcode(m_target),
                         QStringLiteral("preparing the copy of ") + loss.table);
            }
            sqlite3_stmt* statement = insert->get();
            sqlite3_bind_int64(statement, 1, cell.key);
            for (size_t c = 0; c < count; ++c) {
                const StorePages::Value& value = (*record)[c];
                const int at = int(c) + 2;
                if (m_columns[c].rowidAlias) // kept as the key, NULL in the record
                    sqlite3_bind_int64(statement, at, cell.key);
                else if (value.type == SQLITE_INTEGER)
                    sqlite3_bind_int64(statement, at, value.integer);
                else if (value.type == SQLITE_FLOAT)
                    sqlite3_bind_double(statement, at, value.real);
                else if (value.type == SQLITE_TEXT)
                    sqlite3_bind_text(statement, at, value.bytes.constData(), int(value.bytes.size()),
                                      SQLITE_TRANSIENT);
                else if (value.type == SQLITE_BLOB)
                    sqlite3_bind_blob(statement, at, value.bytes.constData(), int(value.bytes.size()),
                                      SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(statement, at);
            }
            const int rc = insert->step();
            insert->reset();
            if (rc == SQLITE_DONE) {
                m_kept.insert(cell.key);
                m_read.push_back(cell.key);
                ++m_fromPages;
                continue;
            }
            if (isRepeat(sqlite3_extended_errcode(m_target))) {
                m_kept.insert(cell.key); // it read: not said lost as well as refused
                ++loss.refused;
            } else if ((rc & 0xff) != SQLITE_CONSTRAINT) {
                // A record whose values break the table's rules is a damaged cell's.
                fail(m_target, rc, QStringLiteral("writing ") + loss.table);
            }
        }
    }
    // The rowids the table's indexes list, each read as far as it reads.
    void listRowids() {
        if (m_listedDone)
            return;
        m_listedDone = true;
        Listing listing = listingOf(m_source, m_table);
        m_listed = std::move(listing.all);
        m_agreed = std::move(listing.agreed);
        m_complete = listing.complete;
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
    quint32 m_root;
    std::vector<quint32> m_orphans;
    StorePages& m_pages;
    std::vector<Column> m_columns;
    std::unique_ptr<Statement> m_insert;
    std::map<size_t, std::unique_ptr<Statement>> m_insertFields; // by the fields a record holds
    std::unique_ptr<Statement> m_point;
    std::unique_ptr<Statement> m_seek;
    StorePages::Tree m_tree;
    std::vector<bool> m_ordered; // by cell of m_tree
    std::unordered_set<qint64> m_inOrder;
    std::unordered_set<qint64> m_outOfOrder; // keys of cells out of order (and of none in order)
    std::vector<qint64> m_read;              // in rowid order once the copy is through
    std::unordered_set<qint64> m_kept;
    qint64 m_fromPages = 0;
    std::optional<qint64> m_highest;
    std::vector<qint64> m_listed; // by any index, sorted
    std::vector<qint64> m_agreed; // by every index that reads whole, sorted
    std::vector<qint64> m_lostFound;
    bool m_listedDone = false;
    bool m_complete = false;       // an index listed every row
    std::optional<qint64> m_bound; // no row lies above it
};

// The schema entries the steps up to `version` make, as SQLite keeps them.
std::vector<SchemaEntry> entriesOf(const StoreSchema& schema, int version) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    for (const StoreSchema::Step& step : schema.steps())
        if (step.version <= version)
            sqlite3_exec(db, step.sql, nullptr, nullptr, nullptr);
    std::vector<SchemaEntry> entries;
    {
        Statement read(
            db, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT "
                "LIKE 'sqlite_%' ORDER BY rowid");
        while (read.step() == SQLITE_ROW)
            entries.push_back({read.name(0), read.name(1), read.name(2), read.name(3)});
    }
    sqlite3_close(db);
    return entries;
}

// The store's schema entries as the app makes them at the version the
// store's header and tables say (else the one whose tables most of those
// read are): an entry whose text a damage changed is made from the app's
// text, one whose name a damage changed is found by its text, one lost is
// made empty, and what is no entry of that version's (a damaged name) is
// left out. Each table keeps the root page the store holds its rows at,
// read in the order its own text gives them, which the app's text gives
// too. A schema no version of the app makes (a newer build's) is kept as
// it reads.
std::vector<SchemaEntry> asTheAppMakesIt(const std::vector<SchemaEntry>& read, const StoreSchema& schema,
                                         int* version) {
    const std::map<int, QStringList>& versions = schema.entriesOfVersions();
    if (!versions.count(*version)) {
        if (*version > schema.currentVersion())
            return read;
        // A header that does not say: the version whose tables are most of those that read.
        size_t best = 0;
        for (const StoreSchema::Step& step : schema.steps()) {
            size_t found = 0;
            for (const QString& table : schema.tablesOfVersion(step.version))
                found += std::count_if(read.begin(), read.end(), [&](const SchemaEntry& entry) {
                    return entry.type == "table" && entry.name == table.toStdString();
                });
            if (found >= best && found > 0) {
                best = found;
                *version = step.version;
            }
        }
        if (best == 0)
            return read;
    }
    std::vector<SchemaEntry> entries;
    std::set<std::string> used;
    for (SchemaEntry entry : entriesOf(schema, *version)) {
        // A trigger holds no rows: made from the app's text, after them.
        if (entry.type != "table" && entry.type != "index") {
            entries.push_back(std::move(entry));
            continue;
        }
        const auto byName = std::find_if(read.begin(), read.end(),
                                         [&](const SchemaEntry& r) { return r.name == entry.name; });
        const auto byText = std::find_if(read.begin(), read.end(), [&](const SchemaEntry& r) {
            return r.sql == entry.sql && r.type == entry.type && !used.count(r.name);
        });
        const auto found = byName != read.end() ? byName : byText;
        if (found != read.end()) {
            entry.root = found->root;
            used.insert(found->name);
            if (found->sql != entry.sql || found->name != entry.name)
                Z_LOG_ERROR_CAT(
                    category, QStringLiteral("the store's %1 %2 reads as \"%3\" (%4): made as Zorvan "
                                             "makes it")
                                  .arg(QString::fromStdString(entry.type), QString::fromStdString(entry.name),
                                       QString::fromStdString(found->name),
                                       QString::fromStdString(found->sql).left(200)));
        } else {
            Z_LOG_ERROR_CAT(category,
                            QStringLiteral("the store's %1 %2 does not read: made empty")
                                .arg(QString::fromStdString(entry.type), QString::fromStdString(entry.name)));
        }
        entry.uniqueIndex = entry.type == "index" && QString::fromStdString(entry.sql).trimmed().startsWith(
                                                         QLatin1String("CREATE UNIQUE"), Qt::CaseInsensitive);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Makes a schema entry in the new store; false when its text does not run.
bool make(sqlite3* target, const SchemaEntry& entry) {
    char* error = nullptr;
    if (sqlite3_exec(target, entry.sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    const int code = sqlite3_extended_errcode(target);
    Z_LOG_ERROR_CAT(category,
                    QStringLiteral("the repair left out the store's %1 %2, whose text does not run: %3")
                        .arg(QString::fromStdString(entry.type), QString::fromStdString(entry.name),
                             QString::fromUtf8(error ? error : "")));
    sqlite3_free(error);
    if (code != SQLITE_ERROR && (code & 0xff) != SQLITE_CONSTRAINT)
        fail(target, code, QStringLiteral("making the new store's schema"));
    return false;
}

std::set<std::string> names(const std::vector<SchemaEntry>& schema) {
    std::set<std::string> tables;
    for (const SchemaEntry& entry : schema)
        if (entry.type == "table")
            tables.insert(entry.name);
    return tables;
}

// The store's schema as SQLite reads it, and where that stops at a page
// that fails, what the schema's pages hold raw of the entries it could not
// read (as SQLite's own recovery reads them).
std::vector<SchemaEntry> schemaOf(sqlite3* source, StorePages& pages) {
    std::vector<SchemaEntry> entries;
    std::set<std::string> names;
    const auto add = [&](SchemaEntry entry) {
        if (entry.name.empty() || entry.sql.empty() || entry.name.rfind("sqlite_", 0) == 0 ||
            (entry.type != "table" && entry.type != "index") || !names.insert(entry.name).second)
            return;
        entry.uniqueIndex = entry.type == "index" && QString::fromStdString(entry.sql).trimmed().startsWith(
                                                         QLatin1String("CREATE UNIQUE"), Qt::CaseInsensitive);
        entries.push_back(std::move(entry));
    };
    const char* const sql = "SELECT type, name, tbl_name, sql, rootpage FROM sqlite_master ORDER BY rowid";
    // Where the schema does not load, SQLite's first statement fails and the
    // next one sees what of it loaded (writable_schema).
    auto read = std::make_unique<Statement>(source, sql);
    if (!read->prepared())
        read = std::make_unique<Statement>(source, sql);
    int rc = read->prepared() ? SQLITE_ROW : sqlite3_extended_errcode(source);
    while (read->prepared() && (rc = read->step()) == SQLITE_ROW)
        add({read->name(0), read->name(1), read->name(2), read->name(3), quint32(read->integer(4))});
    if (rc != SQLITE_DONE && !isDamage(rc) && rc != SQLITE_ERROR)
        fail(source, rc, QStringLiteral("reading the store's schema"));
    if (rc != SQLITE_DONE) {
        const StorePages::Tree tree = pages.tableTree(1);
        for (const StorePages::Cell& cell : tree.cells) {
            const std::optional<StorePages::Record> record = pages.record(cell);
            if (!record || record->size() < 5 || (*record)[3].type != SQLITE_INTEGER)
                continue;
            const auto text = [&](int i) { return (*record)[size_t(i)].bytes.toStdString(); };
            add({text(0), text(1), text(2), text(4), quint32((*record)[3].integer)});
        }
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("the store's schema does not read whole (%1); %2 entries read "
                                       "with its pages")
                            .arg(errorOf(source))
                            .arg(entries.size()));
    }
    if (entries.empty())
        throw StoreError(StoreError::Kind::Corrupt, rc,
                         QStringLiteral("the store's schema does not read: ") + errorOf(source));
    return entries;
}

// The columns of each table the steps up to `version` make, in the order they make the tables.
std::vector<std::pair<std::string, std::vector<Column>>> columnsOfVersion(const StoreSchema& schema,
                                                                          int version) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    for (const StoreSchema::Step& step : schema.steps())
        if (step.version <= version)
            sqlite3_exec(db, step.sql, nullptr, nullptr, nullptr);
    std::vector<std::pair<std::string, std::vector<Column>>> columns;
    std::vector<std::string> tables;
    {
        Statement read(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "ORDER BY rootpage");
        while (read.step() == SQLITE_ROW)
            tables.push_back(read.name(0));
    }
    for (const std::string& table : tables)
        columns.emplace_back(table, columnsOf(db, table));
    sqlite3_close(db);
    return columns;
}

// Whether a record can be a row of a table with `columns`, as the app writes
// them: no more values than columns (a row written before a column was
// added has fewer), NULL for the rowid's alias, a value where the column
// requires one, and each value of its column's type. `exact`: a value for
// every column.
bool fitsColumns(const StorePages::Record& record, const std::vector<Column>& columns, bool* exact) {
    if (record.empty() || record.size() > columns.size())
        return false;
    for (size_t i = 0; i < record.size(); ++i) {
        const Column& column = columns[i];
        const int type = record[i].type;
        if (column.rowidAlias) {
            if (type != SQLITE_NULL)
                return false;
            continue;
        }
        if (type == SQLITE_NULL) {
            if (column.notNull)
                return false;
            continue;
        }
        const QString declared = QString::fromStdString(column.type).toUpper();
        if (declared.contains(QLatin1String("INT"))) {
            if (type != SQLITE_INTEGER)
                return false;
        } else if (declared.contains(QLatin1String("TEXT")) || declared.contains(QLatin1String("CHAR")) ||
                   declared.contains(QLatin1String("CLOB"))) {
            if (type != SQLITE_TEXT && type != SQLITE_BLOB)
                return false;
        } else if (declared.contains(QLatin1String("REAL")) || declared.contains(QLatin1String("FLOA")) ||
                   declared.contains(QLatin1String("DOUB"))) {
            if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
                return false;
        }
    }
    *exact = record.size() == columns.size();
    return true;
}

// A tree whose root no page names, with a sample of its records.
struct Unnamed {
    quint32 root = 0;
    size_t cells = 0;
    std::vector<StorePages::Record> sample;
    bool schema = false;   // the schema's own rows
    bool internal = false; // SQLite's own rows of another kind (the sequences)
};

// The schema of a store whose first page, the schema's root, is lost: the
// app knows its own tables. Each table of the version's schema takes the
// tree that the schema's own pages past the first still name for it, else
// the unnamed tree whose rows have its columns, as many as fit best (a
// tree whose sampled rows do not nearly all fit is no table's); `version`:
// the stamp's record of the newest version that wrote the store, where it
// reads, else this build's. What no table takes is counted in `unplaced`.
std::vector<SchemaEntry> schemaByPages(StorePages& pages, const StoreSchema& schema, int* version,
                                       qint64* unplaced, std::map<std::string, qint64>* sequences) {
    std::vector<Unnamed> trees;
    std::vector<SchemaEntry> named; // rows of the schema's own pages that still read
    for (const quint32 root : pages.unnamedTableRoots()) {
        const StorePages::Tree tree = pages.tableTree(root);
        Unnamed found{root, tree.cells.size(), {}, false};
        constexpr size_t samples = 32;
        const size_t step = std::max<size_t>(1, tree.cells.size() / samples);
        for (size_t i = 0; i < tree.cells.size() && found.sample.size() < samples; i += step)
            if (std::optional<StorePages::Record> record = pages.record(tree.cells[i]))
                found.sample.push_back(std::move(*record));
        const auto schemaRow = [](const StorePages::Record& r) {
            static const std::set<QByteArray> types = {"table", "index", "view", "trigger"};
            return r.size() == 5 && r[0].type == SQLITE_TEXT && types.count(r[0].bytes) &&
                   r[1].type == SQLITE_TEXT && r[3].type == SQLITE_INTEGER;
        };
        // sqlite_sequence's rows, the sequences' claims: SQLite's own, not the user's.
        const auto sequenceRow = [](const StorePages::Record& r) {
            return r.size() == 2 && r[0].type == SQLITE_TEXT && r[1].type == SQLITE_INTEGER;
        };
        found.schema =
            !found.sample.empty() && std::all_of(found.sample.begin(), found.sample.end(), schemaRow);
        found.internal =
            !found.sample.empty() && std::all_of(found.sample.begin(), found.sample.end(), sequenceRow);
        if (found.internal)
            for (const StorePages::Cell& cell : tree.cells)
                if (const std::optional<StorePages::Record> r = pages.record(cell); r && sequenceRow(*r)) {
                    qint64& seq = (*sequences)[(*r)[0].bytes.toStdString()];
                    seq = std::max(seq, (*r)[1].integer);
                }
        if (found.schema)
            for (const StorePages::Cell& cell : tree.cells)
                if (const std::optional<StorePages::Record> r = pages.record(cell); r && schemaRow(*r))
                    named.push_back({(*r)[0].bytes.toStdString(), (*r)[1].bytes.toStdString(),
                                     (*r)[2].bytes.toStdString(), (*r)[4].bytes.toStdString(),
                                     quint32((*r)[3].integer)});
        trees.push_back(std::move(found));
    }
    const std::map<int, QStringList>& versions = schema.entriesOfVersions();
    const auto place = [&](int at, std::map<std::string, quint32>& roots) {
        roots.clear();
        std::set<quint32> taken;
        for (const SchemaEntry& entry : named)
            if (entry.type == "table" && entry.root > 1) {
                roots[entry.name] = entry.root;
                taken.insert(entry.root);
            }
        struct Fit {
            double share;
            double exactShare;
            size_t rank; // the table's place in the order the schema makes them
            std::string table;
            quint32 root;
        };
        std::vector<Fit> fits;
        size_t rank = 0;
        for (const auto& [table, columns] : columnsOfVersion(schema, at)) {
            ++rank;
            if (roots.count(table))
                continue;
            for (const Unnamed& tree : trees) {
                if (tree.schema || tree.internal || tree.sample.empty() || taken.count(tree.root))
                    continue;
                size_t fitting = 0;
                size_t exact = 0;
                for (const StorePages::Record& record : tree.sample) {
                    bool whole = false;
                    if (fitsColumns(record, columns, &whole)) {
                        ++fitting;
                        exact += whole ? 1 : 0;
                    }
                }
                const double share = double(fitting) / double(tree.sample.size());
                if (share >= 0.9)
                    fits.push_back(
                        {share, double(exact) / double(tree.sample.size()), rank, table, tree.root});
            }
        }
        // The best fits first. Tables whose rows fit alike take their trees in
        // the order the schema made them, as SQLite gave them their roots:
        // each the first page left (a page freed since, which may still hold
        // old rows, lies past the root its table was made with).
        std::sort(fits.begin(), fits.end(), [](const Fit& a, const Fit& b) {
            if (a.share != b.share)
                return a.share > b.share;
            if (a.exactShare != b.exactShare)
                return a.exactShare > b.exactShare;
            if (a.root != b.root)
                return a.root < b.root;
            return a.rank < b.rank;
        });
        for (const Fit& fit : fits)
            if (!roots.count(fit.table) && !taken.count(fit.root)) {
                roots[fit.table] = fit.root;
                taken.insert(fit.root);
            }
    };
    int at = versions.count(*version) ? *version : schema.currentVersion();
    std::map<std::string, quint32> roots;
    place(at, roots);
    // The stamp's record of the newest version that wrote the store names its schema.
    if (roots.count("store_stamp")) {
        const StorePages::Tree stamp = pages.tableTree(roots.at("store_stamp"));
        for (const StorePages::Cell& cell : stamp.cells) {
            const std::optional<StorePages::Record> r = pages.record(cell);
            if (cell.key != 1 || !r || r->size() < 7 || (*r)[5].type != SQLITE_INTEGER ||
                (*r)[6].type != SQLITE_INTEGER || (*r)[6].integer != ~(*r)[5].integer)
                continue;
            const int newest = int((*r)[5].integer);
            if (newest != at && versions.count(newest)) {
                at = newest;
                place(at, roots);
            }
        }
    }
    *version = at;
    std::set<quint32> used;
    for (const auto& [table, root] : roots)
        used.insert(root);
    *unplaced = 0;
    for (const Unnamed& tree : trees)
        if (!tree.schema && !tree.internal && !used.count(tree.root))
            *unplaced += qint64(tree.cells);
    std::vector<SchemaEntry> entries;
    for (SchemaEntry entry : entriesOf(schema, at)) {
        if (entry.type == "table" && roots.count(entry.name))
            entry.root = roots.at(entry.name);
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("the store's schema page is lost: its %1 %2 found %3")
                            .arg(QString::fromStdString(entry.type), QString::fromStdString(entry.name),
                                 entry.root ? QStringLiteral("at page %1").arg(entry.root)
                                            : QStringLiteral("nowhere: made empty")));
        entries.push_back(std::move(entry));
    }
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
// what the source's indexes hold of them; the rest as the table's fill-ins
// say. Only a row the indexes list is rebuilt (the store held it), and only
// with what they hold of the rows it names in turn: nothing is made up.
class Rebuild {
public:
    Rebuild(sqlite3* source, sqlite3* target) : m_source(source), m_target(target) {}

    // The parent tables whose rows are rebuilt for rows that read (by the
    // referencing table and column): a transcript's conversation, a
    // conversation's project.
    static bool rebuilds(const std::string& child, const std::string& column, const std::string& parent) {
        return (child == "conversation_items" && column == "conversation_id" && parent == "conversations") ||
               (child == "conversations" && column == "project_id" && parent == "projects");
    }

    // Rebuilds those of `ids` the indexes give enough of; returns them.
    QSet<qint64> rows(const std::string& table, const QSet<qint64>& ids) {
        const std::map<qint64, RowValues> known = indexedValues(m_source, table, ids);
        const std::vector<Column> columns = columnsOf(m_target, table);
        QSet<qint64> rebuilt;
        for (const qint64 id : ids) {
            const auto it = known.find(id);
            if (it == known.end())
                continue; // no index lists it: the store never held it
            const RowValues& values = it->second;
            // A conversation's project, a project's folder: from the indexes or not at all.
            const char* needed = table == "conversations" ? "project_id"
                                 : table == "projects"    ? "path"
                                                          : nullptr;
            if (needed && (!values.count(needed) || !values.at(needed).value ||
                           sqlite3_value_type(values.at(needed).value.get()) == SQLITE_NULL))
                continue;
            rebuilt.insert(id);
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
        return rebuilt;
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
            const QString path = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_value_text(known.at("path").value.get())));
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
};

// Tables whose root page is lost (zeroed, or no table page), their schema
// entry whole: their rows are found by what their pages hold, as where the
// first page is lost. The trees of table pages no page names, no other
// table's root and not on the freelist, each go to the lost table whose
// columns their sampled rows fit.
void findLostRoots(sqlite3* source, std::vector<SchemaEntry>& entries, StorePages& pages) {
    std::vector<SchemaEntry*> lost;
    std::set<quint32> named;
    for (SchemaEntry& entry : entries) {
        named.insert(entry.root);
        if (entry.type == "table" && entry.root > 1 && entry.name.rfind("sqlite_", 0) != 0 &&
            !pages.isTablePage(entry.root))
            lost.push_back(&entry);
    }
    if (lost.empty())
        return;
    const std::unordered_set<quint32> free = pages.freePages();
    std::map<const SchemaEntry*, std::vector<Column>> columns;
    for (const SchemaEntry* entry : lost)
        columns[entry] = columnsOf(source, entry->name);
    std::map<SchemaEntry*, std::vector<std::pair<qint64, quint32>>> found; // first key, root
    for (const quint32 root : pages.unnamedTableRoots()) {
        if (named.count(root) || free.count(root))
            continue;
        const StorePages::Tree tree = pages.tableTree(root);
        if (tree.cells.empty())
            continue;
        constexpr size_t samples = 32;
        const size_t step = std::max<size_t>(1, tree.cells.size() / samples);
        std::vector<StorePages::Record> sample;
        for (size_t i = 0; i < tree.cells.size() && sample.size() < samples; i += step)
            if (std::optional<StorePages::Record> record = pages.record(tree.cells[i]))
                sample.push_back(std::move(*record));
        if (sample.empty())
            continue;
        SchemaEntry* best = nullptr;
        double bestShare = 0.9;
        for (SchemaEntry* entry : lost) {
            size_t fitting = 0;
            for (const StorePages::Record& record : sample) {
                bool whole = false;
                fitting += fitsColumns(record, columns[entry], &whole) ? 1 : 0;
            }
            const double share = double(fitting) / double(sample.size());
            if (share >= bestShare) {
                best = entry;
                bestShare = share;
            }
        }
        if (best)
            found[best].emplace_back(tree.cells.front().key, root);
    }
    for (SchemaEntry* entry : lost) {
        std::vector<std::pair<qint64, quint32>>& trees = found[entry];
        std::sort(trees.begin(), trees.end());
        for (const auto& [key, root] : trees)
            entry->orphans.push_back(root);
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("the store's table %1 lost its root page %2: its rows are read "
                                       "from %3 trees of pages no other page names")
                            .arg(QString::fromStdString(entry->name))
                            .arg(entry->root)
                            .arg(entry->orphans.size()));
    }
}

} // namespace

SalvageReport StoreSalvage::copy(sqlite3* source, sqlite3* target, const StoreSchema& steps, int* version) {
    SalvageReport report;
    StorePages pages(source);
    std::vector<SchemaEntry> found;
    bool byPages = false;
    std::map<std::string, qint64> pagedSequences; // what sqlite_sequence's pages say, where found so
    if (pages.schemaRootLost()) {
        // The app knows its own schema: its tables are found by what their pages hold.
        qint64 unplaced = 0;
        found = schemaByPages(pages, steps, version, &unplaced, &pagedSequences);
        report.unplaced = unplaced;
        byPages = true;
    } else {
        found = schemaOf(source, pages);
    }
    std::vector<SchemaEntry> read = asTheAppMakesIt(found, steps, version);
    if (!byPages)
        findLostRoots(source, read, pages);
    exec(target, "BEGIN");
    int applicationId = 0;
    {
        Statement id(source, "PRAGMA application_id");
        if (id.step() == SQLITE_ROW)
            applicationId = int(id.integer(0));
    }
    exec(target, "PRAGMA application_id = " + std::to_string(applicationId));
    exec(target, "PRAGMA user_version = " + std::to_string(*version));
    // Tables, then their indexes (the unique ones so that a row repeating a
    // unique value is refused alone; each other kept as the rows go in, in
    // rowid order, which costs far less than reading every row again for
    // each index after), the rows, then the rest.
    // An entry whose text a damage changed so that it no longer runs is left out.
    std::vector<SchemaEntry> schema;
    for (const SchemaEntry& entry : read)
        if (entry.type == "table" && make(target, entry))
            schema.push_back(entry);
    for (const SchemaEntry& entry : read)
        if (entry.type == "index" && make(target, entry))
            schema.push_back(entry);
    std::map<std::string, qint64> highest;
    for (const SchemaEntry& entry : schema) {
        if (entry.type != "table")
            continue;
        // A table no tree of the store's pages was found for held no row that
        // reads: every tree with rows is this store's tables' or counted unplaced.
        if (byPages && entry.root == 0)
            continue;
        TableCopy table(source, target, entry, pages);
        const TableLoss loss = table.run();
        // The stamp is the store's own, made anew with the repaired store: not the user's rows.
        if (loss != TableLoss{loss.table} && entry.name != "store_stamp")
            report.of(loss.table) = loss;
        if (const std::optional<qint64> top = table.highest())
            highest[entry.name] = *top;
    }
    for (const SchemaEntry& entry : read)
        if (entry.type != "table" && entry.type != "index")
            make(target, entry);
    // Identifiers the store gave never come to name another row: each
    // sequence stands at least at the largest rowid of its table that reads
    // or that an index lists, and at what the sequence said where it reads.
    // A sequence below a rowid that reads is damage, never a reason to drop the row.
    {
        std::map<std::string, qint64> claims;
        for (const SchemaEntry& entry : schema)
            if (entry.type == "table" && highest.count(entry.name) &&
                QString::fromStdString(entry.sql).contains(QLatin1String("AUTOINCREMENT"),
                                                           Qt::CaseInsensitive))
                claims[entry.name] = highest.at(entry.name);
        Statement sequences(source, "SELECT name, seq FROM sqlite_sequence");
        while (sequences.step() == SQLITE_ROW) {
            const std::string name = sequences.name(0);
            if (names(schema).count(name))
                claims[name] = std::max(claims.count(name) ? claims.at(name) : 0, sequences.integer(1));
        }
        for (const auto& [name, seq] : pagedSequences)
            if (names(schema).count(name))
                claims[name] = std::max(claims.count(name) ? claims.at(name) : 0, seq);
        Statement raise(target, "UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1");
        Statement add(target, "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                              "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)");
        for (const auto& [name, seq] : claims) {
            if (seq <= 0)
                continue;
            for (Statement* write : {&raise, &add}) {
                sqlite3_bind_text(write->get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(write->get(), 2, seq);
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

void StoreSalvage::mendReferences(sqlite3* source, sqlite3* target, SalvageReport& report) {
    exec(target, "BEGIN");
    Rebuild rebuild(source, target);
    // Parents that cannot be rebuilt (no index lists them, or not enough of
    // them), by table; the rowids each table's indexes list, when first asked.
    std::map<std::string, QSet<qint64>> unrebuilt;
    std::map<std::string, Listing> listings;
    // Whether the store held the row: an index lists it, or none that reads
    // whole does (nothing else can tell).
    const auto held = [&](const std::string& table, qint64 rowid) {
        if (!listings.count(table))
            listings[table] = listingOf(source, table);
        const Listing& listing = listings[table];
        return !listing.complete || std::binary_search(listing.all.begin(), listing.all.end(), rowid);
    };
    // Each round mends what the last one left (a rebuilt conversation's
    // project, a dropped item's blocks); the schema's references are few levels deep.
    // The first round checks every table; each after it only those whose
    // references the last one may have broken or left (a table whose rows
    // it rebuilt, or whose parent rows it deleted).
    std::optional<std::set<std::string>> toCheck;
    std::map<std::string, std::set<std::string>> children; // by parent table, when first asked
    const auto childrenOf = [&](const std::string& parent) -> const std::set<std::string>& {
        if (children.empty()) {
            Statement tables(target, "SELECT name FROM sqlite_master WHERE type = 'table'");
            while (tables.step() == SQLITE_ROW) {
                const std::string child = tables.name(0);
                Statement keys(target, "PRAGMA foreign_key_list(" + sqlName(child) + ")");
                while (keys.step() == SQLITE_ROW)
                    children[keys.name(2)].insert(child);
            }
            children[""]; // asked once, even of a store without references
        }
        return children[parent];
    };
    for (int round = 0; round < 16; ++round) {
        struct Violation {
            std::string table;
            qint64 rowid;
            std::string parent;
            int key;
        };
        std::vector<Violation> violations;
        const auto check = [&](const std::string& sql) {
            Statement read(target, sql);
            int rc = SQLITE_ROW;
            while ((rc = read.step()) == SQLITE_ROW)
                violations.push_back({read.name(0), read.integer(1), read.name(2), int(read.integer(3))});
            if (rc != SQLITE_DONE)
                fail(target, rc, QStringLiteral("checking the new store's references"));
        };
        if (!toCheck)
            check("PRAGMA foreign_key_check");
        else
            for (const std::string& table : *toCheck)
                check("PRAGMA foreign_key_check(" + sqlName(table) + ")");
        toCheck.emplace();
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
            if (parentId && Rebuild::rebuilds(violation.table, column, violation.parent) &&
                !unrebuilt[violation.parent].contains(*parentId)) {
                toRebuild[violation.parent].insert(*parentId);
                toCheck->insert(violation.table); // where a parent is not rebuilt after all
                toCheck->insert(violation.parent);
                continue;
            }
            TableLoss& loss = report.of(QString::fromStdString(violation.table));
            // A damaged value: the row's own indexes may still hold the
            // reference it had, to a row the new store holds.
            {
                const std::map<qint64, RowValues> indexed =
                    indexedValues(source, violation.table, QSet<qint64>{violation.rowid});
                std::optional<qint64> named;
                if (const auto row = indexed.find(violation.rowid); row != indexed.end())
                    if (const auto value = row->second.find(column);
                        value != row->second.end() && value->second.value &&
                        sqlite3_value_type(value->second.value.get()) == SQLITE_INTEGER)
                        named = sqlite3_value_int64(value->second.value.get());
                if (named && named != parentId) {
                    Statement exists(target,
                                     "SELECT 1 FROM " + sqlName(violation.parent) + " WHERE rowid = ?");
                    sqlite3_bind_int64(exists.get(), 1, *named);
                    if (exists.step() == SQLITE_ROW) {
                        Statement mend(target, "UPDATE " + sqlName(violation.table) + " SET " +
                                                   sqlName(column) + " = ? WHERE rowid = ?");
                        sqlite3_bind_int64(mend.get(), 1, *named);
                        sqlite3_bind_int64(mend.get(), 2, violation.rowid);
                        const int rc = mend.step();
                        if (rc != SQLITE_DONE)
                            fail(target, rc,
                                 QStringLiteral("mending a reference of ") +
                                     QString::fromStdString(violation.table));
                        ++loss.remended;
                        loss.remendedTo = QString::fromStdString(violation.parent);
                        continue;
                    }
                }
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
            if (clear)
                continue;
            const std::set<std::string>& referring = childrenOf(violation.table);
            toCheck->insert(referring.begin(), referring.end());
            if (!parentId || held(violation.parent, *parentId)) {
                ++loss.detached;
                loss.detachedFrom = QString::fromStdString(violation.parent);
            } else {
                ++loss.orphaned;
                loss.orphanedFrom = QString::fromStdString(violation.parent);
            }
        }
        for (const auto& [table, ids] : toRebuild) {
            const QSet<qint64> rebuilt = rebuild.rows(table, ids);
            report.of(QString::fromStdString(table)).rebuilt += rebuilt.size();
            unrebuilt[table].unite(ids - rebuilt);
        }
    }
    exec(target, "COMMIT");
}
