#include "store/KeptPair.h"

#include "store/DamageRecord.h"
#include "store/KeptAside.h"
#include "store/SqliteVarint.h"
#include "store/StoreCheck.h"
#include "store/StoreError.h"
#include "store/StoreFiles.h"
#include "store/WalFrames.h"
#include "support/Log.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace KeptPair {

namespace {

const QString category = QStringLiteral("Persistence");

sqlite3* openReadOnly(const QByteArray& name) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Reading the pair replays nothing into the file.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_extended_result_codes(db, 1);
    return db;
}

QString quoted(const QString& name) {
    QString text = name;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The rowid tables the file alone holds (SQLite's own left out).
QStringList rowTables(sqlite3* db) {
    QStringList tables;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(
            db,
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
            "ESCAPE '\\' AND name <> 'store_stamp' AND sql NOT LIKE '%WITHOUT ROWID%' ORDER BY name",
            -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return tables;
}

bool sameRow(sqlite3_stmt* a, sqlite3_stmt* b) {
    const int columns = sqlite3_column_count(a);
    if (sqlite3_column_count(b) != columns)
        return false;
    for (int i = 1; i < columns; ++i) {
        const int type = sqlite3_column_type(a, i);
        if (sqlite3_column_type(b, i) != type)
            return false;
        switch (type) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            if (sqlite3_column_int64(a, i) != sqlite3_column_int64(b, i))
                return false;
            break;
        case SQLITE_FLOAT:
            if (sqlite3_column_double(a, i) != sqlite3_column_double(b, i))
                return false;
            break;
        default: {
            const void* x = sqlite3_column_blob(a, i);
            const int n = sqlite3_column_bytes(a, i);
            const void* y = sqlite3_column_blob(b, i);
            if (sqlite3_column_bytes(b, i) != n || (n > 0 && std::memcmp(x, y, size_t(n)) != 0))
                return false;
        }
        }
    }
    return true;
}

qint64 sequenceOf(sqlite3* db, const QString& table) {
    sqlite3_stmt* read = nullptr;
    qint64 seq = 0;
    const QByteArray name = table.toUtf8();
    if (sqlite3_prepare_v2(db, "SELECT seq FROM sqlite_sequence WHERE name = ?", -1, &read, nullptr) ==
            SQLITE_OK &&
        sqlite3_bind_text(read, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(read) == SQLITE_ROW)
        seq = sqlite3_column_int64(read, 0);
    sqlite3_finalize(read);
    return seq;
}

// A row `rowid` of `table` as it reads: looked up by its rowid, as SQLite
// reaches it around pages that fail.
class RowLookup {
public:
    RowLookup(sqlite3* db, const QString& table) {
        const QByteArray sql =
            QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid = ?").arg(quoted(table)).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &m_statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
    }
    ~RowLookup() { sqlite3_finalize(m_statement); }
    RowLookup(const RowLookup&) = delete;
    RowLookup& operator=(const RowLookup&) = delete;
    // Whether it reads; its values stay readable until the next look-up.
    bool reads(qint64 rowid) {
        if (!m_statement)
            return false;
        sqlite3_reset(m_statement);
        sqlite3_bind_int64(m_statement, 1, rowid);
        const int rc = sqlite3_step(m_statement);
        m_failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
        return rc == SQLITE_ROW;
    }
    // The last look-up met a page that does not read: it says nothing of the row.
    bool failed() const { return m_failed || !m_statement; }
    sqlite3_stmt* row() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    bool m_failed = false;
};

// The largest rowid of `table` as far as it reads (0: none).
qint64 largestRowid(sqlite3* db, const QString& table) {
    qint64 value = 0;
    sqlite3_stmt* read = nullptr;
    const QByteArray sql = QStringLiteral("SELECT max(rowid) FROM %1").arg(quoted(table)).toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_step(read) == SQLITE_ROW)
        value = sqlite3_column_int64(read, 0);
    sqlite3_finalize(read);
    return value;
}

// Repair's question of a pair against a damaged store: does the pair hold
// every row the store reads, unchanged (a row of the same rowid holding
// other values is another copy's, not the user's), each looked up by its
// rowid (a scan would stop at the first page that fails), and how many rows
// each holds? Rowids are looked up up to the largest either gives out; a
// table whose rowids lie too far apart to look each up is not compared
// (the pair not taken). The stamp is the store's own bookkeeping, which
// the repaired store draws anew.
bool compareForRepair(sqlite3* pair, sqlite3* store, Comparison& result) {
    constexpr qint64 lookupLimit = 50'000'000;
    qint64 looked = 0;
    for (const QString& table : rowTables(pair)) {
        const qint64 last =
            std::max({sequenceOf(store, table), largestRowid(store, table), largestRowid(pair, table)});
        looked += last;
        if (looked > lookupLimit) {
            result.why = QStringLiteral("its rows are too many to compare one by one");
            return false;
        }
        RowLookup inStore(store, table);
        RowLookup inPair(pair, table);
        qint64 missing = 0;
        qint64 changed = 0;
        for (qint64 rowid = 1; rowid <= last; ++rowid) {
            const bool stored = inStore.reads(rowid);
            const bool paired = inPair.reads(rowid);
            result.fileRows += stored ? 1 : 0;
            result.pairRows += paired ? 1 : 0;
            missing += stored && !paired ? 1 : 0;
            changed += stored && paired && !sameRow(inStore.row(), inPair.row()) ? 1 : 0;
        }
        if (missing > 0 && result.why.isEmpty())
            result.why =
                QStringLiteral("%1 rows of %2 the store reads are not in it").arg(missing).arg(table);
        if (changed > 0 && result.why.isEmpty())
            result.why = QStringLiteral("%1 rows of %2 the store reads hold other values in it")
                             .arg(changed)
                             .arg(table);
    }
    return result.why.isEmpty();
}

// A table's sequence only grows: where the pair's is behind the file's,
// the file was written after the state the -wal went on from (another
// program's rows, which would be overwritten). Empty when none is.
QString sequenceBehind(sqlite3* pair, sqlite3* alone) {
    QString why;
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* look = nullptr;
    if (sqlite3_prepare_v2(alone, "SELECT name, seq FROM sqlite_sequence", -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(pair, "SELECT seq FROM sqlite_sequence WHERE name = ?", -1, &look, nullptr) !=
            SQLITE_OK) {
        // What does not read says nothing for the -wal.
        why = QStringLiteral("read together, the two do not read their sequences (SQLite says \"%1\")")
                  .arg(QString::fromUtf8(sqlite3_errmsg(pair)));
    } else if (read && look) {
        while (why.isEmpty() && sqlite3_step(read) == SQLITE_ROW) {
            const QByteArray name(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
            const qint64 seq = sqlite3_column_int64(read, 1);
            sqlite3_bind_text(look, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            const qint64 later = sqlite3_step(look) == SQLITE_ROW ? sqlite3_column_int64(look, 0) : 0;
            sqlite3_reset(look);
            if (later < seq)
                why =
                    QStringLiteral("the file holds rows of %1 written after the state the -wal went on from, "
                                   "up to row %2, where the -wal has come to row %3 only")
                        .arg(QString::fromUtf8(name))
                        .arg(seq)
                        .arg(later);
        }
    }
    sqlite3_finalize(read);
    sqlite3_finalize(look);
    return why;
}

// A b-tree page as its header and pointers read: a table leaf's keys, a
// table interior page's keys and children (each cell's left child, then the
// right-most), an index interior page's children.
struct TreePage {
    bool leaf = false;
    bool interior = false;
    std::vector<qint64> keys;
    std::vector<quint32> children;
};

TreePage treePage(const QByteArray& bytes, quint32 number) {
    TreePage page;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qint64 size = bytes.size();
    const qint64 top = number == 1 ? 100 : 0;
    if (size < top + 12)
        return page;
    page.leaf = data[top] == 13;
    page.interior = data[top] == 5;
    const bool indexInterior = data[top] == 2;
    if (!page.leaf && !page.interior && !indexInterior)
        return page;
    const auto be32 = [data](qint64 at) {
        return (quint32(data[at]) << 24) | (quint32(data[at + 1]) << 16) | (quint32(data[at + 2]) << 8) |
               quint32(data[at + 3]);
    };
    const qint64 pointers = top + (page.leaf ? 8 : 12);
    const qint64 cells = (qint64(data[top + 3]) << 8) | data[top + 4];
    for (qint64 i = 0; i < cells && pointers + 2 * i + 2 <= size; ++i) {
        qint64 at = (qint64(data[pointers + 2 * i]) << 8) | data[pointers + 2 * i + 1];
        if (at < pointers || at >= size)
            continue;
        quint64 value = 0;
        if (indexInterior) {
            if (at + 4 <= size)
                page.children.push_back(be32(at));
        } else if (page.interior) {
            if (at + 4 > size)
                continue;
            const quint32 child = be32(at);
            at += 4;
            if (SqliteVarint::read(data, at, size, &value)) {
                page.children.push_back(child);
                page.keys.push_back(qint64(value));
            }
        } else if (quint64 payload = 0; SqliteVarint::read(data, at, size, &payload) &&
                                        SqliteVarint::read(data, at, size, &value)) {
            page.keys.push_back(qint64(value));
        }
    }
    if (page.interior || indexInterior)
        page.children.push_back(be32(top + 8));
    return page;
}

// The pages of the store file read raw (while no connection of the process
// has it open), or, given the -wal's, the pages SQLite reads of the two.
class TreePages {
public:
    TreePages(const QString& storePath, const std::map<quint32, QByteArray>* logged)
        : m_file(storePath), m_logged(logged) {
        if (!m_file.open(QIODevice::ReadOnly))
            return;
        const QByteArray header = m_file.read(100);
        if (header.size() == 100) {
            const quint32 stored = (quint32(quint8(header[16])) << 8) | quint8(header[17]);
            m_pageSize = stored == 1 ? 65536 : stored;
        }
    }
    std::optional<QByteArray> page(quint32 number) {
        if (m_logged)
            if (const auto it = m_logged->find(number); it != m_logged->end())
                return it->second;
        if (m_pageSize < 512 || number == 0 || !m_file.seek(qint64(number - 1) * m_pageSize))
            return std::nullopt;
        QByteArray bytes = m_file.read(m_pageSize);
        if (bytes.size() != qint64(m_pageSize))
            return std::nullopt;
        return bytes;
    }
    // Whether a look-up of `key` down the tree at `root` passes `target`.
    bool onPath(quint32 root, qint64 key, quint32 target) {
        quint32 number = root;
        for (int depth = 0; depth < 24 && number != 0; ++depth) {
            if (number == target)
                return true;
            const std::optional<QByteArray> bytes = page(number);
            if (!bytes)
                return false;
            const TreePage node = treePage(*bytes, number);
            if (!node.interior || node.children.empty())
                return false;
            quint32 next = node.children.back();
            for (size_t i = 0; i < node.keys.size(); ++i)
                if (key <= node.keys[i]) {
                    next = node.children[i];
                    break;
                }
            number = next;
        }
        return false;
    }

private:
    QFile m_file;
    const std::map<quint32, QByteArray>* m_logged;
    quint32 m_pageSize = 0;
};

// "302 MB", as the words say a size.
QString megabytes(qint64 bytes) {
    return QStringLiteral("%1 MB").arg((std::max<qint64>(bytes, 0) + 999999) / 1000000);
}

// Whether two files hold the same bytes, read a piece at a time.
bool sameBytes(const QString& a, const QString& b) {
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    constexpr qint64 piece = 1 << 20;
    for (;;) {
        const QByteArray x = first.read(piece);
        const QByteArray y = second.read(piece);
        if (x != y)
            return false;
        if (x.isEmpty())
            return !first.error() && !second.error();
    }
}

// The newest copy kept beside the store that holds the store file's bytes
// exactly (empty: none). Only a copy of the file's size is read.
QString sameAsNewestCopy(const QString& storePath, qint64 size) {
    const QString folder = QFileInfo(storePath).absolutePath() + QLatin1Char('/');
    const QStringList copies = KeptAside::copiesIn(storePath);
    for (auto name = copies.rbegin(); name != copies.rend(); ++name) {
        const QString copy = folder + *name;
        const QFileInfo info(copy);
        if (!info.isFile() || info.isSymLink() || info.size() != size)
            continue;
        return sameBytes(storePath, copy) ? copy : QString();
    }
    return {};
}

// A copy that shares the store file's blocks, where the file system can
// (no room taken until either changes); false where it cannot.
bool cloned(const QString& storePath, const QString& target) {
    const int from = ::open(QFile::encodeName(storePath).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    const int to =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool done = false;
    if (to >= 0) {
        done = ::ioctl(to, FICLONE, from) == 0;
        ::close(to);
        if (!done)
            ::unlink(QFile::encodeName(target).constData());
    }
    ::close(from);
    return done;
}

} // namespace

Kept keep(const QString& storePath) {
    Z_TRACE_FREE();
    const QString target = StoreFiles::asideName(storePath);
    const QString folder = QFileInfo(storePath).absolutePath();
    const qint64 size = StoreFiles::facts(storePath).size;
    const auto cannot = [&](const QString& why) {
        return StoreError(
            StoreError::Kind::Open, 0,
            QStringLiteral("Zorvan found a -wal beside its store at %1 that it cannot take in, and could not "
                           "keep it aside with the store file it reads beside (%2)")
                .arg(QDir::toNativeSeparators(storePath), why));
    };
    Kept kept{target, size, {}};
    // The file as it is, before anything writes it: a copy, since the store
    // goes on in place. No connection of this process has it open here.
    if (size > 0) {
        const QString same = sameAsNewestCopy(storePath, size);
        if (!same.isEmpty() &&
            ::link(QFile::encodeName(same).constData(), QFile::encodeName(target).constData()) == 0) {
            kept.sameAs = same;
        } else if (!cloned(storePath, target)) {
            const qint64 free = QStorageInfo(folder).bytesAvailable();
            const auto full = [&] {
                return StoreError(
                    StoreError::Kind::Open, SQLITE_FULL,
                    QStringLiteral(
                        "Zorvan found a -wal beside its store at %1 that it cannot take in, and "
                        "the disk that holds the store is full: keeping the -wal aside with a copy "
                        "of the store file as it was needs %2 there, and %3 are free")
                        .arg(QDir::toNativeSeparators(storePath), megabytes(size), megabytes(free)));
            };
            if (free >= 0 && free < size)
                throw full();
            if (!QFile::copy(storePath, target)) {
                QFile::remove(target);
                if (QStorageInfo(folder).bytesAvailable() < size)
                    throw full();
                throw cannot(QStringLiteral("the copy of the store file failed"));
            }
        }
    }
    QFile log(storePath + QStringLiteral("-wal"));
    if (!log.rename(target + QStringLiteral("-wal"))) {
        const QString why = log.errorString();
        QFile::remove(target);
        throw cannot(why);
    }
    QFile index(storePath + QStringLiteral("-shm"));
    if (index.exists() && !index.rename(target + QStringLiteral("-shm")))
        Z_LOG_ERROR_CAT(category, QStringLiteral("could not move ") + index.fileName() +
                                      QStringLiteral(" aside: ") + index.errorString());
    StoreFiles::makePrivate(target);
    return kept;
}

Comparison compare(const QString& storePath, Rows rows) {
    Z_TRACE_FREE();
    Comparison result;
    const QString walPath = storePath + QStringLiteral("-wal");
    const QByteArray aloneName = QUrl::fromLocalFile(storePath).toEncoded() + "?immutable=1";
    // The tables of the file alone, by their roots, which never move.
    std::vector<std::pair<QString, quint32>> roots;
    {
        sqlite3* alone = openReadOnly(aloneName);
        if (!alone) {
            result.why = QStringLiteral("the store file alone does not open");
            return result;
        }
        for (const QString& table : rowTables(alone)) {
            int root = 0;
            sqlite3_stmt* read = nullptr;
            const QByteArray name = table.toUtf8();
            if (sqlite3_prepare_v2(alone, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1, &read,
                                   nullptr) == SQLITE_OK &&
                sqlite3_bind_text(read, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT) ==
                    SQLITE_OK &&
                sqlite3_step(read) == SQLITE_ROW)
                root = sqlite3_column_int(read, 0);
            sqlite3_finalize(read);
            if (root > 0)
                roots.emplace_back(table, quint32(root));
        }
        sqlite3_close_v2(alone);
    }
    // The pages the -wal's commits write, as the last of them left each.
    std::map<quint32, QByteArray> logged;
    if (!WalFrames::eachPageAt(
            walPath, WalFrames::read(walPath, 0).commits,
            [&logged](quint32 number, const QByteArray& image) { logged[number] = image; })) {
        result.why = QStringLiteral("the -wal does not read");
        return result;
    }
    // The rows on those pages, by table: as the pair has them, and as the
    // file alone has them there (and under what its trees no longer name).
    std::map<QString, std::set<qint64>> pairRows;
    std::map<QString, std::set<qint64>> fileRows;
    {
        TreePages file(storePath, nullptr);
        TreePages pair(storePath, &logged);
        const auto tableOf = [&roots](TreePages& pages, quint32 number, qint64 key) -> QString {
            for (const auto& [table, root] : roots)
                if (pages.onPath(root, key, number))
                    return table;
            return {};
        };
        std::set<quint32> namedNow;    // children the -wal's pages name, in any tree
        std::set<quint32> namedBefore; // and the file's versions of them
        std::vector<std::pair<quint32, QString>> pending;
        std::vector<std::pair<TreePage, QString>> interiors; // the file's, where the -wal writes them
        for (const auto& [number, image] : logged) {
            const TreePage now = treePage(image, number);
            namedNow.insert(now.children.begin(), now.children.end());
            if (now.leaf && !now.keys.empty())
                if (const QString table = tableOf(pair, number, now.keys.front()); !table.isEmpty())
                    pairRows[table].insert(now.keys.begin(), now.keys.end());
            const std::optional<QByteArray> before = file.page(number);
            if (!before)
                continue;
            TreePage was = treePage(*before, number);
            namedBefore.insert(was.children.begin(), was.children.end());
            if (was.keys.empty())
                continue;
            const QString table = tableOf(file, number, was.keys.front());
            if (table.isEmpty())
                continue;
            if (was.leaf)
                fileRows[table].insert(was.keys.begin(), was.keys.end());
            else if (was.interior)
                interiors.emplace_back(std::move(was), table);
        }
        // A -wal written over this file names, in the pages it writes, only
        // pages it writes or the file's versions of them named: pages move
        // between the trees it rebalances, and come from the freelist only
        // as the -wal writes them. One named otherwise (a page the file
        // freed since, say) means it went on from another tree.
        for (const quint32 child : namedNow)
            if (!logged.count(child) && !namedBefore.count(child)) {
                result.why = QStringLiteral("its pages name page %1, which the file's do not").arg(child);
                return result;
            }
        // A subtree the -wal's pages no longer name holds rows the file had.
        for (const auto& [page, table] : interiors)
            for (const quint32 child : page.children)
                if (!logged.count(child) && !namedNow.count(child))
                    pending.emplace_back(child, table);
        qint64 budget = 1'000'000;
        std::set<quint32> seen;
        while (!pending.empty()) {
            const auto [number, table] = pending.back();
            pending.pop_back();
            if (!seen.insert(number).second)
                continue;
            if (--budget < 0) {
                result.why = QStringLiteral("the -wal drops more of the file's trees than a start reads");
                return result;
            }
            const std::optional<QByteArray> bytes = file.page(number);
            if (!bytes)
                continue;
            const TreePage page = treePage(*bytes, number);
            if (page.leaf)
                fileRows[table].insert(page.keys.begin(), page.keys.end());
            for (const quint32 child : page.children)
                pending.emplace_back(child, table);
        }
    }
    // Looked up by SQLite, row by row: the file alone, and the two read
    // together, read-only, without a checkpoint.
    sqlite3* pair = openReadOnly(QFile::encodeName(storePath));
    sqlite3* alone = openReadOnly(aloneName);
    if (!pair || !alone) {
        result.why = QStringLiteral("SQLite cannot open the store with it");
    } else {
        for (const auto& [table, root] : roots) {
            RowLookup inPair(pair, table);
            RowLookup inFile(alone, table);
            // Rows up to this one were given out before the -wal's state: one
            // the file lacks there was deleted from it, and would come back.
            // (A -wal written over the file's state gives out only later ones.)
            const qint64 givenOut = std::max(sequenceOf(alone, table), largestRowid(alone, table));
            qint64 extra = 0;
            qint64 missing = 0;
            qint64 changed = 0;
            qint64 unread = 0; // rows of the two read together that meet a page that does not read
            for (const qint64 rowid : pairRows[table]) {
                ++result.pairRows;
                const bool paired = inPair.reads(rowid);
                unread += inPair.failed() ? 1 : 0;
                if (rowid <= givenOut && paired && !inFile.reads(rowid) && !inFile.failed())
                    ++extra;
            }
            // Where its writes do not carry the store's stamp, nothing of the
            // file may go or change.
            if (rows == Rows::unchanged)
                for (const qint64 rowid : fileRows[table]) {
                    ++result.fileRows;
                    if (!inFile.reads(rowid))
                        continue;
                    if (!inPair.reads(rowid))
                        ++(inPair.failed() ? unread : missing);
                    else if (!sameRow(inFile.row(), inPair.row()))
                        ++changed;
                }
            const auto fail = [&result](const QString& why) {
                if (result.why.isEmpty())
                    result.why = why;
            };
            if (unread > 0)
                fail(QStringLiteral("read together, the two do not read %1 rows of %2 (SQLite says \"%3\")")
                         .arg(unread)
                         .arg(table, QString::fromUtf8(sqlite3_errmsg(pair))));
            if (extra > 0)
                fail(QStringLiteral("%1 rows of %2 deleted from the file would come back")
                         .arg(extra)
                         .arg(table));
            if (missing > 0)
                fail(QStringLiteral("%1 rows of %2 in the file are not in what the -wal leaves")
                         .arg(missing)
                         .arg(table));
            if (changed > 0)
                fail(QStringLiteral("%1 rows of %2 in the file would change, though its writes do not carry "
                                    "the store's stamp")
                         .arg(changed)
                         .arg(table));
        }
        // A table's sequence only grows, whoever writes: one set back
        // would give out identifiers the file's rows had.
        if (const QString behind = sequenceBehind(pair, alone); !behind.isEmpty() && result.why.isEmpty())
            result.why = behind;
        result.keepsFile = result.why.isEmpty();
    }
    sqlite3_close_v2(alone);
    sqlite3_close_v2(pair);
    return result;
}

std::vector<KeptAside> keptLogs(const QString& storePath) {
    std::vector<KeptAside> records;
    if (const std::optional<DamageRecord> damage = DamageRecord::find(storePath))
        for (const KeptAside& record : damage->kept)
            if (record.why == KeptAside::Why::foreignLog)
                records.insert(records.begin(), record); // newest first
    return records;
}

QString repairNote(const QString& readFromPair, const QString& pairLeftOut, bool other) {
    if (!readFromPair.isEmpty())
        return QStringLiteral(
                   " It was read together with the -wal kept aside as %1-wal, which held rows the store "
                   "file alone did not: they are in the new store.")
            .arg(QFileInfo(readFromPair).fileName());
    if (!pairLeftOut.isEmpty() && other)
        return QStringLiteral(
                   " The -wal kept aside as %1-wal is not read into the new store: Zorvan found it was "
                   "written by another copy of the store, or over another state of it, so its rows are "
                   "not this store's. It still reads together with %1, the store file it was found "
                   "beside, with SQLite's own tools.")
            .arg(QFileInfo(pairLeftOut).fileName());
    if (!pairLeftOut.isEmpty())
        return QStringLiteral(
                   " The -wal kept aside as %1-wal, with the store file as it was beside it as %1, is "
                   "not read into the new store: read together, the two did not read whole, or did not "
                   "hold every row the store held, unchanged. What the -wal holds may be missing here; "
                   "the two still read together with SQLite's own tools.")
            .arg(QFileInfo(pairLeftOut).fileName());
    return {};
}

Comparison compareWithStore(const QString& pairPath, const QString& storePath) {
    Comparison result;
    sqlite3* pair = openReadOnly(QFile::encodeName(pairPath));
    // The store as SQLite reads it (with the -wal its damage record wrote),
    // as far as it reads.
    sqlite3* store = openReadOnly(QFile::encodeName(storePath));
    if (store)
        sqlite3_exec(store, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    if (!pair || !store) {
        result.why = QStringLiteral("it does not open");
    } else {
        // Read as Repair reads any store, around the pages that fail; a pair
        // that does not read whole is no reading to take.
        sqlite3_exec(pair, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
        const StoreCheck::Verdict verdict = StoreCheck::run(pair, "PRAGMA quick_check(1)");
        result.readsWhole = verdict.whole();
        result.keepsFile = compareForRepair(pair, store, result) && result.readsWhole;
        if (!result.readsWhole && result.why.isEmpty())
            result.why = QStringLiteral("read together, the two do not read whole (SQLite says \"%1\")")
                             .arg(verdict.text().left(300));
    }
    sqlite3_close_v2(store);
    sqlite3_close_v2(pair);
    return result;
}

RepairSource::RepairSource(const QString& storePath, const std::vector<KeptAside>& kept) : m_path(storePath) {
    Z_TRACE_FREE();
    // Only a pair a start kept for this store, and never one it proved
    // another copy's: its rows are not this store's.
    QStringList candidates;
    for (const KeptAside& record : kept) {
        const QString log = record.keptAs + QStringLiteral("-wal");
        if (!QFileInfo(record.keptAs).isFile() || StoreFiles::facts(log).size <= StoreFiles::walHeaderSize)
            continue;
        if (record.other) {
            Z_LOG_NOTICE_CAT(category, QStringLiteral("Repair does not read the store ") + storePath +
                                           QStringLiteral(" with the -wal kept as ") + log +
                                           QStringLiteral(": the start found it another copy's"));
            if (m_leftOut.isEmpty()) {
                m_leftOut = record.keptAs;
                m_leftOutOther = true;
            }
            continue;
        }
        if (!candidates.contains(record.keptAs))
            candidates << record.keptAs;
    }
    for (const QString& keptAs : candidates) {
        const QString log = keptAs + QStringLiteral("-wal");
        // Read on a copy: SQLite reads a -wal beside a file by writing its
        // -shm, and the kept files stay as they were.
        const QString copyFolder = storePath + QStringLiteral(".pair-reading");
        QDir(copyFolder).removeRecursively();
        QDir().mkpath(copyFolder);
        QFile::setPermissions(copyFolder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString copy = copyFolder + QStringLiteral("/pair");
        Comparison comparison;
        if (QFile::copy(keptAs, copy) && QFile::copy(log, copy + QStringLiteral("-wal")))
            comparison = compareWithStore(copy, storePath);
        else
            comparison.why = QStringLiteral("it could not be copied to be read");
        if (comparison.keepsFile && comparison.pairRows > comparison.fileRows) {
            Z_LOG_NOTICE_CAT(category, QStringLiteral("Repair reads the store ") + storePath +
                                           QStringLiteral(" with the -wal kept as ") + log +
                                           QStringLiteral(": it reads whole and holds every row the store "
                                                          "file does, unchanged, and %1 more")
                                               .arg(comparison.pairRows - comparison.fileRows));
            m_path = copy;
            m_copy = copyFolder;
            m_takenFrom = keptAs;
            m_leftOut.clear();
            m_leftOutOther = false;
            return;
        }
        Z_LOG_NOTICE_CAT(
            category,
            QStringLiteral("Repair does not read the store ") + storePath +
                QStringLiteral(" with the -wal kept as ") + log + QStringLiteral(": ") +
                (comparison.why.isEmpty() ? QStringLiteral("it holds no more rows") : comparison.why));
        QDir(copyFolder).removeRecursively();
        if (m_leftOut.isEmpty() || m_leftOutOther) {
            m_leftOut = keptAs;
            m_leftOutOther = false;
        }
    }
}

RepairSource::~RepairSource() {
    if (!m_copy.isEmpty())
        QDir(m_copy).removeRecursively();
}

} // namespace KeptPair
