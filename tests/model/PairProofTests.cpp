// A -wal's reading becomes the store only once the pages prove it continues
// the store file, and what fails that proof stays within reach: kept with
// the file it reads beside, read by Repair as SQLite reads it. Each case
// goes through the app's start (and Repair where the store is damaged) and
// is compared, row by row, with what SQLite reads of a copy of the same
// files.

#include "SmallDisk.h"
#include "StoreRaw.h"

#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Schema.h"
#include "store/DamageRecord.h"
#include "store/KeptAside.h"
#include "store/StoreError.h"
#include "store/StoreStamp.h"
#include "store/WalFrames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>

namespace {

using namespace StoreRaw;

constexpr qint64 itemCount = 3000;

qint64 itemsShown(Persistence& store) {
    try {
        return store.mainContext().count<ConversationItem>();
    } catch (const StoreError&) {
        return -1;
    }
}

std::set<qint64> itemIds(Persistence& store) {
    std::set<qint64> ids;
    for (ConversationItem* item : store.mainContext().fetch<ConversationItem>())
        ids.insert(item->id().id);
    return ids;
}

// What SQLite reads by rowid of the three files at `path`, on a copy.
std::set<qint64> itemsOfCopy(const QString& path, const QString& folder,
                             const QStringList& which = suffixes) {
    return readableRows(copyOf(path, folder, which), "conversation_items", 20000);
}

// With ZORVAN_PAIR_FIXTURES set, each case's files as the start finds them
// are copied there too (`<name>/default.store`), to look at in the app.
void keepFixture(const QString& path, const QString& name) {
    const QString folder = qEnvironmentVariable("ZORVAN_PAIR_FIXTURES");
    if (!folder.isEmpty())
        copyOf(path, folder + QLatin1Char('/') + name);
}

// A store as a build of schema `version` left it: `items` transcript items
// in one conversation; from schema 11 on, its stamp counts the writes.
void olderStore(const QString& path, int version, int items) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::string sql = "PRAGMA journal_mode = WAL; BEGIN;";
    for (const Schema::Migration& migration : Schema::migrations())
        if (migration.version <= version)
            sql += std::string(migration.sql) +
                   "; PRAGMA user_version = " + std::to_string(migration.version) + ";";
    sql += "PRAGMA application_id = " + std::to_string(Persistence::applicationId) + R"sql(;
INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/older/', 'older', 0);
INSERT INTO conversations (project_id, created_at, last_activity_at) VALUES (1, 0, 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
           std::to_string(items) + R"sql()
  INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text)
  SELECT 'UserMessage', 1, '{}', i, printf('%.300c', 'o') || i FROM n;
)sql";
    if (version >= 12)
        sql +=
            "INSERT OR REPLACE INTO store_stamp (id, identity, writes, state) VALUES (1, 'older-store', 40, "
            "random());";
    else if (version == 11)
        sql += "INSERT OR REPLACE INTO store_stamp (id, identity, writes) VALUES (1, 'older-store', 40);";
    else
        sql += "INSERT OR REPLACE INTO store_metadata (key, value) VALUES ('identity', 'older-store');";
    exec(path, sql + "COMMIT;");
}

// `count` appends of a build of schema `version` (an item each, and from
// 11 on the stamp's count, from 12 on its states too), all left in the -wal
// as a kill leaves them.
void olderAppends(const QString& path, int version, int count) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_autocheckpoint(db, 0);
    for (int i = 0; i < count; ++i) {
        const std::string write =
            "BEGIN IMMEDIATE; INSERT INTO conversation_items (kind, conversation_id, raw_json, "
            "created_at, text) VALUES ('UserMessage', 1, '{}', 0, 'crash " +
            std::to_string(i) + "');" +
            (version >= 12 ? "UPDATE store_stamp SET writes = writes + 1, previous = state, state = random();"
             : version >= 11 ? "UPDATE store_stamp SET writes = writes + 1;"
                             : "") +
            "COMMIT";
        ASSERT_EQ(sqlite3_exec(db, write.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
}

// Another program's write into the store file (the sqlite3 shell, a script):
// no stamp, checkpointed as that program closes.
void anotherProgramWrites(const QString& path, const std::string& sql) {
    exec(path, "BEGIN IMMEDIATE; " + sql + "; COMMIT");
}

// Another copy's -wal and -shm put beside the store file, as a sync or a
// restore leaves them.
void besideIt(const QString& path, const QString& other) {
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(path + suffix);
        ASSERT_TRUE(QFile::copy(other + suffix, path + suffix));
    }
}

// The kept pair, read as SQLite reads it, on a copy: the items by rowid.
std::set<qint64> keptPairItems(const KeptAside& record, const QString& folder) {
    QDir().mkpath(folder);
    const QString copy = folder + QStringLiteral("/default.store");
    EXPECT_TRUE(QFile::copy(record.keptAs, copy));
    EXPECT_TRUE(QFile::copy(record.keptAs + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
    EXPECT_EQ(quickCheck(copy), "ok");
    return readableRows(copy, "conversation_items", 20000);
}

// This build's start opens the store writable, keeps nothing aside and
// shows every row of `pair`, then leaves it migrated, whole and still
// holding those rows.
void expectStartKeepsEveryRow(const QString& path, const std::set<qint64>& pair) {
    auto store = Persistence::setup(path);
    EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
    EXPECT_TRUE(store->keptAside().empty());
    EXPECT_EQ(itemIds(*store), pair);
    store.reset();
    EXPECT_EQ(first(path, "PRAGMA user_version"), std::to_string(Schema::currentVersion()));
    EXPECT_EQ(integrityCheck(path), "ok");
    EXPECT_EQ(readableRows(path, "conversation_items", 20000), pair);
}

} // namespace

// An older build killed with the user's appends in its -wal (schema 10: no
// stamp; 11: a count the appends continue), then this build starts: SQLite
// reads the pair whole, and so does the start, before it migrates.
TEST(PairProofTest, AnOlderBuildsCrashLogIsTheUsersWork) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const int version : {10, 11}) {
        SCOPED_TRACE(version);
        const QString path = dir.filePath(QStringLiteral("v%1/default.store").arg(version));
        olderStore(path, version, int(itemCount));
        olderAppends(path, version, 200);
        const std::set<qint64> pair = itemsOfCopy(path, dir.filePath(QStringLiteral("pair%1").arg(version)));
        ASSERT_EQ(pair.size(), 3200u);
        keepFixture(path, QStringLiteral("older%1").arg(version));
        expectStartKeepsEveryRow(path, pair);
    }
}

