#include "model/Persistence.h"

#include "model/ModelContext.h"
#include "model/Schema.h"
#include "model/StoreError.h"
#include "model/WalFrames.h"
#include "support/FileSync.h"
#include "support/Log.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList companionSuffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

// A -wal no longer than its header holds no frame: nothing to replay.
constexpr qint64 walHeaderSize = 32;

struct FileFacts {
    bool exists = false;
    bool isDirectory = false;
    qint64 size = 0;
};

// By path: no descriptor of a store file is opened beside SQLite (below).
FileFacts fileFacts(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, S_ISDIR(info.st_mode), qint64(info.st_size)};
}

// On Linux, closing any descriptor of a file drops every POSIX lock this
// process holds on it, SQLite's included: another process could then delete
// the -wal in use. So nothing here opens the store file beside SQLite: it is
// created once (exclusively, mode 0600, before any connection exists) and
// afterwards only its mode and its companions' are set, by path.
void createPrivateFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// SQLite gives -wal and -shm the mode of the store file; a store made by
// another tool may be readable by others, so every file is set to 0600.
void makeFilesPrivate(const QString& path) {
    for (const QString& suffix : companionSuffixes) {
        const QByteArray name = QFile::encodeName(path + suffix);
        struct stat info {};
        if (::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600)
            ::chmod(name.constData(), 0600);
    }
}

