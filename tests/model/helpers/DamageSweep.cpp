// The random damage sweep that scripts/damage-sweep runs (a script, not a
// test: it needs SQLite's own recovery, a sqlite3 shell whose .recover
// works, which CI does not build):
//
//   model_damage_sweep <recover shell> <work folder> <first seed> <seeds> [--verbose]
//
// Makes a store of 3,000 transcript items through the app's own model (30
// conversations of 100 items: prompts, replies with their blocks, tool
// groups with their calls, some long enough to overflow a page), then for
// each seed damages a copy as a disk, a copy or another copy's -wal would:
// pages zeroed, bytes flipped, the file cut short, header bytes lost, a
// -wal of another copy beside it, a bit of sqlite_sequence, a page and a
// cut, a page of a store that crashed with its own -wal; then what a stamp
// alone cannot tell: rows another program wrote, deleted or edited in place
// under a clone's -wal, the store's own -wal beside its lost stamp page (the
// rows within reach in the pair the start keeps), its own checkpoint cut
// short and torn in a page; the first page (the schema's) lost whole; the
// user's store, gone on since a clone left it, damaged beside the clone's
// -wal (its stamp's page, a leaf, its items' root); a live copy of a busy
// store whose -wal started over, torn where that -wal writes; the items'
// root page lost. Each copy then goes
// through the app's start (Persistence::setup) and Repair
// (Persistence::repair), and what they keep is compared row by row with
// what SQLite reads of the damaged store by rowid and with what .recover
// puts back into the store's own tables (its lost_and_found aside):
// - Repair keeps every row .recover keeps and every row SQLite reads, but
//   for blocks and tool calls whose transcript item is not kept, and rows
//   SQLite reads without a value their table requires, which the report says;
// - Repair keeps no row that neither the store held nor .recover finds;
// - a count the report gives exactly is the loss, and "at least" is no more;
// - every sequence stands at or above the largest rowid kept;
// - the start loses no row SQLite read of the store before it, nor puts
//   other values in one, never moves the store aside for an empty one, and
//   offers Repair wherever it refuses it;
// - where a -wal lay beside the store, no row the start shows or Repair
//   keeps holds another copy's values under the user's rowid.
// One line per seed (a failing one with its reasons), then a summary per
// kind of damage; exit status 1 when any seed fails.

#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ToolInvocation.h"
#include "store/KeptAside.h"
#include "store/SqliteVarint.h"
#include "store/StoreError.h"
#include "store/WalFrames.h"
#include "support/AppSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int conversationCount = 30;
constexpr int itemsEach = 100;
constexpr int pageSize = 4096;

// A row as SQLite gives it: each column's type and bytes.
using Row = QByteArray;
// table → rowid → row
using Rows = std::map<std::string, std::map<qint64, Row>>;

const QStringList suffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

QString copyStore(const QString& from, const QString& folder, const QStringList& which = suffixes) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString to = folder + QStringLiteral("/default.store");
    for (const QString& suffix : which)
        if (QFileInfo::exists(from + suffix))
            QFile::copy(from + suffix, to + suffix);
    return to;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A connection reading the database as SQLite reads it: through the -wal
// beside it, or the file alone (`alone`, or no -wal there).
sqlite3* openReading(const QString& path, bool alone) {
    sqlite3* db = nullptr;
    const bool withLog = !alone && QFileInfo::exists(path + QStringLiteral("-wal"));
    const QByteArray name =
        withLog ? QFile::encodeName(path) : QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    return db;
}

Row encode(sqlite3_stmt* statement, int from) {
    Row row;
    for (int i = from; i < sqlite3_column_count(statement); ++i) {
        const int type = sqlite3_column_type(statement, i);
        row += char('0' + type);
        if (type == SQLITE_INTEGER)
            row += QByteArray::number(sqlite3_column_int64(statement, i));
        else if (type == SQLITE_FLOAT)
            row += QByteArray::number(sqlite3_column_double(statement, i), 'g', 17);
        else if (type != SQLITE_NULL)
            row += QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, i)),
                              sqlite3_column_bytes(statement, i));
        row += '\x1f';
    }
    return row;
}

std::vector<std::string> tablesOf(const QString& path) {
    std::vector<std::string> names;
    sqlite3* db = openReading(path, false);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND "
                       "name NOT IN ('store_stamp', 'store_metadata') ORDER BY name",
                       -1, &read, nullptr);
    while (sqlite3_step(read) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
    sqlite3_finalize(read);
    sqlite3_close(db);
    return names;
}

// Every row of the tables, by a scan (of a store that reads whole).
Rows scanRows(const QString& path, const std::vector<std::string>& tables, bool alone = false) {
    Rows rows;
    sqlite3* db = openReading(path, alone);
    for (const std::string& table : tables) {
        auto& into = rows[table];
        sqlite3_stmt* read = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT rowid, * FROM \"" + table + "\"").c_str(), -1, &read, nullptr) !=
            SQLITE_OK)
            continue;
        while (sqlite3_step(read) == SQLITE_ROW)
            into[sqlite3_column_int64(read, 0)] = encode(read, 1);
        sqlite3_finalize(read);
    }
    sqlite3_close(db);
    return rows;
}

// The rows of `known` that SQLite reads of a damaged store, each by its rowid.
Rows rowsByRowid(const QString& path, const Rows& known, bool alone) {
    Rows rows;
    sqlite3* db = openReading(path, alone);
    for (const auto& [table, byRowid] : known) {
        auto& into = rows[table];
        sqlite3_stmt* read = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" WHERE rowid = ?").c_str(), -1, &read,
                               nullptr) != SQLITE_OK)
            continue;
        for (const auto& entry : byRowid) {
            sqlite3_bind_int64(read, 1, entry.first);
            if (sqlite3_step(read) == SQLITE_ROW)
                into[entry.first] = encode(read, 0);
            sqlite3_reset(read);
        }
        sqlite3_finalize(read);
    }
    sqlite3_close(db);
    return rows;
}

