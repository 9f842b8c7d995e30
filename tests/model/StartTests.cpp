// The store's start trusts nothing it cannot prove, checked through the
// app's own start against what SQLite reads of the same files by rowid: a
// -wal is replayed only when the file is at the state it continues, never
// when the file's own stamp does not read; a store that still reads stays
// where it is, with Repair offered; a newer build's store is told from a
// header a flipped bit changed by the store's own record; and SQLite's
// check after a failed read waits for a lock rather than call it an I/O
// error.

#include "FaultyVfs.h"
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
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using namespace StoreRaw;

// The items the open store gives the app, each looked up by its rowid.
std::set<qint64> itemsTheAppReads(Persistence& store, qint64 last) {
    std::set<qint64> rows;
    auto context = store.makeContext();
    for (qint64 id = 1; id <= last; ++id) {
        try {
            if (context->object<ConversationItem>(
                    {QStringLiteral("ConversationItem"), id, store.storeIdentity()}))
                rows.insert(id);
        } catch (const StoreError&) {
        }
    }
    return rows;
}

void addProject(Persistence& store, const QString& folder) {
    store.mainContext().insert(std::make_unique<Project>(QUrl::fromLocalFile(folder), std::nullopt, true, 0,
                                                         QDateTime::currentDateTimeUtc()));
    store.mainContext().save();
}

int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QStringList copiesKept(const QString& path) {
    return QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files);
}

} // namespace

// A -wal beside the store is replayed only where the store file is at the
// state its first commit was written over (or at one of its own): another
// copy's or another store's -wal, however far it went, is kept aside
// unread, and where the store file's own stamp does not read nothing proves
// anything, so its -wal is kept aside too. The user's rows are what SQLite
// reads of the file alone, at the start, after Repair and after writes.
TEST(StartTest, AWalIsReplayedOnlyOnProofThatItContinuesTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr qint64 last = 3000 + 400 + 10;
    const auto zeroStamp = [](const QString& path) { zeroPage(path, rootPage(path, "store_stamp")); };
    const auto zeroLeaf = [](const QString& path) {
        zeroPage(path, leafPages(path, "conversation_items")[7]);
    };
    const auto whole = [](const QString&) {};
    // The user's store of 3,000 items; a copy taken of it then, which makes
    // `commits` commits of its own; the user's `writes` more; `damage` to
    // the user's file; then the copy's -wal and -shm beside it, as a sync
    // that carried them before the store file leaves them.
    const auto besideClone = [](int writes, int commits, std::function<void(const QString&)> damage) {
        return [=](const QString& path, const QString& scratch) {
            makeTranscripts(path);
            const QString clone = cloneWithLog(path, scratch + QStringLiteral("/clone"), commits);
            commitsOf(path, writes, "mine", false);
            damage(path);
            for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
                ASSERT_TRUE(QFile::copy(clone + suffix, path + suffix));
        };
    };
    struct Case {
        const char* name;
        std::function<void(const QString& path, const QString& scratch)> make;
        bool damaged; // the file alone: read-only, Repair
    };
    const std::vector<Case> cases = {
        {"the stamp's page zeroed, beside another copy's -wal", besideClone(0, 30, zeroStamp), true},
        {"the stamp's page zeroed, beside another store's -wal",
         [&zeroStamp](const QString& path, const QString& scratch) {
             makeTranscripts(path);
             zeroStamp(path);
             const QString other = scratch + QStringLiteral("/other/default.store");
             makeTranscripts(other);
             commitsOf(other, 30, "other", true);
             for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
                 ASSERT_TRUE(QFile::copy(other + suffix, path + suffix));
         },
         true},
        {"the stamp's page zeroed, no -wal",
         [&zeroStamp](const QString& path, const QString&) {
             makeTranscripts(path);
             zeroStamp(path);
         },
         true},
        {"a clone that wrote 600 commits against 400, beside the damaged store",
         besideClone(400, 600, zeroLeaf), true},
        {"a clone that wrote 1,200 commits against 400, beside the damaged store",
         besideClone(400, 1200, zeroLeaf), true},
        {"a clone that wrote 600 commits against 400, beside the whole store", besideClone(400, 600, whole),
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        const QString scratch = dir.filePath(QStringLiteral("scratch%1").arg(n));
        c.make(path, scratch);
        const QByteArray log = readAll(path + QStringLiteral("-wal"));
        // The user's rows: what SQLite reads of the file alone.
        const std::set<qint64> items = readableRows(
            copyOf(path, scratch + QStringLiteral("/alone"), {QString()}), "conversation_items", last);
        ASSERT_GT(items.size(), 2900u);
        {
            auto store = Persistence::setup(path);
            if (!log.isEmpty()) {
                ASSERT_EQ(store->keptAside().size(), 1u);
                EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::foreignLog);
                const QString keptLog = store->keptAside()[0].keptAs + QStringLiteral("-wal");
                EXPECT_EQ(readAll(keptLog), log);
                EXPECT_EQ(modeOf(keptLog), 0600);
            }
            EXPECT_EQ(store->isDamaged(), c.damaged) << store->readOnlyReason().toStdString();
            EXPECT_EQ(store->isReadOnly(), c.damaged);
            EXPECT_EQ(store->offersRepair(), c.damaged);
            EXPECT_EQ(itemsTheAppReads(*store, last), items);
        }
        if (c.damaged) {
            // Said again at the next start, never traded for the other reading.
            auto again = Persistence::setup(path);
            EXPECT_TRUE(again->isDamaged());
            EXPECT_EQ(itemsTheAppReads(*again, last), items);
            again.reset();
            Persistence::repair(path);
        }
        {
            auto store = Persistence::setup(path);
            EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
            addProject(*store, QStringLiteral("/tmp/after/"));
        }
        const std::set<qint64> after = readableRows(path, "conversation_items", last);
        EXPECT_TRUE(std::includes(after.begin(), after.end(), items.begin(), items.end()));
    }
}