// A free name for the three files of a store kept aside:
// `<store>.corrupt-<UTC time>`, with -2, -3… when that is taken.
QString asideName(const QString& storePath) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = storePath + QStringLiteral(".corrupt-") + stamp;
    const auto taken = [](const QString& name) {
        for (const QString& suffix : companionSuffixes)
            if (fileFacts(name + suffix).exists)
                return true;
        return false;
    };
    QString target = base;
    for (int n = 2; taken(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    return target;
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

// The tables a store of `version` has: the migrations up to it, run once in memory.
QSet<QString> tablesOfVersion(int version) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    for (const Schema::Migration& migration : Schema::migrations())
        if (migration.version <= version)
            sqlite3_exec(db, migration.sql, nullptr, nullptr, nullptr);
    QSet<QString> names = tableNames(db);
    sqlite3_close(db);
    return names;
}

// Whether the database is one of the app's stores: its application id, or,
// for a store made before the id was set, a schema the app made. A new,
// empty database is one to make a store of. Versions that know the id set
// it, so a newer schema without it is another program's.
bool isAppStore(sqlite3* db, int applicationId, int version) {
    if (applicationId == Persistence::applicationId)
        return true;
    if (applicationId != 0 || version > Schema::currentVersion())
        return false;
    const QSet<QString> tables = tableNames(db);
    if (version == 0)
        return tables.isEmpty();
    return tables.contains(tablesOfVersion(version));
}

// The store's stamp as a connection reads it: through the -wal when the
// connection reads through one, so that the stamp is that of the -wal's
// writer (every write transaction writes it). Stores made before the stamp
// keep their identity in store_metadata and have no count; stamps made
// before its states have no state.
struct Stamp {
    std::optional<QString> identity;
    std::optional<qint64> writes;
    std::optional<qint64> state;    // drawn by the write that left it
    std::optional<qint64> previous; // the state that write continued
};

Stamp readStamp(sqlite3* db) {
    Stamp stamp;
    const QSet<QString> tables = tableNames(db);
    sqlite3_stmt* statement = nullptr;
    if (tables.contains(QStringLiteral("store_stamp"))) {
        const bool states = sqlite3_prepare_v2(db,
                                               "SELECT identity, writes, state, previous FROM store_stamp "
                                               "WHERE id = 1",
                                               -1, &statement, nullptr) == SQLITE_OK;
        if (!states) {
            sqlite3_finalize(statement);
            statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT identity, writes FROM store_stamp WHERE id = 1", -1, &statement,
                               nullptr);
        }
        if (statement && sqlite3_step(statement) == SQLITE_ROW) {
            stamp.identity =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            stamp.writes = sqlite3_column_int64(statement, 1);
            if (states && sqlite3_column_type(statement, 2) == SQLITE_INTEGER)
                stamp.state = sqlite3_column_int64(statement, 2);
            if (states && sqlite3_column_type(statement, 3) == SQLITE_INTEGER)
                stamp.previous = sqlite3_column_int64(statement, 3);
        }
    } else if (tables.contains(QStringLiteral("store_metadata"))) {
        if (sqlite3_prepare_v2(db, "SELECT value FROM store_metadata WHERE key = 'identity'", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            stamp.identity =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return stamp;
}

// What the store file holds alone, without its -wal. Read through a
// read-only SQLite connection: SQLite's own file layer keeps the descriptors
// of one file open while any connection of the process holds locks on it,
// which a plain open and close would not.
struct StoreFileAlone {
    bool isDatabase = true;
    bool readable = true; // its schema reads without its -wal
    bool isAppStore = true;
    bool isEmpty = false; // a database with nothing in it yet: no id, no version, no table
    Stamp stamp;          // when it reads
    // The page that holds the stamp's row (its table's root, which never
    // moves: the store neither vacuums nor drops the table).
    std::optional<quint32> stampPage;
    bool hasStampTable = false;
};

StoreFileAlone readStoreFileAlone(const QString& path) {
    // immutable: SQLite reads the file alone and leaves -wal and -shm untouched.
    sqlite3* db = nullptr;
    const QByteArray name = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    int applicationId = 0;
    int version = 0;
    if (rc == SQLITE_OK)
        rc = intPragma(db, "PRAGMA application_id", &applicationId);
    if (rc == SQLITE_OK)
        rc = intPragma(db, "PRAGMA user_version", &version);
    int tables = 0;
    if (rc == SQLITE_OK)
        rc = intPragma(db, "SELECT count(*) FROM sqlite_master", &tables);
    StoreFileAlone alone;
    if (rc != SQLITE_OK) {
        // Damage past the header shows when the store opens.
        alone.isDatabase = ((db ? sqlite3_extended_errcode(db) : rc) & 0xff) != SQLITE_NOTADB;
        alone.readable = false;
    } else {
        alone.isAppStore = isAppStore(db, applicationId, version);
        alone.isEmpty = applicationId == 0 && version == 0 && tables == 0;
        alone.stamp = readStamp(db);
        alone.hasStampTable = tableNames(db).contains(QStringLiteral("store_stamp"));
        int page = 0;
        if (alone.stamp.writes &&
            intPragma(db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'store_stamp'",
                      &page) == SQLITE_OK &&
            page > 1)
            alone.stampPage = quint32(page);
    }
    sqlite3_close_v2(db);
    return alone;
}

// The store files this process has open, by path: nothing but SQLite opens
// a descriptor of one of them while its container lives.
std::mutex openStoresLock;
QHash<QString, int> openStores;

// The stamp a page holds as the stamp table's leaf (row 1: id, identity,
// writes, and since the states: state, previous).
std::optional<Stamp> stampOnPage(const QByteArray& page) {
    const auto row = WalFrames::rowOnLeaf(page, 1);
    using Type = WalFrames::Value::Type;
    if (!row || row->size() < 3 || (*row)[1].type != Type::text || (*row)[2].type != Type::integer)
        return std::nullopt;
    Stamp stamp{QString::fromUtf8((*row)[1].bytes), (*row)[2].integer};
    if (row->size() > 3 && (*row)[3].type == Type::integer)
        stamp.state = (*row)[3].integer;
    if (row->size() > 4 && (*row)[4].type == Type::integer)
        stamp.previous = (*row)[4].integer;
    return stamp;
}

// Where the stamp lies, read through the -wal by a read-only connection that
// checkpoints nothing (for a store file whose own schema does not read, or
// from before the stamp): the table's root page never moves.
std::optional<quint32> stampPageThroughLog(const QString& storePath) {
    sqlite3* db = nullptr;
    int page = 0;
    int rc = sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc = intPragma(db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'store_stamp'",
                       &page);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK || page <= 1)
        return std::nullopt;
    return quint32(page);
}

// One page of the store file as it lies on disk, read while no connection
// of this process has the file open (closing this descriptor would drop
// their locks).
std::optional<QByteArray> pageOfFile(const QString& storePath, quint32 pageNumber) {
    {
        const std::lock_guard lock(openStoresLock);
        if (openStores.value(QFileInfo(storePath).absoluteFilePath()) > 0)
            return std::nullopt;
    }
    QFile file(storePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
    const quint32 stored = (quint32(bytes[16]) << 8) | bytes[17];
    const quint32 pageSize = stored == 1 ? 65536 : stored;
    if (pageSize < 512 || !file.seek(qint64(pageNumber - 1) * pageSize))
        return std::nullopt;
    const QByteArray page = file.read(pageSize);
    if (page.size() != qint64(pageSize))
        return std::nullopt;
    return page;
}

// What the -wal beside the store is to the store file.
struct LogJudgement {
    // Why it was not written on top of exactly the store file beside it.
    std::optional<QString> foreign;
    // It holds commits but none writes the stamp (an older version's, a
    // tool's): nothing says which state it continues, so it is replayed only
    // if the store reads whole with it.
    bool unstamped = false;
};

// Every write transaction draws a new state into the stamp and keeps the
// one it continued, so the first image of the stamp in the -wal names the
// state of the store file it was written over; a checkpoint cut short
// leaves the file at one of the -wal's own states. A -wal continues the file
// exactly when the file is at one of those; else it belongs to another
// state of the store (a backup put back beside a crash's -wal, a copy that
// went its own way, a copy that took the store before its -wal) or to
// another store. Stamps from before the states are judged by their counts:
// the file counts from one below the -wal's first count to its last. Read in
// one pass over the -wal; of the store file only its stamp.
LogJudgement judgeLog(const QString& storePath, const StoreFileAlone& alone) {
    std::optional<quint32> stampPage = alone.stampPage;
    std::optional<Stamp> file;
    if (stampPage) {
        file = alone.stamp;
    } else {
        // The file's schema does not read alone (a checkpoint cut short, or
        // a copy taken during one), or the store is from before the stamp.
        stampPage = stampPageThroughLog(storePath);
        if (!stampPage) // no stamp even through the -wal: an older version's store and -wal
            return {std::nullopt, alone.readable};
        if (const std::optional<QByteArray> page = pageOfFile(storePath, *stampPage))
            file = stampOnPage(*page);
        // A store file from before the stamp: its -wal made the stamp, at 1.
        if (!file && alone.readable && !alone.hasStampTable)
            file = Stamp{alone.stamp.identity, 0};
        if (!file)
            return {};
    }
    QSet<qint64> states;
    const WalFrames::Reading log =
        WalFrames::read(storePath + QStringLiteral("-wal"), *stampPage, [&states](const QByteArray& image) {
            if (const std::optional<Stamp> stamp = stampOnPage(image); stamp && stamp->state)
                states.insert(*stamp->state);
        });
    if (!log.firstImage || !log.lastImage)
        return {std::nullopt, log.commits > 0};
    const std::optional<Stamp> first = stampOnPage(*log.firstImage);
    const std::optional<Stamp> last = stampOnPage(*log.lastImage);
    if (!first || !last)
        return {QStringLiteral("its pages do not fit the store file")};
    if (file->identity && *first->identity != *file->identity)
        return {QStringLiteral("another store wrote it")};
    const QString otherState = QStringLiteral(
        "it was written over another state of the store than the file beside it, as a copy of the store "
        "that went on on its own or a backup put back leave it");
    if (first->previous || file->state) {
        if (file->state && (file->state == first->previous || states.contains(*file->state)))
            return {};
        return {otherState};
    }
    const qint64 writes = *file->writes;
    if (writes > *last->writes)
        return {QStringLiteral("it is older than the store")};
    if (writes < *first->writes - 1)
        return {QStringLiteral("it was written over a later state of the store than the file beside it, "
                               "%1 writes further")
                    .arg(*first->writes - 1 - writes)};
    return {};
}

const char* whyName(KeptAside::Why why) {
    switch (why) {
    case KeptAside::Why::unreadableStore:
        return "unreadableStore";
    case KeptAside::Why::foreignLog:
        return "foreignLog";
    case KeptAside::Why::leftoverLog:
        return "leftoverLog";
    }
    return "";
}

// The kept-aside records as the store keeps them: a JSON array of
// {"why", "store", "keptAs"}. The app writes them; one it cannot read is skipped.
std::vector<KeptAside> readKeptAside(const std::string& text) {
    std::vector<KeptAside> records;
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(text)).array();
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        const QString why = object.value(QStringLiteral("why")).toString();
        for (const auto kind :
             {KeptAside::Why::unreadableStore, KeptAside::Why::foreignLog, KeptAside::Why::leftoverLog})
            if (why == QLatin1String(whyName(kind)))
                records.push_back({kind, object.value(QStringLiteral("store")).toString(),
                                   object.value(QStringLiteral("keptAs")).toString()});
    }
    return records;
}

std::string writeKeptAside(const std::vector<KeptAside>& records) {
    QJsonArray array;
    for (const KeptAside& record : records)
        array.append(QJsonObject{{QStringLiteral("why"), QLatin1String(whyName(record.why))},
                                 {QStringLiteral("store"), record.storePath},
                                 {QStringLiteral("keptAs"), record.keptAs}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

// A -wal (with its -shm) that must not be replayed into the store, or that
// lies without a store, which SQLite would drop as the new store is made:
// moved aside under a free name, unread. The store itself stays as it is:
// the -wal was written for another database (or an older state of this
// one), so a copy of the store would not make the two readable together.
// Throws when the -wal cannot be moved, before anything opens the store.
KeptAside keepLogAside(const QString& storePath) {
    const QString target = asideName(storePath);
    QFile log(storePath + QStringLiteral("-wal"));
    if (!log.rename(target + QStringLiteral("-wal"))) {
        const QFileInfo store(storePath);
        throw StoreError(
            StoreError::Kind::Open, 0,
            QStringLiteral("Zorvan found a -wal beside its store at %1 that it cannot take in, and could "
                           "not move it aside (%2): quit Zorvan, move %3-wal and %3-shm in %4 aside and "
                           "start Zorvan again.")
                .arg(QDir::toNativeSeparators(storePath), log.errorString(), store.fileName(),
                     QDir::toNativeSeparators(store.absolutePath())));
    }
    // The -shm only indexes the -wal: SQLite makes it afresh for the store.
    QFile index(storePath + QStringLiteral("-shm"));
    if (index.exists() && !index.rename(target + QStringLiteral("-shm")))
        Z_LOG_ERROR_CAT(QStringLiteral("Persistence"), QStringLiteral("could not move ") + index.fileName() +
                                                           QStringLiteral(" aside: ") + index.errorString());
    const bool storeHasData = fileFacts(storePath).size > 0;
    return {storeHasData ? KeptAside::Why::foreignLog : KeptAside::Why::leftoverLog, storePath, target};
}

// What SQLite's check of the whole store says, line by line.
QStringList checkLines(sqlite3* db, const char* pragma) {
    QStringList lines;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, pragma, -1, &statement, nullptr) != SQLITE_OK) {
        lines << QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        int rc = SQLITE_ROW;
        // A row may hold several findings, a line each, under the name of the database.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            for (const QString& line :
                 QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)))
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!line.startsWith(QLatin1String("*** in database")))
                    lines << line;
        if (rc != SQLITE_DONE)
            lines << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    return lines;
}

