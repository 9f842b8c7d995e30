// The store's start after a crash, with real files: writers killed inside
// their checkpoints, copies and touched times, -wal files of other stores
// and programs. What the app shows must be what SQLite itself recovers from
// a copy of the three files; what does not belong is kept, not replayed.

#include "ReadOnlyFolder.h"
#include "TestSupport.h"

#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/StoreError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

namespace {

const QStringList suffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the crasher (helpers/StoreCrasher.cpp) on the store; it must end killed.
void crash(const QString& storePath, const char* mode, int number) {
    QDir().mkpath(QFileInfo(storePath).absolutePath());
    QProcess crasher;
    crasher.start(QStringLiteral(ZORVAN_HELPER_STORE_CRASHER),
                  {storePath, QLatin1String(mode), QString::number(number)});
    ASSERT_TRUE(crasher.waitForFinished(120000));
    ASSERT_EQ(crasher.exitStatus(), QProcess::CrashExit) << crasher.readAllStandardError().toStdString();
}

// Copies the store's files that exist (`which`: suffixes of the three) to `folder`.
QString copyOf(const QString& storePath, const QString& folder, const QStringList& which = suffixes) {
    QDir().mkpath(folder);
    const QString copy = folder + QStringLiteral("/default.store");
    for (const QString& suffix : which) {
        if (QFileInfo::exists(storePath + suffix)) {
            EXPECT_TRUE(QFile::copy(storePath + suffix, copy + suffix));
        }
    }
    return copy;
}

// What SQLite itself reads from the database at `path`: its transcript items.
qint64 itemsBySqlite(const QString& path) {
    sqlite3* db = nullptr;
    qint64 count = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM conversation_items", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

std::string quickCheck(const QString& path) {
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return verdict;
}

// The three files at `path` (the store file alone when it has no -wal) do
// not read whole, as SQLite reads them from a copy in `scratch`.
void assertTorn(const QString& path, const QString& scratch) {
    ASSERT_NE(quickCheck(copyOf(path, scratch)), "ok") << "the case makes no torn store";
}

void setModified(const QString& path, qint64 secondsFromNow) {
    const qint64 when = QDateTime::currentSecsSinceEpoch() + secondsFromNow;
    const timespec times[2] = {{time_t(when), 0}, {time_t(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The app writes into what it opened; then the store must be whole.
void writeAndCheck(std::shared_ptr<Persistence> store, const QString& path) {
    static int made = 0;
    ModelContext& context = store->mainContext();
    context.insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/after%1/").arg(++made)),
                                             std::nullopt, true, 0, QDateTime::currentDateTimeUtc()));
    context.save();
    store.reset();
    EXPECT_EQ(quickCheck(path), "ok");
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
        replayed,     // the store's own -wal: the app shows what SQLite recovers from a copy
        logKeptAside, // the store as its file alone holds it; the -wal kept aside, unread
        leftAlone,    // another program's database: refused, its three files untouched
        unreadable,   // neither the replay nor the file alone is whole: moved aside as it was, a new store
    };
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"killed at the 2nd page write of a checkpoint",
         [](const QString& path) { crashWithHistory(path, "checkpoint", 2); }, Outcome::replayed},
        {"killed at the 10th page write of a checkpoint",
         [](const QString& path) { crashWithHistory(path, "checkpoint", 10); }, Outcome::replayed},
        {"the quit cut at the 2nd page write of its checkpoint",
         [](const QString& path) { crashWithHistory(path, "quit", 2); }, Outcome::replayed},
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
         Outcome::unreadable},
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
        const qint64 expected = itemsBySqlite(
            c.outcome == Outcome::logKeptAside ? copyOf(path, scratch, {QString()}) : copyOf(path, scratch));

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
        if (c.outcome == Outcome::unreadable) {
            // Moved aside as it was: nothing of the torn mix was written into the store file.
            auto store = Persistence::setup(path);
            ASSERT_FALSE(store->keptAside().empty());
            const KeptAside& moved = store->keptAside().back();
            EXPECT_EQ(moved.why, KeptAside::Why::unreadableStore);
            EXPECT_EQ(readAll(moved.keptAs), before[0]);
            EXPECT_EQ(store->mainContext().count<ConversationItem>(), 0);
            writeAndCheck(std::move(store), path);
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
            EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::foreignLog);
            const QString keptAs = store->keptAside()[0].keptAs;
            EXPECT_EQ(readAll(keptAs + QStringLiteral("-wal")), log);
            EXPECT_FALSE(QFileInfo::exists(keptAs)); // the store itself stays where it is
        }
        writeAndCheck(std::move(store), path);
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
    ReadOnlyFolder readOnly(QFileInfo(path).absolutePath());
    if (readOnly.skipReason())
        GTEST_SKIP() << readOnly.skipReason()->toStdString();
    {
        auto store = Persistence::setup(path);
        EXPECT_TRUE(store->isReadOnly());
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), expected);
        EXPECT_TRUE(store->keptAside().empty());
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(readAll(path + suffixes[i]), before[i]) << suffixes[i].toStdString();
}
