// The store's start after a crash, with real files: writers killed inside
// their checkpoints, copies and touched times, -wal files of other stores
// and programs. What the app shows must be what SQLite itself recovers from
// a copy of the three files; what does not belong is kept, not replayed.

#include "ReadOnlyFolder.h"
#include "StoreRaw.h"
#include "TestSupport.h"

#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/Schema.h"
#include "store/DamageRecord.h"
#include "store/StoreError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <optional>

#include <unistd.h>

namespace {

using namespace StoreRaw;

// Runs the crasher (helpers/StoreCrasher.cpp) on the store; it must end killed.
void crash(const QString& storePath, const char* mode, int number) {
    QDir().mkpath(QFileInfo(storePath).absolutePath());
    QProcess crasher;
    crasher.start(QStringLiteral(ZORVAN_HELPER_STORE_CRASHER),
                  {storePath, QLatin1String(mode), QString::number(number)});
    ASSERT_TRUE(crasher.waitForFinished(120000));
    ASSERT_EQ(crasher.exitStatus(), QProcess::CrashExit) << crasher.readAllStandardError().toStdString();
}

// The three files at `path` (the store file alone when it has no -wal) do
// not read whole, as SQLite reads them from a copy in `scratch`.
void assertTorn(const QString& path, const QString& scratch) {
    ASSERT_NE(quickCheck(copyOf(path, scratch)), "ok") << "the case makes no torn store";
}

// Old damage that does not hinder reading: the freelist forgotten in the
// header (its pages then "never used"), as an old bug or tool may leave it.
void forgetFreelist(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(32)); // the first freelist trunk page and the count of free pages
    ASSERT_EQ(file.write(QByteArray(8, '\0')), 8);
}

// A page left half written, as a copy taken while it was being written
// finds it: its b-tree header zeroed.
void tearPage(const QString& path, quint32 page) {
    int pageSize = 0;
    pageBytes(path, 1, &pageSize);
    writeAt(path, qint64(page - 1) * pageSize + (page == 1 ? 100 : 0), QByteArray(12, '\0'));
}

void setModified(const QString& path, qint64 secondsFromNow) {
    const qint64 when = QDateTime::currentSecsSinceEpoch() + secondsFromNow;
    const timespec times[2] = {{time_t(when), 0}, {time_t(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The app writes into what it opened; then the store must be whole.
// (`oldDamage`: the store's own old damage stays, and nothing more.)
void writeAndCheck(std::shared_ptr<Persistence> store, const QString& path, bool oldDamage = false) {
    static int made = 0;
    ModelContext& context = store->mainContext();
    context.insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/after%1/").arg(++made)),
                                             std::nullopt, true, 0, QDateTime::currentDateTimeUtc()));
    context.save();
    store.reset();
    if (oldDamage)
        EXPECT_NE(quickCheck(path).find("is never used"), std::string::npos) << quickCheck(path);
    else
        EXPECT_EQ(quickCheck(path), "ok");
}

// Items of 6 KB beside the store's own, which spill into pages of their own.
constexpr const char* bigItems =
    "INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text) SELECT kind, "
    "conversation_id, hex(randomblob(3000)), created_at, text FROM conversation_items";

// Two profiles from one store, each written on on its own after the copy
// (A `inA` writes, checkpointed; B `inB`, left in its -wal), and B's -wal and
// -shm then beside A's store file, as a sync that carried B's small -wal
// before its store file leaves them. `bigB`: B's items are of another size,
// so B's pages over A's file would tear it.
void diverged(const QString& path, const QString& folder, int inA, int inB, bool bigB = false) {
    crash(path, "append", 20);
    Persistence::setup(path).reset();
    const QString other = copyOf(path, folder, {QString()});
    crash(path, "append", inA);
    Persistence::setup(path).reset();
    if (bigB) {
        for (int i = 0; i < inB; ++i)
            writeRaw(other,
                     "INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text, "
                     "provider_message_id) SELECT kind, conversation_id, hex(randomblob(1500)), created_at, "
                     "text, 'big' || random() FROM conversation_items LIMIT 1",
                     true);
    } else {
        crash(other, "append", inB);
    }
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(path + suffix);
        ASSERT_TRUE(QFile::copy(other + suffix, path + suffix));
    }
}

// A store with a past: written, crashed, opened again and closed (so its
// file holds what its first -wal held), then crashed by `mode`.
void crashWithHistory(const QString& storePath, const char* mode, int number) {
    crash(storePath, "append", 20);
    Persistence::setup(storePath).reset();
    ASSERT_FALSE(QFileInfo::exists(storePath + QStringLiteral("-wal")));
    crash(storePath, mode, number);
}

} // namespace

