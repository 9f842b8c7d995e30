// Repair of a damaged store, judged by what SQLite itself reads of the
// damaged one, row by row: every row that reads is in the new store, the
// rows that belong to one that does not read stay reachable or are said,
// the words count exactly what was lost, and SQLite finds no reference to a
// missing row. A full disk is said as one, and the store stays as it was.

#include "FaultyVfs.h"
#include "SmallDisk.h"
#include "StoreRaw.h"

#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "store/StoreError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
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
            EXPECT_TRUE(said.contains(QStringLiteral("as the rows they belong to are not in it: ") +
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

// What SQLite's own recovery (.recover, of a sqlite3 shell that has it) puts
// back into the store's own tables from each fixture of the test below,
// measured once by scripts/repair-anchor, as CI has no such shell: rows
// the fixture held, blocks and tool calls counted only with their item.
struct Anchor {
    const char* fixture;
    qint64 items, conversations, blocks, calls, projects;
};
const Anchor anchors[] = {
    {"sequence-bit", 2991, 30, 997, 997, 1},
    {"low-sequence", 2991, 30, 997, 997, 1},
    {"low-sequence-elsewhere", 3000, 30, 858, 1000, 1},
    {"conversations-sequence", 2991, 30, 997, 997, 1},
    {"cut-90", 2853, 30, 0, 0, 1},
    {"cut-50", 1359, 30, 0, 0, 1},
    {"header-0-99", 3000, 30, 1000, 1000, 1},
    {"header-0-15", 3000, 30, 1000, 1000, 1},
    {"header-28-99", 3000, 30, 1000, 1000, 1},
    // .recover files all 17,214 rows of this one in lost_and_found, none in the tables.
    {"first-page", 0, 0, 0, 0, 0},
    {"stamp-lost", 3000, 30, 1000, 1000, 1},
    {"failing-leaf", 2991, 30, 997, 997, 1},
    {"leaf-count-flipped", 3000, 30, 1000, 1000, 1},
    {"damaged-reference", 3000, 30, 1000, 1000, 1},
};

// The row of a conversation item that a test damages.
constexpr qint64 damagedItem = 1234;

} // namespace

// Through the app's Repair, each damage SQLite's own recovery reads back:
// Repair keeps every row SQLite reads by its rowid and at least as many as
// .recover does, invents none (no row the store never held, no project, no
// conversation), leaves every sequence at or above the rows it keeps and
// the sequence's word, rebuilds a lost stamp, and the repaired store opens
// as any store does. With ZORVAN_REPAIR_ANCHOR_FIXTURES set, it writes each
// damaged fixture there (the page that keeps failing zeroed) for
// scripts/repair-anchor to measure, and checks nothing.
TEST(RepairTest, KeepsAtLeastWhatSqlitesOwnRecoveryKeeps) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fixtures = qEnvironmentVariable("ZORVAN_REPAIR_ANCHOR_FIXTURES");
    const QString made = dir.filePath(QStringLiteral("made/default.store"));
    makeTranscripts(made);
    const auto zeroBytes = [](qint64 from, qint64 to) {
        return [from, to](const QString& path) { writeAt(path, from, QByteArray(int(to - from), '\0')); };
    };
    const auto cut = [](int percent) {
        return [percent](const QString& path) {
            QFile file(path);
            ASSERT_TRUE(file.resize(file.size() * percent / 100));
        };
    };
    const auto items = [](size_t leaf) {
        return [leaf](const QString& path) {
            const std::vector<quint32> leaves = leafPages(path, "conversation_items");
            return leaves[leaf % leaves.size()];
        };
    };
    const auto sequence = [](const char* table, qint64 seq) {
        return [table, seq](const QString& path) {
            exec(path,
                 "UPDATE sqlite_sequence SET seq = " + std::to_string(seq) + " WHERE name = '" + table + "'");
        };
    };
    const auto both = [](std::function<void(const QString&)> a, std::function<void(const QString&)> b) {
        return [a, b](const QString& path) {
            a(path);
            b(path);
        };
    };
    const auto zeroLeaf = [](std::function<quint32(const QString&)> page) {
        return [page](const QString& path) { zeroPage(path, page(path)); };
    };
    struct Case {
        const char* fixture;
        std::function<void(const QString& path)> damage;
        // A page the disk will not give while Repair reads (zeroed in the fixture measured).
        std::function<quint32(const QString& path)> failing;
    };
    const std::vector<Case> cases = {
        // One flipped bit of the items' sequence (3000 → -29768), and a leaf lost.
        {"sequence-bit", both(sequence("conversation_items", -29768), zeroLeaf(items(3))), {}},
        // A sequence 600 low, with the damage in the items or in another table.
        {"low-sequence", both(sequence("conversation_items", 2400), zeroLeaf(items(5))), {}},
        {"low-sequence-elsewhere",
         both(sequence("conversation_items", 2400),
              zeroLeaf([](const QString& path) { return leafPages(path, "message_blocks")[2]; })),
         {}},
        // The conversations' sequence four low: those above it keep their titles and all they hold.
        {"conversations-sequence",
         both(
             [](const QString& path) {
                 exec(path, "UPDATE conversations SET title = 'Conversation ' || id");
             },
             both(sequence("conversations", 26), zeroLeaf(items(7)))),
         {}},
        {"cut-90", cut(90), {}},
        {"cut-50", cut(50), {}},
        {"header-0-99", zeroBytes(0, 100), {}},
        {"header-0-15", zeroBytes(0, 16), {}},
        {"header-28-99", zeroBytes(28, 100), {}},
        // The schema's page, the first, lost whole: the tables are found by what their pages hold.
        {"first-page", zeroBytes(0, 4096), {}},
        {"stamp-lost", zeroLeaf([](const QString& path) { return rootPage(path, "store_stamp"); }), {}},
        {"failing-leaf", {}, items(11)},
        // A leaf of the blocks whose cell count has a flipped bit (140 → 4236): its pointers run
        // past the page, yet its cells still read. Past its own pointers lie stale ones, each a
        // byte into a cell, as a page's free space can hold: no row is made of them.
        {"leaf-count-flipped",
         [](const QString& path) {
             const quint32 leaf = leafPages(path, "message_blocks")[5];
             QByteArray page = pageBytes(path, leaf);
             const int cells = (quint8(page[3]) << 8) | quint8(page[4]);
             const int content = (quint8(page[5]) << 8) | quint8(page[6]);
             for (int at = 8 + 2 * cells, cell = 0; at + 2 <= content; at += 2, ++cell) {
                 const int stale = ((quint8(page[8 + 2 * cell]) << 8) | quint8(page[9 + 2 * cell])) + 1;
                 page[at] = char(stale >> 8);
                 page[at + 1] = char(stale & 0xff);
             }
             page[3] = char(page[3] ^ 0x10);
             writeAt(path, qint64(leaf - 1) * 4096, page);
         },
         {}},
        // Item 1234's conversation (13) reads as -42; the items' index still says 13.
        {"damaged-reference",
         [](const QString& path) {
             const RawValue value = rawValue(path, "conversation_items", damagedItem, 2);
             ASSERT_EQ(value.type, 1u); // one byte
             writeAt(path, value.offset, QByteArray(1, char(-42)));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = copyOf(made, dir.filePath(QString::fromLatin1(c.fixture)));
        if (c.damage)
            c.damage(path);
        // What SQLite reads of the damaged store by rowid (without the page that fails).
        const QString damaged =
            copyOf(path, dir.filePath(QStringLiteral("damaged-") + QLatin1String(c.fixture)));
        std::optional<quint32> failing;
        if (c.failing) {
            failing = c.failing(path);
            zeroPage(damaged, *failing);
        }
        if (!fixtures.isEmpty()) {
            EXPECT_TRUE(QFile::copy(damaged, fixtures + QLatin1Char('/') + QLatin1String(c.fixture) +
                                                 QStringLiteral(".store")));
            continue;
        }
        const auto anchor = std::find_if(std::begin(anchors), std::end(anchors), [&](const Anchor& a) {
            return std::strcmp(a.fixture, c.fixture) == 0;
        });
        ASSERT_NE(anchor, std::end(anchors)) << "no anchor measured: run scripts/repair-anchor";
        const std::set<qint64> readItems = readableRows(damaged, "conversation_items", itemCount);
        const std::set<qint64> readConversations = readableRows(damaged, "conversations", conversationCount);

        std::optional<FaultyVfs> vfs;
        if (failing) {
            vfs.emplace();
            vfs->failNextReads(path, qint64(*failing - 1) * 4096,
                               std::vector<FaultyVfs::Fault>(100000, FaultyVfs::Fault::ioError));
        }
        RepairOutcome outcome;
        try {
            outcome = Persistence::repair(path);
        } catch (const StoreError& error) {
            ADD_FAILURE() << error.description().toStdString();
            continue;
        }
        if (vfs) {
            EXPECT_GT(vfs->readsFailed(), 0);
            vfs.reset();
        }
        EXPECT_EQ(integrityCheck(path), "ok");
        EXPECT_TRUE(column(path, "PRAGMA foreign_key_check").empty());
        const std::set<qint64> keptItems = rowsIn(path, "SELECT id FROM conversation_items");
        const std::set<qint64> keptConversations = rowsIn(path, "SELECT id FROM conversations");
        // Every row SQLite reads by its rowid, at least as many as .recover keeps, none the store never held.
        EXPECT_TRUE(std::includes(keptItems.begin(), keptItems.end(), readItems.begin(), readItems.end()));
        EXPECT_TRUE(std::includes(keptConversations.begin(), keptConversations.end(),
                                  readConversations.begin(), readConversations.end()));
        EXPECT_GE(qint64(keptItems.size()), anchor->items);
        EXPECT_GE(qint64(keptConversations.size()), anchor->conversations);
        EXPECT_GE(qint64(rowsIn(path, "SELECT id FROM message_blocks").size()), anchor->blocks);
        EXPECT_GE(qint64(rowsIn(path, "SELECT id FROM tool_invocations").size()), anchor->calls);
        EXPECT_EQ(column(path, "SELECT path FROM projects"), std::vector<std::string>{"file:///tmp/repair/"});
        if (keptItems.empty() || keptConversations.empty()) {
            ADD_FAILURE() << "nothing kept";
            continue;
        }
        EXPECT_GE(*keptItems.begin(), 1);
        EXPECT_LE(*keptItems.rbegin(), itemCount);
        EXPECT_GE(*keptConversations.begin(), 1);
        EXPECT_LE(*keptConversations.rbegin(), conversationCount);
        // Rows that read keep what they hold: no conversation rebuilt for want of its sequence.
        EXPECT_EQ(first(path, "SELECT last_prompt_at FROM conversations WHERE id = 28"), "28000");
        if (c.fixture == std::string("conversations-sequence")) {
            EXPECT_EQ(first(path, "SELECT title FROM conversations WHERE id = 28"), "Conversation 28");
        }
        // The kept ids are never given out again; nor is what the sequence said, where it read.
        // (The items' indexes, and their sequence where it reads whole, say 3000.)
        const auto sequenceOf = [&](const char* table) {
            const std::string seq = first(
                path, std::string("SELECT coalesce(max(seq), 'none') FROM sqlite_sequence WHERE name = '") +
                          table + "'");
            return seq == "none" ? std::numeric_limits<qint64>::min() : std::stoll(seq);
        };
        EXPECT_GE(sequenceOf("conversation_items"), std::max<qint64>(*keptItems.rbegin(), itemCount));
        EXPECT_GE(sequenceOf("conversations"), *keptConversations.rbegin());
        EXPECT_EQ(first(path, "SELECT count(*) FROM store_stamp WHERE identity <> ''"), "1");
        // The words count what was checked, in the user's words.
        const QString said = outcome.sentence(path);
        for (const char* unsaid : {"store stamp", "error code", "rows of "})
            EXPECT_FALSE(said.contains(QLatin1String(unsaid))) << said.toStdString();
        if (keptItems.size() == itemCount && keptConversations.size() == conversationCount &&
            c.fixture != std::string("damaged-reference") &&
            c.fixture != std::string("low-sequence-elsewhere")) {
            EXPECT_TRUE(said.contains(QStringLiteral("every row of it is in the new store")))
                << said.toStdString();
        }
        if (c.fixture == std::string("first-page")) {
            // Every page but the schema's is whole: every row of every table, where .recover puts none back.
            EXPECT_EQ(keptItems.size(), size_t(itemCount));
            EXPECT_EQ(rowsIn(path, "SELECT id FROM message_blocks").size(), 1000u);
            EXPECT_EQ(rowsIn(path, "SELECT id FROM tool_invocations").size(), 1000u);
        }
        if (c.fixture == std::string("leaf-count-flipped")) {
            // Every block as the store held it, none made of a stale pointer.
            const std::string blocks =
                "SELECT id || '|' || text || '|' || \"index\" || '|' || message_id FROM "
                "message_blocks ORDER BY id";
            EXPECT_EQ(column(path, blocks), column(made, blocks));
        }
        if (c.fixture == std::string("damaged-reference")) {
            EXPECT_EQ(first(path, "SELECT conversation_id FROM conversation_items WHERE id = " +
                                      std::to_string(damagedItem)),
                      "13");
            EXPECT_TRUE(
                said.contains(QStringLiteral("with a damaged reference and are back where the store's "
                                             "indexes place them: 1 transcript item")))
                << said.toStdString();
        }
        // The repaired store is the app's, opened as any store is.
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly()) << store->readOnlyReason().toStdString();
        EXPECT_EQ(store->mainContext().count<ConversationItem>(), qint64(keptItems.size()));
    }
}

// A reference to a row the store never held (the row and its index both
// name conversation -42) gives no invented conversation, project or folder:
// the row is left out and said. A project whose row is lost is rebuilt from
// what its index holds of it (its own folder), never given one.
TEST(RepairTest, InventsNoRow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString made = dir.filePath(QStringLiteral("made/default.store"));
    makeTranscripts(made);

    const QString named = copyOf(made, dir.filePath(QStringLiteral("named")));
    exec(named, "UPDATE conversation_items SET conversation_id = -42 WHERE id = 1234");
    const RepairOutcome outcome = Persistence::repair(named);
    EXPECT_TRUE(column(named, "PRAGMA foreign_key_check").empty());
    EXPECT_EQ(first(named, "SELECT count(*) FROM conversation_items"), "2999");
    EXPECT_EQ(first(named, "SELECT count(*) FROM conversations WHERE id NOT BETWEEN 1 AND 30"), "0");
    EXPECT_EQ(column(named, "SELECT path FROM projects"), std::vector<std::string>{"file:///tmp/repair/"});
    EXPECT_TRUE(outcome.sentence(named).contains(QStringLiteral(
        "These read but belong to nothing the store held, and are not kept: 1 transcript item.")))
        << outcome.sentence(named).toStdString();

    const QString lost = copyOf(made, dir.filePath(QStringLiteral("lost")));
    zeroPage(lost, rootPage(lost, "projects"));
    Persistence::repair(lost);
    EXPECT_EQ(column(lost, "SELECT id || ' ' || path || ' ' || name FROM projects"),
              std::vector<std::string>{"1 file:///tmp/repair/ repair"});
    EXPECT_EQ(first(lost, "SELECT count(*) FROM conversation_items"), "3000");
}

// A table whose root page is lost, its leaves whole: Repair finds its rows
// by what its pages hold (where SQLite's own recovery files them all in
// lost_and_found), each only where the index that reads whole lists it.
TEST(RepairTest, ATableWhoseRootPageIsLostKeepsTheRowsItsLeavesHold) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("root/default.store"));
    makeTranscripts(path);
    const std::vector<std::string> before =
        column(path, "SELECT id || text FROM conversation_items ORDER BY id");
    ASSERT_EQ(before.size(), size_t(itemCount));
    const quint32 root = rootPage(path, "conversation_items");
    ASSERT_GT(leafPages(path, "conversation_items").size(), 100u);
    zeroPage(path, root);
    ASSERT_TRUE(readableRows(path, "conversation_items", itemCount).empty());
    const RepairOutcome outcome = Persistence::repair(path);
    EXPECT_EQ(integrityCheck(path), "ok");
    EXPECT_EQ(column(path, "SELECT id || text FROM conversation_items ORDER BY id"), before);
    EXPECT_EQ(first(path, "SELECT count(*) FROM message_blocks"), "1000");
    EXPECT_EQ(first(path, "SELECT count(*) FROM tool_invocations"), "1000");
    EXPECT_TRUE(outcome.report.everyRow()) << outcome.sentence(path).toStdString();
}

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
