#include "store/StorePages.h"

#include "store/SqliteVarint.h"
#include "store/WalFrames.h"

#include <sqlite3.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

constexpr unsigned char tableInterior = 5;
constexpr unsigned char tableLeaf = 13;

quint32 be16(const unsigned char* at) {
    return (quint32(at[0]) << 8) | quint32(at[1]);
}

quint32 be32(const unsigned char* at) {
    return (quint32(at[0]) << 24) | (quint32(at[1]) << 16) | (quint32(at[2]) << 8) | quint32(at[3]);
}

// A varint of SQLite's format at `at`, not reading at or past `end`; advances `at`.
bool varint(const unsigned char* data, qint64& at, qint64 end, quint64* value) {
    return SqliteVarint::read(data, at, end, value);
}

// A record's values, as SQLite's record format lays them out and as
// SQLite's own recovery reads a damaged one: every type its header lists,
// a value that would run past the record's end (and each after it) NULL,
// as are the reserved types. Nothing when its header runs past the record.
std::optional<StorePages::Record> decode(const QByteArray& payload) {
    const auto* data = reinterpret_cast<const unsigned char*>(payload.constData());
    const qint64 end = payload.size();
    qint64 typeAt = 0;
    quint64 headerSize = 0;
    if (!varint(data, typeAt, end, &headerSize) || headerSize > quint64(end) || qint64(headerSize) < typeAt)
        return std::nullopt;
    qint64 valueAt = qint64(headerSize);
    StorePages::Record values;
    while (typeAt < qint64(headerSize)) {
        quint64 type = 0;
        if (!varint(data, typeAt, end, &type))
            break;
        StorePages::Value value;
        static constexpr int widths[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
        const qint64 length = type < 12 ? widths[type] : qint64((type - 12) / 2);
        if (length > end - valueAt) {
            valueAt = end; // runs past the record's end
        } else {
            if (type >= 1 && type <= 7) {
                quint64 bits = data[valueAt] & 0x80 ? ~quint64(0) : 0; // sign-extended
                for (qint64 i = 0; i < length; ++i)
                    bits = (bits << 8) | data[valueAt + i];
                if (type == 7) {
                    value.type = SQLITE_FLOAT;
                    std::memcpy(&value.real, &bits, sizeof bits);
                } else {
                    value.type = SQLITE_INTEGER;
                    value.integer = qint64(bits);
                }
            } else if (type == 8 || type == 9) {
                value.type = SQLITE_INTEGER;
                value.integer = qint64(type) - 8;
            } else if (type >= 12) {
                value.type = type % 2 ? SQLITE_TEXT : SQLITE_BLOB;
                value.bytes = payload.mid(valueAt, length);
            }
            valueAt += length;
        }
        values.push_back(std::move(value));
    }
    return values;
}

} // namespace