TEST(RecoveryTest, TheStartShowsWhatSqliteRecoversAndKeepsWhatDoesNotBelong) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    enum class Outcome {
        replayed,             // the store's own -wal: the app shows what SQLite recovers from a copy
        logKeptAside,         // the store as its file alone holds it; the -wal kept aside, unread
        leftAlone,            // another program's database: refused, its three files untouched
        logKeptAsideReadOnly, // the -wal kept aside; the file alone, not whole, shown read-only as it reads
        damagedReadOnly,      // its own -wal, but the two do not read whole: read-only, nothing touched
        // The file alone does not read whole, the two do, the -wal written
        // over a later state of the same store: that reading is the store,
        // the files as they were kept together beside it.
        pairIsTheStore,
    };
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        Outcome outcome;
        bool oldDamage = false; // the store file's own, which reading does not meet
    };
    const std::vector<Case> cases = {
        {"killed at the 2nd page write of a checkpoint",
         [](const QString& path) { crashWithHistory(path, "checkpoint", 2); }, Outcome::replayed},
        {"killed at the 10th page write of a checkpoint",
         [](const QString& path) { crashWithHistory(path, "checkpoint", 10); }, Outcome::replayed},
        {"the quit cut at the 2nd page write of its checkpoint",
         [](const QString& path) { crashWithHistory(path, "quit", 2); }, Outcome::replayed},
        {"old free-page damage, then a crash",
         [&dir](const QString& path) {
             crash(path, "append", 40);
             Persistence::setup(path).reset();
             writeRaw(path, "DELETE FROM conversation_items WHERE id % 3 = 0", false);
             forgetFreelist(path);
             ASSERT_NE(
                 quickCheck(copyOf(path, dir.filePath(QStringLiteral("damaged")))).find("is never used"),
                 std::string::npos);
             crash(path, "append", 30);
         },
         Outcome::replayed, true},
        {"a crashed folder copied -wal first",
         [&dir](const QString& path) {
             const QString crashed = dir.filePath(QStringLiteral("crashed/default.store"));
             crashWithHistory(crashed, "checkpoint", 10);
             QDir().mkpath(QFileInfo(path).absolutePath());
             for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QString()})
                 ASSERT_TRUE(QFile::copy(crashed + suffix, path + suffix));
             setModified(path + QStringLiteral("-wal"), -60);
             setModified(path + QStringLiteral("-shm"), -60);
         },
         Outcome::replayed},
        {"the store's time touched after a crash",
         [](const QString& path) {
             crashWithHistory(path, "checkpoint", 2);
             setModified(path, 3600);
         },
         Outcome::replayed},
        {"another profile's -wal",
         [&dir](const QString& path) {
             crashWithHistory(path, "append", 30);
             const QString other = dir.filePath(QStringLiteral("profileB/default.store"));
             crash(other, "append", 60);
             for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                 QFile::remove(path + suffix);
                 ASSERT_TRUE(QFile::copy(other + suffix, path + suffix));
             }
         },
         Outcome::logKeptAside},
        {"an older -wal of its own, put back",
         [&dir](const QString& path) {
             crash(path, "append", 30);
             const QString old = copyOf(path, dir.filePath(QStringLiteral("old")));
             writeAndCheck(Persistence::setup(path), path); // takes it in, writes on, closes
             ASSERT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
             for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
                 ASSERT_TRUE(QFile::copy(old + suffix, path + suffix));
         },
         Outcome::logKeptAside},
        {"a backup put back beside the crash's newer -wal",
         [&dir](const QString& path) {
             crash(path, "append", 20);
             Persistence::setup(path).reset();
             const QString backup = copyOf(path, dir.filePath(QStringLiteral("backup")), {QString()});
             crashWithHistory(path, "append", 200);
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::copy(backup, path));
             assertTorn(path, dir.filePath(QStringLiteral("backupMix")));
         },
         Outcome::logKeptAside},
        {"a backup put back beside a -wal that tears only an index",
         [&dir](const QString& path) {
             crash(path, "append", 2);
             Persistence::setup(path).reset();
             const QString backup = copyOf(path, dir.filePath(QStringLiteral("indexBackup")), {QString()});
             // After the backup: a row of another id; then a crash's -wal that
             // touches only that row's table page (and the stamp's).
             writeRaw(path,
                      "INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text, "
                      "provider_message_id) SELECT kind, conversation_id, raw_json, created_at, text, "
                      "'msg-after-backup' FROM conversation_items LIMIT 1",
                      false);
             writeRaw(path,
                      "UPDATE conversation_items SET output_tokens = 7 WHERE id = (SELECT max(id) FROM "
                      "conversation_items)",
                      true);
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::copy(backup, path));
             const QString mix = copyOf(path, dir.filePath(QStringLiteral("indexMix")));
             // What a whole-store quick_check passes: only the index misses the row.
             EXPECT_EQ(quickCheck(mix), "ok");
             ASSERT_NE(integrityCheck(mix), "ok");
         },
         Outcome::logKeptAside},
        {"a copied profile whose -wal counts further",
         [&dir](const QString& path) {
             crash(path, "append", 20);
             Persistence::setup(path).reset();
             const QString other = copyOf(path, dir.filePath(QStringLiteral("copied")), {QString()});
             // Each goes on on its own: this one a little, the copy much further.
             {
                 auto store = Persistence::setup(path);
                 store->mainContext().insert(
                     std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/only-here/")),
                                               std::nullopt, true, 0, QDateTime::currentDateTimeUtc()));
                 store->mainContext().save();
             }
             crashWithHistory(other, "append", 200);
             for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
                 ASSERT_TRUE(QFile::copy(other + suffix, path + suffix));
             assertTorn(path, dir.filePath(QStringLiteral("copiedMix")));
         },
         Outcome::logKeptAside},
        {"a live copy that took the store before its -wal",
         [&dir](const QString& path) {
             const QString live = dir.filePath(QStringLiteral("live/default.store"));
             crash(live, "append", 20);
             Persistence::setup(live).reset();
             copyOf(live, QFileInfo(path).absolutePath(), {QString()}); // the store first
             crashWithHistory(live, "append", 200);                     // written on, then its -wal
             copyOf(live, QFileInfo(path).absolutePath(), {QStringLiteral("-wal"), QStringLiteral("-shm")});
             assertTorn(path, dir.filePath(QStringLiteral("liveMix")));
         },
         Outcome::logKeptAside},
        {"a live copy that took the store mid-checkpoint, before its -wal",
         [&dir](const QString& path) {
             const QString live = dir.filePath(QStringLiteral("liveTorn/default.store"));
             crashWithHistory(live, "checkpoint", 10);
             copyOf(live, QFileInfo(path).absolutePath(), {QString()}); // torn alone
             assertTorn(path, dir.filePath(QStringLiteral("liveTornAlone")));
             Persistence::setup(live).reset();
             crashWithHistory(live, "append", 200);
             copyOf(live, QFileInfo(path).absolutePath(), {QStringLiteral("-wal"), QStringLiteral("-shm")});
             assertTorn(path, dir.filePath(QStringLiteral("liveTornMix")));
         },
         // The torn file alone still reads as far as it goes: shown so, never
         // traded for an empty store.
         Outcome::logKeptAsideReadOnly},
        {"a live copy that took the store mid-checkpoint, then its -wal: the two read whole",
         [&dir](const QString& path) {
             const QString live = dir.filePath(QStringLiteral("livePair/default.store"));
             crash(live, "append", 20);
             Persistence::setup(live).reset();
             const quint32 stamp = rootPage(live, "store_stamp");
             const QByteArray earlierStamp = pageBytes(live, stamp);
             crash(live, "append", 200);
             Persistence::setup(live).reset();
             // Written on after its checkpoint: every item's page anew in its -wal.
             writeRaw(live, "UPDATE conversation_items SET output_tokens = 7", true);
             copyOf(live, QFileInfo(path).absolutePath());
             // The copy of the file met the checkpoint before it: the stamp's
             // page as it was, an item's page half written.
             int pageSize = 0;
             pageBytes(path, 1, &pageSize);
             writeAt(path, qint64(stamp - 1) * pageSize, earlierStamp);
             tearPage(path, leafPages(path, "conversation_items").front());
             assertTorn(copyOf(path, dir.filePath(QStringLiteral("livePairAlone")), {QString()}),
                        dir.filePath(QStringLiteral("livePairAloneCheck")));
         },
         // Whole together, and the -wal went on from a later state than the
         // stamp page the copy took: every row of the two, as SQLite reads them.
         Outcome::pairIsTheStore},
        {"a backup with old damage put back beside the crash's newer -wal",
         [&dir](const QString& path) {
             crash(path, "append", 40);
             Persistence::setup(path).reset();
             writeRaw(path, "DELETE FROM conversation_items WHERE id % 3 = 0", false);
             forgetFreelist(path);
             const QString backup = copyOf(path, dir.filePath(QStringLiteral("damagedBackup")), {QString()});
             crashWithHistory(path, "append", 30);
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::copy(backup, path));
         },
         // Lost free pages hinder nothing: written anew, every row kept, not given up.
         Outcome::logKeptAside},
        {"two copies diverged at the same count",
         [&dir](const QString& path) { diverged(path, dir.filePath(QStringLiteral("sameCount")), 30, 30); },
         Outcome::logKeptAside},
        {"two copies diverged, the store's count inside the -wal's range",
         [&dir](const QString& path) { diverged(path, dir.filePath(QStringLiteral("inRange")), 20, 60); },
         Outcome::logKeptAside},
        {"two copies diverged with items of another size",
         [&dir](const QString& path) {
             diverged(path, dir.filePath(QStringLiteral("otherSize")), 30, 30, true);
         },
         Outcome::logKeptAside},
        {"a -wal that never writes the stamp, over an older backup",
         [&dir](const QString& path) {
             crash(path, "append", 20);
             Persistence::setup(path).reset();
             const QString backup = copyOf(path, dir.filePath(QStringLiteral("toolBackup")), {QString()});
             crash(path, "append", 200);
             Persistence::setup(path).reset();
             // A tool's writes (or an older version's): no stamp.
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
             sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
             ASSERT_EQ(sqlite3_exec(db,
                                    "INSERT INTO conversation_items (kind, conversation_id, raw_json, "
                                    "created_at, text) SELECT kind, conversation_id, raw_json, created_at, "
                                    "'added by a tool' FROM conversation_items LIMIT 20",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::copy(backup, path));
             assertTorn(path, dir.filePath(QStringLiteral("toolMix")));
         },
         Outcome::logKeptAside},
        {"a torn live copy that does not read alone beside the -wal that continues it",
         [&dir](const QString& path) {
             const QString live = dir.filePath(QStringLiteral("liveSchema/default.store"));
             crash(live, "append", 20);
             Persistence::setup(live).reset();
             const quint32 projects = rootPage(live, "projects");
             ASSERT_GT(projects, 1u);
             copyOf(live, QFileInfo(path).absolutePath(), {QString()});
             writeRaw(live, bigItems, true); // grows the store: its -wal holds the first page anew
             copyOf(live, QFileInfo(path).absolutePath(), {QStringLiteral("-wal"), QStringLiteral("-shm")});
             // The copy met two pages mid-write: the first, which the -wal
             // mends, and the projects' table, which it does not hold.
             tearPage(path, 1);
             tearPage(path, projects);
             assertTorn(path, dir.filePath(QStringLiteral("liveSchemaMix")));
         },
         Outcome::damagedReadOnly},
        {"another program's database, its tables only in its -wal",
         [](const QString& path) {
             QDir().mkpath(QFileInfo(path).absolutePath());
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
             sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
             ASSERT_EQ(sqlite3_exec(db,
                                    "PRAGMA journal_mode = WAL; CREATE TABLE notes (id INTEGER PRIMARY KEY, "
                                    "text TEXT); INSERT INTO notes (text) VALUES ('mine')",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
             ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 32);
         },
         Outcome::leftAlone},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        c.make(path);
        const QByteArray log = readAll(path + QStringLiteral("-wal"));
        ASSERT_GT(log.size(), 32);
        std::vector<QByteArray> before;
        for (const QString& suffix : suffixes)
            before.push_back(readAll(path + suffix));
        const QString scratch = dir.filePath(QStringLiteral("copy%1").arg(n));
        // What SQLite recovers: from the three files, or, for a -wal that is
        // not the store's, from the store file alone.
        const bool logAside =
            c.outcome == Outcome::logKeptAside || c.outcome == Outcome::logKeptAsideReadOnly;

        const qint64 expected =
            itemsBySqlite(logAside ? copyOf(path, scratch, {QString()}) : copyOf(path, scratch));

        if (c.outcome == Outcome::leftAlone) {
            try {
                Persistence::setup(path);
                ADD_FAILURE() << "opened";
            } catch (const StoreError& error) {
                EXPECT_EQ(error.kind(), StoreError::Kind::Foreign) << error.description().toStdString();
            }
            // The store file and its -wal byte for byte; the -shm, SQLite's
            // index of the -wal, which any reader of it rebuilds, still there.
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(readAll(path + suffixes[i]), before[i]) << suffixes[i].toStdString();
            EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("-shm")));
            continue;
        }
        if (c.outcome == Outcome::damagedReadOnly) {
            // Twice: the damage found holds at the next start. Nothing of the
            // store is written but its damage, in its -wal's header page and
            // the id in the file's own header.
            for (int start = 0; start < 2; ++start) {
                auto store = Persistence::setup(path);
                EXPECT_TRUE(store->isReadOnly());
                EXPECT_TRUE(store->isDamaged());
                EXPECT_NE(store->readOnlyReason().indexOf(QStringLiteral("damaged")), -1)
                    << store->readOnlyReason().toStdString();
                EXPECT_TRUE(store->keptAside().empty());
            }
            EXPECT_EQ(readAll(path), flagged(before[0]));
            EXPECT_TRUE(readAll(path + QStringLiteral("-wal")).startsWith(before[1]));
            continue;
        }
        if (c.outcome == Outcome::logKeptAsideReadOnly) {
            // Not traded for an empty store: shown as far as it reads, and
            // nothing is written into it.
            {
                auto store = Persistence::setup(path);
                EXPECT_TRUE(store->isReadOnly());
                EXPECT_TRUE(store->offersRepair());
                EXPECT_NE(store->readOnlyReason().indexOf(QStringLiteral("damaged")), -1);
                ASSERT_EQ(store->keptAside().size(), 1u);
                EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::foreignLog);
                EXPECT_EQ(readAll(store->keptAside()[0].keptAs + QStringLiteral("-wal")), log);
                if (expected >= 0) {
                    EXPECT_EQ(store->mainContext().count<ConversationItem>(), expected);
                }
            }
            // Nothing written into it but its damage, in its header's id.
            EXPECT_EQ(readAll(path), flagged(before[0]));
            continue;
        }
        ASSERT_GT(expected, 0);
        auto store = Persistence::setup(path);
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), expected);
        if (c.outcome == Outcome::replayed) {
            EXPECT_TRUE(store->keptAside().empty());
            EXPECT_TRUE(QDir(QFileInfo(path).absolutePath())
                            .entryList({QStringLiteral("*.corrupt-*")}, QDir::Files)
                            .isEmpty());
        } else {
            ASSERT_EQ(store->keptAside().size(), 1u);
            EXPECT_EQ(store->keptAside()[0].why, c.outcome == Outcome::pairIsTheStore
                                                     ? KeptAside::Why::tornStore
                                                     : KeptAside::Why::foreignLog);
            EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
            const QString keptAs = store->keptAside()[0].keptAs;
            EXPECT_EQ(readAll(keptAs + QStringLiteral("-wal")), log);
            // The store goes on where it is; the file as the -wal was judged
            // beside is kept with it, so the two still read together.
            EXPECT_EQ(readAll(keptAs), before[0]);
        }
        writeAndCheck(std::move(store), path, c.oldDamage);
    }
}

