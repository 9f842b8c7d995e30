// Repair of a damaged store, judged by what SQLite itself reads of the
// damaged one, row by row: every row that reads is in the new store, the
// rows that belong to one that does not read stay reachable or are said,
// the words count exactly what was lost, and SQLite finds no reference to a
// missing row. A full disk is said as one, and the store stays as it was.

#include "FaultyVfs.h"
#include "StoreRaw.h"

#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "store/StoreError.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <optional>
#include <set>

namespace {

using namespace StoreRaw;

constexpr int conversationCount = 30;
constexpr int itemCount = 3000;

} // namespace

TEST(RepairTest, KeepsEveryRowThatReadsAndSaysExactlyWhatWasLost) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        std::function<quint32(const QString& path)> page; // the page zeroed
    };
    const std::vector<Case> cases = {
        {"the items' first leaf",
         [](const QString& path) { return leafPages(path, "conversation_items").front(); }},
        {"a leaf amid the items",
         [](const QString& path) {
             const auto leaves = leafPages(path, "conversation_items");
             return leaves[leaves.size() / 2];
         }},
        {"the items' last leaf",
         [](const QString& path) { return leafPages(path, "conversation_items").back(); }},
        {"the conversations' root", [](const QString& path) { return rootPage(path, "conversations"); }},
        {"a page of an index of the items",
         [](const QString& path) {
             const auto leaves = leafPages(path, "conversation_items_conversation");
             return leaves[leaves.size() / 2];
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        makeTranscripts(path);
        const quint32 page = c.page(path);
        ASSERT_GT(page, 1u);
        zeroPage(path, page);
        const QString damaged = copyOf(path, dir.filePath(QStringLiteral("damaged%1").arg(n)));
        ASSERT_NE(quickCheck(damaged), "ok");
        const std::set<qint64> items = readableRows(damaged, "conversation_items", itemCount);
        const std::set<qint64> conversations = readableRows(damaged, "conversations", conversationCount);
        const std::set<qint64> blocks = rowsIn(damaged, "SELECT id FROM message_blocks");
        const std::set<qint64> calls = rowsIn(damaged, "SELECT id FROM tool_invocations");

        const RepairOutcome outcome = Persistence::repair(path);
        EXPECT_EQ(readAll(outcome.keptAs), readAll(damaged));
        EXPECT_EQ(integrityCheck(path), "ok");
        EXPECT_TRUE(column(path, "PRAGMA foreign_key_check").empty());
        // Every item that reads, and no other.
        EXPECT_EQ(rowsIn(path, "SELECT id FROM conversation_items"), items);
        // Every conversation that reads, and those the items that read need,
        // rebuilt with their identifiers.
        std::set<qint64> needed = conversations;
        for (const qint64 conversation :
             rowsIn(path, "SELECT DISTINCT conversation_id FROM conversation_items"))
            needed.insert(conversation);
        EXPECT_EQ(rowsIn(path, "SELECT id FROM conversations"), needed);
        // A reply's block and a group's call stay with it, and go with it.
        const std::set<qint64> keptBlocks = rowsIn(path, "SELECT id FROM message_blocks");
        const std::set<qint64> keptCalls = rowsIn(path, "SELECT id FROM tool_invocations");
        EXPECT_EQ(qint64(keptBlocks.size()),
                  qint64(std::count_if(blocks.begin(), blocks.end(), [&](qint64 block) {
                      return items.count(block * 3 - 2) > 0; // the block of reply 3k+1
                  })));
        EXPECT_EQ(qint64(keptCalls.size()),
                  qint64(std::count_if(calls.begin(), calls.end(), [&](qint64 call) {
                      return items.count(call * 3 - 1) > 0; // the call of group 3k+2
                  })));

        // The words: "every row" only when true, else each loss counted.
        const QString said = outcome.sentence(path);
        const qint64 lostItems = itemCount - qint64(items.size());
        const qint64 lostConversations = conversationCount - qint64(conversations.size());
        if (lostItems == 0 && lostConversations == 0) {
            EXPECT_TRUE(said.contains(QStringLiteral("every row of it is in the new store")))
                << said.toStdString();
        } else {
            EXPECT_FALSE(said.contains(QStringLiteral("every row of it"))) << said.toStdString();
            // A lost item leaves its blocks and calls out though they read:
            // then not "every row that still read".
            EXPECT_EQ(said.contains(QStringLiteral("every row that still read is in the new store")),
                      lostItems == 0)
                << said.toStdString();
            EXPECT_EQ(said.contains(QStringLiteral("the new store holds what still read, but for the rows "
                                                   "said below")),
                      lostItems > 0)
                << said.toStdString();
        }
        if (lostItems > 0) {
            EXPECT_TRUE(said.contains(QStringLiteral("could not be read and are not in it: ") +
                                      counted(lostItems, "transcript item", "transcript items") +
                                      QLatin1Char('.')))
                << said.toStdString();
            const qint64 lostBlocks = qint64(blocks.size() - keptBlocks.size());
            const qint64 lostCalls = qint64(calls.size() - keptCalls.size());
            ASSERT_GT(lostBlocks + lostCalls, 0);
            EXPECT_TRUE(said.contains(QStringLiteral("as the rows they belong to could not be read: ") +
                                      counted(lostBlocks, "message block", "message blocks") +
                                      QStringLiteral(" and ") +
                                      counted(lostCalls, "tool call", "tool calls")))
                << said.toStdString();
        }
        if (lostConversations > 0) {
            EXPECT_TRUE(said.contains(counted(lostConversations, "conversation", "conversations") +
                                      QStringLiteral(".")))
                << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("stay where they were: ") +
                                      counted(qint64(needed.size()), "conversation", "conversations")))
                << said.toStdString();
        }

        // The repaired store is the app's, written as ever, and says what
        // the repair did until dismissed.
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), qint64(items.size()));
        ASSERT_EQ(store->keptAside().size(), 1u);
        EXPECT_EQ(store->keptAside()[0].why, KeptAside::Why::repaired);
        EXPECT_EQ(store->keptAside()[0].keptAs, outcome.keptAs);
        EXPECT_EQ(store->keptAside()[0].detail, outcome.report.sentence());
        EXPECT_TRUE(said.endsWith(outcome.report.sentence()));
        EXPECT_NO_THROW(store->dismissKeptAside());
    }
}

