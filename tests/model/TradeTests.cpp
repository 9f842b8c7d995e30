// A store is never traded away, judged through the app's own start and
// Repair against what SQLite itself reads of the same files, row by row: a
// -wal's reading is taken only when it continues the store, Repair keeps
// every row SQLite reads by its rowid, a header its tables contradict is
// mended from them, and a disk that will not read leaves the store where it
// is.

#include "FaultyVfs.h"
#include "StoreRaw.h"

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

#include <bit>
#include <functional>
#include <iostream>
#include <random>
#include <set>

namespace {

using namespace StoreRaw;

constexpr qint64 itemCount = 3000;

// Old damage that writing would make worse: the freelist also names a leaf
// in use, which the next page the store takes from the freelist would overwrite.
void freelistNamesUsedLeaf(const QString& path) {
    exec(path, std::string("PRAGMA foreign_keys = ON; BEGIN IMMEDIATE; ") + Persistence::stampBeginSql +
                   "; DELETE FROM conversation_items WHERE id > 2700; " + Persistence::stampSql + "; COMMIT");
    int pageSize = 0;
    const QByteArray first = pageBytes(path, 1, &pageSize);
    const quint32 trunk = be32At(first, 32);
    ASSERT_GT(trunk, 0u) << "no freelist";
    ASSERT_GT(be32At(pageBytes(path, trunk), 4), 0u) << "no free leaf page";
    const quint32 used = leafPages(path, "conversation_items")[3];
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((used >> (24 - 8 * i)) & 0xff);
    writeAt(path, qint64(trunk - 1) * pageSize + 8, bytes);
}

// Six bytes flipped in each of 15 pages picked by `seed`, none of them the
// schema's (which SQLite needs to read anything at all).
void flipPages(const QString& path, unsigned seed) {
    std::set<quint32> schema = {1};
    for (const std::string& page : column(path, "SELECT pageno FROM dbstat WHERE name = 'sqlite_schema'"))
        schema.insert(quint32(std::stoul(page)));
    int pageSize = 0;
    pageBytes(path, 1, &pageSize);
    const quint32 pages = quint32(QFileInfo(path).size() / pageSize);
    std::mt19937 random(seed);
    std::set<quint32> picked;
    while (picked.size() < 15) {
        const quint32 page = 2 + random() % (pages - 1);
        if (!schema.count(page))
            picked.insert(page);
    }
    for (const quint32 page : picked) {
        QByteArray bytes = pageBytes(path, page);
        for (int i = 0; i < 6; ++i) {
            const int at = int(random() % quint32(pageSize));
            bytes[at] = char(bytes[at] ^ 0xff);
        }
        writeAt(path, qint64(page - 1) * pageSize, bytes);
    }
}

// One bit of the header's 32-bit value at `offset` flipped.
void flipHeaderBit(const QString& path, int offset, int bit) {
    QByteArray value = readAll(path).mid(offset, 4);
    value[3 - bit / 8] = char(value[3 - bit / 8] ^ (1 << (bit % 8)));
    writeAt(path, offset, value);
}

// The pages in which two store files differ.
std::set<quint32> pagesDiffering(const QString& a, const QString& b) {
    const QByteArray one = readAll(a);
    const QByteArray other = readAll(b);
    std::set<quint32> pages;
    for (qint64 at = 0; at < std::max(one.size(), other.size()); at += 4096)
        if (one.mid(at, 4096) != other.mid(at, 4096))
            pages.insert(quint32(at / 4096 + 1));
    return pages;
}

// The items the start shows, read through the app's own main context.
qint64 itemsShown(Persistence& store) {
    try {
        return store.mainContext().count<ConversationItem>();
    } catch (const StoreError&) {
        return -1;
    }
}

} // namespace