// A -wal the start does not take is kept with the store file as it was, so
// the two still read together after the start migrated and wrote the store:
// a schema 11 copy's -wal whose count does not go on from the file's.
TEST(PairProofTest, ALogKeptAsideStillReadsWithTheFileItWasJudgedBeside) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    olderStore(path, 11, 500);
    const QString other = copyOf(path, dir.filePath(QStringLiteral("other")), {QString()});
    exec(path,
         "BEGIN; INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text) VALUES "
         "('UserMessage', 1, '{}', 0, 'mine'); UPDATE store_stamp SET writes = writes + 5; COMMIT");
    olderAppends(other, 11, 30);
    besideIt(path, other);
    const std::set<qint64> pairBefore = itemsOfCopy(path, dir.filePath(QStringLiteral("before")));
    auto store = Persistence::setup(path);
    EXPECT_FALSE(store->isReadOnly());
    EXPECT_EQ(itemsShown(*store), 501);
    ASSERT_EQ(store->keptAside().size(), 1u);
    const KeptAside kept = store->keptAside()[0];
    EXPECT_EQ(kept.why, KeptAside::Why::foreignLog);
    store.reset();
    EXPECT_EQ(first(path, "PRAGMA user_version"), std::to_string(Schema::currentVersion()));
    EXPECT_EQ(keptPairItems(kept, dir.filePath(QStringLiteral("kept"))), pairBefore);
}

// Another copy's -wal whose stamp still names the file's state, beside a
// file another program wrote to since (rows added, rows deleted): the -wal
// would overwrite them, so it is kept aside and the file opens with every
// row SQLite reads of it. The store's own -wal (its writes, a delete among
// them) and another program's crash -wal are taken.
TEST(PairProofTest, AnotherProgramsWriteIsTheUsersData) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        std::function<void(const QString& path, const QString& scratch)> make;
        bool kept; // the -wal kept aside
    };
    const auto cloneBeside = [](const std::string& program) {
        return [program](const QString& path, const QString& scratch) {
            const QString clone = copyOf(path, scratch + QStringLiteral("/clone"), {QString()});
            commitsOf(clone, 30, "clone", true);
            anotherProgramWrites(path, program);
            besideIt(path, clone);
        };
    };
    const std::vector<Case> cases = {
        {"200 items written by another program",
         cloneBeside(
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) INSERT INTO "
             "conversation_items (kind, conversation_id, raw_json, created_at, text) SELECT "
             "'UserMessage', 30, '{}', i, 'script ' || i FROM n"),
         true},
        {"375 items deleted by another program",
         cloneBeside("DELETE FROM message_blocks WHERE message_id > 2625; DELETE FROM tool_invocations WHERE "
                     "parent_group_id > 2625; DELETE FROM conversation_items WHERE id > 2625"),
         true},
        {"the store's own crash -wal, a delete among its writes",
         [](const QString& path, const QString&) {
             commitsOf(path, 30, "mine", true);
             writeRaw(path,
                      "DELETE FROM message_blocks WHERE message_id BETWEEN 100 AND 200; DELETE FROM "
                      "tool_invocations WHERE parent_group_id BETWEEN 100 AND 200; DELETE FROM "
                      "conversation_items WHERE id BETWEEN 100 AND 200",
                      true);
         },
         false},
        {"another program's crash -wal",
         [](const QString& path, const QString&) {
             exec(path,
                  "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                  "INSERT "
                  "INTO conversation_items (kind, conversation_id, raw_json, created_at, text) SELECT "
                  "'UserMessage', 30, '{}', i, 'script ' || i FROM n; COMMIT",
                  true);
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        const QString scratch = dir.filePath(QStringLiteral("scratch%1").arg(n));
        makeTranscripts(path);
        c.make(path, scratch);
        // The user's rows: the file alone where the -wal is another copy's.
        const std::set<qint64> expected = itemsOfCopy(path, scratch + QStringLiteral("/expected"),
                                                      c.kept ? QStringList{QString()} : suffixes);
        const QByteArray log = readAll(path + QStringLiteral("-wal"));
        keepFixture(path, QStringLiteral("program%1").arg(n));
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_EQ(itemIds(*store), expected);
        if (c.kept) {
            ASSERT_EQ(store->keptAside().size(), 1u);
            EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::foreignLog);
            EXPECT_EQ(readAll(store->keptAside()[0].keptAs + QStringLiteral("-wal")), log);
        } else {
            EXPECT_TRUE(store->keptAside().empty());
        }
        store.reset();
        EXPECT_EQ(integrityCheck(path), "ok");
    }
}