// A store the start cannot open whole but that still holds rows (its first
// bytes or its whole first page lost, the rest of its header lost, the file
// cut short by a copy or restore that stopped) stays where it is, start
// after start: shown read-only as far as it reads where its schema reads,
// else refused, and offered to Repair either way; no empty store takes its
// place and nothing of it is moved. Repair then keeps every item whose
// pages are whole (with the first page lost, the tables are found by what
// their pages hold, where SQLite's own recovery files every row as lost).
TEST(StartTest, AStoreThatStillReadsStaysWhereItIsWithRepairOffered) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto zeroBytes = [](qint64 from, qint64 to) {
        return [=](const QString& path) { writeAt(path, from, QByteArray(int(to - from), '\0')); };
    };
    const auto cutTo = [](int percent) {
        return [=](const QString& path) {
            QFile file(path);
            ASSERT_TRUE(file.resize(file.size() * percent / 100));
        };
    };
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
        bool opens; // read-only as far as it reads, else refused
    };
    const std::vector<Case> cases = {
        {"the header's bytes 0-99 zeroed", zeroBytes(0, 100), false},
        {"the header's bytes 0-15 zeroed", zeroBytes(0, 16), false},
        {"the header's bytes 28-99 zeroed", zeroBytes(28, 100), true},
        {"the header's bytes 56-99 zeroed", zeroBytes(56, 100), true},
        {"the first page zeroed", zeroBytes(0, 4096), false},
        {"cut to 90 %", cutTo(90), true},
        {"cut to 50 %", cutTo(50), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        makeTranscripts(path);
        c.damage(path);
        const QByteArray before = readAll(path);
        const std::set<qint64> items = readableRows(path, "conversation_items", 3000, true);
        if (c.opens) {
            ASSERT_GT(items.size(), 1000u);
        }
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            try {
                auto store = Persistence::setup(path);
                EXPECT_TRUE(c.opens);
                EXPECT_TRUE(store->isDamaged()) << store->readOnlyReason().toStdString();
                EXPECT_TRUE(store->offersRepair());
                EXPECT_TRUE(store->readOnlyReason().contains(QStringLiteral("Repair")));
                EXPECT_EQ(itemsTheAppReads(*store, 3000), items);
            } catch (const StoreError& error) {
                EXPECT_FALSE(c.opens) << error.description().toStdString();
                EXPECT_EQ(error.repairPath(), path) << error.description().toStdString();
                EXPECT_TRUE(error.description().contains(QStringLiteral("Repair")))
                    << error.description().toStdString();
                EXPECT_FALSE(error.description().contains(QStringLiteral("error code")));
            }
            // In place: nothing written but, where it opened, the damage in
            // its header's application id.
            const QByteArray now = readAll(path);
            EXPECT_TRUE(now == before || now == flagged(before));
            EXPECT_TRUE(copiesKept(path).isEmpty()) << copiesKept(path).join(QLatin1Char(' ')).toStdString();
        }
        // Every item on a whole page: all of them, as only the header, the
        // first page or the cut end were lost.
        const qint64 whole = c.opens ? qint64(items.size()) : 3000;
        try {
            Persistence::repair(path);
        } catch (const StoreError& error) {
            ADD_FAILURE() << error.description().toStdString();
            continue;
        }
        EXPECT_EQ(integrityCheck(path), "ok");
        auto repaired = Persistence::setup(path);
        EXPECT_FALSE(repaired->isReadOnly()) << repaired->readOnlyReason().toStdString();
        EXPECT_GE(repaired->mainContext().count<ConversationItem>(), whole);
    }
}