std::map<std::string, qint64> sequences(const QString& path) {
    std::map<std::string, qint64> seq;
    sqlite3* db = openReading(path, false);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, seq FROM sqlite_sequence", -1, &read, nullptr);
    while (sqlite3_step(read) == SQLITE_ROW)
        seq[reinterpret_cast<const char*>(sqlite3_column_text(read, 0))] = sqlite3_column_int64(read, 1);
    sqlite3_finalize(read);
    sqlite3_close(db);
    return seq;
}

std::string firstText(const QString& path, const char* sql) {
    sqlite3* db = openReading(path, false);
    sqlite3_stmt* read = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &read, nullptr) == SQLITE_OK && sqlite3_step(read) == SQLITE_ROW &&
        sqlite3_column_text(read, 0))
        text = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
    else
        text = std::string("failed: ") + sqlite3_errmsg(db);
    sqlite3_finalize(read);
    sqlite3_close(db);
    return text;
}

// Text of a transcript item, some long enough to overflow a page.
QString itemText(int n) {
    static const QStringList words = {QStringLiteral("store"), QStringLiteral("page"),
                                      QStringLiteral("agent"), QStringLiteral("reply"),
                                      QStringLiteral("tool"),  QStringLiteral("block")};
    QString text = QStringLiteral("item %1:").arg(n);
    const int length = n % 50 == 7 ? 6000 : 150 + (n * 37) % 700;
    for (int i = 0; text.size() < length; ++i)
        text += QLatin1Char(' ') + words[(n + i) % words.size()];
    return text;
}

// Appends `count` items to `conversation`, saving every ten, as runners do.
void appendItems(ModelContext& context, Conversation* conversation, int& next, int count) {
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    for (int i = 0; i < count; ++i, ++next) {
        const QDateTime at = base.addSecs(next);
        const QString text = itemText(next);
        if (next % 3 == 0) {
            context.insert(std::make_unique<UserMessage>(conversation, QByteArray("{}"), text, at));
        } else if (next % 3 == 1) {
            auto* reply = context.insert(std::make_unique<AgentMessage>(conversation, QByteArray("{}"), text,
                                                                        std::nullopt, std::nullopt, at));
            for (auto& block : MessageBlock::blocks(text))
                context.insert(std::move(block))->setMessage(reply);
        } else {
            auto* group = context.insert(
                std::make_unique<ToolInvocationGroup>(conversation, QByteArray("{}"), text, at));
            auto* call = context.insert(std::make_unique<ToolInvocation>(
                "{}", QString(), QStringLiteral("ls"), QStringLiteral("call%1").arg(next), std::nullopt,
                text.left(200), ToolInvocationStatus::completed, at, at));
            call->setParentGroup(group);
        }
        if (i % 10 == 9)
            context.save();
    }
    context.save();
}

// The three files of an open store, copied as a crash would leave them.
void snapshot(const QString& path, const QString& folder) {
    copyStore(path, folder);
}

struct Base {
    QString clean;   // closed as the app closes it: no -wal
    QString crashed; // crashed with its last writes in its own -wal
    // A busy store copied live: the file after a checkpoint, then new
    // writes in a -wal that started over (the three files as they were), and
    // the stamp's page as it was before that checkpoint, which the copy may
    // have taken.
    QString live;
    QByteArray liveEarlierStamp;
    QString otherLog; // the -wal (and -shm) of another copy of the store
    // The -wal (and -shm) of a copy of the clean store that went on on its
    // own: its stamp still names the clean store's state.
    QString cloneLog;
};

quint32 rootPage(const QString& path, const char* table) {
    sqlite3* db = openReading(path, true);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1, &read, nullptr);
    sqlite3_bind_text(read, 1, table, -1, SQLITE_STATIC);
    const quint32 root = sqlite3_step(read) == SQLITE_ROW ? quint32(sqlite3_column_int(read, 0)) : 0;
    sqlite3_finalize(read);
    sqlite3_close(db);
    return root;
}

Base makeBase(const QString& work) {
    Base base;
    base.clean = work + QStringLiteral("/clean/default.store");
    QDir(work + QStringLiteral("/clean")).removeRecursively();
    QDir().mkpath(work + QStringLiteral("/clean"));
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    {
        auto store = Persistence::setup(base.clean);
        auto context = store->makeContext();
        auto* project = context->insert(std::make_unique<Project>(
            QUrl::fromLocalFile(QStringLiteral("/tmp/sweep/project/")), std::nullopt, true, 0, start));
        auto* agent = context->insert(
            std::make_unique<Agent>(AgentType::claude, QStringLiteral("/usr/bin/claude"), true, 0, start));
        context->save();
        int next = 1;
        for (int c = 1; c <= conversationCount; ++c) {
            auto* conversation =
                context->insert(std::make_unique<Conversation>(project, agent, start, start));
            if (c % 2 == 0)
                conversation->rename(QStringLiteral("Conversation %1").arg(c));
            context->save();
            appendItems(*context, conversation, next, itemsEach);
            if (c == 10)
                snapshot(base.clean, work + QStringLiteral("/at10"));
        }
    }
    // Another copy of the store as it stood at conversation 10, which went
    // on on its own: its -wal continues a state the user's store left.
    {
        const QString other = work + QStringLiteral("/other/default.store");
        copyStore(work + QStringLiteral("/at10/default.store"), work + QStringLiteral("/other"));
        auto store = Persistence::setup(other);
        auto context = store->makeContext();
        auto* project = context->insert(std::make_unique<Project>(
            QUrl::fromLocalFile(QStringLiteral("/tmp/sweep/other/")), std::nullopt, true, 1, start));
        auto* agent = context->fetch<Agent>().front();
        auto* conversation = context->insert(std::make_unique<Conversation>(project, agent, start, start));
        context->save();
        int next = 100000;
        for (int i = 0; i < 30; ++i)
            appendItems(*context, conversation, next, 1);
        snapshot(other, work + QStringLiteral("/otherlog"));
        base.otherLog = work + QStringLiteral("/otherlog/default.store");
    }
    // A copy of the clean store written on on its own, its writes left in its -wal.
    {
        const QString clone = copyStore(base.clean, work + QStringLiteral("/clone"));
        auto store = Persistence::setup(clone);
        auto context = store->makeContext();
        auto* conversation = context->fetch<Conversation>().front();
        int next = 200000;
        for (int i = 0; i < 30; ++i)
            appendItems(*context, conversation, next, 1);
        snapshot(clone, work + QStringLiteral("/clonelog"));
        base.cloneLog = work + QStringLiteral("/clonelog/default.store");
    }
    // A live copy's sources: the clean store written on and checkpointed
    // (its -wal gone), then written on again, its -wal started over.
    {
        const QString live = copyStore(base.clean, work + QStringLiteral("/living"));
        base.liveEarlierStamp =
            readFile(live).mid(qint64(rootPage(live, "store_stamp") - 1) * pageSize, pageSize);
        {
            auto store = Persistence::setup(live);
            auto context = store->makeContext();
            int next = 300000;
            appendItems(*context, context->fetch<Conversation>().back(), next, 20);
        }
        auto store = Persistence::setup(live);
        auto context = store->makeContext();
        int next = 310000;
        appendItems(*context, context->fetch<Conversation>().back(), next, 20);
        snapshot(live, work + QStringLiteral("/live"));
        base.live = work + QStringLiteral("/live/default.store");
    }
    // The user's store crashed after a few writes of its own: a deleted
    // conversation, a renamed one and new items, all in its -wal.
    {
        const QString crashing = copyStore(base.clean, work + QStringLiteral("/crashing"));
        auto store = Persistence::setup(crashing);
        auto context = store->makeContext();
        auto conversations = context->fetch<Conversation>();
        std::sort(conversations.begin(), conversations.end(),
                  [](Conversation* a, Conversation* b) { return a->rowId() < b->rowId(); });
        context->remove(conversations[2]);
        context->save();
        conversations[3]->rename(QStringLiteral("Renamed after the last checkpoint"));
        context->save();
        int next = 50000;
        appendItems(*context, conversations.back(), next, 20);
        snapshot(crashing, work + QStringLiteral("/crashed"));
        base.crashed = work + QStringLiteral("/crashed/default.store");
    }
    return base;
}

