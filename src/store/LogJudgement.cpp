#include "store/LogJudgement.h"

#include "store/StoreCheck.h"
#include "store/StoreFiles.h"
#include "store/WalFrames.h"

#include <sqlite3.h>

#include <QFile>
#include <QHash>
#include <QSet>
#include <QUrl>

namespace {

// Where the stamp lies, read through the -wal by a read-only connection that
// checkpoints nothing (for a store file whose own schema does not read, or
// from before the stamp): the table's root page never moves.
std::optional<quint32> stampPageThroughLog(const QString& storePath) {
    sqlite3* db = nullptr;
    int page = 0;
    int rc = sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc = StoreCheck::intPragma(
            db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'store_stamp'", &page);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK || page <= 1)
        return std::nullopt;
    return quint32(page);
}

// Pages of the store file as they lie on disk, read while no connection of
// this process has the file open (closing this descriptor would drop their
// locks).
class FilePages {
public:
    explicit FilePages(const QString& storePath) : m_file(storePath) {
        if (StoreFiles::isOpenHere(storePath) || !m_file.open(QIODevice::ReadOnly))
            return;
        const QByteArray header = m_file.read(100);
        if (header.size() < 100)
            return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
        const quint32 stored = (quint32(bytes[16]) << 8) | bytes[17];
        m_pageSize = stored == 1 ? 65536 : stored;
        if (m_pageSize < 512)
            m_pageSize = 0;
    }
    std::optional<QByteArray> page(quint32 number) {
        if (m_pageSize == 0 || number == 0 || !m_file.seek(qint64(number - 1) * m_pageSize))
            return std::nullopt;
        const QByteArray page = m_file.read(m_pageSize);
        if (page.size() != qint64(m_pageSize))
            return std::nullopt;
        return page;
    }

private:
    QFile m_file;
    quint32 m_pageSize = 0;
};

const QString otherStateText = QStringLiteral(
    "it was written over another state of the store than the file beside it, as a copy of the store that "
    "went on on its own or a backup put back leave it");

// The store file's own stamp and the page it lies on: read alone, or, where
// the file's schema does not read alone (a checkpoint cut short, or a copy
// taken during one) or is from before the stamp, its page found through the
// -wal and read raw. Nothing for an older version's store and -wal.
std::optional<StoreStamp> fileStamp(const QString& storePath, const StoreFileAlone& alone,
                                    std::optional<quint32>* stampPage) {
    *stampPage = alone.stampPage;
    if (*stampPage)
        return alone.stamp;
    *stampPage = stampPageThroughLog(storePath);
    if (!*stampPage)
        return std::nullopt;
    std::optional<StoreStamp> file;
    if (const std::optional<QByteArray> page = FilePages(storePath).page(**stampPage))
        file = StoreStamp::onPage(*page);
    // A store file from before the stamp: its -wal made the stamp, at 1.
    if (!file && alone.readable && !alone.hasStampTable)
        file = StoreStamp{alone.stamp.identity, 0, std::nullopt, std::nullopt};
    return file;
}

// A read-only connection to the store file, alone (immutable) or with its
// -wal, that writes nothing of the -wal into the file.
sqlite3* openReading(const QString& storePath, bool withLog) {
    sqlite3* db = nullptr;
    const QByteArray name =
        withLog ? QFile::encodeName(storePath) : QUrl::fromLocalFile(storePath).toEncoded() + "?immutable=1";
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return db;
}

// The rows of `table` SQLite reads from its own b-tree, up to the first that fails.
qint64 rowsRead(sqlite3* db, const QString& table, bool* whole) {
    qint64 rows = 0;
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = "SELECT 1 FROM \"" + table.toUtf8().replace('"', "\"\"") + "\" NOT INDEXED";
    int rc = sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++rows;
        rc = SQLITE_OK;
    }
    *whole = rc == SQLITE_DONE;
    sqlite3_finalize(statement);
    return rows;
}

} // namespace

