#include "store/StoreCheck.h"

#include "store/StoreSchema.h"
#include "store/StoreStamp.h"

#include <sqlite3.h>

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <map>
#include <vector>

namespace StoreCheck {

bool Verdict::damaged() const {
    if (whole())
        return false;
    if (failure != 0)
        return (failure & 0xff) == SQLITE_CORRUPT || (failure & 0xff) == SQLITE_NOTADB;
    // A page the check could not get from the disk is a finding line of its
    // own ("… unable to get the page. error code=266"): no damage by itself.
    static const QRegularExpression unread(QStringLiteral("unable to get the page\\. error code=(\\d+)"));
    return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        const QRegularExpressionMatch match = unread.match(line);
        return !match.hasMatch() || !isIoError(match.captured(1).toInt());
    });
}

bool Verdict::onlyLostPages() const {
    return failure == 0 && !lines.isEmpty() &&
           std::all_of(lines.begin(), lines.end(),
                       [](const QString& line) { return line.endsWith(QLatin1String(" is never used")); });
}

Verdict run(sqlite3* db, const char* pragma) {
    Verdict verdict;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, pragma, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        // A row may hold several findings, a line each, under the name of the database.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            for (const QString& line :
                 QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)))
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!line.startsWith(QLatin1String("*** in database")))
                    verdict.lines << line;
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        verdict.failure = sqlite3_extended_errcode(db);
        verdict.lines << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    // Findings on pages the disk would not give are the disk's, not damage:
    // SQLite reads a page that comes back short as zeroes, and says malformed.
    // Said by the page, in words (SQLite's own line for it carries a number
    // no user can act on).
    static const QRegularExpression unreadLine(QStringLiteral("unable to get the page\\. error code="));
    const bool pageUnread = std::any_of(verdict.lines.begin(), verdict.lines.end(), [](const QString& line) {
        return unreadLine.match(line).hasMatch();
    });
    if (verdict.damaged() || (!verdict.whole() && pageUnread)) {
        if (const std::optional<QString> unread = unreadablePage(db))
            verdict = {{*unread}, SQLITE_IOERR_READ};
        else if (!verdict.damaged())
            verdict = {{QStringLiteral("the disk would not give a page of the store")}, SQLITE_IOERR_READ};
    }
    // SQLite's findings as a user reads them: the page, not the numbers of
    // the routine that met it.
    static const QRegularExpression notAPage(
        QStringLiteral("btree(?:InitPage|ComputeFreeSpace)\\(\\) returns error code \\d+"));
    for (QString& line : verdict.lines)
        line.replace(notAPage, QStringLiteral("not a page SQLite can read"));
    return verdict;
}

Verdict runOnFile(const QString& storePath, bool withLog, const char* pragma) {
    sqlite3* db = nullptr;
    const QByteArray name =
        withLog ? QFile::encodeName(storePath) : QUrl::fromLocalFile(storePath).toEncoded() + "?immutable=1";
    Verdict verdict;
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_extended_result_codes(db, 1);
        verdict = run(db, pragma);
    } else {
        verdict.failure = db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN;
        verdict.lines << (db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("cannot open"));
    }
    sqlite3_close_v2(db);
    return verdict;
}

int intPragma(sqlite3* db, const char* sql, int* result) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            *result = sqlite3_column_int(statement, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return rc;
}

QSet<QString> tableNames(sqlite3* db) {
    QSet<QString> names;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &statement,
                           nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            names.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
    sqlite3_finalize(statement);
    return names;
}

QStringList schemaEntries(sqlite3* db) {
    QStringList entries;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || coalesce(sql, '') FROM "
                           "sqlite_master WHERE name NOT LIKE 'sqlite_stat%' ORDER BY type, name",
                           -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            entries << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return entries;
}

namespace {

bool isOurId(int applicationId) {
    return applicationId == StoreSchema::applicationId || applicationId == StoreSchema::damagedApplicationId;
}

// Whether the file's own header lost bytes SQLite writes into every
// database that holds tables: its format, text encoding and the SQLite
// version that wrote it, the change counter twice, and zeroes where nothing
// is kept. Read raw through SQLite's own descriptor of the file.
bool headerBytesLost(sqlite3* db) {
    sqlite3_file* file = nullptr;
    unsigned char header[100] = {};
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK)
        return false;
    return StoreCheck::headerBytesLost(header);
}

} // namespace

bool headerBytesLost(const unsigned char* header) {
    const auto be32 = [&header](int at) {
        return (quint32(header[at]) << 24) | (quint32(header[at + 1]) << 16) |
               (quint32(header[at + 2]) << 8) | header[at + 3];
    };
    const bool reservedZero = std::all_of(header + 72, header + 92, [](unsigned char b) { return b == 0; });
    return be32(40) == 0 || be32(44) < 1 || be32(44) > 4 || be32(56) < 1 || be32(56) > 3 ||
           be32(92) != be32(24) || be32(96) == 0 || !reservedZero;
}