// A store file that is a symbolic link: SQLite names its -wal and -shm after
// the link's target, and so does the start, its keeping aside and Repair,
// which puts the repaired store where the link leads.
TEST(PairProofTest, ALinkedStoreIsJudgedWhereSqliteWritesIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("elsewhere/default.store"));
    const QString link = dir.filePath(QStringLiteral("data/default.store"));
    makeTranscripts(target);
    const QString clone = copyOf(target, dir.filePath(QStringLiteral("clone")), {QString()});
    commitsOf(clone, 30, "clone", true);
    for (int i = 0; i < 5; ++i)
        writeRaw(target, "UPDATE conversations SET title = 'mine " + std::to_string(i) + "' WHERE id = 1");
    besideIt(target, clone);
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_TRUE(QFile::link(target, link));
    const std::set<qint64> expected = itemsOfCopy(target, dir.filePath(QStringLiteral("alone")), {QString()});
    {
        auto store = Persistence::setup(link);
        EXPECT_EQ(store->storePath(), QFileInfo(target).canonicalFilePath());
        EXPECT_EQ(itemIds(*store), expected);
        ASSERT_EQ(store->keptAside().size(), 1u);
        EXPECT_EQ(QFileInfo(store->keptAside()[0].keptAs).absolutePath(),
                  QFileInfo(QFileInfo(target).canonicalFilePath()).absolutePath());
    }
    EXPECT_FALSE(QFileInfo::exists(link + QStringLiteral("-wal")));
    // A damaged target, repaired through the link: the link stays, the store is where it leads.
    zeroPage(target, leafPages(target, "conversation_items")[5]);
    const RepairOutcome outcome = Persistence::repair(link);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(target).canonicalFilePath());
    EXPECT_EQ(QFileInfo(outcome.keptAs).absolutePath(),
              QFileInfo(QFileInfo(target).canonicalFilePath()).absolutePath());
    EXPECT_EQ(integrityCheck(target), "ok");
    EXPECT_GT(itemsBySqlite(target), 2900);
}