// The damages, one kind per seed in turn.
enum class Kind {
    zeroed,
    flipped,
    cut,
    header,
    otherLog,
    sequenceBit,
    pageAndCut,
    ownLogPage,
    // What a stamp alone cannot tell: another program's write under a
    // clone's -wal, the store's own -wal beside its lost stamp page, and a
    // checkpoint of the store's own cut short.
    otherProgram,
    ownLogLostStamp,
    tornCheckpoint,
    firstPage,
    // What a clone's kept pair must never stand in for: the user's store,
    // written on since the clone left it, damaged beside the clone's -wal
    // (its stamp's page, a leaf, its items' root); a live copy of a busy
    // store whose -wal started over after a checkpoint, the copy torn where
    // the -wal writes; a table's root page lost.
    cloneAndDamage,
    liveCopy,
    lostRoot,
    count
};

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::zeroed:
        return "pages zeroed";
    case Kind::flipped:
        return "bytes flipped";
    case Kind::cut:
        return "cut short";
    case Kind::header:
        return "header bytes lost";
    case Kind::otherLog:
        return "another copy's -wal";
    case Kind::sequenceBit:
        return "a sequence bit";
    case Kind::pageAndCut:
        return "a page and a cut";
    case Kind::ownLogPage:
        return "a page, own -wal";
    case Kind::otherProgram:
        return "program + clone -wal";
    case Kind::ownLogLostStamp:
        return "own -wal, stamp lost";
    case Kind::tornCheckpoint:
        return "torn checkpoint";
    case Kind::firstPage:
        return "lost first page";
    case Kind::cloneAndDamage:
        return "clone -wal, damage";
    case Kind::liveCopy:
        return "live copy, -wal anew";
    case Kind::lostRoot:
        return "lost items root";
    case Kind::count:
        break;
    }
    return "";
}

void zeroPages(QByteArray& file, std::mt19937& random, int count, QStringList& said) {
    const quint32 pages = quint32(file.size() / pageSize);
    for (int i = 0; i < count; ++i) {
        const quint32 page = 2 + random() % (pages - 1);
        file.replace(qint64(page - 1) * pageSize, pageSize, QByteArray(pageSize, '\0'));
        said << QStringLiteral("page %1 zeroed").arg(page);
    }
}

// The byte offsets of each sqlite_sequence entry's seq value in the file,
// read from the raw leaf of the table (which fits one page).
std::vector<std::pair<qint64, int>> sequenceValues(const QString& path, const QByteArray& file) {
    std::vector<std::pair<qint64, int>> values;
    const quint32 root = rootPage(path, "sqlite_sequence");
    if (root == 0)
        return values;
    const qint64 base = qint64(root - 1) * pageSize;
    const auto* page = reinterpret_cast<const unsigned char*>(file.constData() + base);
    if (page[0] != 13)
        return values;
    const int cells = (page[3] << 8) | page[4];
    const auto varint = [&](int& at) {
        qint64 offset = at;
        quint64 value = 0;
        SqliteVarint::read(page, offset, pageSize, &value);
        at = int(offset);
        return value;
    };
    for (int cell = 0; cell < cells; ++cell) {
        int at = (page[8 + 2 * cell] << 8) | page[9 + 2 * cell];
        varint(at); // payload
        varint(at); // rowid
        const int header = at;
        const int headerSize = int(varint(at));
        const quint64 nameType = varint(at);
        const quint64 seqType = varint(at);
        static constexpr int widths[] = {0, 1, 2, 3, 4, 6, 8, 8};
        if (seqType < 1 || seqType > 6)
            continue;
        const int valueAt = header + headerSize + int((nameType - 13) / 2);
        values.emplace_back(base + valueAt, widths[seqType]);
    }
    return values;
}

struct Damaged {
    QString path;       // the damaged store, with the -wal it has
    QString reference;  // the rows it held before the damage (a store that reads whole)
    bool userFileAlone; // the user's rows are in the file alone (the -wal beside it is another's)
    QString said;
    // The start may keep the store file and its -wal aside together, the
    // user's rows within reach in that pair, for Repair to read.
    bool pairWithinReach = false;
};