bool isWhole(const QStringList& lines) {
    return lines == QStringList{QStringLiteral("ok")};
}

// Pages that are neither in use nor on the freelist: space lost, every row
// still reads and nothing written can meet them.
bool onlyLostPages(const QStringList& lines) {
    return !lines.isEmpty() && std::all_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.endsWith(QLatin1String(" is never used"));
    });
}

QString damagedText(const QString& storePath, const QString& verdict) {
    return QStringLiteral(
               "Zorvan's store at %1 is damaged (SQLite says \"%2\"), so Zorvan shows what reads of it, "
               "read-only: what you change now is not saved, and it stays read-only at every start until "
               "the store is repaired. Repair writes every row that still reads into a new store and "
               "keeps the damaged one beside it. To start afresh instead, quit Zorvan and move %3 aside; "
               "the moved store stays readable with SQLite's own tools.")
        .arg(QDir::toNativeSeparators(storePath), verdict.left(300), Persistence::storeFilesText(storePath));
}

// The damage found in a store, kept beside it until it is repaired or moved
// aside: {"identity", "verdict", "keptAside": [...]}, as the app writes it.
struct DamageMarker {
    QString identity;
    QString verdict;
    std::vector<KeptAside> kept;
};

constexpr qint64 maxMarkerSize = 1 << 20;

std::optional<DamageMarker> readDamageMarker(const QString& storePath) {
    QFile file(Persistence::damageMarkerPath(storePath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.read(maxMarkerSize)).object();
    DamageMarker marker{object.value(QStringLiteral("identity")).toString(),
                        object.value(QStringLiteral("verdict")).toString(),
                        readKeptAside(QJsonDocument(object.value(QStringLiteral("keptAside")).toArray())
                                          .toJson(QJsonDocument::Compact)
                                          .toStdString())};
    // One the app did not write whole still says the store is damaged.
    if (marker.verdict.isEmpty())
        marker.verdict = QStringLiteral("damage found before");
    return marker;
}

void writeDamageMarker(const QString& storePath, const DamageMarker& marker) {
    const QString path = Persistence::damageMarkerPath(storePath);
    QSaveFile file(path);
    const QJsonObject object{
        {QStringLiteral("identity"), marker.identity},
        {QStringLiteral("verdict"), marker.verdict},
        {QStringLiteral("keptAside"),
         QJsonDocument::fromJson(QByteArray::fromStdString(writeKeptAside(marker.kept))).array()}};
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 ||
        !file.commit()) {
        Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                        QStringLiteral("could not keep the store's damage in ") + path +
                            QStringLiteral(": ") + file.errorString());
        return;
    }
    ::chmod(QFile::encodeName(path).constData(), 0600);
    FileSync::folder(QFile::encodeName(QFileInfo(path).absolutePath()));
}

std::string quotedName(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + '"';
}

// Where VACUUM INTO stops at the first damaged page: the schema, then every
// table's rows as far as they read, then its indexes, into `target`.
void salvageInto(sqlite3* source, const QString& target) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(target).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        throw StoreError(StoreError::Kind::Open, 0,
                         QStringLiteral("Could not make ") + target + ": " + error);
    }
    struct Entry {
        std::string type, name, sql;
    };
    std::vector<Entry> entries;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(
            source,
            "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE "
            "'sqlite_%' ORDER BY type <> 'table'",
            -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            entries.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                               reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                               reinterpret_cast<const char*>(sqlite3_column_text(statement, 2))});
    sqlite3_finalize(statement);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    int applicationId = 0;
    int version = 0;
    intPragma(source, "PRAGMA application_id", &applicationId);
    intPragma(source, "PRAGMA user_version", &version);
    sqlite3_exec(db, ("PRAGMA application_id = " + std::to_string(applicationId)).c_str(), nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr, nullptr, nullptr);
    for (const Entry& entry : entries) {
        if (entry.type != "table") {
            sqlite3_exec(db, entry.sql.c_str(), nullptr, nullptr, nullptr);
            continue;
        }
        if (sqlite3_exec(db, entry.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            continue;
        sqlite3_stmt* read = nullptr;
        if (sqlite3_prepare_v2(source, ("SELECT * FROM " + quotedName(entry.name)).c_str(), -1, &read,
                               nullptr) != SQLITE_OK) {
            sqlite3_finalize(read);
            continue;
        }
        const int columns = sqlite3_column_count(read);
        std::string insert = "INSERT INTO " + quotedName(entry.name) + " VALUES (";
        for (int i = 0; i < columns; ++i)
            insert += i ? ",?" : "?";
        insert += ")";
        sqlite3_stmt* write = nullptr;
        sqlite3_prepare_v2(db, insert.c_str(), -1, &write, nullptr);
        qint64 rows = 0;
        int rc = SQLITE_ROW;
        while (write && (rc = sqlite3_step(read)) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i)
                sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i));
            if (sqlite3_step(write) == SQLITE_DONE)
                ++rows;
            sqlite3_reset(write);
        }
        if (rc != SQLITE_DONE)
            Z_LOG_ERROR_CAT(
                QStringLiteral("Persistence"),
                QStringLiteral("the repair read %1 rows of %2 before SQLite said \"%3\"")
                    .arg(rows)
                    .arg(QString::fromStdString(entry.name), QString::fromUtf8(sqlite3_errmsg(source))));
        sqlite3_finalize(write);
        sqlite3_finalize(read);
    }
    const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const QString error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw StoreError(StoreError::Kind::Save, rc,
                         QStringLiteral("Could not write ") + target + ": " + error);
}