// The store's own -wal beside a file whose stamp page was lost: nothing
// proves the -wal either way, so the start keeps the two together and
// judges the file alone. Repair reads the pair as SQLite does where it
// holds every row the store reads, unchanged, and more: every row of it,
// said so. Where the -wal changed a row the store reads (a title), nothing
// tells the user's change from another copy's: Repair keeps the store's
// rows and says where the pair is, which still reads together.
TEST(PairProofTest, RepairReadsTheKeptPairWhereItHoldsMore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& [commits, appendOnly] : {std::pair{30, true}, {300, true}, {30, false}}) {
        SCOPED_TRACE(commits);
        SCOPED_TRACE(appendOnly);
        const QString path =
            dir.filePath(QStringLiteral("own%1-%2/default.store").arg(commits).arg(appendOnly));
        makeTranscripts(path);
        commitsOf(path, commits, "mine", true, appendOnly);
        zeroPage(path, rootPage(path, "store_stamp"));
        const std::set<qint64> pair =
            itemsOfCopy(path, dir.filePath(QStringLiteral("pair%1-%2").arg(commits).arg(appendOnly)));
        ASSERT_EQ(pair.size(), size_t(itemCount + commits));
        const std::set<qint64> alone = itemsOfCopy(
            path, dir.filePath(QStringLiteral("alone%1-%2").arg(commits).arg(appendOnly)), {QString()});
        ASSERT_EQ(alone.size(), size_t(itemCount));
        keepFixture(path, QStringLiteral("ownlog%1").arg(commits));
        QString keptAs;
        {
            auto store = Persistence::setup(path);
            EXPECT_TRUE(store->isReadOnly());
            EXPECT_TRUE(store->offersRepair());
            ASSERT_FALSE(store->keptAside().empty());
            keptAs = store->keptAside().back().keptAs;
            EXPECT_EQ(keptPairItems(store->keptAside().back(),
                                    dir.filePath(QStringLiteral("kept%1-%2").arg(commits).arg(appendOnly))),
                      pair);
        }
        const RepairOutcome outcome = Persistence::repair(path);
        const QString said = outcome.sentence(path);
        EXPECT_EQ(integrityCheck(path), "ok");
        if (appendOnly) {
            EXPECT_FALSE(outcome.readFromPair.isEmpty());
            EXPECT_EQ(rowsIn(path, "SELECT id FROM conversation_items"), pair);
            EXPECT_TRUE(said.contains(QStringLiteral("read together with the -wal kept aside")))
                << said.toStdString();
        } else {
            EXPECT_TRUE(outcome.readFromPair.isEmpty());
            EXPECT_EQ(outcome.pairLeftOut, keptAs);
            EXPECT_EQ(rowsIn(path, "SELECT id FROM conversation_items"), alone);
            EXPECT_FALSE(said.contains(QStringLiteral("every row of it"))) << said.toStdString();
            EXPECT_TRUE(said.contains(QFileInfo(keptAs).fileName() + QStringLiteral("-wal")))
                << said.toStdString();
            // Still within reach, read as SQLite reads the two.
            EXPECT_EQ(readableRows(copyOf(keptAs, dir.filePath(QStringLiteral("reach%1").arg(commits)),
                                          {QString(), QStringLiteral("-wal")}),
                                   "conversation_items", 20000),
                      pair);
        }
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_EQ(itemIds(*store), appendOnly ? pair : alone);
    }
}

// Where the kept pair does not read whole, Repair keeps the file's rows and
// never says every row is in the new store.
TEST(PairProofTest, RepairSaysWhatAKeptLogItCouldNotReadMayHold) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    makeTranscripts(path);
    commitsOf(path, 30, "mine", true);
    zeroPage(path, rootPage(path, "store_stamp"));
    {
        auto store = Persistence::setup(path);
        ASSERT_FALSE(store->keptAside().empty());
        // The kept -wal cut inside its first frame: it no longer reads.
        QFile log(store->keptAside().back().keptAs + QStringLiteral("-wal"));
        ASSERT_TRUE(log.resize(32 + 24 + 100));
    }
    const RepairOutcome outcome = Persistence::repair(path);
    EXPECT_TRUE(outcome.readFromPair.isEmpty());
    const QString said = outcome.sentence(path);
    EXPECT_FALSE(said.contains(QStringLiteral("every row of it"))) << said.toStdString();
}

// Power lost during the app's own checkpoint, in the stamp's page, just as
// the stamp's row had grown a byte (its count passing 127): the file holds
// every page below it as the -wal left it, the -wal is whole, and the start
// keeps every row SQLite reads of the two, without Repair.
TEST(PairProofTest, APowerLossInTheCheckpointLosesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    makeTranscripts(path);
    ASSERT_LT(std::stoll(first(path, "SELECT writes FROM store_stamp")), 128);
    commitsOf(path, 300, "after", true);
    ASSERT_GE(std::stoll(first(path, "SELECT writes FROM store_stamp")), 128);
    const quint32 stampPage = rootPage(path, "store_stamp");
    const QString wal = path + QStringLiteral("-wal");
    std::map<quint32, QByteArray> last;
    ASSERT_TRUE(WalFrames::eachPageAt(wal, WalFrames::read(wal, 0).commits,
                                      [&](quint32 page, const QByteArray& image) { last[page] = image; }));
    ASSERT_TRUE(last.count(stampPage));
    // The checkpoint in page order, cut inside the stamp's page: its first
    // sectors new, the rest as they were.
    for (const auto& [page, image] : last) {
        if (page < stampPage)
            writeAt(path, qint64(page - 1) * 4096, image);
        else if (page == stampPage)
            writeAt(path, qint64(page - 1) * 4096, image.left(2048));
    }
    // The stamp's row no longer reads from the file.
    ASSERT_FALSE(StoreStamp::onPage(pageBytes(path, stampPage)).has_value());
    const std::set<qint64> pair = itemsOfCopy(path, dir.filePath(QStringLiteral("pair")));
    ASSERT_EQ(pair.size(), 3300u);
    keepFixture(path, QStringLiteral("torn"));
    auto store = Persistence::setup(path);
    EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
    EXPECT_TRUE(store->keptAside().empty());
    EXPECT_EQ(itemIds(*store), pair);
    store.reset();
    EXPECT_EQ(integrityCheck(path), "ok");
}