// A writer killed at random writes, start after start: each start shows what
// SQLite recovers and keeps nothing of the store's own aside.
// ZORVAN_RECOVERY_ROUNDS sets the number of kills (a long soak: 150).
TEST(RecoveryTest, AWriterKilledAtRandomLosesNothingSqliteRecovers) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int rounds = qEnvironmentVariableIsSet("ZORVAN_RECOVERY_ROUNDS")
                           ? qEnvironmentVariableIntValue("ZORVAN_RECOVERY_ROUNDS")
                           : 12;
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    qint64 last = 0;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        crash(path, "random", round);
        const qint64 expected =
            itemsBySqlite(copyOf(path, dir.filePath(QStringLiteral("copy%1").arg(round))));
        EXPECT_GE(expected, last);
        auto store = Persistence::setup(path);
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), expected);
        EXPECT_TRUE(store->keptAside().empty());
        last = expected;
        QDir(dir.filePath(QStringLiteral("copy%1").arg(round))).removeRecursively();
    }
    EXPECT_EQ(quickCheck(path), "ok");
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
}

namespace {

// The schema before the stamp's states, and its stamp: a count alone.
constexpr int previousVersion = 11;
constexpr const char* previousStampSql = "UPDATE store_stamp SET writes = writes + 1";

// A store as the previous version left it: 20 items, its stamp at 20.
void previousStore(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::string sql = "PRAGMA journal_mode = WAL; BEGIN;";
    for (const Schema::Migration& migration : Schema::migrations())
        if (migration.version <= previousVersion)
            sql += std::string(migration.sql) +
                   "; PRAGMA user_version = " + std::to_string(migration.version) + ";";
    sql += R"sql(
PRAGMA application_id = 1517253238;
INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/previous/', 'previous', 0);
INSERT INTO conversations (project_id, created_at, last_activity_at) VALUES (1, 0, 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
  INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text)
  SELECT 'UserMessage', 1, '{}', i, 'base ' || i FROM n;
INSERT INTO store_stamp (id, identity, writes) VALUES (1, 'previous-store', 20);
COMMIT;)sql";
    exec(path, sql);
}

