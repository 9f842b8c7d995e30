#include "store/LogJudgement.h"

#include "store/StoreCheck.h"
#include "store/StoreFiles.h"
#include "store/WalFrames.h"

#include <sqlite3.h>

#include <QFile>
#include <QSet>
#include <QUrl>

#include <limits>
#include <map>

namespace {

// Where the stamp lies, read through the -wal by a read-only connection that
// checkpoints nothing (for a store file whose own schema does not read): the
// table's root page never moves. Only where to look: what lies there is
// judged by its content.
std::optional<quint32> stampPageThroughLog(const QString& storePath) {
    sqlite3* db = nullptr;
    int page = 0;
    int rc = sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        rc = StoreCheck::intPragma(
            db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'store_stamp'", &page);
    }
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
        m_header = header;
        const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
        const quint32 stored = (quint32(bytes[16]) << 8) | bytes[17];
        m_pageSize = stored == 1 ? 65536 : stored;
        if (m_pageSize < 512)
            m_pageSize = 0;
    }
    // The whole pages the file holds.
    qint64 pageCount() const { return m_pageSize ? m_file.size() / m_pageSize : 0; }
    // The page count and schema cookie its header keeps, where it keeps
    // what SQLite writes in every header (one that lost bytes is a damage
    // the start finds for itself).
    std::optional<QString> layout() const {
        if (m_header.size() < 100 ||
            StoreCheck::headerBytesLost(reinterpret_cast<const unsigned char*>(m_header.constData())))
            return std::nullopt;
        return StoreStamp::layoutOfHeader(m_header, m_file.size());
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
    QByteArray m_header;
    quint32 m_pageSize = 0;
};

// Whether the store file holds, page for page, one of the -wal's own
// states, up to its end, with `required` (a page every such state holds)
// among the pages compared: a checkpoint cut short, or one after which a
// reader kept the -wal from starting over.
bool fileHoldsAStateOfLog(const QString& storePath, quint32 required) {
    FilePages pages(storePath);
    const qint64 held = pages.pageCount();
    return held > 0 &&
           WalFrames::fileHoldsAStateOf(storePath + QStringLiteral("-wal"), required,
                                        [&pages, held](quint32 number) -> std::optional<QByteArray> {
                                            if (qint64(number) > held)
                                                return std::nullopt;
                                            return pages.page(number);
                                        });
}

// Where a checkpoint of this -wal was cut short (a power loss, a kill): a
// checkpoint copies the pages the -wal wrote in page order, each as the
// -wal's last commit left it, so the file holds those images for the pages
// below one (at least one of them); that page is the one it was writing
// (torn, perhaps). A file that holds them all was checkpointed whole. Nothing when the file does not show
// one: a crash before any checkpoint (its first page tells at once), or
// another copy's -wal, whose pages are not the file's.
std::optional<quint32> checkpointCut(const QString& storePath, const WalFrames::Index& log) {
    const QString walPath = storePath + QStringLiteral("-wal");
    FilePages pages(storePath);
    const auto held = [&](quint32 number, qint64 at) {
        const std::optional<QByteArray> inFile = pages.page(number);
        return inFile && inFile == WalFrames::imageAt(walPath, at, log.pageSize);
    };
    if (log.last.empty() || !held(log.last.begin()->first, log.last.begin()->second))
        return std::nullopt;
    // Past the cut a page may be as the -wal left it all the same (written
    // and then put back as it was).
    for (const auto& [number, at] : log.last)
        if (!held(number, at))
            return number;
    return std::numeric_limits<quint32>::max();
}

const QString otherStateText = QStringLiteral(
    "it was written over another state of the store than the file beside it, as a copy of the store that "
    "went on on its own or a backup put back leave it");

} // namespace