// A live copy of an older build's store (schema 12, with its states): the
// file copied while a checkpoint had written part of the -wal's pages into
// it, in page order, the page it was at half written, then the -wal and
// -shm. SQLite reads the three whole; so does the start, which migrates
// the store and opens it writable with every row.
TEST(PairProofTest, ALiveCopyTakenMidCheckpointKeepsEveryRow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString made = dir.filePath(QStringLiteral("made/default.store"));
    olderStore(made, 12, int(itemCount));
    olderAppends(made, 12, 300);
    const QString wal = made + QStringLiteral("-wal");
    std::map<quint32, QByteArray> last;
    ASSERT_TRUE(WalFrames::eachPageAt(wal, WalFrames::read(wal, 0).commits,
                                      [&](quint32 page, const QByteArray& image) { last[page] = image; }));
    const quint32 stampPage = rootPage(made, "store_stamp");
    ASSERT_TRUE(last.count(stampPage));
    std::vector<quint32> pages;
    for (const auto& entry : last)
        pages.push_back(entry.first);
    // The checkpoint cut below the stamp's page, at it, past it, and at the
    // file's new end (pages the -wal added).
    const size_t stampAt = size_t(std::find(pages.begin(), pages.end(), stampPage) - pages.begin());
    ASSERT_GT(stampAt, 1u);
    ASSERT_LT(stampAt + 2, pages.size());
    const std::vector<std::pair<const char*, quint32>> cuts = {
        {"below the stamp", pages[stampAt / 2]},
        {"at the stamp", stampPage},
        {"past the stamp", pages[(stampAt + pages.size()) / 2]},
        {"at the end", pages.back()},
    };
    for (const auto& [name, cut] : cuts) {
        SCOPED_TRACE(name);
        const QString path = copyOf(made, dir.filePath(QString::fromLatin1(name)));
        for (const auto& [page, image] : last) {
            if (page < cut)
                writeAt(path, qint64(page - 1) * 4096, image);
            else if (page == cut)
                writeAt(path, qint64(page - 1) * 4096, image.left(2048));
        }
        const std::set<qint64> pair = itemsOfCopy(path, dir.filePath(QStringLiteral("pair-") + name));
        ASSERT_EQ(pair.size(), 3300u);
        // The file alone is neither state: only the pair holds the store.
        EXPECT_NE(quickCheck(copyOf(path, dir.filePath(QStringLiteral("alone-") + name), {QString()})), "ok");
        expectStartKeepsEveryRow(path, pair);
    }
}

// The user's store went on from a base (its own 10 or 200 commits, written
// into the file), a clone of that base went on on its own (30 or 300), and
// the clone's -wal lies beside the user's store, which is then damaged: its
// stamp's page, a leaf of its items, or their root. The start keeps the
// clone's -wal aside; Repair keeps every row of the user's that reads and
// puts none of the clone's in their place, and says where the clone's -wal
// is.
TEST(PairProofTest, AClonesKeptPairNeverStandsInForTheUsersRows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* damage;
        int own;
        int clone;
    };
    const std::vector<Case> cases = {
        {"stamp", 10, 30}, {"stamp", 200, 300}, {"leaf", 10, 30}, {"leaf", 200, 300}, {"root", 200, 300}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damage) + " " + std::to_string(c.own));
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        const QString scratch = dir.filePath(QStringLiteral("scratch%1").arg(n));
        makeTranscripts(path);
        const QString clone = copyOf(path, scratch + QStringLiteral("/clone"), {QString()});
        commitsOf(path, c.own, "mine", false);
        commitsOf(clone, c.clone, "clone", true);
        const std::string items = "SELECT id || ':' || text FROM conversation_items ORDER BY id";
        const std::vector<std::string> users = column(path, items);
        ASSERT_EQ(users.size(), size_t(itemCount + c.own));
        besideIt(path, clone);
        if (std::string(c.damage) == "stamp")
            zeroPage(path, rootPage(path, "store_stamp"));
        else if (std::string(c.damage) == "leaf")
            zeroPage(path, leafPages(path, "conversation_items")[100]);
        else
            zeroPage(path, rootPage(path, "conversation_items"));
        // What SQLite reads of the damaged file by rowid (its root lost: every row its leaves hold).
        const std::set<qint64> reads =
            std::string(c.damage) == "root"
                ? rowsIn(copyOf(path, scratch + QStringLiteral("/before"), {QString()}),
                         "SELECT id FROM conversation_items")
                : readableRows(copyOf(path, scratch + QStringLiteral("/alone"), {QString()}),
                               "conversation_items", 20000, true);
        QString keptAs;
        try {
            auto store = Persistence::setup(path);
            EXPECT_TRUE(store->isReadOnly());
            EXPECT_TRUE(store->offersRepair());
            ASSERT_FALSE(store->keptAside().empty());
            keptAs = store->keptAside().front().keptAs;
        } catch (const StoreError& error) {
            EXPECT_EQ(error.repairPath(), path) << error.description().toStdString();
            keptAs = QFileInfo(path).absolutePath() + QLatin1Char('/') + KeptAside::copiesIn(path).value(0);
        }
        const RepairOutcome outcome = Persistence::repair(path);
        EXPECT_EQ(integrityCheck(path), "ok");
        EXPECT_TRUE(outcome.readFromPair.isEmpty());
        EXPECT_EQ(outcome.pairLeftOut, keptAs);
        const std::vector<std::string> kept = column(path, items);
        EXPECT_EQ(first(path, "SELECT count(*) FROM conversation_items WHERE text = 'clone'"), "0");
        EXPECT_EQ(first(path, "SELECT count(*) FROM conversations WHERE title LIKE 'clone%'"), "0");
        // Each kept row as the user's store held it, and every one that read.
        const std::set<std::string> held(users.begin(), users.end());
        for (const std::string& row : kept)
            EXPECT_TRUE(held.count(row)) << row;
        EXPECT_EQ(rowsIn(path, "SELECT id FROM conversation_items"), reads);
        const QString said = outcome.sentence(path);
        EXPECT_FALSE(said.contains(QStringLiteral("every row of it"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QFileInfo(keptAs).fileName() + QStringLiteral("-wal")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("not read into the new store"))) << said.toStdString();
    }
}