// `count` writes of the previous version's, each with its stamp, on an open connection.
void previousWrites(sqlite3* db, int count, const std::string& tag) {
    for (int i = 0; i < count; ++i) {
        const std::string write = "BEGIN; INSERT INTO conversation_items (kind, conversation_id, raw_json, "
                                  "created_at, text) VALUES ('UserMessage', 1, '{}', 0, '" +
                                  tag + " " + std::to_string(i) + "'); " + previousStampSql + "; COMMIT";
        ASSERT_EQ(sqlite3_exec(db, write.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
    }
}

// The same on a connection of their own; `leaveLog`: left in the -wal, as a crash leaves them.
void previousWrites(const QString& path, int count, const std::string& tag, bool leaveLog) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    if (leaveLog)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    previousWrites(db, count, tag);
    sqlite3_close(db);
}

} // namespace

// Stamps from before the states carry counts alone: a -wal whose count goes
// on from the file's is the previous version's crash -wal, taken once the
// two read whole and keep the file's rows; one whose count does not (a copy
// that went on on its own) continues the file only where the file holds,
// page for page, one of its states; else it is kept aside, unread, and the
// store stays whole as its file holds it.
TEST(RecoveryTest, ThePreviousVersionsStampsAreJudgedByTheStateItself) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        qint64 alone;      // what the file holds alone, as the case makes it
        qint64 items;      // what the store then holds
        bool logKeptAside; // the -wal kept aside, unread
    };
    const std::vector<Case> cases = {
        {"two copies diverged: A's file, B's crash's -wal",
         [&dir](const QString& path) {
             previousStore(path);
             const QString other = copyOf(path, dir.filePath(QStringLiteral("previousB")), {QString()});
             previousWrites(path, 30, "a", false);
             previousWrites(other, 30, "b", true);
             for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
                 ASSERT_TRUE(QFile::copy(other + suffix, path + suffix));
         },
         50, 50, true},
        {"its own crash's -wal",
         [](const QString& path) {
             previousStore(path);
             previousWrites(path, 30, "a", true);
         },
         20, 50, false},
        {"its own -wal, checkpointed whole while a reader kept it, then written on",
         [](const QString& path) {
             previousStore(path);
             sqlite3* writer = nullptr;
             sqlite3* reader = nullptr;
             ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &writer), SQLITE_OK);
             ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &reader), SQLITE_OK);
             sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
             sqlite3_db_config(reader, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
             sqlite3_wal_autocheckpoint(writer, 0);
             previousWrites(writer, 10, "a");
             // The reader keeps the -wal from starting over after the
             // checkpoint, so the next writes follow in it.
             ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM conversation_items", nullptr,
                                    nullptr, nullptr),
                       SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(writer, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             previousWrites(writer, 20, "b");
             sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
             sqlite3_close(reader);
             sqlite3_close(writer);
         },
         30, 50, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("previous%1/default.store").arg(++n));
        c.make(path);
        const QByteArray log = readAll(path + QStringLiteral("-wal"));
        ASSERT_GT(log.size(), 32);
        const qint64 alone =
            itemsBySqlite(copyOf(path, dir.filePath(QStringLiteral("alone%1").arg(n)), {QString()}));
        ASSERT_EQ(alone, c.alone);
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), c.items);
        if (c.logKeptAside) {
            ASSERT_EQ(store->keptAside().size(), 1u);
            EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::foreignLog);
            EXPECT_EQ(readAll(store->keptAside()[0].keptAs + QStringLiteral("-wal")), log);
        } else {
            EXPECT_TRUE(store->keptAside().empty());
        }
        writeAndCheck(std::move(store), path);
    }
}