// Writes what reads of the store into a new file and puts it in place of
// the store in one rename; `keepOld`: the old store file, -wal and -shm are
// kept aside under one name (returned). Nothing else may write the store
// meanwhile.
QString repairFile(const QString& storePath, bool keepOld) {
    const QString folder = QFileInfo(storePath).absolutePath();
    if (Persistence::isReadOnlyFolder(folder))
        throw StoreError(StoreError::Kind::Open, SQLITE_READONLY,
                         QStringLiteral("Zorvan cannot repair its store at %1: its folder cannot be written "
                                        "to. Make %2 writable and try again.")
                             .arg(QDir::toNativeSeparators(storePath), QDir::toNativeSeparators(folder)));
    const QString fresh = storePath + QStringLiteral(".repairing");
    for (const QString& suffix : companionSuffixes + QStringList{QStringLiteral("-journal")})
        QFile::remove(fresh + suffix);
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &source, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(source));
        sqlite3_close(source);
        throw StoreError(StoreError::Kind::Open, 0,
                         QStringLiteral("Zorvan could not read its store at %1 to repair it: %2")
                             .arg(QDir::toNativeSeparators(storePath), error));
    }
    char* vacuum = sqlite3_mprintf("VACUUM INTO %Q", QFile::encodeName(fresh).constData());
    const int vacuumed = sqlite3_exec(source, vacuum, nullptr, nullptr, nullptr);
    sqlite3_free(vacuum);
    try {
        if (vacuumed != SQLITE_OK) {
            Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                            QStringLiteral("VACUUM INTO stopped (") +
                                QString::fromUtf8(sqlite3_errmsg(source)) +
                                QStringLiteral("); copying the store table by table"));
            QFile::remove(fresh);
            salvageInto(source, fresh);
        }
    } catch (...) {
        sqlite3_close(source);
        QFile::remove(fresh);
        throw;
    }
    sqlite3_close(source);
    // The new store must read whole, as the app's, and continue no -wal of
    // the old one: its stamp draws a new state.
    sqlite3* db = nullptr;
    QStringList verdict;
    int applicationId = 0;
    if (sqlite3_open_v2(QFile::encodeName(fresh).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        verdict = checkLines(db, "PRAGMA integrity_check(20)");
        intPragma(db, "PRAGMA application_id", &applicationId);
        if (isWhole(verdict) &&
            sqlite3_exec(db, Persistence::stampSql, nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db, "UPDATE store_stamp SET writes = writes + 1", nullptr, nullptr, nullptr);
    } else {
        verdict << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    if (!isWhole(verdict) || applicationId != Persistence::applicationId ||
        !FileSync::file(QFile::encodeName(fresh))) {
        QFile::remove(fresh);
        throw StoreError(StoreError::Kind::Save, 0,
                         QStringLiteral("Zorvan could not repair its store at %1 (the new store does not "
                                        "read whole: %2); the store is as it was.")
                             .arg(QDir::toNativeSeparators(storePath), verdict.join(QStringLiteral("; "))));
    }
    QString aside;
    if (keepOld) {
        // The old store keeps its name until the new one takes it.
        aside = asideName(storePath);
        if (::link(QFile::encodeName(storePath).constData(), QFile::encodeName(aside).constData()) != 0 &&
            !QFile::copy(storePath, aside)) {
            QFile::remove(fresh);
            throw StoreError(StoreError::Kind::Save, 0,
                             QStringLiteral("Zorvan could not keep its damaged store aside as %1, so it did "
                                            "not repair it; the store is as it was.")
                                 .arg(QDir::toNativeSeparators(aside)));
        }
    }
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(storePath).constData()) != 0) {
        const int error = errno;
        QFile::remove(fresh);
        throw StoreError(StoreError::Kind::Save, 0,
                         QStringLiteral("Zorvan could not put the repaired store in place (%1); the store is "
                                        "as it was.")
                             .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    FileSync::folder(QFile::encodeName(folder));
    // The old -wal and -shm belong to the old file: the new store would keep
    // them aside at its start (its state continues neither); they go with it.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (!fileFacts(storePath + suffix).exists)
            continue;
        if (keepOld)
            QFile::rename(storePath + suffix, aside + suffix);
    }
    QFile::remove(Persistence::damageMarkerPath(storePath));
    FileSync::folder(QFile::encodeName(folder));
    return aside;
}

StoreError notAStore(const QString& storePath) {
    return StoreError(
        StoreError::Kind::Foreign, 0,
        QStringLiteral("The file %1 is not a Zorvan store but another program's database: quit "
                       "Zorvan, move its three files (%2) aside together and start Zorvan again.")
            .arg(QDir::toNativeSeparators(storePath), Persistence::storeFilesText(storePath)));
}

StoreError foreignLogError(const QString& storePath, const QString& why) {
    return StoreError(StoreError::Kind::ForeignLog, 0,
                      QStringLiteral("The -wal beside the store ") + storePath +
                          QStringLiteral(" does not belong to it (") + why + QLatin1Char(')'));
}

// A file of the store's as this user may use it, by path.
struct FileAccess {
    bool exists = false;
    bool isDirectory = false;
    bool readable = false;
    bool writable = false;
    uid_t owner = 0;
};

FileAccess accessOf(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return {};
    return {true, S_ISDIR(info.st_mode), ::access(native.constData(), R_OK) == 0,
            ::access(native.constData(), W_OK) == 0, info.st_uid};
}

QString userName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(uid);
}

// What to do about files of the store this user cannot read or write: whose
// they are, and one command that gives back the store's whole folder (the
// store, its -wal and -shm, which SQLite makes with the store's owner and
// mode, and the folder itself), so one round of advice is enough.
QString ownershipAdvice(const QString& storePath, const QStringList& suffixes) {
    QStringList names;
    QStringList owners;
    bool others = false;
    for (const QString& suffix : suffixes) {
        const FileAccess file = accessOf(storePath + suffix);
        names << QFileInfo(storePath + suffix).fileName();
        const QString owner = userName(file.owner);
        if (!owners.contains(owner))
            owners << owner;
        others = others || file.owner != ::getuid();
    }
    const QString folder = QStringLiteral("'") +
                           QDir::toNativeSeparators(QFileInfo(storePath).absolutePath()) +
                           QStringLiteral("'");
    const QString which = names.size() == 1 ? names[0] : names.join(QStringLiteral(" and "));
    if (others)
        return QStringLiteral("%1 belong%2 to %3 (as when Zorvan was started under sudo): quit Zorvan, run "
                              "\"sudo chown -R %4: %5\", which gives you back Zorvan's folder and every file "
                              "of the store in it, and start Zorvan again.")
            .arg(which, names.size() == 1 ? QStringLiteral("s") : QString(),
                 owners.join(QStringLiteral(", ")), userName(::getuid()), folder);
    return QStringLiteral("the mode of %1 does not let you use %2: quit Zorvan, run \"chmod -R u+rwX %3\", "
                          "which lets you read and write Zorvan's folder and every file of the store in it, "
                          "and start Zorvan again.")
        .arg(which, names.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"), folder);
}

} // namespace