// Another program's write beside a clone's -wal whose stamp still names the
// file's state before that write: an edit in place on pages the clone's
// -wal rewrites, rows deleted and inserted, an index made. Each moves what
// the stamp or the header keeps, so the clone's -wal is kept aside and the
// store opens with every row the program wrote, whole. And no false alarm:
// the store's own crash -wal after another program's write, or after
// another program vacuumed the store, is the user's last work, replayed.
TEST(PairProofTest, AnotherProgramsEditIsNeverUndoneByAClonesLog) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        std::string program; // another program's write of the store file, checkpointed
        bool clone;          // a clone's -wal beside it (else the store's own crash -wal after it)
        bool vacuumed = false;
    };
    const std::vector<Case> cases = {
        {"six items and a title edited in place",
         "UPDATE conversation_items SET text = 'edited by hand' WHERE id > 2994; UPDATE conversations SET "
         "title = 'edited by hand' WHERE id = 1",
         true},
        {"two items deleted and two inserted",
         "DELETE FROM conversation_items WHERE id IN (2999, 3000); INSERT INTO conversation_items (kind, "
         "conversation_id, raw_json, created_at, text) VALUES ('UserMessage', 30, '{}', 1, 'by hand 1'), "
         "('UserMessage', 30, '{}', 2, 'by hand 2')",
         true},
        {"an index made", "CREATE INDEX by_hand ON conversation_items(text)", true},
        {"an edit, then the store's own crash -wal",
         "UPDATE conversation_items SET text = 'edited by hand' WHERE id > 2994", false},
        {"the store vacuumed, then the store's own crash -wal", "", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        const QString scratch = dir.filePath(QStringLiteral("scratch%1").arg(n));
        makeTranscripts(path);
        const QString clone = copyOf(path, scratch + QStringLiteral("/clone"), {QString()});
        commitsOf(clone, 30, "clone", true);
        if (c.vacuumed) {
            exec(path, "DELETE FROM message_blocks WHERE id % 2 = 0");
            Persistence::setup(path).reset();
            exec(path, "VACUUM");
            // The app starts after it and writes, then crashes.
            Persistence::setup(path).reset();
        } else {
            anotherProgramWrites(path, c.program);
        }
        if (c.clone)
            besideIt(path, clone);
        else
            commitsOf(path, 30, "mine", true);
        const std::string items = "SELECT id || ':' || text FROM conversation_items ORDER BY id";
        // The user's store: the file alone beside a clone's -wal, else the pair.
        const QString users =
            copyOf(path, scratch + QStringLiteral("/users"), c.clone ? QStringList{QString()} : suffixes);
        const std::vector<std::string> expected = column(users, items);
        const std::string titles = column(users, "SELECT group_concat(title) FROM conversations").front();
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_EQ(store->keptAside().size(), c.clone ? 1u : 0u);
        if (c.clone) {
            EXPECT_TRUE(store->keptAside().front().other);
        }
        store.reset();
        EXPECT_EQ(column(path, items), expected);
        EXPECT_EQ(column(path, "SELECT group_concat(title) FROM conversations").front(), titles);
        EXPECT_EQ(integrityCheck(path), "ok");
    }
}