// After a crash, a store on a folder that cannot be written to opens
// read-only with what SQLite recovers from its -wal, and the store file and
// its -wal stay byte for byte as they were.
TEST(RecoveryTest, ACrashedStoreInAFolderThatCannotBeWrittenToOpensReadOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    crashWithHistory(path, "append", 30);
    const qint64 expected = itemsBySqlite(copyOf(path, dir.filePath(QStringLiteral("copy"))));
    ASSERT_GT(expected, 0);
    std::vector<QByteArray> before;
    for (const QString& suffix : suffixes)
        before.push_back(readAll(path + suffix));
    // The same files where a backup tool left out the -shm, which SQLite
    // needs to read the -wal and cannot make there: the store file alone,
    // and the notice says what is not shown and what to do.
    const QString withoutIndex =
        copyOf(path, dir.filePath(QStringLiteral("noShm")), {QString(), QStringLiteral("-wal")});
    const qint64 alone = itemsBySqlite(copyOf(path, dir.filePath(QStringLiteral("alone")), {QString()}));
    ReadOnlyFolder readOnly(QFileInfo(path).absolutePath());
    if (readOnly.skipReason())
        GTEST_SKIP() << readOnly.skipReason()->toStdString();
    {
        auto store = Persistence::setup(path);
        EXPECT_TRUE(store->isReadOnly());
        EXPECT_NE(store->readOnlyReason().indexOf(QStringLiteral("writable")), -1);
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), expected);
        EXPECT_TRUE(store->keptAside().empty());
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(readAll(path + suffixes[i]), before[i]) << suffixes[i].toStdString();

    ReadOnlyFolder alsoReadOnly(QFileInfo(withoutIndex).absolutePath());
    ASSERT_FALSE(alsoReadOnly.skipReason());
    {
        auto store = Persistence::setup(withoutIndex);
        EXPECT_TRUE(store->isReadOnly());
        const QString reason = store->readOnlyReason();
        EXPECT_NE(reason.indexOf(QStringLiteral("no -shm")), -1) << reason.toStdString();
        EXPECT_NE(reason.indexOf(QStringLiteral("latest changes")), -1) << reason.toStdString();
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), alone);
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(readAll(withoutIndex + suffixes[i]), before[i]) << suffixes[i].toStdString();
}