// What the checks before the first connection found, for the migration's.
struct Persistence::Opening {
    std::vector<KeptAside> kept; // to record in the store
    // A -wal with frames lies beside the store: until the store checks out,
    // its connection keeps the three files as they are (no checkpoint).
    bool logToCheck = false;
    // The store file reads alone: damage met with the -wal is the -wal's. (A
    // store file torn by a cut checkpoint reads whole only with its -wal.)
    bool storeReadsAlone = false;
    // The store file alone holds nothing yet: what the -wal holds decides
    // whose database the three files are.
    bool storeIsEmpty = false;
    Stamp alone; // the store file's own stamp, when it reads
    // This start kept a -wal aside: the store is trusted to write only if it
    // is whole without it.
    bool checkWhole = false;
    // The -wal never writes the stamp: replayed only if the store reads whole with it.
    bool logUnstamped = false;
    // A damage an earlier start or run found, not yet repaired.
    std::optional<DamageMarker> damage;
};

Persistence::Persistence(Token, QString storePath, std::chrono::milliseconds busyTimeout)
    : m_storePath(std::move(storePath)), m_busyTimeout(busyTimeout) {
    const std::lock_guard lock(openStoresLock);
    ++openStores[QFileInfo(m_storePath).absoluteFilePath()];
}

Persistence::~Persistence() {
    {
        const std::lock_guard lock(openStoresLock);
        if (--openStores[QFileInfo(m_storePath).absoluteFilePath()] <= 0)
            openStores.remove(QFileInfo(m_storePath).absoluteFilePath());
    }
    m_idleReaders.clear();
    if (!m_mainContext)
        return;
    m_mainContext->m_container = nullptr;
    if (QThread::currentThread() == m_mainContext->thread())
        delete m_mainContext;
    else
        m_mainContext->deleteLater();
}

QString Persistence::storeURL() {
    Z_TRACE_FREE();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(folder))
        Z_LOG_ERROR(QStringLiteral("could not create the store folder ") + folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder + QStringLiteral("/default.store");
}

bool Persistence::isReadOnlyFolder(const QString& folder) {
    if (::access(QFile::encodeName(folder).constData(), W_OK) == 0)
        return false;
    return errno == EROFS || errno == EACCES || errno == EPERM;
}

QString Persistence::storeFilesText(const QString& storePath) {
    const QFileInfo info(storePath);
    return QStringLiteral("%1, %1-wal and %1-shm in %2")
        .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()));
}

std::shared_ptr<Persistence> Persistence::setup() {
    Z_TRACE_FREE();
    return setup(storeURL());
}

std::shared_ptr<Persistence> Persistence::setup(const QString& storePath,
                                                std::chrono::milliseconds busyTimeout) {
    Z_TRACE_FREE();
    std::vector<KeptAside> kept;
    // Each once: a -wal kept aside cannot be found again, nor a store moved aside.
    bool logKept = false;
    bool storeMoved = false;
    for (;;) {
        try {
            return open(storePath, busyTimeout, kept);
        } catch (const StoreError& error) {
            const bool movable =
                error.kind() == StoreError::Kind::ForeignLog || error.kind() == StoreError::Kind::Corrupt;
            if (movable && isReadOnlyFolder(QFileInfo(storePath).absolutePath()))
                throw StoreError(
                    StoreError::Kind::Open, error.sqliteCode(),
                    QStringLiteral("Zorvan cannot read its store at %1 as it is (%2), and its folder cannot "
                                   "be written to, so nothing can be kept aside: make %3 writable and start "
                                   "Zorvan again.")
                        .arg(QDir::toNativeSeparators(storePath), error.description(),
                             QDir::toNativeSeparators(QFileInfo(storePath).absolutePath())));
            if (error.kind() == StoreError::Kind::ForeignLog && !logKept) {
                logKept = true;
                kept.push_back(keepLogAside(storePath));
                Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                                error.description() + QStringLiteral("; kept it aside as ") +
                                    kept.back().keptAs + QStringLiteral("-wal"));
            } else if (error.kind() == StoreError::Kind::Corrupt && !storeMoved) {
                storeMoved = true;
                kept.push_back({KeptAside::Why::unreadableStore, storePath, moveAside(storePath)});
                Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                                QStringLiteral("The store could not be read (") + error.description() +
                                    QStringLiteral("); moved it to ") + kept.back().keptAs +
                                    QStringLiteral(" and starting with an empty store"));
            } else {
                throw;
            }
        }
    }
}

QString Persistence::moveAside(const QString& storePath) {
    Z_TRACE_FREE();
    const QString target = asideName(storePath);
    for (const QString& suffix : companionSuffixes) {
        if (fileFacts(storePath + suffix).exists && !QFile::rename(storePath + suffix, target + suffix))
            Z_LOG_ERROR(QStringLiteral("could not move ") + storePath + suffix + QStringLiteral(" aside"));
    }
    return target;
}

std::shared_ptr<Persistence> Persistence::createContainer(const QString& storePath,
                                                          std::chrono::milliseconds busyTimeout) {
    return open(storePath, busyTimeout, {});
}