// A copy of a busy store of an older build's (schema 14): taken while the
// app checkpointed its -wal and after the -wal started over, the copy met
// the stamp's page before the checkpoint wrote it and tore a page the new
// -wal holds. SQLite reads the two whole; so does the start, which opens
// it writable with every row and migrates it, the files as they were kept.
// Where a page the -wal does not hold is torn too, the two do not read
// whole: the start records the damage before it refuses to migrate a
// damaged store, and no later start opens it writable.
TEST(PairProofTest, ALiveCopyWhoseWalStartedOverOpensWithEveryRow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString made = dir.filePath(QStringLiteral("made/default.store"));
    olderStore(made, 14, int(itemCount));
    const quint32 stampPage = rootPage(made, "store_stamp");
    const QByteArray earlierStamp = pageBytes(made, stampPage);
    olderAppends(made, 14, 200);
    // The app's checkpoint: the file holds every commit, the -wal starts over.
    exec(made, "SELECT count(*) FROM conversation_items");
    ASSERT_FALSE(QFileInfo::exists(made + QStringLiteral("-wal")));
    const std::vector<quint32> fileLeaves = leafPages(
        copyOf(made, dir.filePath(QStringLiteral("checkpointed")), {QString()}), "conversation_items");
    olderAppends(made, 14, 100);
    // A page of the file's items the new -wal writes anew, and one it does not.
    std::set<quint32> logged;
    const QString wal = made + QStringLiteral("-wal");
    ASSERT_TRUE(WalFrames::eachPageAt(wal, WalFrames::read(wal, 0).commits,
                                      [&](quint32 page, const QByteArray&) { logged.insert(page); }));
    const quint32 rewritten =
        logged.count(fileLeaves.back()) ? fileLeaves.back() : rootPage(made, "conversation_items");
    ASSERT_TRUE(logged.count(rewritten));
    const quint32 firstLeaf = fileLeaves.front();
    ASSERT_FALSE(logged.count(firstLeaf));
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole);
        const QString path = copyOf(made, dir.filePath(QStringLiteral("copy%1").arg(whole)));
        writeAt(path, qint64(stampPage - 1) * 4096, earlierStamp);
        // Torn where a write had begun: the page's first sector new, the rest not yet.
        writeAt(path, qint64(rewritten - 1) * 4096, QByteArray(512, '\0'));
        if (!whole)
            writeAt(path, qint64(firstLeaf - 1) * 4096, QByteArray(512, '\0'));
        const std::set<qint64> pair = itemsOfCopy(path, dir.filePath(QStringLiteral("pair%1").arg(whole)));
        EXPECT_NE(quickCheck(copyOf(path, dir.filePath(QStringLiteral("alone%1").arg(whole)), {QString()})),
                  "ok");
        if (whole) {
            ASSERT_EQ(pair.size(), 3300u);
            EXPECT_EQ(quickCheck(copyOf(path, dir.filePath(QStringLiteral("check%1").arg(whole)))), "ok");
            auto store = Persistence::setup(path);
            EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
            EXPECT_EQ(itemIds(*store), pair);
            ASSERT_EQ(store->keptAside().size(), 1u);
            EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::tornStore);
            store.reset();
            EXPECT_EQ(first(path, "PRAGMA user_version"), std::to_string(Schema::currentVersion()));
            EXPECT_EQ(integrityCheck(path), "ok");
            EXPECT_EQ(readableRows(path, "conversation_items", 20000), pair);
            continue;
        }
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            try {
                auto store = Persistence::setup(path);
                ADD_FAILURE() << "opened, read-only " << store->isReadOnly();
            } catch (const StoreError& error) {
                EXPECT_EQ(error.repairPath(), path) << error.description().toStdString();
            }
            EXPECT_TRUE(DamageRecord::find(path).has_value());
            EXPECT_EQ(first(path, "PRAGMA user_version"), "14");
        }
    }
}

// A -wal that carries no stamp (a build from before it) over a file whose
// items' sequence went on since (rows made and deleted) would set the
// sequence back, and give out identifiers the store gave before: kept aside.
TEST(PairProofTest, ALogWithoutAStampNeverSetsASequenceBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    olderStore(path, 10, int(itemCount));
    const QString clone = copyOf(path, dir.filePath(QStringLiteral("clone")), {QString()});
    exec(path,
         "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO "
         "conversation_items (kind, conversation_id, raw_json, created_at, text) SELECT 'UserMessage', 1, "
         "'{}', i, 'gone' FROM n; DELETE FROM conversation_items WHERE id > 3000; COMMIT");
    ASSERT_EQ(first(path, "SELECT seq FROM sqlite_sequence WHERE name = 'conversation_items'"), "3100");
    exec(clone, "INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/clone/', 'clone', 0)",
         true);
    besideIt(path, clone);
    auto store = Persistence::setup(path);
    EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
    ASSERT_EQ(store->keptAside().size(), 1u);
    EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::foreignLog);
    store.reset();
    EXPECT_EQ(first(path, "SELECT seq FROM sqlite_sequence WHERE name = 'conversation_items'"), "3100");
    EXPECT_EQ(first(path, "SELECT count(*) FROM projects"), "1");
}