// A -wal or -shm that is a folder: a sentence that says so and what to do; nothing is touched.
TEST(RecoveryTest, ACompanionThatIsAFolderIsSaidPlainly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        SCOPED_TRACE(suffix.toStdString());
        const QString path = dir.filePath(suffix.mid(1) + QStringLiteral("/default.store"));
        Persistence::setup(path).reset();
        ASSERT_TRUE(QDir().mkpath(path + suffix));
        const QByteArray before = readAll(path);
        try {
            Persistence::setup(path);
            ADD_FAILURE() << "opened";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::Open);
            EXPECT_NE(error.description().indexOf(QStringLiteral("is a folder, not a file")), -1)
                << error.description().toStdString();
        }
        EXPECT_EQ(readAll(path), before);
        EXPECT_TRUE(QFileInfo(path + suffix).isDir());
    }
}

namespace {

// What the store writer's "open" printed.
struct OpenedAs {
    bool failed = false;
    bool readOnly = false;
    qint64 items = -1;
    QString text; // the read-only reason or the failure
};

// Opens the store in a second process as a user who cannot write what this
// process made: as root (whom no mode stops), an unprivileged user through
// setpriv, the files being root's; otherwise this user, with the files'
// modes taken down to what another user's would allow (`otherModes`
// becomes the owner's).
class OtherUser {
public:
    explicit OtherUser(const QString& folder) : m_folder(folder) {
        if (::geteuid() != 0)
            return;
        m_setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (m_setpriv.isEmpty())
            m_skip = QStringLiteral("no setpriv to run as another user");
        // The other user works in the folder, as in a home folder of its own.
        for (QString at = folder; at != QStringLiteral("/") && !at.isEmpty(); at = QFileInfo(at).path())
            if (at.startsWith(QDir::tempPath()) && at != QDir::tempPath())
                ::chmod(QFile::encodeName(at).constData(), at == folder ? 0777 : 0755);
    }
    bool asRoot() const { return ::geteuid() == 0; }
    std::optional<QString> skipReason() const { return m_skip; }
    // Gives the file to the other user (root: `mode`, owned by root; else
    // this user's with the owner's bits of `mode`'s "other" bits).
    void setMode(const QString& path, mode_t mode) const {
        const mode_t effective = asRoot() ? mode : (mode & 07) << 6;
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), effective), 0);
    }
    // The way back the notice names: the files are the other user's again.
    void giveBack(const QString& path) const {
        if (asRoot()) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    }
    QString advice() const {
        return asRoot() ? QStringLiteral("sudo chown") : QStringLiteral("chmod -R u+rwX");
    }
    OpenedAs open(const QString& storePath) const {
        QProcess process;
        QStringList arguments = {storePath, QStringLiteral("open")};
        if (asRoot()) {
            arguments.prepend(QStringLiteral(ZORVAN_HELPER_STORE_WRITER));
            arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups")} +
                        arguments;
            process.start(m_setpriv, arguments);
        } else {
            process.start(QStringLiteral(ZORVAN_HELPER_STORE_WRITER), arguments);
        }
        EXPECT_TRUE(process.waitForFinished(60000));
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
        OpenedAs opened;
        const QStringList first = lines.value(0).split(QLatin1Char(' '));
        opened.failed = first.value(0) == QLatin1String("failed");
        opened.readOnly = first.value(1) == QLatin1String("1");
        opened.items = first.value(3).toLongLong();
        opened.text = lines.value(1);
        EXPECT_TRUE(opened.failed || first.value(0) == QLatin1String("read-only"))
            << process.readAllStandardError().toStdString();
        return opened;
    }