LogJudgement LogJudgement::judge(const QString& storePath, const StoreFileAlone& alone) {
    using Rows = KeptPair::Rows;
    // A file that holds nothing yet (a new store's first page, the rest in
    // its -wal) has nothing the -wal could replace: what the two hold
    // decides whose database they are, read by the start without a write.
    if (alone.isEmpty)
        return {};
    const QString walPath = storePath + QStringLiteral("-wal");
    // The file's own stamp: as SQLite reads it alone, else its page read raw
    // where the file's schema or the -wal's names it.
    std::optional<quint32> stampPage = alone.stampPage;
    if (!stampPage)
        stampPage = stampPageThroughLog(storePath);
    std::optional<StoreStamp> file;
    if (alone.stamp.writes)
        file = alone.stamp;
    else if (stampPage)
        if (const std::optional<QByteArray> page = FilePages(storePath).page(*stampPage))
            file = StoreStamp::onPage(*page);
    // The -wal up to the first commit that wrote the stamp's page: all that
    // proves a crash -wal of the app's own, however many commits follow.
    const WalFrames::Reading log = WalFrames::read(walPath, stampPage.value_or(0), {}, true);
    // The whole -wal, read only where the first commit does not decide: the
    // stamp's every state, and where every page's last image lies.
    QSet<qint64> states;
    std::optional<WalFrames::Index> whole;
    const auto index = [&]() -> const WalFrames::Index& {
        if (!whole)
            whole =
                WalFrames::index(walPath, stampPage.value_or(0), [&states](const QByteArray& image, qint64) {
                    if (const std::optional<StoreStamp> stamp = StoreStamp::onPage(image))
                        if (stamp->state)
                            states.insert(*stamp->state);
                });
        return *whole;
    };
    const auto checkpointCut = [&storePath, &index] { return ::checkpointCut(storePath, index()); };
    if (log.commits == 0)
        return {}; // nothing SQLite would replay
    const LogJudgement proved;
    const auto compared = [](Rows proof) { return LogJudgement{std::nullopt, false, proof}; };
    const auto otherwise = [](const QString& why) { return LogJudgement{why, true, std::nullopt}; };
    // Writes that carry no stamp (a build from before it): the user's too,
    // where they keep every row of the file.
    if (!log.firstImage)
        return compared(Rows::unchanged);
    // The stamp's page past the file's end: a checkpoint cut short before it
    // got there (a new store's first) shows in the file's first page and
    // every other it holds.
    if (!file && stampPage && FilePages(storePath).pageCount() < qint64(*stampPage) &&
        fileHoldsAStateOfLog(storePath, 1))
        return proved;
    if (!file)
        return stampPage && checkpointCut() == *stampPage
                   ? proved
                   : LogJudgement{
                         QStringLiteral("the store file's own stamp does not read, so nothing proves "
                                        "the -wal continues it")};
    const std::optional<StoreStamp> first = StoreStamp::onPage(*log.firstImage);
    if (!first)
        return otherwise(QStringLiteral("its pages do not fit the store file"));
    if (file->identity && *first->identity != *file->identity)
        return otherwise(QStringLiteral("another store wrote it"));
    if (file->state) {
        if (file->state == first->previous) {
            // Stamps from before the triggers: another program's rows left
            // the state as it was (a file a checkpoint of this -wal was cut
            // short in holds pages of two states: SQLite reads the pair
            // whole, as the -wal's own pages).
            if (!file->layout)
                return checkpointCut() ? proved : compared(Rows::kept);
            // Left by the app's write, the state names every row; what
            // changed the file since without a row shows in its header, but
            // for a checkpoint of this -wal cut short, which wrote its first page.
            const std::optional<QString> header = FilePages(storePath).layout();
            if (StoreStamp::appDrawn(*file->state) && header && header != file->layout && !checkpointCut())
                return otherwise(
                    QStringLiteral("the store file was changed after the state the -wal went on from, by a "
                                   "program that wrote no row of it (its header's page count and schema "
                                   "cookie read %1 where Zorvan's last write left %2)")
                        .arg(*header, *file->layout));
            return proved;
        }
        // A checkpoint cut short: the file is at one of the -wal's own states.
        index();
        return states.contains(*file->state) ? proved : otherwise(otherStateText);
    }
    // Counts alone: a -wal whose first commit continues the file's count is
    // an older build's crash -wal; else the file is at a state of the -wal
    // only if it holds, page for page, what the -wal's commits up to one of
    // them wrote, its stamp's page among them.
    if (file->writes && first->writes && *first->writes == *file->writes + 1)
        return checkpointCut() ? proved : compared(Rows::kept);
    return fileHoldsAStateOfLog(storePath, *stampPage) ? proved : otherwise(otherStateText);
}

bool LogJudgement::goesOnFromALaterState(const QString& path) {
    std::optional<quint32> stampPage;
    {
        sqlite3* db = nullptr;
        int page = 0;
        if (sqlite3_open_v2((QUrl::fromLocalFile(path).toEncoded() + "?immutable=1").constData(), &db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK &&
            StoreCheck::intPragma(
                db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'store_stamp'",
                &page) == SQLITE_OK &&
            page > 1)
            stampPage = quint32(page);
        sqlite3_close_v2(db);
    }
    if (!stampPage)
        stampPage = stampPageThroughLog(path);
    if (!stampPage)
        return false;
    const std::optional<QByteArray> page = FilePages(path).page(*stampPage);
    const std::optional<StoreStamp> file = page ? StoreStamp::onPage(*page) : std::nullopt;
    const WalFrames::Reading log = WalFrames::read(path + QStringLiteral("-wal"), *stampPage);
    const std::optional<StoreStamp> first =
        log.firstImage ? StoreStamp::onPage(*log.firstImage) : std::nullopt;
    return file && first && file->identity && first->identity == file->identity && file->writes &&
           first->writes && *first->writes > *file->writes;
}