StorePages::StorePages(sqlite3* db) {
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &m_file) != SQLITE_OK || !m_file ||
        !m_file->pMethods)
        m_file = nullptr;
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_step(read) == SQLITE_ROW)
        m_pageSize = sqlite3_column_int(read, 0);
    sqlite3_finalize(read);
    if (!m_file || m_pageSize < 512 || m_pageSize > 65536 || (m_pageSize & (m_pageSize - 1)))
        return;
    unsigned char header[100] = {};
    const int rc = m_file->pMethods->xRead(m_file, header, sizeof header, 0);
    m_usable = m_pageSize - (rc == SQLITE_OK ? header[20] : 0);
    sqlite3_int64 size = 0;
    if (m_file->pMethods->xFileSize(m_file, &size) == SQLITE_OK)
        m_pageCount = quint32(std::min<sqlite3_int64>(size / m_pageSize, 0xffffffffLL));
    // What the -wal's commits wrote stands in for the file's pages, as SQLite reads them.
    const char* name = sqlite3_db_filename(db, "main");
    if (!name || !*name)
        return;
    const QString log = QFile::decodeName(name) + QStringLiteral("-wal");
    const WalFrames::Reading reading = WalFrames::read(log, 0);
    if (reading.commits == 0)
        return;
    WalFrames::eachPageAt(log, reading.commits, [&](quint32 number, const QByteArray& image) {
        if (image.size() == m_pageSize) {
            m_logged.emplace_back(number, image);
            m_pageCount = std::max(m_pageCount, number);
        }
    });
    std::sort(m_logged.begin(), m_logged.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<QByteArray> StorePages::page(quint32 number) {
    if (number == 0 || number > m_pageCount)
        return std::nullopt;
    const auto logged = std::lower_bound(m_logged.begin(), m_logged.end(), number,
                                         [](const auto& entry, quint32 n) { return entry.first < n; });
    if (logged != m_logged.end() && logged->first == number)
        return logged->second;
    const bool inOrder = number == m_last + 1;
    m_last = number;
    if (number >= m_aheadFirst && number - m_aheadFirst < m_aheadCount)
        return m_ahead.mid(qsizetype(number - m_aheadFirst) * m_pageSize, m_pageSize);
    // A read of the pages ahead that fails (one of them the disk will not
    // give) leaves each to be read alone.
    constexpr quint32 ahead = 64;
    if (const quint32 count = std::min(ahead, m_pageCount - number + 1); inOrder && count > 1) {
        QByteArray run(qsizetype(count) * m_pageSize, Qt::Uninitialized);
        if (m_file->pMethods->xRead(m_file, run.data(), int(run.size()),
                                    sqlite3_int64(number - 1) * m_pageSize) == SQLITE_OK) {
            m_ahead = std::move(run);
            m_aheadFirst = number;
            m_aheadCount = count;
            return m_ahead.left(m_pageSize);
        }
    }
    QByteArray bytes(m_pageSize, Qt::Uninitialized);
    if (m_file->pMethods->xRead(m_file, bytes.data(), m_pageSize, sqlite3_int64(number - 1) * m_pageSize) !=
        SQLITE_OK)
        return std::nullopt; // the disk will not give it, or it lies past the file's end
    return bytes;
}

StorePages::Tree StorePages::tableTree(quint32 root) {
    Tree tree;
    if (!readable())
        return tree;
    std::unordered_set<quint32> visited;
    std::vector<quint32> pending = {root}; // the next page on top
    while (!pending.empty()) {
        const quint32 number = pending.back();
        pending.pop_back();
        if (!visited.insert(number).second) {
            tree.whole = false; // a page the tree names twice
            continue;
        }
        const std::optional<QByteArray> bytes = page(number);
        if (!bytes) {
            tree.whole = false;
            continue;
        }
        const auto* data = reinterpret_cast<const unsigned char*>(bytes->constData());
        const qint64 top = number == 1 ? 100 : 0;
        const unsigned char type = data[top];
        if (type != tableInterior && type != tableLeaf) {
            tree.whole = false;
            continue;
        }
        const qint64 pointers = top + (type == tableLeaf ? 8 : 12);
        qint64 cells = be16(data + top + 3);
        // The cells lie between the pointer array and the page's end, from
        // where the header says their area starts, where that fits the page.
        const qint64 content = be16(data + top + 5);
        const qint64 area = content >= pointers && content <= m_usable ? content : m_usable;
        // A count whose pointers run into the cells is damaged (a flipped
        // bit): the pointers are read up to the first that points nowhere a
        // cell can lie, and a leaf's cell is taken only where its record
        // decodes to exactly the size the cell gives, so no row is made up
        // of what lies between the cells.
        const bool countLost = pointers + 2 * cells > area;
        if (countLost) {
            tree.whole = false;
            const qint64 most = std::min(cells, (m_usable - pointers) / 2);
            qint64 read = 0;
            while (read < most) {
                const qint64 at = be16(data + pointers + 2 * read);
                if (at < pointers + 2 * (read + 1) || at >= m_usable)
                    break;
                ++read;
            }
            cells = read;
        }
        std::vector<quint32> children;
        for (qint64 i = 0; i < cells; ++i) {
            qint64 at = be16(data + pointers + 2 * i);
            if (at < pointers + 2 * cells || at >= m_usable) {
                tree.whole = false;
                continue;
            }
            if (type == tableInterior) {
                if (at + 4 > m_usable) {
                    tree.whole = false;
                    continue;
                }
                children.push_back(be32(data + at));
                continue;
            }
            const qint64 cell = at;
            quint64 payload = 0;
            quint64 key = 0;
            if (!varint(data, at, m_usable, &payload) || !varint(data, at, m_usable, &key) ||
                (countLost && !recordFits(data, cell))) {
                tree.whole = false;
                continue;
            }
            tree.cells.push_back({qint64(key), number, int(i)});
        }
        if (type == tableInterior)
            children.push_back(be32(data + top + 8));
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            if (*child == 0 || *child > m_pageCount)
                tree.whole = false;
            else
                pending.push_back(*child);
        }
    }
    return tree;
}