Damaged damage(Kind kind, unsigned seed, const Base& base, const QString& folder) {
    std::mt19937 random(seed);
    Damaged damaged{QString(), base.clean, false, QString()};
    QStringList said;
    const bool fromCrashed =
        kind == Kind::ownLogPage || kind == Kind::ownLogLostStamp || kind == Kind::tornCheckpoint;
    const QString from = fromCrashed ? base.crashed : kind == Kind::liveCopy ? base.live : base.clean;
    damaged.reference = from;
    damaged.path = copyStore(from, folder);
    QByteArray file = readFile(damaged.path);
    switch (kind) {
    case Kind::zeroed:
        zeroPages(file, random, 1 + int(random() % 3), said);
        break;
    case Kind::flipped: {
        const quint32 pages = quint32(file.size() / pageSize);
        for (int i = 0; i < 15; ++i) {
            const quint32 page = 2 + random() % (pages - 1);
            for (int j = 0; j < 6; ++j)
                file[qint64(page - 1) * pageSize + random() % pageSize] ^= char(1 << (random() % 8));
        }
        said << QStringLiteral("90 bits flipped in 15 pages");
        break;
    }
    case Kind::cut:
    case Kind::pageAndCut: {
        if (kind == Kind::pageAndCut)
            zeroPages(file, random, 1, said);
        const int percent = 20 + int(random() % 79);
        const qint64 size = file.size() * percent / 100 + qint64(random() % pageSize);
        file.truncate(size);
        said << QStringLiteral("cut to %1 % (%2 bytes)").arg(percent).arg(size);
        break;
    }
    case Kind::header: {
        static const std::pair<int, int> ranges[] = {{0, 16}, {0, 100}, {28, 100}};
        std::pair<int, int> range = ranges[random() % 4 % 3];
        if (random() % 4 == 3) {
            const int a = int(random() % 100);
            range = {a, a + 1 + int(random() % (100 - a))};
        }
        file.replace(range.first, range.second - range.first, QByteArray(range.second - range.first, '\0'));
        said << QStringLiteral("header bytes %1-%2 zeroed").arg(range.first).arg(range.second - 1);
        break;
    }
    case Kind::otherLog: {
        QFile::copy(base.otherLog + QStringLiteral("-wal"), damaged.path + QStringLiteral("-wal"));
        QFile::copy(base.otherLog + QStringLiteral("-shm"), damaged.path + QStringLiteral("-shm"));
        damaged.userFileAlone = true;
        said << QStringLiteral("another copy's -wal beside it");
        // A page of the file zeroed, or the one that holds its stamp.
        const unsigned which = random() % 3;
        if (which == 1)
            zeroPages(file, random, 1, said);
        if (which == 2) {
            const quint32 stamp = rootPage(damaged.path, "store_stamp");
            file.replace(qint64(stamp - 1) * pageSize, pageSize, QByteArray(pageSize, '\0'));
            said << QStringLiteral("its stamp's page %1 zeroed").arg(stamp);
        }
        break;
    }
    case Kind::sequenceBit: {
        const auto values = sequenceValues(damaged.path, file);
        if (values.empty())
            break;
        const auto [at, width] = values[random() % values.size()];
        const int bit = int(random() % (8 * width));
        file[at + width - 1 - bit / 8] ^= char(1 << (bit % 8));
        said << QStringLiteral("bit %1 of a sequence flipped").arg(bit);
        if (random() % 2)
            zeroPages(file, random, 1, said);
        break;
    }
    case Kind::ownLogPage:
        zeroPages(file, random, 1 + int(random() % 2), said);
        said << QStringLiteral("beside its own -wal");
        break;
    case Kind::otherProgram: {
        // Another program (the sqlite3 shell, a script) writes the file, no
        // stamp of the app's; a copy that went on on its own then leaves its
        // -wal beside it: rows added, deleted, edited in place (on the pages
        // the clone's -wal rewrites, among others), or some of each.
        writeFile(damaged.path, file);
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(damaged.path).constData(), &db);
        const int rows = 50 + int(random() % 300);
        const unsigned how = random() % 4;
        const std::string from = std::to_string(3000 - rows);
        const std::string sql =
            how == 0 ? "BEGIN; DELETE FROM message_blocks WHERE message_id > " + from +
                           "; DELETE FROM tool_invocations WHERE parent_group_id > " + from +
                           "; DELETE FROM conversation_items WHERE id > " + from + "; COMMIT"
            : how == 1
                ? "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(rows) +
                      ") INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text) "
                      "SELECT 'UserMessage', 1 + i % 30, '{}', i, 'script ' || i FROM n; COMMIT"
            : how == 2
                ? "BEGIN; UPDATE conversation_items SET text = 'edited by hand ' || id WHERE id > " + from +
                      " AND id % 7 = 0; UPDATE conversations SET title = 'edited by hand' WHERE id = 1; "
                      "COMMIT"
                : "BEGIN; DELETE FROM message_blocks WHERE message_id IN (2998, 3000); DELETE FROM "
                  "tool_invocations WHERE parent_group_id IN (2998, 3000); DELETE FROM conversation_items "
                  "WHERE id IN (2998, 3000); INSERT INTO conversation_items (kind, conversation_id, "
                  "raw_json, created_at, text) VALUES ('UserMessage', 30, '{}', 1, 'by hand 1'), "
                  "('UserMessage', 30, '{}', 2, 'by hand 2'); COMMIT";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        static const char* const hows[] = {"items deleted", "items written", "items edited in place",
                                           "2 items deleted, 2 written"};
        said << QStringLiteral("%1 by another program").arg(QLatin1String(hows[how]));
        damaged.reference = copyStore(damaged.path, folder + QStringLiteral("-reference"));
        file = readFile(damaged.path);
        QFile::copy(base.cloneLog + QStringLiteral("-wal"), damaged.path + QStringLiteral("-wal"));
        QFile::copy(base.cloneLog + QStringLiteral("-shm"), damaged.path + QStringLiteral("-shm"));
        damaged.userFileAlone = true;
        said << QStringLiteral("a clone's -wal beside it");
        break;
    }
    case Kind::ownLogLostStamp: {
        const quint32 stamp = rootPage(damaged.path, "store_stamp");
        file.replace(qint64(stamp - 1) * pageSize, pageSize, QByteArray(pageSize, '\0'));
        said << QStringLiteral("its stamp's page %1 zeroed, beside its own -wal").arg(stamp);
        damaged.pairWithinReach = true;
        break;
    }
    case Kind::tornCheckpoint: {
        // The store's own checkpoint, which copies the -wal's pages in
        // order, cut by a power loss inside one of them (the stamp's, or
        // any): the pages below it copied, that one torn at a sector.
        const QString log = damaged.path + QStringLiteral("-wal");
        std::map<quint32, QByteArray> last;
        WalFrames::eachPageAt(log, WalFrames::read(log, 0).commits,
                              [&](quint32 page, const QByteArray& image) { last[page] = image; });
        const quint32 stamp = rootPage(damaged.path, "store_stamp");
        quint32 cut = stamp;
        if (random() % 2) {
            auto it = last.begin();
            std::advance(it, random() % last.size());
            cut = it->first;
        }
        const int sectors = 1 + int(random() % 7);
        for (const auto& [page, image] : last) {
            if (page > cut)
                break;
            const qint64 at = qint64(page - 1) * pageSize;
            const QByteArray bytes = page < cut ? image : image.left(512 * sectors);
            if (file.size() < at + bytes.size())
                file.resize(at + bytes.size());
            file.replace(at, bytes.size(), bytes);
        }
        said << QStringLiteral("its checkpoint cut in page %1%2, torn after %3 sectors")
                    .arg(cut)
                    .arg(cut == stamp ? QStringLiteral(" (the stamp's)") : QString())
                    .arg(sectors);
        break;
    }
    case Kind::firstPage:
        // The schema's page lost whole, and at times another page with it.
        file.replace(0, pageSize, QByteArray(pageSize, '\0'));
        said << QStringLiteral("page 1 zeroed");
        if (random() % 2)
            zeroPages(file, random, 1, said);
        break;
    case Kind::cloneAndDamage: {
        // The user's store went on since the clone left it: a few items of
        // its own, written into the file; the clone's -wal then lies beside
        // it, and the file loses a page.
        {
            auto store = Persistence::setup(damaged.path);
            auto context = store->makeContext();
            int next = 400000;
            appendItems(*context, context->fetch<Conversation>().front(), next, 1 + int(random() % 30));
        }
        damaged.reference = copyStore(damaged.path, folder + QStringLiteral("-reference"));
        file = readFile(damaged.path);
        QFile::copy(base.cloneLog + QStringLiteral("-wal"), damaged.path + QStringLiteral("-wal"));
        QFile::copy(base.cloneLog + QStringLiteral("-shm"), damaged.path + QStringLiteral("-shm"));
        damaged.userFileAlone = true;
        const unsigned which = random() % 3;
        const quint32 page = which == 0   ? rootPage(damaged.path, "store_stamp")
                             : which == 1 ? 2 + random() % quint32(file.size() / pageSize - 1)
                                          : rootPage(damaged.path, "conversation_items");
        file.replace(qint64(page - 1) * pageSize, pageSize, QByteArray(pageSize, '\0'));
        said << QStringLiteral("its own writes, a clone's -wal beside it, %1 page %2 zeroed")
                    .arg(which == 0   ? "its stamp's"
                         : which == 1 ? "a"
                                      : "its items' root")
                    .arg(page);
        break;
    }
    case Kind::liveCopy: {
        // Copied live: the stamp's page as it was before the checkpoint, and
        // a page the new -wal writes torn at a sector (or whole, as it was).
        const quint32 stamp = rootPage(damaged.path, "store_stamp");
        file.replace(qint64(stamp - 1) * pageSize, pageSize, base.liveEarlierStamp);
        std::vector<quint32> logged;
        WalFrames::eachPageAt(damaged.path + QStringLiteral("-wal"),
                              WalFrames::read(damaged.path + QStringLiteral("-wal"), 0).commits,
                              [&](quint32 page, const QByteArray&) {
                                  if (page != stamp && qint64(page) * pageSize <= file.size())
                                      logged.push_back(page);
                              });
        std::sort(logged.begin(), logged.end());
        if (!logged.empty()) {
            const quint32 page = logged[random() % logged.size()];
            const int sectors = 1 + int(random() % 7);
            file.replace(qint64(page - 1) * pageSize, 512 * sectors, QByteArray(512 * sectors, '\0'));
            said << QStringLiteral("a live copy: the stamp's page from before the checkpoint, page %1 torn "
                                   "after %2 sectors, beside the -wal that started over")
                        .arg(page)
                        .arg(sectors);
        }
        break;
    }
    case Kind::lostRoot: {
        const quint32 root = rootPage(damaged.path, "conversation_items");
        file.replace(qint64(root - 1) * pageSize, pageSize, QByteArray(pageSize, '\0'));
        said << QStringLiteral("the items' root page %1 zeroed").arg(root);
        break;
    }
    case Kind::count:
        break;
    }
    writeFile(damaged.path, file);
    damaged.said = said.join(QStringLiteral(", "));
    return damaged;
}