private:
    QString m_folder;
    QString m_setpriv;
    std::optional<QString> m_skip;
};

} // namespace

// A store this user cannot write, in a folder they can (a start under sudo
// made it, or left its -wal and -shm after a crash): it opens read-only, as
// far as SQLite reads it, and says whose the files are and what to do;
// nothing of it is touched, and the way back works.
TEST(RecoveryTest, AStoreOfAnotherUsersOpensReadOnlyAndSaysWhoseItIs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("store"));
    const QString path = folder + QStringLiteral("/default.store");
    crashWithHistory(path, "append", 30);
    const qint64 alone = itemsBySqlite(copyOf(path, dir.filePath(QStringLiteral("alone")), {QString()}));
    const qint64 whole = itemsBySqlite(copyOf(path, dir.filePath(QStringLiteral("whole"))));
    ASSERT_GT(whole, alone);
    OtherUser other(folder);
    if (other.skipReason())
        GTEST_SKIP() << other.skipReason()->toStdString();
    std::vector<QByteArray> before;
    for (const QString& suffix : suffixes)
        before.push_back(readAll(path + suffix));
    const QString wal = path + QStringLiteral("-wal");
    const QString shm = path + QStringLiteral("-shm");

    // The -wal and -shm of a crashed start under sudo: the store file alone.
    other.setMode(path, 0666);
    other.setMode(wal, 0600);
    other.setMode(shm, 0600);
    OpenedAs opened = other.open(path);
    EXPECT_FALSE(opened.failed) << opened.text.toStdString();
    EXPECT_TRUE(opened.readOnly);
    EXPECT_EQ(opened.items, alone);
    EXPECT_NE(opened.text.indexOf(QStringLiteral("-wal")), -1) << opened.text.toStdString();
    EXPECT_NE(opened.text.indexOf(other.advice()), -1) << opened.text.toStdString();
    if (other.asRoot()) {
        EXPECT_NE(opened.text.indexOf(QStringLiteral("belong to root")), -1) << opened.text.toStdString();
    }

    // Readable but not to be written: all of it, read-only.
    other.setMode(wal, 0644);
    other.setMode(shm, 0644);
    opened = other.open(path);
    EXPECT_TRUE(opened.readOnly);
    EXPECT_EQ(opened.items, whole);
    EXPECT_NE(opened.text.indexOf(other.advice()), -1) << opened.text.toStdString();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(readAll(path + suffixes[i]), before[i]) << suffixes[i].toStdString();

    // A store file it cannot read at all: whose it is and what to do.
    other.setMode(path, 0600);
    opened = other.open(path);
    EXPECT_TRUE(opened.failed);
    EXPECT_NE(opened.text.indexOf(other.advice()), -1) << opened.text.toStdString();

    // The way back: the files its user's again, it opens whole and writable.
    for (const QString& suffix : suffixes)
        other.giveBack(path + suffix);
    opened = other.open(path);
    EXPECT_FALSE(opened.failed) << opened.text.toStdString();
    EXPECT_FALSE(opened.readOnly) << opened.text.toStdString();
    EXPECT_EQ(opened.items, whole);
}

namespace {

// Old damage that writing would make worse: the freelist also names a page
// in use (SQLite: "2nd reference to page N"), which the next page the store
// takes from the freelist would overwrite.
void freelistNamesUsedPage(const QString& path) {
    int pageSize = 0;
    const QByteArray first = pageBytes(path, 1, &pageSize);
    const quint32 trunk = be32At(first, 32);
    ASSERT_GT(trunk, 0u) << "no freelist";
    ASSERT_GT(be32At(pageBytes(path, trunk), 4), 0u) << "no free leaf page";
    const quint32 root = rootPage(path, "conversation_items");
    ASSERT_GT(root, 1u);
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((root >> (24 - 8 * i)) & 0xff);
    writeAt(path, qint64(trunk - 1) * pageSize + 8, bytes);
}

} // namespace

