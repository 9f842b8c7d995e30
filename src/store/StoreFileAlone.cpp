#include "store/StoreFileAlone.h"

#include "store/StoreCheck.h"
#include "store/StoreSchema.h"

#include <sqlite3.h>

#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

quint32 be16(const unsigned char* bytes) {
    return (quint32(bytes[0]) << 8) | bytes[1];
}

quint32 be32(const unsigned char* bytes) {
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | bytes[3];
}

// Whether `page` (of `size` bytes) holds a b-tree page header at `at` that
// SQLite would take: a known type, and a cell count, cell area and free
// block that fit the page.
bool isBtreePage(const unsigned char* page, int size, int at) {
    const unsigned char type = page[at];
    if (type != 2 && type != 5 && type != 10 && type != 13)
        return false;
    const int header = type == 2 || type == 5 ? 12 : 8;
    const quint32 freeblock = be16(page + at + 1);
    const quint32 cells = be16(page + at + 3);
    quint32 content = be16(page + at + 5);
    if (content == 0)
        content = 65536;
    const quint32 pointersEnd = quint32(at + header) + 2 * cells;
    if (pointersEnd > quint32(size) || content < pointersEnd || content > quint32(size))
        return false;
    if (freeblock != 0 && (freeblock < pointersEnd || freeblock + 4 > quint32(size)))
        return false;
    if (page[at + 7] > 60) // fragmented bytes
        return false;
    return (type != 2 && type != 5) || be32(page + at + 8) != 0; // an interior page names its right child
}

// Whether, for some page size, the first page past where the header lies
// and another of the first pages are b-tree pages: what a database whose
// first bytes were lost still holds. Read through SQLite's own descriptor.
bool holdsBtreePages(sqlite3_file* file) {
    sqlite3_int64 size = 0;
    if (!file || !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return false;
    std::vector<unsigned char> page;
    for (int pageSize = 512; pageSize <= 65536; pageSize *= 2) {
        if (size < 2 * sqlite3_int64(pageSize))
            break;
        page.assign(size_t(pageSize), 0);
        int found = 0;
        const qint64 pages = std::min<qint64>(size / pageSize, 16);
        for (qint64 number = 1; number <= pages && found < 2; ++number) {
            if (file->pMethods->xRead(file, page.data(), pageSize, (number - 1) * pageSize) != SQLITE_OK)
                break;
            if (isBtreePage(page.data(), pageSize, number == 1 ? 100 : 0))
                ++found;
            else if (number == 1 && std::any_of(page.begin(), page.end(), [](unsigned char b) { return b; }))
                break; // the schema's root follows the header: without it (and not a page lost whole,
                       // zeroed), not this size
        }
        if (found >= 2)
            return true;
    }
    return false;
}

// Whether the file ends before the last page its header counts.
std::optional<StoreFileAlone::Cut> cutShort(sqlite3_file* file) {
    sqlite3_int64 size = 0;
    unsigned char header[100] = {};
    if (!file || !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK ||
        file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK)
        return std::nullopt;
    const quint32 stored = be16(header + 16);
    const qint64 pageSize = stored == 1 ? 65536 : stored;
    const qint64 headerPages = be32(header + 28);
    // The count is SQLite's own only while the change counter and the
    // number it is valid for agree.
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || headerPages == 0 ||
        be32(header + 24) != be32(header + 92))
        return std::nullopt;
    if (size >= headerPages * pageSize)
        return std::nullopt;
    return StoreFileAlone::Cut{size / pageSize, headerPages};
}

sqlite3_file* fileOf(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK)
        return nullptr;
    return file;
}

} // namespace

StoreFileAlone StoreFileAlone::read(const QString& storePath, const StoreSchema& schema) {
    // immutable: SQLite reads the file alone and leaves -wal and -shm
    // untouched. SQLite's own file layer keeps the descriptors of one file
    // open while any connection of the process holds locks on it, which a
    // plain open and close would not.
    sqlite3* db = nullptr;
    const QByteArray name = QUrl::fromLocalFile(storePath).toEncoded() + "?immutable=1";
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    int applicationId = 0;
    int version = 0;
    if (rc == SQLITE_OK)
        rc = StoreCheck::intPragma(db, "PRAGMA application_id", &applicationId);
    if (rc == SQLITE_OK)
        rc = StoreCheck::intPragma(db, "PRAGMA user_version", &version);
    int tables = 0;
    if (rc == SQLITE_OK)
        rc = StoreCheck::intPragma(db, "SELECT count(*) FROM sqlite_master", &tables);
    StoreFileAlone alone;
    alone.damageFlagged = applicationId == StoreSchema::damagedApplicationId;
    if (rc != SQLITE_OK) {
        // Damage past the header shows when the store opens.
        alone.isDatabase = ((db ? sqlite3_extended_errcode(db) : rc) & 0xff) != SQLITE_NOTADB;
        alone.readable = false;
        if (!alone.isDatabase && db)
            alone.holdsPages = holdsBtreePages(fileOf(db));
    } else {
        alone.isAppStore = StoreCheck::isAppStore(db, applicationId, version, schema);
        alone.isEmpty = applicationId == 0 && version == 0 && tables == 0;
        alone.stamp = StoreStamp::read(db);
        alone.hasStampTable = StoreCheck::tableNames(db).contains(QStringLiteral("store_stamp"));
        int page = 0;
        if (alone.hasStampTable &&
            StoreCheck::intPragma(
                db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'store_stamp'",
                &page) == SQLITE_OK &&
            page > 1)
            alone.stampPage = quint32(page);
    }
    if (alone.isDatabase && db)
        alone.cut = cutShort(fileOf(db));
    sqlite3_close_v2(db);
    return alone;
}