// Another program's database where the store should be is left alone and
// not offered Repair, also where its header lost the bytes that say whose
// it is: its tables are not the app's.
TEST(StartTest, AnotherProgramsDatabaseIsLeftAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const int lostFrom : {100, 28}) {
        SCOPED_TRACE(lostFrom);
        const QString path = dir.filePath(QStringLiteral("lost%1/default.store").arg(lostFrom));
        QDir().mkpath(QFileInfo(path).absolutePath());
        exec(path,
             "PRAGMA application_id = 7; PRAGMA user_version = 3; CREATE TABLE notes (id INTEGER PRIMARY "
             "KEY, text TEXT); INSERT INTO notes (text) VALUES ('mine')");
        if (lostFrom < 100)
            writeAt(path, lostFrom, QByteArray(100 - lostFrom, '\0'));
        const QByteArray before = readAll(path);
        try {
            Persistence::setup(path);
            ADD_FAILURE() << "opened";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::Foreign) << error.description().toStdString();
            EXPECT_TRUE(error.repairPath().isEmpty());
        }
        EXPECT_EQ(readAll(path), before);
    }
}

// Newer is told from damaged by the store's own record of the newest
// version that wrote it, which one flipped bit of the header cannot reach: a
// newer build's store (whatever its tables) is never written and the words
// name both versions; a header whose version the record contradicts is
// written anew from the tables, every row kept.
TEST(StartTest, NewerIsToldFromDamagedByTheStoresOwnRecord) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int current = Schema::currentVersion();
    // What a build of schema `version` leaves: its header and its record.
    const auto writtenBy = [](const QString& path, int header, int record) {
        writeRaw(path, "PRAGMA user_version = " + std::to_string(header) +
                           "; UPDATE store_stamp SET newest_version = " + std::to_string(record) +
                           ", newest_version_check = ~" + std::to_string(record));
    };
    struct Case {
        const char* name;
        int header;
        int record;
        bool newer;                 // refused, untouched
        std::vector<QString> words; // what the refusal names
    };
    const std::vector<Case> cases = {
        {"a newer build's, its step data only",
         current + 1,
         current + 1,
         true,
         {QStringLiteral("schema %1").arg(current + 1), QStringLiteral("knows %1").arg(current)}},
        {"a newer build's at 61",
         61,
         61,
         true,
         {QStringLiteral("schema 61"), QStringLiteral("knows %1").arg(current)}},
        {"a newer build's whose header reads this build's",
         current,
         current + 1,
         true,
         {QStringLiteral("record says schema %1").arg(current + 1),
          QStringLiteral("header says schema %1").arg(current), QStringLiteral("knows %1").arg(current)}},
        {"a header that reads 61, its record this build's", 61, current, false, {}},
        {"a header one bit past this build's, its record this build's",
         current | (~current & (current + 1)),
         current,
         false,
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        makeTranscripts(path);
        writtenBy(path, c.header, c.record);
        const QByteArray before = readAll(path);
        if (c.newer) {
            for (int start = 1; start <= 2; ++start) {
                try {
                    Persistence::setup(path);
                    ADD_FAILURE() << "opened";
                } catch (const StoreError& error) {
                    EXPECT_EQ(error.kind(), StoreError::Kind::NewerSchema);
                    for (const QString& word : c.words)
                        EXPECT_TRUE(error.description().contains(word)) << error.description().toStdString();
                }
            }
            EXPECT_EQ(readAll(path), before);
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
            continue;
        }
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        ASSERT_EQ(store->keptAside().size(), 1u);
        EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::headerMended);
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), 3000);
        store.reset();
        EXPECT_EQ(first(path, "PRAGMA user_version"), std::to_string(current));
    }
    // One flipped bit of the record itself leaves it unreadable, not newer:
    // the store opens as ever and the record is written anew.
    const QString path = dir.filePath(QStringLiteral("record/default.store"));
    makeTranscripts(path);
    writeRaw(path, "UPDATE store_stamp SET newest_version = (newest_version | 64) - (newest_version & 64)");
    {
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_TRUE(store->keptAside().empty());
    }
    EXPECT_EQ(first(path, "SELECT newest_version FROM store_stamp"), std::to_string(current));
}