// A store found damaged (here as the start keeps another store's -wal aside
// and checks it) stays read-only with its notice, the kept -wal named, at
// every start until the user repairs it; the repair keeps every row that
// reads and the damaged store beside it, and the store is then written as
// ever.
TEST(RecoveryTest, ADamageFoundStaysUntilRepairedWithEveryRowThatReads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    crash(path, "append", 60);
    Persistence::setup(path).reset();
    writeRaw(path, bigItems, false);
    writeRaw(path, "DELETE FROM conversation_items WHERE length(raw_json) > 1000 AND id % 2 = 0", false);
    freelistNamesUsedPage(path);
    const QString alone = copyOf(path, dir.filePath(QStringLiteral("alone")), {QString()});
    ASSERT_NE(integrityCheck(alone).find("2nd reference"), std::string::npos) << integrityCheck(alone);
    const qint64 rows = itemsBySqlite(alone);
    ASSERT_GT(rows, 0);
    const QString other = dir.filePath(QStringLiteral("other/default.store"));
    crash(other, "append", 10);
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        ASSERT_TRUE(QFile::copy(other + suffix, path + suffix));
    const QByteArray damaged = readAll(path);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        auto store = Persistence::setup(path);
        EXPECT_TRUE(store->isReadOnly());
        EXPECT_TRUE(store->isDamaged());
        EXPECT_NE(store->readOnlyReason().indexOf(QStringLiteral("2nd reference")), -1)
            << store->readOnlyReason().toStdString();
        ASSERT_EQ(store->keptAside().size(), 1u);
        EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::foreignLog);
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), rows);
        store->mainContext().insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/no/")),
                                                              std::nullopt, true, 0,
                                                              QDateTime::currentDateTimeUtc()));
        EXPECT_THROW(store->mainContext().save(), StoreError);
    }
    EXPECT_EQ(readAll(path), flagged(damaged));

    const QString kept = Persistence::repair(path).keptAs;
    EXPECT_EQ(readAll(kept), flagged(damaged));
    EXPECT_FALSE(QFileInfo::exists(DamageRecord::path(path)));
    EXPECT_EQ(integrityCheck(copyOf(path, dir.filePath(QStringLiteral("repaired")), {QString()})), "ok");
    auto store = Persistence::setup(path);
    EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
    // The repair and the -wal kept while damaged, said until dismissed.
    ASSERT_EQ(store->keptAside().size(), 2u);
    EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::foreignLog);
    EXPECT_EQ(store->keptAside()[1].why, KeptAside::Why::repaired);
    EXPECT_EQ(store->keptAside()[1].keptAs, kept);
    EXPECT_EQ(store->mainContext().count<ConversationItem>(), rows);
    writeAndCheck(std::move(store), path);
}

// Pages changed behind the running app: the first read that meets them
// stops every write and has SQLite check the store, which finds it damaged:
// read-only with its notice; nothing is written after that, and the next
// start says so again.
TEST(RecoveryTest, AStoreDamagedWhileOpenTurnsReadOnlyAtTheFirstFailedRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    crash(path, "append", 200);
    Persistence::setup(path).reset();
    const quint32 root = rootPage(path, "conversation_items");
    ASSERT_GT(root, 1u);
    auto store = Persistence::setup(path);
    ASSERT_FALSE(store->isDamaged());
    int pageSize = 0;
    pageBytes(path, 1, &pageSize);
    auto reader = store->makeContext();
    // Another process changes them, as a disk or a tool would: a descriptor
    // of the store opened here would drop SQLite's locks.
    QProcess dd;
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path,
              QStringLiteral("bs=%1").arg(pageSize), QStringLiteral("seek=%1").arg(root - 1),
              QStringLiteral("count=1"), QStringLiteral("conv=notrunc")});
    ASSERT_TRUE(dd.waitForFinished(60000));
    ASSERT_EQ(dd.exitCode(), 0) << dd.readAllStandardError().toStdString();

    std::atomic<int> said = 0;
    store->setStateHandler([&said] { ++said; });
    EXPECT_THROW(reader->fetch<ConversationItem>(), StoreError);
    EXPECT_TRUE(store->isReadOnly());
    EXPECT_TRUE(store->hasFailedRead());
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->isDamaged(); }, 60000));
    EXPECT_NE(store->readOnlyReason().indexOf(QStringLiteral("damaged")), -1);
    EXPECT_EQ(said, 2); // read-only at once, damaged once SQLite's check said so
    EXPECT_THROW(reader->fetch<ConversationItem>(), StoreError);
    EXPECT_EQ(said, 2);
    EXPECT_TRUE(QFileInfo::exists(DamageRecord::path(path)));

    const QByteArray file = readAll(path);
    const QByteArray log = readAll(path + QStringLiteral("-wal"));
    ModelContext& main = store->mainContext();
    main.insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/after-damage/")),
                                          std::nullopt, true, 0, QDateTime::currentDateTimeUtc()));
    EXPECT_THROW(main.save(), StoreError);
    EXPECT_THROW(reader->write([&] {
        reader->insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/worker/")),
                                                 std::nullopt, true, 0, QDateTime::currentDateTimeUtc()));
    }),
                 StoreError);
    EXPECT_EQ(readAll(path), file);
    EXPECT_EQ(readAll(path + QStringLiteral("-wal")), log);
    reader.reset();
    store.reset();

    auto again = Persistence::setup(path);
    EXPECT_TRUE(again->isDamaged());
    EXPECT_TRUE(again->isReadOnly());
}