std::shared_ptr<Persistence> Persistence::open(const QString& storePath,
                                               std::chrono::milliseconds busyTimeout,
                                               const std::vector<KeptAside>& kept) {
    Z_TRACE_FREE();
    // Before SQLite's first use in the process: unless told otherwise it
    // counts every allocation under one process-wide mutex, which readers on
    // several threads (the palette's, the lists') then take in turn. Nothing
    // here reads those counts. Once SQLite is in use the call is refused,
    // harmlessly.
    static const bool allocationsUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    Q_UNUSED(allocationsUncounted);
    const QString folder = QFileInfo(storePath).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const FileFacts store = fileFacts(storePath);
    for (const QString& suffix : companionSuffixes)
        if (fileFacts(storePath + suffix).isDirectory)
            throw StoreError(StoreError::Kind::Open, SQLITE_CANTOPEN,
                             QStringLiteral("The store%1 %2 is a folder, not a file: quit Zorvan, move that "
                                            "folder aside and start Zorvan again.")
                                 .arg(suffix.isEmpty() ? QString() : QStringLiteral("'s ") + suffix,
                                      QDir::toNativeSeparators(storePath + suffix)));
    if (store.exists && !accessOf(storePath).readable)
        throw StoreError(StoreError::Kind::Open, SQLITE_CANTOPEN,
                         QStringLiteral("Zorvan cannot read its store: ") +
                             ownershipAdvice(storePath, {QString()}));
    const FileFacts log = fileFacts(storePath + QStringLiteral("-wal"));
    Opening opening{kept};
    opening.checkWhole = std::any_of(kept.begin(), kept.end(), [](const KeptAside& record) {
        return record.why == KeptAside::Why::foreignLog;
    });
    // What this user cannot write: the store opens read-only. What SQLite
    // cannot read beside the store file (a -wal or -shm of another user's, a
    // -wal without its -shm in a folder where SQLite cannot make one): the
    // store file opens alone, read-only, and the notice says what is not
    // shown and how to get it back; the files stay as they are.
    const bool readOnlyFolder = isReadOnlyFolder(folder);
    QString readOnlyReason;
    bool fileAlone = false;
    {
        const FileAccess wal = accessOf(storePath + QStringLiteral("-wal"));
        const FileAccess shm = accessOf(storePath + QStringLiteral("-shm"));
        const QString changes = log.size > walHeaderSize
                                    ? QStringLiteral(" without the latest changes, which "
                                                     "that -wal holds (nothing is lost)")
                                    : QString();
        if (wal.exists && (!wal.readable || (shm.exists && !shm.readable))) {
            fileAlone = true;
            readOnlyReason =
                QStringLiteral(
                    "Zorvan cannot read its store's -wal and -shm, so it shows the store read-only%1: "
                    "what you change now is not saved. To see all of it, ")
                    .arg(changes) +
                ownershipAdvice(storePath, {QStringLiteral("-wal"), QStringLiteral("-shm")});
        } else if (wal.exists && !shm.exists && readOnlyFolder) {
            fileAlone = true;
            readOnlyReason =
                QStringLiteral("Zorvan's store at %1 has a -wal but no -shm, which SQLite would make beside "
                               "it, and its folder cannot be written to, so Zorvan shows the store "
                               "read-only%2: what you change now is not saved. To see all of it, quit "
                               "Zorvan, make %3 writable and start Zorvan again.")
                    .arg(QDir::toNativeSeparators(storePath), changes, QDir::toNativeSeparators(folder));
        } else if (readOnlyFolder) {
            readOnlyReason =
                QStringLiteral("Zorvan's store at %1 lies in a folder it cannot write to, so it opened the "
                               "store read-only: what you change now is not saved. To keep changes, quit "
                               "Zorvan, make %2 writable and start Zorvan again.")
                    .arg(QDir::toNativeSeparators(storePath), QDir::toNativeSeparators(folder));
        } else {
            QStringList unwritable;
            if (store.exists && !accessOf(storePath).writable)
                unwritable << QString();
            if (wal.exists && !wal.writable)
                unwritable << QStringLiteral("-wal");
            if (shm.exists && !shm.writable)
                unwritable << QStringLiteral("-shm");
            if (!unwritable.isEmpty())
                readOnlyReason =
                    QStringLiteral("Zorvan cannot write to its store, so it opened it read-only: "
                                   "what you change now is not saved. To keep changes, ") +
                    ownershipAdvice(storePath, unwritable);
        }
    }
    // The -wal is judged by what it holds, never by its time beside the
    // store's: copies, backups and clocks change times, not content.
    if (log.size > walHeaderSize && !fileAlone) {
        // SQLite deletes a -wal found beside an empty store file.
        if (store.size == 0)
            throw StoreError(StoreError::Kind::ForeignLog, 0,
                             QStringLiteral("Found ") + storePath + QStringLiteral("-wal without its store"));
        opening.logToCheck = true;
    }
    // A file that is not a database at all, or another program's, is refused
    // before a writing connection opens it, so its companions stay as they
    // were for the move aside.
    if (store.size > 0) {
        const StoreFileAlone alone = readStoreFileAlone(storePath);
        if (!alone.isDatabase)
            throw StoreError(StoreError::Kind::Corrupt, SQLITE_NOTADB,
                             QStringLiteral("The store ") + storePath + QStringLiteral(" is not a database"));
        if (!alone.isAppStore)
            throw notAStore(storePath);
        opening.alone = alone.stamp;
        opening.storeReadsAlone = alone.readable;
        opening.storeIsEmpty = alone.isEmpty;
        // A damage found before holds until the store is repaired or moved
        // aside: a store of another identity in its place is not it.
        if (std::optional<DamageMarker> marker = readDamageMarker(storePath)) {
            if (alone.readable && alone.stamp.identity && *alone.stamp.identity != marker->identity)
                QFile::remove(damageMarkerPath(storePath));
            else
                opening.damage = std::move(marker);
        }
        if (opening.logToCheck) {
            const LogJudgement judgement = judgeLog(storePath, alone);
            if (judgement.foreign)
                throw foreignLogError(storePath, *judgement.foreign);
            opening.logUnstamped = judgement.unstamped;
        }
    }
    if (readOnlyFolder && !store.exists)
        throw StoreError(StoreError::Kind::Open, SQLITE_READONLY,
                         QStringLiteral("Zorvan cannot make its store in %1: the folder cannot be written "
                                        "to. Make it writable and start Zorvan again.")
                             .arg(QDir::toNativeSeparators(folder)));
    if (!store.exists) {
        QFile::remove(damageMarkerPath(storePath));
        createPrivateFile(storePath);
    }
    auto container = std::make_shared<Persistence>(Token{}, storePath, busyTimeout);
    container->m_readOnly = !readOnlyReason.isEmpty();
    container->m_readOnlyReason = readOnlyReason;
    container->m_fileAlone = fileAlone;
    // The main context goes on with the migration's connection: the store is
    // opened once, and its -wal and -shm are not checkpointed away between two.
    container->m_mainContext = new ModelContext(container.get(), container->migrate(opening), true);
    return container;
}