std::optional<QString> LogJudgement::pairFallsShort(const QString& storePath, const StoreSchema& schema) {
    const StoreFileAlone alone = StoreFileAlone::read(storePath, schema);
    std::optional<quint32> stampPage;
    const std::optional<StoreStamp> file = fileStamp(storePath, alone, &stampPage);
    sqlite3* pair = openReading(storePath, true);
    if (!pair)
        return QStringLiteral("SQLite cannot open the two together");
    std::optional<QString> shortfall;
    const StoreStamp logged = StoreStamp::read(pair);
    if (file && file->writes && (!logged.writes || *logged.writes < *file->writes))
        shortfall = QStringLiteral("their stamp counts %1 writes where the store file's counts %2")
                        .arg(logged.writes ? QString::number(*logged.writes) : QStringLiteral("no"))
                        .arg(*file->writes);
    if (!shortfall && alone.readable) {
        if (sqlite3* db = openReading(storePath, false)) {
            for (const QString& table : StoreCheck::tableNames(db)) {
                bool whole = false;
                const qint64 fileRows = rowsRead(db, table, &whole);
                const qint64 pairRows = rowsRead(pair, table, &whole);
                if (pairRows < fileRows) {
                    shortfall = QStringLiteral("they hold %1 rows of %2 where the store file alone reads %3")
                                    .arg(pairRows)
                                    .arg(table)
                                    .arg(fileRows);
                    break;
                }
            }
            sqlite3_close_v2(db);
        }
    }
    sqlite3_close_v2(pair);
    return shortfall;
}

LogJudgement LogJudgement::judge(const QString& storePath, const StoreFileAlone& alone) {
    const QString walPath = storePath + QStringLiteral("-wal");
    std::optional<quint32> stampPage;
    const std::optional<StoreStamp> file = fileStamp(storePath, alone, &stampPage);
    if (!stampPage) // no stamp even through the -wal: an older version's store and -wal
        return {std::nullopt, alone.readable};
    if (!file)
        return {};
    QSet<qint64> states;
    // The commit that left each count (the previous version's stamps).
    QHash<qint64, qint64> commitOfCount;
    const WalFrames::Reading log = WalFrames::read(
        walPath, *stampPage, [&states, &commitOfCount](const QByteArray& image, qint64 commit) {
            if (const std::optional<StoreStamp> stamp = StoreStamp::onPage(image)) {
                if (stamp->state)
                    states.insert(*stamp->state);
                if (stamp->writes)
                    commitOfCount.insert(*stamp->writes, commit);
            }
        });
    if (!log.firstImage || !log.lastImage)
        return {std::nullopt, log.commits > 0};
    const std::optional<StoreStamp> first = StoreStamp::onPage(*log.firstImage);
    const std::optional<StoreStamp> last = StoreStamp::onPage(*log.lastImage);
    if (!first || !last)
        return {QStringLiteral("its pages do not fit the store file")};
    if (file->identity && *first->identity != *file->identity)
        return {QStringLiteral("another store wrote it")};
    if (first->previous || file->state) {
        if (file->state && (file->state == first->previous || states.contains(*file->state)))
            return {};
        return {otherStateText, false, true};
    }
    // The previous version's stamps: counts alone.
    const qint64 writes = *file->writes;
    if (writes == *first->writes - 1)
        return {};
    if (writes > *last->writes)
        return {QStringLiteral("it is older than the store")};
    if (writes < *first->writes - 1)
        return {QStringLiteral("it was written over a later state of the store than the file beside it, "
                               "%1 writes further")
                    .arg(*first->writes - 1 - writes),
                false, true};
    // A count inside the -wal's range: the file is at that state of the
    // -wal only if it holds, page for page, what the -wal's commits up to
    // that count wrote.
    if (!commitOfCount.contains(writes))
        return {otherStateText, false, true};
    FilePages pages(storePath);
    bool same = true;
    const bool read = WalFrames::eachPageAt(walPath, commitOfCount.value(writes),
                                            [&pages, &same](quint32 number, const QByteArray& image) {
                                                if (same && pages.page(number) != image)
                                                    same = false;
                                            });
    if (read && same)
        return {};
    return {otherStateText, false, true};
}