QString Header::text() const {
    QStringList said;
    if (idContradicted)
        said << QStringLiteral("its application id read %1 where Zorvan's is %2")
                    .arg(QStringLiteral("0x%1").arg(quint32(applicationId), 8, 16, QLatin1Char('0')),
                         QStringLiteral("0x%1").arg(quint32(StoreSchema::applicationId), 8, 16,
                                                    QLatin1Char('0')));
    if (versionContradicted)
        said << QStringLiteral("its schema version read %1 where its tables are those of version %2")
                    .arg(version)
                    .arg(tablesVersion);
    if (bytesLost)
        said << QStringLiteral("bytes SQLite keeps in every database's header are lost from it");
    return said.join(QStringLiteral(" and "));
}

Header judgeHeader(sqlite3* db, const StoreSchema& schema) {
    Header header;
    intPragma(db, "PRAGMA application_id", &header.applicationId);
    intPragma(db, "PRAGMA user_version", &header.version);
    header.tablesVersion = header.version;
    if (isOurId(header.applicationId) && header.version == schema.currentVersion())
        return header;
    const QStringList entries = schemaEntries(db);
    std::vector<int> matching;
    for (const auto& [version, made] : schema.entriesOfVersions())
        if (made == entries)
            matching.push_back(version);
    if (matching.empty())
        return header; // not tables the app makes: the header is all there is to go by
    const StoreStamp stamp = StoreStamp::read(db);
    const bool stamped = stamp.identity.has_value();
    header.idContradicted = !isOurId(header.applicationId) && header.applicationId != 0 && stamped;
    const bool ours = isOurId(header.applicationId) || header.idContradicted || stamped;
    const int tables = matching.back();
    // A version past this build's is a newer build's (whose steps may have
    // changed no table) only where the store's own record says a newer build
    // wrote it, or does not read (one flipped bit of it): one flip of the
    // header cannot reach the record.
    // A stamp that does not read at all is no record either way: the header's
    // version stands, so that a repair keeps a newer build's store at its version.
    const bool newerRecorded = !stamped ||
                               (stamp.newestVersion && *stamp.newestVersion > schema.currentVersion()) ||
                               stamp.newestUnreadable;
    if (std::find(matching.begin(), matching.end(), header.version) == matching.end() && ours &&
        (header.version <= schema.currentVersion() || !newerRecorded)) {
        header.versionContradicted = true;
        header.tablesVersion = tables;
    }
    if (header.contradicted())
        header.bytesLost = headerBytesLost(db);
    return header;
}

bool isAppStore(sqlite3* db, int applicationId, int version, const StoreSchema& schema) {
    if (isOurId(applicationId))
        return true;
    // The store's own tables and stamp say whose it is wherever the header
    // does not: its bytes lost (zeroed, no id and no version) or flipped.
    if (judgeHeader(db, schema).contradicted())
        return true;
    if (applicationId != 0 || version > schema.currentVersion())
        return false;
    const QSet<QString> tables = tableNames(db);
    if (version == 0)
        return tables.isEmpty();
    return tables.contains(schema.tablesOfVersion(version));
}

bool isIoError(int sqliteCode) {
    return (sqliteCode & 0xff) == SQLITE_IOERR;
}

namespace {

// The first page of `file` that does not read whole, by number.
std::optional<qint64> firstUnreadPage(sqlite3_file* file, int pageSize) {
    sqlite3_int64 size = 0;
    if (!file || !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return std::nullopt;
    std::vector<char> page(size_t(pageSize), 0);
    for (sqlite3_int64 offset = 0; offset + pageSize <= size; offset += pageSize) {
        if (file->pMethods->xRead(file, page.data(), pageSize, offset) != SQLITE_OK)
            return offset / pageSize + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> unreadablePage(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return std::nullopt;
    // The page size from the header as it lies on the disk.
    unsigned char header[100] = {};
    if (const int rc = file->pMethods->xRead(file, header, sizeof header, 0); rc != SQLITE_OK)
        return QStringLiteral("the disk would not give the store file's first page");
    const int stored = (header[16] << 8) | header[17];
    const int pageSize = stored == 1 ? 65536 : stored;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return std::nullopt; // not a page size: the file's own damage, not the disk's
    if (const std::optional<qint64> page = firstUnreadPage(file, pageSize))
        return QStringLiteral("the disk would not give page %1 of the store file").arg(*page);
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log &&
        log->pMethods) {
        // The -wal's frames: a header of 32 bytes, then each page after 24 of its own.
        sqlite3_int64 size = 0;
        std::vector<char> frame(size_t(pageSize) + 24, 0);
        if (log->pMethods->xFileSize(log, &size) == SQLITE_OK)
            for (sqlite3_int64 offset = 32; offset + pageSize + 24 <= size; offset += pageSize + 24)
                if (log->pMethods->xRead(log, frame.data(), pageSize + 24, offset) != SQLITE_OK)
                    return QStringLiteral("the disk would not give frame %1 of the store's -wal")
                        .arg((offset - 32) / (pageSize + 24) + 1);
    }
    return std::nullopt;
}

} // namespace StoreCheck