// Through the app's start, then its Repair where the store is damaged, each
// against what SQLite reads of the files by rowid.
TEST(TradeTest, TheStartAndRepairKeepEveryRowSqliteReads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    enum class Expect {
        damaged, // read-only, the notice says damaged; Repair keeps every row SQLite reads by rowid
        mended,  // opens writable with every row, the mended header said until dismissed
    };
    struct Case {
        const char* name;
        // Makes the case; the items the store held.
        std::function<qint64(const QString& path, const QString& scratch)> make;
        Expect expect;
        bool logAside = false; // another copy's -wal, kept aside unread
    };
    const auto clone = [](bool freelist) {
        return [freelist](const QString& path, const QString& scratch) -> qint64 {
            Persistence::setup(path).reset();
            const QString other = cloneWithLog(path, scratch + QStringLiteral("/clone"), 30);
            makeTranscripts(path);
            for (int i = 0; i < 40; ++i)
                writeRaw(path,
                         "UPDATE conversations SET title = 'mine " + std::to_string(i) + "' WHERE id = 1");
            if (freelist)
                freelistNamesUsedLeaf(path);
            else
                zeroPage(path, leafPages(path, "conversation_items")[7]);
            for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
                EXPECT_TRUE(QFile::copy(other + suffix, path + suffix));
            // What the start took before: the pair reads whole, as the clone's database.
            const QString pair = copyOf(path, scratch + QStringLiteral("/pair"));
            EXPECT_EQ(integrityCheck(pair), "ok");
            EXPECT_EQ(itemsBySqlite(pair), 29);
            EXPECT_NE(quickCheck(copyOf(path, scratch + QStringLiteral("/alone"), {QString()})), "ok");
            return freelist ? 2700 : itemCount;
        };
    };
    const auto flipped = [](unsigned seed) {
        return [seed](const QString& path, const QString&) -> qint64 {
            makeTranscripts(path);
            flipPages(path, seed);
            return itemCount;
        };
    };
    const auto header = [](int offset, int bit) {
        return [offset, bit](const QString& path, const QString&) -> qint64 {
            makeTranscripts(path);
            flipHeaderBit(path, offset, bit);
            return itemCount;
        };
    };
    const std::vector<Case> cases = {
        {"the clone: a zeroed leaf beside another copy's -wal", clone(false), Expect::damaged, true},
        {"the clone: a freelist naming a used leaf beside another copy's -wal", clone(true), Expect::damaged,
         true},
        {"15 pages flipped, seed 11", flipped(11), Expect::damaged},
        {"15 pages flipped, seed 12", flipped(12), Expect::damaged},
        {"15 pages flipped, seed 13", flipped(13), Expect::damaged},
        {"one bit of the application id", header(68, 0), Expect::mended},
        {"a high bit of the application id", header(68, 27), Expect::mended},
        // The version's lowest set bit turned off, and its lowest clear bit on.
        {"one bit of user_version, to an older one",
         header(60, std::countr_zero(unsigned(Schema::currentVersion()))), Expect::mended},
        {"one bit of user_version, to a newer one",
         header(60, std::countr_one(unsigned(Schema::currentVersion()))), Expect::mended},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        const QString scratch = dir.filePath(QStringLiteral("scratch%1").arg(n));
        const qint64 held = c.make(path, scratch);
        const QByteArray log = readAll(path + QStringLiteral("-wal"));
        // What SQLite reads of the store the user's rows are in: the file
        // alone where the -wal is another copy's.
        const QString damaged = copyOf(path, scratch + QStringLiteral("/damaged"),
                                       c.logAside ? QStringList{QString()} : suffixes);
        const std::set<qint64> items = readableRows(damaged, "conversation_items", itemCount);
        const std::set<qint64> conversations = readableRows(damaged, "conversations", 30);
        ASSERT_GT(items.size(), 2000u);

        if (c.expect == Expect::mended) {
            auto store = Persistence::setup(path);
            EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
            EXPECT_EQ(itemsShown(*store), itemCount);
            ASSERT_EQ(store->keptAside().size(), 1u);
            EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::headerMended);
            EXPECT_FALSE(store->keptAside()[0].detail.isEmpty());
            store->mainContext().insert(
                std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/on/")), std::nullopt, true,
                                          0, QDateTime::currentDateTimeUtc()));
            EXPECT_NO_THROW(store->mainContext().save());
            store.reset();
            EXPECT_EQ(first(path, "PRAGMA application_id"), std::to_string(Persistence::applicationId));
            EXPECT_EQ(first(path, "PRAGMA user_version"), std::to_string(Schema::currentVersion()));
            EXPECT_EQ(integrityCheck(path), "ok");
            continue;
        }

        // Damaged: never traded for another reading or an empty store; the
        // start shows what reads, read-only, and offers Repair (the damage
        // found at the start, or by the first read that meets it).
        {
            auto store = Persistence::setup(path);
            if (c.logAside) {
                ASSERT_EQ(store->keptAside().size(), 1u);
                EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::foreignLog);
                EXPECT_EQ(readAll(store->keptAside()[0].keptAs + QStringLiteral("-wal")), log);
                EXPECT_TRUE(store->isDamaged());
            }
            if (!store->isDamaged()) {
                EXPECT_THROW(store->makeContext()->fetch<ConversationItem>(), StoreError);
                ASSERT_TRUE(QTest::qWaitFor([&] { return store->isDamaged(); }, 60000))
                    << store->readOnlyReason().toStdString();
            }
            EXPECT_TRUE(store->isReadOnly());
            EXPECT_TRUE(store->readOnlyReason().contains(QStringLiteral("is damaged")))
                << store->readOnlyReason().toStdString();
        }
        // Nothing written into the damaged file but its damage flag (the
        // header, and the stamp's page with it).
        const std::set<quint32> flagPages = {1, rootPage(damaged, "store_stamp")};
        const std::set<quint32> written = pagesDiffering(path, damaged);
        EXPECT_TRUE(std::includes(flagPages.begin(), flagPages.end(), written.begin(), written.end()));

        const RepairOutcome outcome = Persistence::repair(path);
        const std::set<quint32> kept = pagesDiffering(outcome.keptAs, damaged);
        EXPECT_TRUE(std::includes(flagPages.begin(), flagPages.end(), kept.begin(), kept.end()));
        struct stat mode {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &mode), 0);
        EXPECT_EQ(mode.st_mode & 0777, 0600u);
        EXPECT_EQ(integrityCheck(path), "ok");
        EXPECT_TRUE(column(path, "PRAGMA foreign_key_check").empty());
        // Every item SQLite reads by its rowid, and no row the store never held
        // (a scan may reach a few more of its own, which a damaged interior
        // page hides from a look-up by rowid).
        const std::set<qint64> repaired = rowsIn(path, "SELECT id FROM conversation_items");
        EXPECT_TRUE(std::includes(repaired.begin(), repaired.end(), items.begin(), items.end()));
        EXPECT_LE(*repaired.rbegin(), held);
        EXPECT_GE(qint64(repaired.size()), qint64(items.size()));
        EXPECT_LE(qint64(repaired.size()) - qint64(items.size()), 5);
        const std::set<qint64> keptConversations = rowsIn(path, "SELECT id FROM conversations");
        EXPECT_TRUE(std::includes(keptConversations.begin(), keptConversations.end(), conversations.begin(),
                                  conversations.end()));
        EXPECT_EQ(first(path, "PRAGMA application_id"), std::to_string(Persistence::applicationId));
        EXPECT_EQ(first(path, "PRAGMA user_version"), std::to_string(Schema::currentVersion()));
        // The words count the loss exactly, and no row is said both lost and rebuilt.
        const QString said = outcome.sentence(path);
        const qint64 lost = held - qint64(repaired.size());
        // Where no index of the items reads whole, the count is the least
        // the indexes show, and said so ("at least"): here it is the loss.
        const auto items_ =
            std::find_if(outcome.report.tables.begin(), outcome.report.tables.end(),
                         [](const TableLoss& loss) { return loss.table == "conversation_items"; });
        const bool exact = items_ == outcome.report.tables.end() || items_->exact;
        if (lost == 0) {
            EXPECT_FALSE(said.contains(QStringLiteral("transcript item"))) << said.toStdString();
        } else {
            EXPECT_TRUE(said.contains(QStringLiteral("could not be read and are not in it: ") +
                                      (exact ? QString() : QStringLiteral("at least ")) +
                                      counted(lost, "transcript item", "transcript items")))
                << said.toStdString();
        }
        const qint64 lostConversations = 30 - qint64(conversations.size());
        const qint64 rebuilt = qint64(keptConversations.size()) - qint64(conversations.size());
        if (lostConversations > rebuilt) {
            EXPECT_TRUE(said.contains(counted(lostConversations - rebuilt, "conversation", "conversations")))
                << said.toStdString();
        }
        if (rebuilt > 0) {
            EXPECT_TRUE(said.contains(QStringLiteral("stay where they were: ") +
                                      counted(rebuilt, "conversation", "conversations")))
                << said.toStdString();
        }

        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_EQ(itemsShown(*store), qint64(repaired.size()));
    }
}