std::unique_ptr<SQLite::Database> Persistence::openConnection(bool serialized, bool holdCheckpoints) {
    try {
        if (!m_readOnly)
            makeFilesPrivate(m_storePath);
        // SQLite reads a store in WAL mode read-only only where its -wal and
        // -shm exist or can be made; without a -wal there is nothing but the
        // file to read, which nothing can change in a folder no one can write.
        const bool fileAlone =
            m_fileAlone || (m_readOnly && !fileFacts(m_storePath + QStringLiteral("-wal")).exists);
        auto db = std::make_unique<SQLite::Database>(
            fileAlone ? (QUrl::fromLocalFile(m_storePath).toEncoded() + "?immutable=1").toStdString()
                      : m_storePath.toStdString(),
            (m_readOnly ? SQLite::OPEN_READONLY | SQLite::OPEN_URI
                        : SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) |
                (serialized ? SQLite::OPEN_FULLMUTEX : SQLite::OPEN_NOMUTEX),
            int(m_busyTimeout.count()));
        // Before the first read replays the -wal: closing must not write it into the store.
        if (holdCheckpoints)
            sqlite3_db_config(db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_extended_result_codes(db->getHandle(), 1);
        db->exec("PRAGMA foreign_keys = ON");
        // A read-only store is read in the mode it was left in.
        if (!m_readOnly) {
            SQLite::Statement mode(*db, "PRAGMA journal_mode = WAL");
            mode.executeStep();
            if (mode.getColumn(0).getString() != "wal")
                throw StoreError(StoreError::Kind::Open, 0,
                                 QStringLiteral("The store cannot use write-ahead logging"));
        }
        db->exec("PRAGMA synchronous = NORMAL");
        return db;
    } catch (const SQLite::Exception& error) {
        const int code = error.getExtendedErrorCode();
        const QString text = QStringLiteral("Could not open the store ") + m_storePath +
                             QStringLiteral(": ") + QString::fromUtf8(error.what());
        // A connection opened after the start (an actor's, a reader's) that
        // finds the store corrupt: the start's own checks decide before.
        if (StoreError::isCorruption(code) && m_mainContext)
            noteCorruption(QString::fromUtf8(error.what()));
        throw StoreError(StoreError::isCorruption(code) ? StoreError::Kind::Corrupt : StoreError::Kind::Open,
                         code, text);
    }
}

std::unique_ptr<SQLite::Database> Persistence::migrate(const Opening& opening) {
    Z_TRACE();
    const auto foreignLog = [this](const QString& why) { return foreignLogError(m_storePath, why); };
    QString damageVerdict;
    const auto damaged = [&](const QString& verdict) {
        Z_LOG_ERROR_CAT(QStringLiteral("Persistence"), QStringLiteral("The store ") + m_storePath +
                                                           QStringLiteral(" is damaged (") + verdict +
                                                           QStringLiteral("); opening it read-only"));
        damageVerdict = verdict;
        m_damaged = true;
        m_readOnly = true;
        const std::lock_guard lock(m_reasonLock);
        m_readOnlyReason = damagedText(m_storePath, verdict);
    };
    if (opening.damage && !m_readOnly) {
        damaged(opening.damage->verdict);
        m_damageKept = opening.damage->kept;
    }
    std::unique_ptr<SQLite::Database> db;
    try {
        db = openConnection(true, opening.logToCheck);
    } catch (const StoreError& error) {
        if (opening.logToCheck && opening.storeReadsAlone && error.kind() == StoreError::Kind::Corrupt)
            throw foreignLog(error.description());
        throw;
    }
    bool checkedOut = !opening.logToCheck;
    try {
        if (opening.logUnstamped && !m_readOnly) {
            // Nothing says which state of the store this -wal was written
            // over: it is taken in only if the store reads whole with it.
            const QStringList verdict = checkLines(db->getHandle(), "PRAGMA integrity_check(1)");
            if (!isWhole(verdict))
                throw foreignLog(QStringLiteral("it does not write the store's stamp, and the store does not "
                                                "read whole with it: SQLite says \"%1\"")
                                     .arg(verdict.join(QStringLiteral("; "))));
        }
        if (opening.logToCheck && !opening.storeReadsAlone && !m_readOnly) {
            // A store file that does not read alone (a checkpoint cut short,
            // or a copy taken during one) continued by its -wal: written to
            // only if the two read whole together.
            const QStringList verdict = checkLines(db->getHandle(), "PRAGMA quick_check(1)");
            if (!isWhole(verdict)) {
                damaged(verdict.join(QStringLiteral("; ")));
                db.reset();
                db = openConnection(true, true);
            }
        }
        if (opening.checkWhole && !m_readOnly) {
            // A store whose -wal was kept aside (rare) may have been left half
            // written by that -wal's checkpoint, or by a copy that took it
            // during one: nothing is written into it unless it is whole. One
            // that is not is still shown, read-only, as far as it reads; one
            // that has only lost free pages is written anew, every row kept.
            QStringList verdict = checkLines(db->getHandle(), "PRAGMA quick_check(10000)");
            if (onlyLostPages(verdict)) {
                db.reset();
                try {
                    repairFile(m_storePath, false);
                    Z_LOG_NOTICE_CAT(
                        QStringLiteral("Persistence"),
                        QStringLiteral("The store ") + m_storePath +
                            QStringLiteral(" had lost free pages; written anew (SQLite said \"") +
                            verdict.join(QStringLiteral("; ")).left(500) + QStringLiteral("\")"));
                } catch (const StoreError& error) {
                    Z_LOG_ERROR_CAT(QStringLiteral("Persistence"), error.description());
                }
                db = openConnection(true, false);
                verdict = checkLines(db->getHandle(), "PRAGMA quick_check(10000)");
            }
            if (!isWhole(verdict) && !onlyLostPages(verdict)) {
                damaged(verdict.value(0));
                db.reset();
                db = openConnection(true, false);
            }
        }
        db->exec(m_readOnly ? "BEGIN" : "BEGIN IMMEDIATE");
        const int storedId = db->execAndGet("PRAGMA application_id").getInt();
        const int version = db->execAndGet("PRAGMA user_version").getInt();
        // Reading the schema makes SQLite look at every page header it needs:
        // an unreadable file fails here rather than at the first fetch.
        db->execAndGet("SELECT count(*) FROM sqlite_master");
        if (!isAppStore(db->getHandle(), storedId, version)) {
            db->exec("ROLLBACK");
            // An empty store file whose -wal holds another program's tables
            // is that program's database, as a whole.
            if (opening.logToCheck && !opening.storeIsEmpty)
                throw foreignLog(QStringLiteral("it holds another program's database"));
            throw notAStore(m_storePath);
        }
        if (version > Schema::currentVersion()) {
            db->exec("ROLLBACK");
            throw StoreError(StoreError::Kind::NewerSchema, 0,
                             QStringLiteral("The store was written by a newer version of Zorvan (schema ") +
                                 QString::number(version) + QStringLiteral(", this version knows ") +
                                 QString::number(Schema::currentVersion()) + QStringLiteral(")"));
        }
        if (!checkedOut) {
            // Read through the -wal: the stamp its writer last wrote.
            const Stamp logged = readStamp(db->getHandle());
            if (opening.alone.identity && logged.identity && *logged.identity != *opening.alone.identity) {
                db->exec("ROLLBACK");
                throw foreignLog(QStringLiteral("another store wrote it"));
            }
            // The count only grows, and a checkpoint copies it from the -wal:
            // a store file that counts further was written after this -wal.
            if (opening.alone.writes && (!logged.writes || *logged.writes < *opening.alone.writes)) {
                db->exec("ROLLBACK");
                throw foreignLog(QStringLiteral("it is older than the store"));
            }
            // Whether the -wal was written on top of exactly this store file
            // was asked before the connection opened (by the stamp in its
            // first commit): one that continues it is replayed as SQLite
            // replays it, whatever old damage the file holds.
            // Replayed: a checkpoint cut short is completed as SQLite would.
            checkedOut = true;
            sqlite3_db_config(db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        }
        if (m_readOnly && (version != Schema::currentVersion() || storedId != applicationId ||
                           !readStamp(db->getHandle()).identity)) {
            db->exec("ROLLBACK");
            throw StoreError(StoreError::Kind::Open, SQLITE_READONLY,
                             QStringLiteral("Zorvan's store at %1 needs updating for this version, which "
                                            "cannot be done now. ")
                                     .arg(QDir::toNativeSeparators(m_storePath)) +
                                 readOnlyReason());
        }
        bool wrote = false;
        for (const Schema::Migration& migration : Schema::migrations()) {
            if (migration.version <= version)
                continue;
            db->exec(migration.sql);
            db->exec("PRAGMA user_version = " + std::to_string(migration.version));
            wrote = true;
        }
        if (storedId != applicationId) {
            db->exec("PRAGMA application_id = " + std::to_string(Persistence::applicationId));
            wrote = true;
        }
        if (const Stamp stamp = readStamp(db->getHandle()); stamp.identity) {
            m_storeIdentity = *stamp.identity;
        } else {
            m_storeIdentity = QUuid::createUuid().toString(QUuid::WithoutBraces);
            SQLite::Statement insert(*db, "INSERT INTO store_stamp (id, identity, writes) VALUES (1, ?, 0)");
            insert.bind(1, m_storeIdentity.toStdString());
            insert.exec();
            wrote = true;
        }
        std::vector<KeptAside> keptAside;
        {
            SQLite::Statement metadata(*db, "SELECT value FROM store_metadata WHERE key = 'keptAside'");
            if (metadata.executeStep())
                keptAside = readKeptAside(metadata.getColumn(0).getString());
        }
        if (m_damaged) {
            // Said at every start until the store is repaired: the marker keeps them.
            m_damageKept.insert(m_damageKept.end(), opening.kept.begin(), opening.kept.end());
            keptAside.insert(keptAside.end(), m_damageKept.begin(), m_damageKept.end());
        } else if (!opening.kept.empty() && m_readOnly) {
            // Said for this start: a store that cannot be written keeps no record.
            keptAside.insert(keptAside.end(), opening.kept.begin(), opening.kept.end());
        } else if (!opening.kept.empty()) {
            keptAside.insert(keptAside.end(), opening.kept.begin(), opening.kept.end());
            SQLite::Statement insert(
                *db, "INSERT OR REPLACE INTO store_metadata (key, value) VALUES ('keptAside', ?)");
            insert.bind(1, writeKeptAside(keptAside));
            insert.exec();
            wrote = true;
        }
        m_keptAside = std::move(keptAside);
        if (wrote)
            db->exec(stampSql);
        db->exec("COMMIT");
        if (m_damaged && !damageVerdict.isEmpty() && !isReadOnlyFolder(QFileInfo(m_storePath).absolutePath()))
            writeDamageMarker(m_storePath, {m_storeIdentity, damageVerdict, m_damageKept});
        return db;
    } catch (const SQLite::Exception& error) {
        try {
            db->exec("ROLLBACK");
        } catch (...) {
        }
        const int code = error.getExtendedErrorCode();
        if (!checkedOut && opening.storeReadsAlone && StoreError::isCorruption(code))
            throw foreignLog(QString::fromUtf8(error.what()));
        throw StoreError(StoreError::isCorruption(code) ? StoreError::Kind::Corrupt : StoreError::Kind::Open,
                         code,
                         QStringLiteral("Could not prepare the store ") + m_storePath + QStringLiteral(": ") +
                             QString::fromUtf8(error.what()));
    }
}

QString Persistence::readOnlyReason() const {
    const std::lock_guard lock(m_reasonLock);
    return m_readOnlyReason;
}

QString Persistence::damageMarkerPath(const QString& storePath) {
    return storePath + QStringLiteral(".damaged");
}

void Persistence::noteCorruption(const QString& what) {
    if (m_damaged.exchange(true))
        return;
    Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                    QStringLiteral("The store ") + m_storePath + QStringLiteral(" is damaged (") + what +
                        QStringLiteral("); nothing is written to it from now"));
    {
        const std::lock_guard lock(m_reasonLock);
        m_readOnlyReason = damagedText(m_storePath, what);
    }
    m_readOnly = true;
    if (!isReadOnlyFolder(QFileInfo(m_storePath).absolutePath()))
        writeDamageMarker(m_storePath, {m_storeIdentity, what, m_damageKept});
    if (m_damageHandler)
        m_damageHandler();
}

QString Persistence::repair(const QString& storePath) {
    Z_TRACE_FREE();
    return repairFile(storePath, true);
}

void Persistence::dismissKeptAside() {
    Z_TRACE();
    if (m_keptAside.empty() || m_damaged)
        return;
    try {
        m_mainContext->exec("BEGIN IMMEDIATE");
        try {
            m_mainContext->exec("DELETE FROM store_metadata WHERE key = 'keptAside'");
            m_mainContext->commit();
        } catch (...) {
            try {
                m_mainContext->exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    } catch (const SQLite::Exception& error) {
        throw StoreError(StoreError::Kind::Save, error.getExtendedErrorCode(),
                         QStringLiteral("Could not save the store ") + m_storePath + QStringLiteral(": ") +
                             QString::fromUtf8(error.what()));
    }
    m_keptAside.clear();
}

std::unique_ptr<ModelContext> Persistence::makeContext() {
    Z_TRACE();
    return std::unique_ptr<ModelContext>(new ModelContext(this, shared_from_this(), false));
}

namespace {

// More readers than the palette uses at once are closed when given back.
constexpr size_t maxIdleReaders = 6;
// Larger than any store read in bulk; only the pages touched are mapped in.
constexpr const char* readerMapSize = "PRAGMA mmap_size = 268435456";

} // namespace

Persistence::Reader::Reader(std::shared_ptr<Persistence> owner, std::unique_ptr<ModelContext> context)
    : m_owner(std::move(owner)), m_context(std::move(context)) {}

Persistence::Reader::~Reader() {
    if (m_context) // else moved from
        m_owner->keepReader(std::move(m_context));
}

void Persistence::keepReader(std::unique_ptr<ModelContext> context) {
    // Objects loaded here would go stale while it waits.
    if (context->loadedCount() > 0 || context->hasChanges())
        return;
    // Its cache is let go; the file's pages stay mapped (clean, shared with
    // the system's cache of the file), as mapping them afresh costs a fault
    // for each page on every read.
    sqlite3_db_release_memory(context->m_db->getHandle());
    const std::lock_guard lock(m_readersLock);
    if (m_idleReaders.size() < maxIdleReaders)
        m_idleReaders.push_back(std::move(context));
}

Persistence::Reader Persistence::reader() {
    std::unique_ptr<ModelContext> context;
    {
        const std::lock_guard lock(m_readersLock);
        if (!m_idleReaders.empty()) {
            context = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        }
    }
    if (!context) {
        // One thread at a time reads through it: SQLite need not guard it.
        context.reset(new ModelContext(this, nullptr, false, false));
        try {
            context->m_db->exec(readerMapSize);
        } catch (const SQLite::Exception& error) {
            throw StoreError(StoreError::Kind::Open, error.getExtendedErrorCode(),
                             QStringLiteral("Could not open the store ") + m_storePath +
                                 QStringLiteral(": ") + QString::fromUtf8(error.what()));
        }
    }
    return Reader(shared_from_this(), std::move(context));
}

size_t Persistence::idleReaderCount() const {
    const std::lock_guard lock(m_readersLock);
    return m_idleReaders.size();
}

void Persistence::didSave(ModelContext* source, const StoreChanges& changes) {
    if (changes.isEmpty() || !m_mainContext)
        return;
    if (source == m_mainContext) {
        Q_EMIT m_mainContext->changed(changes);
        return;
    }
    ModelContext* main = m_mainContext;
    QMetaObject::invokeMethod(
        main, [main, changes] { main->mergeExternalChanges(changes); }, Qt::QueuedConnection);
}