// SQLite's check after a failed read waits for a lock another connection
// holds, and says what it then finds; a lock held past the store's busy
// time-out is said as such, never as an I/O error or a damage; a page that
// does not read again for the check is an I/O error, offered to Repair.
TEST(StartTest, TheFailedReadCheckTellsALockFromTheDisk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        int locksRefused;           // the check's locks refused, as another connection holds them
        bool damage;                // a leaf zeroed before the start
        FaultyVfs::Fault pageFault; // a page the disk keeps failing (with no damage)
        QString words;              // the notice then
        bool damaged;
        bool offersRepair;
    };
    const std::vector<Case> cases = {
        {"a lock held, then let go", 12, true, FaultyVfs::Fault::ioError, QStringLiteral("is damaged"), true,
         true},
        {"a lock held past the time-out", 1000000, true, FaultyVfs::Fault::ioError,
         QStringLiteral("another program kept the store busy"), false, false},
        {"a page the disk keeps failing", 0, false, FaultyVfs::Fault::shortRead,
         QStringLiteral("press Repair"), false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        makeTranscripts(path);
        const quint32 leaf = leafPages(path, "conversation_items")[7];
        if (c.damage)
            zeroPage(path, leaf);
        auto store = Persistence::setup(path, std::chrono::milliseconds(c.locksRefused > 100 ? 300 : 15000));
        ASSERT_FALSE(store->isReadOnly());
        TestSupport::LogCapture log;
        FaultyVfs vfs;
        if (c.locksRefused > 0)
            vfs.refuseNextLocks(path, c.locksRefused);
        if (!c.damage)
            vfs.failNextReads(path, qint64(leaf - 1) * 4096,
                              std::vector<FaultyVfs::Fault>(10000, c.pageFault));
        store->noteCorruption(QStringLiteral("a read that met the page"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return store->readOnlyReason().contains(c.words) && store->isDamaged() == c.damaged; },
            60000))
            << store->readOnlyReason().toStdString();
        if (c.locksRefused > 0) {
            EXPECT_TRUE(log.contains(QStringLiteral("waits for a lock")));
            EXPECT_GT(vfs.locksRefused(), 1);
        }
        EXPECT_EQ(store->isDamaged(), c.damaged);
        EXPECT_EQ(store->offersRepair(), c.offersRepair);
        EXPECT_EQ(QFileInfo::exists(DamageRecord::path(path)), c.damaged);
        EXPECT_TRUE(store->isReadOnly());
        const QString reason = store->readOnlyReason();
        EXPECT_FALSE(reason.contains(QStringLiteral("error code"))) << reason.toStdString();
        if (!c.damaged && c.locksRefused > 0) {
            EXPECT_FALSE(reason.contains(QStringLiteral("disk"))) << reason.toStdString();
        }
    }
}

// A newer build's store whose own record (on the stamp's page) is lost: no
// record says the header's version is a flipped bit, so the start writes
// nothing to it, and Repair keeps it at that version (and records it again),
// so that the newer build never runs its steps over it a second time.
TEST(StartTest, ANewerBuildsStoreKeepsItsVersionWhenItsRecordIsLost) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int newer = Schema::currentVersion() + 1;
    const QString path = dir.filePath(QStringLiteral("newer/default.store"));
    makeTranscripts(path);
    writeRaw(path, "PRAGMA user_version = " + std::to_string(newer) +
                       "; UPDATE store_stamp SET newest_version = " + std::to_string(newer) +
                       ", newest_version_check = ~" + std::to_string(newer));
    zeroPage(path, rootPage(path, "store_stamp"));
    const QByteArray before = readAll(path);
    const auto refusedAsNewer = [&path] {
        try {
            Persistence::setup(path);
            ADD_FAILURE() << "opened";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::NewerSchema) << error.description().toStdString();
        }
    };
    refusedAsNewer();
    EXPECT_EQ(readAll(path), before);
    Persistence::repair(path);
    EXPECT_EQ(first(path, "PRAGMA user_version"), std::to_string(newer));
    EXPECT_EQ(first(path, "SELECT newest_version FROM store_stamp"), std::to_string(newer));
    EXPECT_EQ(first(path, "SELECT count(*) FROM conversation_items"), "3000");
    refusedAsNewer();
}