// A disk that will not give a page of the store's schema, on every read
// (an I/O error, or a read that comes back short, which SQLite reads as
// zeroes and calls malformed): the start says so, keeps the store where it
// is, records no damage and makes no empty store; once the disk reads
// again, the next start has every row, written as ever.
TEST(TradeTest, ADiskThatWillNotReadLeavesTheStoreInPlace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    using Fault = FaultyVfs::Fault;
    for (const Fault fault : {Fault::ioError, Fault::shortRead}) {
        SCOPED_TRACE(fault == Fault::ioError ? "I/O errors" : "short reads");
        const QString path = dir.filePath(QStringLiteral("%1/default.store").arg(int(fault)));
        makeTranscripts(path);
        std::vector<quint32> schema;
        for (const std::string& page : column(path, "SELECT pageno FROM dbstat WHERE name = 'sqlite_schema'"))
            schema.push_back(quint32(std::stoul(page)));
        ASSERT_GT(schema.size(), 1u) << "the schema fits one page";
        const QByteArray before = readAll(path);
        {
            FaultyVfs vfs;
            vfs.failNextReads(path, qint64(schema.back() - 1) * 4096, std::vector<Fault>(10000, fault));
            for (int start = 1; start <= 2; ++start) {
                SCOPED_TRACE(start);
                try {
                    auto store = Persistence::setup(path);
                    ADD_FAILURE() << "opened: " << store->readOnlyReason().toStdString();
                } catch (const StoreError& error) {
                    EXPECT_TRUE(error.description().contains(QStringLiteral("as a failing disk does")))
                        << error.description().toStdString();
                }
            }
            EXPECT_GT(vfs.readsFailed(), 0);
        }
        EXPECT_EQ(readAll(path), before);
        EXPECT_FALSE(QFileInfo::exists(DamageRecord::path(path)));
        EXPECT_TRUE(QDir(QFileInfo(path).absolutePath())
                        .entryList({QStringLiteral("*.corrupt-*")}, QDir::Files)
                        .isEmpty());
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_EQ(itemsShown(*store), itemCount);
        EXPECT_TRUE(store->keptAside().empty());
    }
}