bool StorePages::schemaRootLost() {
    if (!readable())
        return false;
    const std::optional<QByteArray> first = page(1);
    if (!first)
        return true;
    const unsigned char type = quint8(first->at(100));
    return type != tableInterior && type != tableLeaf;
}

bool StorePages::isTablePage(quint32 number) {
    const std::optional<QByteArray> bytes = page(number);
    if (!bytes)
        return false;
    const unsigned char type = quint8(bytes->at(number == 1 ? 100 : 0));
    return type == tableInterior || type == tableLeaf;
}

std::unordered_set<quint32> StorePages::freePages() {
    std::unordered_set<quint32> free;
    const std::optional<QByteArray> first = readable() ? page(1) : std::nullopt;
    if (!first)
        return free;
    // Each trunk names the next trunk and its leaves; a damaged number ends the walk.
    quint32 trunk = be32(reinterpret_cast<const unsigned char*>(first->constData()) + 32);
    while (trunk != 0 && trunk <= m_pageCount && free.insert(trunk).second) {
        const std::optional<QByteArray> bytes = page(trunk);
        if (!bytes)
            break;
        const auto* data = reinterpret_cast<const unsigned char*>(bytes->constData());
        const quint32 leaves = std::min<quint32>(be32(data + 4), quint32(m_usable / 4 - 2));
        for (quint32 i = 0; i < leaves; ++i)
            free.insert(be32(data + 8 + 4 * i));
        trunk = be32(data);
    }
    return free;
}

std::vector<quint32> StorePages::unnamedTableRoots() {
    std::vector<quint32> tables;
    std::unordered_set<quint32> named;
    if (!readable())
        return tables;
    for (quint32 number = 2; number <= m_pageCount; ++number) {
        const std::optional<QByteArray> bytes = page(number);
        if (!bytes)
            continue;
        const auto* data = reinterpret_cast<const unsigned char*>(bytes->constData());
        const unsigned char type = data[0];
        if (type != tableInterior && type != tableLeaf)
            continue;
        // A b-tree page header that fits the page, as SQLite would take it.
        const qint64 pointers = type == tableLeaf ? 8 : 12;
        const qint64 cells = be16(data + 3);
        qint64 content = be16(data + 5);
        if (content == 0)
            content = 65536;
        if (pointers + 2 * cells > m_usable || content < pointers + 2 * cells || content > m_usable ||
            data[7] > 60)
            continue;
        tables.push_back(number);
        if (type != tableInterior)
            continue;
        for (qint64 i = 0; i < cells; ++i) {
            const qint64 at = be16(data + pointers + 2 * i);
            if (at >= pointers + 2 * cells && at + 4 <= m_usable)
                named.insert(be32(data + at));
        }
        named.insert(be32(data + 8));
    }
    tables.erase(std::remove_if(tables.begin(), tables.end(), [&](quint32 n) { return named.count(n) > 0; }),
                 tables.end());
    return tables;
}