// A -wal kept aside costs the room of the store file it is kept with, once:
// where the file has not changed since the copy kept before, the two are
// one file. With no room for the copy, the store opens read-only, as its
// file holds it, the -wal left beside it as it was, and the words say the
// disk is full and how much is needed.
TEST(PairProofTest, AKeptCopyTakesItsRoomOnceAndAFullDiskOpensTheStoreReadOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString made = dir.filePath(QStringLiteral("made/default.store"));
    makeTranscripts(made);
    const QString clone = copyOf(made, dir.filePath(QStringLiteral("clone")), {QString()});
    commitsOf(clone, 30, "clone", true);
    {
        // A damaged store (read-only, never written but its damage): each
        // start keeps the clone's -wal put beside it again.
        const QString path = copyOf(made, dir.filePath(QStringLiteral("damaged")), {QString()});
        commitsOf(path, 1, "mine", false); // went on from the state the clone left
        zeroPage(path, leafPages(path, "conversation_items")[50]);
        std::vector<KeptAside> kept;
        for (int start = 1; start <= 3; ++start) {
            besideIt(path, clone);
            auto store = Persistence::setup(path);
            ASSERT_TRUE(store->isDamaged());
            ASSERT_FALSE(store->keptAside().empty());
            kept.push_back(store->keptAside().back());
            EXPECT_EQ(kept.back().bytes, QFileInfo(path).size());
        }
        // The first start marked the damage in the file's header: the second
        // copy is of its own; the third start found the file as the second kept it.
        const auto inode = [](const QString& file) {
            struct stat info {};
            return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : ino_t(0);
        };
        EXPECT_NE(inode(kept[0].keptAs), inode(kept[1].keptAs));
        EXPECT_TRUE(kept[1].sameAs.isEmpty());
        EXPECT_EQ(kept[2].sameAs, kept[1].keptAs);
        EXPECT_EQ(inode(kept[2].keptAs), inode(kept[1].keptAs));
        EXPECT_EQ(readAll(kept[2].keptAs + QStringLiteral("-wal")), readAll(clone + QStringLiteral("-wal")));
    }
    const QString folder = dir.filePath(QStringLiteral("small"));
    // Room for the store and its -wal, not for a copy of the store.
    const qint64 room =
        QFileInfo(made).size() + QFileInfo(clone + QStringLiteral("-wal")).size() + 256 * 1024;
    SmallDisk disk(folder, room);
    if (disk.skipReason()) {
        std::cerr << "skipped: " << disk.skipReason()->toStdString() << '\n';
        return;
    }
    const QString path = copyOf(made, folder, {QString()});
    commitsOf(path, 1, "mine", false);
    besideIt(path, clone);
    const QByteArray log = readAll(path + QStringLiteral("-wal"));
    const std::set<qint64> alone = itemsOfCopy(path, dir.filePath(QStringLiteral("alone")), {QString()});
    auto store = Persistence::setup(path);
    EXPECT_TRUE(store->isReadOnly());
    EXPECT_FALSE(store->isDamaged());
    const QString said = store->readOnlyReason();
    EXPECT_TRUE(said.contains(QStringLiteral("the disk that holds the store is full"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("%1 MB there").arg((QFileInfo(made).size() + 999999) / 1000000)))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("read-only"))) << said.toStdString();
    EXPECT_EQ(itemIds(*store), alone);
    store.reset();
    EXPECT_EQ(readAll(path + QStringLiteral("-wal")), log);
    EXPECT_TRUE(KeptAside::copiesIn(path).isEmpty());
}

// An older build's -wal (schema 12: states, no trigger on its tables) is
// checked where its commits write, never by a read of the whole store: its
// own crash -wal is taken, and a clone's beside a file another program
// wrote rows into or deleted rows from (under the stamp it left as it was)
// is kept aside, the file's rows kept.
TEST(PairProofTest, AnOlderBuildsLogIsCheckedWhereItsCommitsWrite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        std::string program; // another program's write into the file (none: the store's own crash)
    };
    const std::vector<Case> cases = {
        {"its own crash -wal", ""},
        {"200 items added by another program",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) INSERT INTO "
         "conversation_items (kind, conversation_id, raw_json, created_at, text) SELECT 'UserMessage', 1, "
         "'{}', "
         "i, 'script ' || i FROM n"},
        {"375 items deleted by another program", "DELETE FROM conversation_items WHERE id > 2625"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        olderStore(path, 12, int(itemCount));
        const bool own = c.program.empty();
        const QString writer =
            own ? path : copyOf(path, dir.filePath(QStringLiteral("clone%1").arg(n)), {QString()});
        olderAppends(writer, 12, 30);
        if (!own) {
            anotherProgramWrites(path, c.program);
            besideIt(path, writer);
        }
        const std::set<qint64> expected = itemsOfCopy(path, dir.filePath(QStringLiteral("expected%1").arg(n)),
                                                      own ? suffixes : QStringList{QString()});
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_EQ(itemIds(*store), expected);
        EXPECT_EQ(store->keptAside().size(), own ? 0u : 1u);
        store.reset();
        EXPECT_EQ(integrityCheck(path), "ok");
    }
}