// What .recover of SQLite's own puts back, into `into`.
bool recover(const QString& shell, const QString& damaged, const QString& into, QString* error) {
    QProcess dump;
    QProcess load;
    dump.setStandardOutputProcess(&load);
    dump.start(shell, {damaged, QStringLiteral(".recover")});
    load.start(shell, {into});
    const bool ok = dump.waitForFinished(300000) && load.waitForFinished(300000) &&
                    dump.exitStatus() == QProcess::NormalExit && load.exitStatus() == QProcess::NormalExit;
    if (!ok || dump.exitCode() != 0)
        *error = QString::fromLocal8Bit(dump.readAllStandardError() + load.readAllStandardError());
    return ok && QFileInfo::exists(into);
}

QString firstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0).left(160);
}

struct Tally {
    int seeds = 0;
    int failed = 0;
    qint64 recoverRows = 0;
    qint64 repairRows = 0;
    qint64 sqliteRows = 0;
    int refused = 0;
    int startLost = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 5) {
        std::fprintf(stderr, "usage: %s <recover shell> <work folder> <first seed> <seeds> [--verbose]\n",
                     argv[0]);
        return 2;
    }
    const QString shell = arguments[1];
    const QString work = QFileInfo(arguments[2]).absoluteFilePath();
    const unsigned firstSeed = arguments[3].toUInt();
    const unsigned seeds = arguments[4].toUInt();
    const bool verbose = arguments.contains(QStringLiteral("--verbose"));
    QDir().mkpath(work);

    const Base base = makeBase(work);
    const std::vector<std::string> tables = tablesOf(base.clean);
    std::map<Kind, Tally> tallies;
    int failedSeeds = 0;
    for (unsigned seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        const Kind kind = Kind(seed % unsigned(Kind::count));
        const QString folder = work + QStringLiteral("/seed%1").arg(seed);
        QDir(folder).removeRecursively();
        const Damaged damaged = damage(kind, seed, base, folder + QStringLiteral("/store"));
        QStringList faults;
        QStringList notes;
        const Rows original = scanRows(damaged.reference, tables);
        // What SQLite reads of the user's store, and what .recover puts back.
        const Rows bySqlite = rowsByRowid(damaged.path, original, damaged.userFileAlone);
        const Rows fileAlone = rowsByRowid(damaged.path, original, true);
        const bool logBeside = QFileInfo::exists(damaged.path + QStringLiteral("-wal"));
        const QString forRecover = copyStore(damaged.path, folder + QStringLiteral("/recover"),
                                             damaged.userFileAlone ? QStringList{QString()} : suffixes);
        const QString recovered = folder + QStringLiteral("/recovered.db");
        QString recoverError;
        Rows byRecover;
        if (recover(shell, forRecover, recovered, &recoverError))
            byRecover = scanRows(recovered, tables);

        // Repair of the user's damaged store as it is (the file alone where
        // the -wal beside it is another's), as the user presses it where the
        // start leaves the store in place.
        const QString alone = copyStore(damaged.path, folder + QStringLiteral("/repair"),
                                        damaged.userFileAlone ? QStringList{QString()} : suffixes);
        Rows byRepair;
        QString repairSaid;
        std::optional<RepairOutcome> outcome;
        try {
            outcome = Persistence::repair(alone);
            repairSaid = outcome->report.sentence();
            byRepair = scanRows(alone, tables);
        } catch (const std::exception& error) {
            repairSaid = QStringLiteral("refused: ") + firstLine(QString::fromUtf8(error.what()));
            faults << QStringLiteral("Repair refused");
        }

        // The start: whatever it opens or refuses, every row SQLite read
        // stays readable, and a store .recover reads stays where Repair finds it.
        QString started;
        try {
            auto store = Persistence::setup(damaged.path);
            started = store->isDamaged()    ? QStringLiteral("damaged")
                      : store->isReadOnly() ? QStringLiteral("read-only")
                                            : QStringLiteral("writable");
            for (const KeptAside& kept : store->keptAside())
                if (kept.why == KeptAside::Why::unreadableStore)
                    faults << QStringLiteral("the start moved the store aside for an empty one");
        } catch (const StoreError& error) {
            // Every damage of the app's own store is offered Repair.
            started = QStringLiteral("refused: ") + firstLine(error.description());
            if (error.repairPath().isEmpty())
                faults << QStringLiteral("the start refused the store without offering Repair");
        } catch (const std::exception& error) {
            started = QStringLiteral("refused: ") + firstLine(QString::fromUtf8(error.what()));
        }
        Rows afterStart = rowsByRowid(damaged.path, original, false);
        Rows keptPairs; // what the kept pairs read, where they are within reach
        if (damaged.pairWithinReach) {
            // What the start kept aside together is within reach: read as SQLite reads the pair.
            int n = 0;
            for (const QString& name : KeptAside::copiesIn(damaged.path)) {
                const QString kept = QFileInfo(damaged.path).absolutePath() + QLatin1Char('/') + name;
                if (!QFileInfo::exists(kept + QStringLiteral("-wal")))
                    continue;
                const QString pair = folder + QStringLiteral("/kept%1").arg(++n);
                QDir().mkpath(pair);
                QFile::copy(kept, pair + QStringLiteral("/default.store"));
                QFile::copy(kept + QStringLiteral("-wal"), pair + QStringLiteral("/default.store-wal"));
                for (const auto& [table, rows] :
                     rowsByRowid(pair + QStringLiteral("/default.store"), original, false)) {
                    afterStart[table].insert(rows.begin(), rows.end());
                    keptPairs[table].insert(rows.begin(), rows.end());
                }
            }
        }
        qint64 startLost = 0;
        qint64 startChanged = 0;
        for (const auto& [table, rows] : bySqlite)
            for (const auto& entry : rows) {
                const auto after = afterStart.at(table).find(entry.first);
                const auto kept = keptPairs[table].find(entry.first);
                if (after == afterStart.at(table).end())
                    ++startLost;
                else if (after->second != entry.second &&
                         (kept == keptPairs[table].end() || kept->second != entry.second))
                    ++startChanged;
            }
        if (startLost > 0)
            faults << QStringLiteral("the start lost %1 rows SQLite read").arg(startLost);
        if (startChanged > 0)
            faults << QStringLiteral("the start put other values in %1 rows SQLite read").arg(startChanged);
        // Where a -wal lay beside the store, a row the start shows or Repair
        // keeps holds what the store held, or what SQLite or .recover reads
        // of the damaged one (its file alone included), never what another
        // copy put under its rowid. (Where bits flipped inside a cell, Repair
        // and .recover may read its value apart: no copy's doing.)
        // (A row whose reference Repair mended from the indexes, as its
        // words say, holds what they place it at.)
        const auto foreignRows = [&](const Rows& repaired, const std::optional<RepairOutcome>& by) {
            qint64 foreign = 0;
            if (!logBeside)
                return foreign;
            // Named, not bound: older compilers refuse bindings caught by the lambdas below.
            for (const auto& tableRows : repaired) {
                const auto& table = tableRows.first;
                const auto& rows = tableRows.second;
                qint64 mended = 0;
                if (by)
                    for (const TableLoss& loss : by->report.tables)
                        if (loss.table == QString::fromStdString(table))
                            mended += loss.remended;
                for (const auto& rowAt : rows) {
                    const auto& rowid = rowAt.first;
                    const auto& row = rowAt.second;
                    const auto heldAs = [&](const Rows& source) {
                        const auto in = source.find(table);
                        if (in == source.end())
                            return false;
                        const auto at = in->second.find(rowid);
                        return at != in->second.end() && at->second == row;
                    };
                    const auto read = [&](const Rows& source) {
                        const auto in = source.find(table);
                        return in != source.end() && in->second.count(rowid);
                    };
                    if ((read(bySqlite) || read(byRecover)) && !heldAs(original) && !heldAs(bySqlite) &&
                        !heldAs(byRecover) && !heldAs(fileAlone) && mended-- <= 0)
                        ++foreign;
                }
            }
            return foreign;
        };
        if (const qint64 foreign = foreignRows(byRepair, outcome); foreign > 0)
            faults << QStringLiteral("Repair kept %1 rows as neither the store nor .recover reads them")
                          .arg(foreign);
        // Then Repair where the start left the store: no fewer items than of the files as they were.
        try {
            const std::optional<RepairOutcome> afterStartOutcome = Persistence::repair(damaged.path);
            const Rows repairedAfterStart = scanRows(damaged.path, tables);
            if (const qint64 foreign = foreignRows(repairedAfterStart, afterStartOutcome); foreign > 0) {
                ++startLost;
                faults << QStringLiteral(
                              "after the start (%1), Repair keeps %2 rows as neither the store nor "
                              ".recover reads them")
                              .arg(started)
                              .arg(foreign);
            }
            const qint64 after = qint64(repairedAfterStart.at("conversation_items").size());
            const qint64 before = qint64(byRepair["conversation_items"].size());
            if (after < before) {
                ++startLost;
                faults << QStringLiteral("after the start (%1), Repair keeps %2 items, of the files as they "
                                         "were %3")
                              .arg(started)
                              .arg(after)
                              .arg(before);
            }
        } catch (const std::exception& error) {
            if (outcome) {
                ++startLost;
                faults << QStringLiteral("after the start (%1), Repair refuses: %2")
                              .arg(started, firstLine(QString::fromUtf8(error.what())));
            }
        }

        qint64 recoverRows = 0, repairRows = 0, sqliteRows = 0;
        if (outcome) {
            const std::string check = firstText(alone, "PRAGMA integrity_check");
            if (check != "ok")
                faults << QStringLiteral("the repaired store does not read whole: %1")
                              .arg(QString::fromStdString(check));
            const std::string references = firstText(alone, "SELECT count(*) FROM pragma_foreign_key_check");
            if (references != "0")
                faults << QStringLiteral("%1 references to no row").arg(QString::fromStdString(references));
            if (firstText(alone, "SELECT count(*) FROM store_stamp WHERE identity <> ''") != "1")
                faults << QStringLiteral("no stamp");
            // The repaired store opens as any store does, writable, showing what it holds.
            try {
                auto store = Persistence::setup(alone);
                const qint64 shown = store->mainContext().count<ConversationItem>();
                if (store->isReadOnly())
                    faults << QStringLiteral("the repaired store opens read-only: %1")
                                  .arg(firstLine(store->readOnlyReason()));
                if (shown != qint64(byRepair["conversation_items"].size()))
                    faults << QStringLiteral("the repaired store shows %1 items of %2")
                                  .arg(shown)
                                  .arg(byRepair["conversation_items"].size());
            } catch (const std::exception& error) {
                faults << QStringLiteral("the repaired store does not open: %1")
                              .arg(firstLine(QString::fromUtf8(error.what())));
            }
            const QString words = outcome->sentence(alone);
            for (const char* banned : {"store stamp", "error code", "rows of "})
                if (words.contains(QLatin1String(banned)))
                    faults << QStringLiteral("the words say \"%1\"").arg(QLatin1String(banned));
            const auto seq = sequences(alone);
            for (const auto& [table, rows] : byRepair) {
                if (rows.empty() || !seq.count(table))
                    continue;
                if (seq.at(table) < rows.rbegin()->first)
                    faults << QStringLiteral("%1's sequence %2 below its row %3")
                                  .arg(QString::fromStdString(table))
                                  .arg(seq.at(table))
                                  .arg(rows.rbegin()->first);
            }
        }
        const auto& items = byRepair["conversation_items"];
        for (const std::string& table : tables) {
            const auto& o = original.at(table);
            const auto& r = byRecover[table];
            const auto& q = bySqlite.at(table);
            const auto& p = byRepair[table];
            qint64 missingRecover = 0, missingSqlite = 0, invented = 0, leftOut = 0;
            QStringList which;
            for (const auto& [rowid, row] : r) {
                if (!o.count(rowid))
                    continue; // a key .recover read from a damaged cell
                ++recoverRows;
                if (!p.count(rowid)) {
                    ++missingRecover;
                    which << QString::number(rowid);
                }
            }
            for (const auto& entry : q) {
                ++sqliteRows;
                if (!p.count(entry.first)) {
                    ++missingSqlite;
                    which << QStringLiteral("%1(sqlite)").arg(entry.first);
                }
            }
            for (const auto& entry : p) {
                ++repairRows;
                if (!o.count(entry.first) && !r.count(entry.first)) {
                    ++invented;
                    which << QStringLiteral("%1(invented)").arg(entry.first);
                }
            }
            // A block or call whose item is not kept, when the words say so.
            if (outcome && (table == "message_blocks" || table == "tool_invocations") &&
                (missingRecover || missingSqlite)) {
                const char* parentColumn = table == "message_blocks" ? "message_id" : "parent_group_id";
                sqlite3* db = openReading(recovered, false);
                sqlite3_stmt* read = nullptr;
                sqlite3_prepare_v2(db,
                                   ("SELECT rowid, " + std::string(parentColumn) + " FROM " + table).c_str(),
                                   -1, &read, nullptr);
                std::set<qint64> itemless;
                while (sqlite3_step(read) == SQLITE_ROW)
                    if (!items.count(sqlite3_column_int64(read, 1)))
                        itemless.insert(sqlite3_column_int64(read, 0));
                sqlite3_finalize(read);
                sqlite3_close(db);
                for (const qint64 rowid : itemless)
                    if (o.count(rowid) && !p.count(rowid)) {
                        ++leftOut;
                        --missingRecover;
                    }
                if (leftOut > 0 && !repairSaid.contains(QStringLiteral("belong to are not in it")) &&
                    !repairSaid.contains(QStringLiteral("belong to nothing the store held")))
                    faults << QStringLiteral("%1 %2 left out unsaid")
                                  .arg(leftOut)
                                  .arg(QString::fromStdString(table));
            }
            const QString name = QString::fromStdString(table);
            // Rows SQLite reads without a value their table requires, said as such.
            qint64 broken = 0;
            if (outcome)
                for (const TableLoss& loss : outcome->report.tables)
                    if (loss.table == name)
                        broken = loss.broken;
            if (missingRecover > 0)
                faults << QStringLiteral("%1 %2 .recover keeps are not kept").arg(missingRecover).arg(name);
            if (missingSqlite > leftOut + broken)
                faults << QStringLiteral("%1 %2 SQLite reads are not kept").arg(missingSqlite).arg(name);
            if (invented > 0)
                faults << QStringLiteral("%1 %2 invented").arg(invented).arg(name);
            // A count said exactly is the loss; "at least" is no more than it.
            if (outcome) {
                for (const TableLoss& loss : outcome->report.tables) {
                    if (loss.table != name)
                        continue;
                    const qint64 said = std::max<qint64>(loss.unreadable - loss.rebuilt, 0) + loss.detached +
                                        loss.orphaned + loss.refused + loss.broken;
                    qint64 kept = 0;
                    for (const auto& entry : p)
                        kept += o.count(entry.first) ? 1 : 0;
                    const qint64 lost = qint64(o.size()) - kept;
                    if (loss.exact ? said != lost : said > lost)
                        faults << QStringLiteral("%1: said %2%3 lost, %4 are")
                                      .arg(name)
                                      .arg(loss.exact ? QString() : QStringLiteral("at least "))
                                      .arg(said)
                                      .arg(lost);
                }
            }
            if (verbose || missingRecover || missingSqlite || invented)
                notes << QStringLiteral("%1 %2/%3/%4/%5%6")
                             .arg(name)
                             .arg(o.size())
                             .arg(q.size())
                             .arg(r.size())
                             .arg(p.size())
                             .arg(which.isEmpty() || !verbose
                                      ? QString()
                                      : QStringLiteral(" [") + which.mid(0, 12).join(QLatin1Char(' ')) +
                                            QLatin1Char(']'));
        }
        Tally& tally = tallies[kind];
        ++tally.seeds;
        tally.recoverRows += recoverRows;
        tally.repairRows += repairRows;
        tally.sqliteRows += sqliteRows;
        tally.refused += outcome ? 0 : 1;
        tally.startLost += startLost > 0 ? 1 : 0;
        if (!faults.isEmpty()) {
            ++tally.failed;
            ++failedSeeds;
        }
        std::printf("seed %4u %-20s %-5s items: sqlite %4zu recover %4zu repair %4zu | %s\n", seed,
                    kindName(kind), faults.isEmpty() ? "ok" : "FAIL",
                    bySqlite.at("conversation_items").size(), byRecover["conversation_items"].size(),
                    items.size(), qPrintable(damaged.said));
        if (!faults.isEmpty() || verbose) {
            std::printf("          start: %s\n          repair: %s\n", qPrintable(started),
                        qPrintable(verbose ? repairSaid : firstLine(repairSaid)));
            if (!recoverError.isEmpty())
                std::printf("          .recover: %s\n", qPrintable(firstLine(recoverError)));
            for (const QString& fault : faults)
                std::printf("          - %s\n", qPrintable(fault));
            if (!notes.isEmpty())
                std::printf("          (table original/sqlite/recover/repair: %s)\n",
                            qPrintable(notes.join(QStringLiteral(", "))));
        }
        std::fflush(stdout);
        if (faults.isEmpty())
            QDir(folder).removeRecursively();
    }
    std::printf("\n%-20s %6s %6s %8s %8s %14s %14s %14s\n", "damage", "seeds", "failed", "refused",
                "start lost", "rows sqlite", "rows .recover", "rows Repair");
    Tally all;
    for (const auto& [kind, tally] : tallies) {
        std::printf("%-20s %6d %6d %8d %10d %14lld %14lld %14lld\n", kindName(kind), tally.seeds,
                    tally.failed, tally.refused, tally.startLost, static_cast<long long>(tally.sqliteRows),
                    static_cast<long long>(tally.recoverRows), static_cast<long long>(tally.repairRows));
        all.seeds += tally.seeds;
        all.failed += tally.failed;
        all.refused += tally.refused;
        all.startLost += tally.startLost;
        all.sqliteRows += tally.sqliteRows;
        all.recoverRows += tally.recoverRows;
        all.repairRows += tally.repairRows;
    }
    std::printf("%-20s %6d %6d %8d %10d %14lld %14lld %14lld\n", "all", all.seeds, all.failed, all.refused,
                all.startLost, static_cast<long long>(all.sqliteRows),
                static_cast<long long>(all.recoverRows), static_cast<long long>(all.repairRows));
    std::printf("(rows: of the store's own tables, those the undamaged store held; a seed fails when Repair "
                "keeps fewer than .recover or SQLite by rowid, invents a row, miscounts, leaves a sequence "
                "low, the start loses a row or changes one, or a row holds what neither the store nor "
                ".recover reads)\n");
    return failedSeeds > 0 ? 1 : 0;
}