StorePages::Extent StorePages::extent(const unsigned char* data, qint64 at) const {
    Extent extent;
    quint64 key = 0;
    if (at >= m_usable || !varint(data, at, m_usable, &extent.size) || !varint(data, at, m_usable, &key))
        return extent;
    // A table leaf keeps up to this much of a record on the page; the rest
    // lies on a chain of overflow pages.
    const qint64 usable = m_usable;
    const qint64 maxLocal = usable - 35;
    const qint64 minLocal = (usable - 12) * 32 / 255 - 23;
    qint64 local = qint64(std::min<quint64>(extent.size, quint64(maxLocal)));
    if (extent.size > quint64(maxLocal)) {
        local = minLocal + qint64((extent.size - quint64(minLocal)) % quint64(usable - 4));
        if (local > maxLocal)
            local = minLocal;
    }
    if (extent.size > quint64(m_pageCount) * quint64(usable) || at + local > usable ||
        (extent.size > quint64(local) && at + local + 4 > usable))
        return extent;
    extent.at = at;
    extent.local = local;
    extent.sound = true;
    return extent;
}

bool StorePages::recordFits(const unsigned char* data, qint64 cell) const {
    const Extent cellExtent = extent(data, cell);
    if (!cellExtent.sound)
        return false;
    // The record's header lies on the page; the values it lists fill the
    // record exactly, none of a reserved type.
    const qint64 end = cellExtent.at + cellExtent.local;
    qint64 at = cellExtent.at;
    quint64 headerSize = 0;
    if (!varint(data, at, end, &headerSize) || headerSize > quint64(cellExtent.local) ||
        qint64(headerSize) < at - cellExtent.at)
        return false;
    const qint64 headerEnd = cellExtent.at + qint64(headerSize);
    quint64 total = headerSize;
    while (at < headerEnd) {
        quint64 type = 0;
        if (!varint(data, at, headerEnd, &type) || type == 10 || type == 11)
            return false;
        static constexpr quint64 widths[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        total += type < 10 ? widths[type] : (type - 12) / 2;
        if (total > cellExtent.size)
            return false;
    }
    return total == cellExtent.size;
}

std::optional<StorePages::Record> StorePages::record(const Cell& cell) {
    const std::optional<QByteArray> bytes = page(cell.page);
    if (!bytes)
        return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->constData());
    const qint64 top = cell.page == 1 ? 100 : 0;
    const Extent cellExtent = extent(data, be16(data + top + 8 + 2 * cell.index));
    if (!cellExtent.sound)
        return std::nullopt;
    const qint64 at = cellExtent.at;
    const qint64 local = cellExtent.local;
    const quint64 size = cellExtent.size;
    const qint64 usable = m_usable;
    QByteArray payload = bytes->mid(at, local);
    if (size > quint64(local)) {
        // Along the overflow chain as far as its pages read; the rest zeroes.
        quint32 next = be32(data + at + local);
        while (quint64(payload.size()) < size) {
            const std::optional<QByteArray> overflow = page(next);
            if (!overflow)
                break;
            const auto* o = reinterpret_cast<const unsigned char*>(overflow->constData());
            const qint64 take = std::min<qint64>(usable - 4, qint64(size) - payload.size());
            payload += overflow->mid(4, take);
            next = be32(o);
        }
        payload.append(QByteArray(qint64(size) - payload.size(), '\0'));
    }
    return decode(payload);
}

std::vector<bool> StorePages::inOrder(const std::vector<Cell>& cells) {
    // The longest strictly ascending run of keys (patience sorting, with the
    // cell each run ends at, to walk it back).
    const size_t n = cells.size();
    std::vector<size_t> ends;           // ends[k]: the cell ending a run of length k + 1
    std::vector<size_t> previous(n, n); // the cell before each in its run
    for (size_t i = 0; i < n; ++i) {
        const auto it = std::lower_bound(ends.begin(), ends.end(), cells[i].key,
                                         [&](size_t end, qint64 key) { return cells[end].key < key; });
        if (it != ends.begin())
            previous[i] = *(it - 1);
        if (it == ends.end())
            ends.push_back(i);
        else
            *it = i;
    }
    std::vector<bool> ordered(n, false);
    for (size_t at = ends.empty() ? n : ends.back(); at < n; at = previous[at])
        ordered[at] = true;
    return ordered;
}