// A store the start cannot read as one (its schema's page zeroed) or with a
// damage recorded for it stays where it is, said, never traded for an empty
// store; a file that is no database at all, with nothing recorded, is moved
// aside for a new one as ever.
TEST(TradeTest, AStoreThatHoldsRowsIsNeverTradedForAnEmptyOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("schema/default.store"));
    makeTranscripts(path);
    std::vector<quint32> schema;
    for (const std::string& page : column(path, "SELECT pageno FROM dbstat WHERE name = 'sqlite_schema'"))
        schema.push_back(quint32(std::stoul(page)));
    ASSERT_GT(schema.size(), 1u);
    zeroPage(path, schema.back());
    const QByteArray before = readAll(path);
    refusedTwice(path, QStringLiteral("leaves it as it is"));
    EXPECT_EQ(readAll(path), before);
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath())
                    .entryList({QStringLiteral("*.corrupt-*")}, QDir::Files)
                    .isEmpty());
}

// The damage flag reaches the store file itself: the file copied alone (no
// -wal) still opens damaged, never written over the page its freelist names.
TEST(TradeTest, TheDamageFlagIsInTheStoreFileItself) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    makeTranscripts(path);
    freelistNamesUsedLeaf(path);
    {
        auto store = Persistence::setup(path);
        // A read that meets the damage: its check finds it.
        store->noteCorruption(QStringLiteral("a read that met the damage"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->isDamaged(); }, 60000));
        const QString alone = copyOf(path, dir.filePath(QStringLiteral("alone")), {QString()});
        EXPECT_EQ(first(alone, "PRAGMA application_id"), std::to_string(Persistence::damagedApplicationId));
        auto copied = Persistence::setup(alone);
        EXPECT_TRUE(copied->isDamaged());
        EXPECT_TRUE(copied->isReadOnly());
    }
}

// A repair killed mid-copy leaves `.repairing`: the next start removes it.
TEST(TradeTest, ARepairsLeftoverGoesAtTheNextStart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    Persistence::setup(path).reset();
    for (const QString& suffix : {QString(), QStringLiteral("-journal")}) {
        QFile leftover(path + QStringLiteral(".repairing") + suffix);
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write(QByteArray(8192, 'r'));
    }
    Persistence::setup(path).reset();
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("*.repairing*")}, QDir::Files),
              QStringList());
}