// Rebuilt conversations keep what the store's indexes hold of them: their
// project, agent and order in the list.
TEST(RepairTest, AConversationThatDoesNotReadIsRebuiltFromItsIndexes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    makeTranscripts(path);
    zeroPage(path, rootPage(path, "conversations"));
    Persistence::repair(path);
    EXPECT_EQ(column(path, "SELECT DISTINCT project_id || '/' || agent_id FROM conversations"),
              std::vector<std::string>{"1/1"});
    EXPECT_EQ(first(path,
                    "SELECT group_concat(last_prompt_at) FROM (SELECT last_prompt_at FROM conversations "
                    "ORDER BY id LIMIT 3)"),
              "1000,2000,3000");
    // Their dates from their items; their titles lost (the list shows their first prompt).
    EXPECT_EQ(first(path,
                    "SELECT created_at || '-' || last_activity_at || '-' || coalesce(title, 'none') FROM "
                    "conversations WHERE id = 2"),
              "101-200-none");
}

namespace {

// A folder on a file system of `bytes` of its own (a tmpfs in a mount
// namespace of the test process's own, as root), so a disk is really full;
// skipReason() says why none could be had.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes) : m_folder(QFile::encodeName(folder)) {
        QDir().mkpath(folder);
        if (::geteuid() != 0) {
            m_skip = QStringLiteral("only root mounts a small disk");
            return;
        }
        static const bool namespaced =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const QByteArray size = "size=" + QByteArray::number(bytes);
        if (!namespaced || ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, size.constData()) != 0)
            m_skip = QStringLiteral("no tmpfs of its own: ") + QString::fromLocal8Bit(std::strerror(errno));
        else
            m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::optional<QString>& skipReason() const { return m_skip; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    std::optional<QString> m_skip;
};

} // namespace

// SQLITE_FULL is a full disk only where the disk lacks the room: on a disk
// that really fills as the new store is written, that is said; where the
// disk has the room (SQLite reports a full database for a page number a
// damage made up; here a layer that fails the writes so), it is not, the
// words say what SQLite said, and nothing is changed. Whether VACUUM INTO or
// the copy around the damage writes it.
TEST(RepairTest, AFullDiskIsSaidOnlyWhenTheDiskLacksTheRoom) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const bool full : {true, false}) {
        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(std::string(full ? "a full disk" : "SQLITE_FULL with room") +
                         (damaged ? ", damaged: copied around the damage" : ", whole: VACUUM INTO"));
            const QString made =
                dir.filePath(QStringLiteral("made%1%2/default.store").arg(full).arg(damaged));
            makeTranscripts(made);
            if (damaged)
                zeroPage(made, leafPages(made, "conversation_items").front());
            const QString folder = dir.filePath(QStringLiteral("disk%1%2").arg(full).arg(damaged));
            std::optional<SmallDisk> disk;
            std::optional<FaultyVfs> vfs;
            if (full) {
                // Room for the store and a third of it.
                disk.emplace(folder, QFileInfo(made).size() * 4 / 3 + 64 * 1024);
                if (disk->skipReason()) {
                    std::cerr << "skipped: " << disk->skipReason()->toStdString() << '\n';
                    continue;
                }
            } else {
                vfs.emplace();
                vfs->fillDiskFor(QStringLiteral(".repairing"));
            }
            const QString path = copyOf(made, folder, {QString()});
            const QByteArray before = readAll(path);
            try {
                Persistence::repair(path);
                ADD_FAILURE() << "repaired";
            } catch (const StoreError& error) {
                EXPECT_EQ(error.description().contains(QStringLiteral("the disk that holds it is full")),
                          full)
                    << error.description().toStdString();
                EXPECT_TRUE(error.description().contains(QStringLiteral("the store is as it was")));
                if (!full) {
                    EXPECT_TRUE(error.description().contains(QStringLiteral("disk is full\"")))
                        << error.description().toStdString();
                }
            }
            EXPECT_EQ(readAll(path), before);
            EXPECT_TRUE(
                QDir(folder)
                    .entryList({QStringLiteral("*.repairing*"), QStringLiteral("*.corrupt-*")}, QDir::Files)
                    .isEmpty());
        }
    }
}
