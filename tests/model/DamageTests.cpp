// When the store is damaged, and for how long: a failed read is a damage
// only once SQLite's own check says so (a disk's failed read is said as an
// I/O error and recorded nowhere), and a damage found holds at every start
// until SQLite checks the store whole, whatever happens to its record
// beside the store.

#include "FaultyVfs.h"
#include "StoreRaw.h"

#include "model/ConversationItem.h"
#include "model/ConversationItemModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "store/DamageRecord.h"
#include "store/StoreError.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>

namespace {

using namespace StoreRaw;

void addProject(Persistence& store, const QString& folder) {
    store.mainContext().insert(std::make_unique<Project>(QUrl::fromLocalFile(folder), std::nullopt, true, 0,
                                                         QDateTime::currentDateTimeUtc()));
    store.mainContext().save();
}

} // namespace

// Reads the disk fails: the read fails, as damage or as an I/O error. A
// damage is recorded only when SQLite's check of the store, on a connection
// of its own, says so: a check that reads it whole, or cannot run, is said
// as an I/O error, read-only for this run (the connection that met it may
// hold what it read), recorded nowhere, and the next start writes as ever.
// A read that fails as an I/O error is that read's failure alone.
TEST(DamageTest, AFailedReadIsADamageOnlyWhenSqlitesCheckSaysSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    using Fault = FaultyVfs::Fault;
    struct Case {
        const char* name;
        std::vector<Fault> faults; // the read's, then the check's
        const char* said;          // in the notice; none: no notice
    };
    const std::vector<Case> cases = {
        {"a read that comes back short, then reads whole", {Fault::shortRead}, "is not damaged"},
        {"a read that comes back short, then fails the check",
         {Fault::shortRead, Fault::ioError},
         "could not read it either"},
        {"a read that fails", {Fault::ioError}, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1/default.store").arg(++n));
        makeTranscripts(path);
        const quint32 leaf = leafPages(path, "conversation_items")[10];
        FaultyVfs vfs;
        {
            auto store = Persistence::setup(path);
            vfs.failNextReads(path, qint64(leaf - 1) * 4096, c.faults);
            auto reader = store->makeContext();
            EXPECT_THROW(reader->fetch<ConversationItem>(), StoreError);
            if (c.said) {
                EXPECT_TRUE(store->hasFailedRead());
                EXPECT_TRUE(store->isReadOnly());
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return store->readOnlyReason().contains(QLatin1String(c.said)); }, 60000))
                    << store->readOnlyReason().toStdString();
                EXPECT_EQ(vfs.readsFailed(), int(c.faults.size()));
                EXPECT_TRUE(store->readOnlyReason().contains(QStringLiteral("start it again")));
                EXPECT_FALSE(store->isDamaged());
                EXPECT_THROW(addProject(*store, QStringLiteral("/tmp/not-now/")), StoreError);
            } else {
                EXPECT_FALSE(store->hasFailedRead());
                EXPECT_FALSE(store->isReadOnly());
                EXPECT_EQ(reader->fetch<ConversationItem>().size(), 3000u);
            }
        }
        EXPECT_FALSE(QFileInfo::exists(DamageRecord::path(path)));
        EXPECT_EQ(first(path, "PRAGMA application_id"), std::to_string(Persistence::applicationId));
        auto again = Persistence::setup(path);
        EXPECT_FALSE(again->isReadOnly()) << again->readOnlyReason().toStdString();
        EXPECT_EQ(again->mainContext().count<ConversationItem>(), 3000);
        EXPECT_NO_THROW(addProject(*again, QStringLiteral("/tmp/next-start/")));
    }
}

// A damage found (here by a read that meets a zeroed page and SQLite's
// check) holds at every start whatever became of its record beside the
// store: the store keeps it in its own header. A store SQLite checks whole
// in its place (a healthy backup put back) drops the record and is written.
TEST(DamageTest, ADamageRecordHoldsUntilSqliteChecksTheStoreWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store/default.store"));
    makeTranscripts(path);
    const QString backup = copyOf(path, dir.filePath(QStringLiteral("backup")), {QString()});
    zeroPage(path, leafPages(path, "conversation_items")[5]);
    {
        auto store = Persistence::setup(path);
        ASSERT_FALSE(store->isDamaged());
        EXPECT_THROW(store->makeContext()->fetch<ConversationItem>(), StoreError);
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->isDamaged(); }, 60000));
    }
    ASSERT_TRUE(QFileInfo(DamageRecord::path(path)).isFile());
    const QString damaged = dir.filePath(QStringLiteral("damaged"));
    copyOf(path, damaged);
    ASSERT_TRUE(QFile::copy(DamageRecord::path(path),
                            DamageRecord::path(damaged + QStringLiteral("/default.store"))));

    struct Case {
        const char* name;
        std::function<void(const QString& record)> change;
    };
    const auto write = [](const QString& record, const QByteArray& bytes) {
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    const std::vector<Case> cases = {
        {"as the app wrote it", [](const QString&) {}},
        {"deleted", [](const QString& record) { ASSERT_TRUE(QFile::remove(record)); }},
        {"overwritten with {", [&](const QString& record) { write(record, "{"); }},
        {"emptied", [&](const QString& record) { write(record, QByteArray()); }},
        {"a folder in its place",
         [](const QString& record) {
             ASSERT_TRUE(QFile::remove(record));
             ASSERT_TRUE(QDir().mkpath(record + QStringLiteral("/inside")));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QStringLiteral("case%1").arg(++n));
        const QString store = copyOf(damaged + QStringLiteral("/default.store"), folder);
        ASSERT_TRUE(QFile::copy(DamageRecord::path(damaged + QStringLiteral("/default.store")),
                                DamageRecord::path(store)));
        c.change(DamageRecord::path(store));
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            auto opened = Persistence::setup(store);
            EXPECT_TRUE(opened->isDamaged());
            EXPECT_TRUE(opened->isReadOnly());
            EXPECT_TRUE(opened->readOnlyReason().contains(QStringLiteral("is damaged")));
            EXPECT_THROW(addProject(*opened, QStringLiteral("/tmp/never/")), StoreError);
        }
        // A healthy backup of the same store put back over the damaged one.
        for (const QString& suffix : suffixes)
            QFile::remove(store + suffix);
        ASSERT_TRUE(QFile::copy(backup, store));
        auto restored = Persistence::setup(store);
        EXPECT_FALSE(restored->isDamaged());
        EXPECT_FALSE(restored->isReadOnly()) << restored->readOnlyReason().toStdString();
        EXPECT_EQ(restored->mainContext().count<ConversationItem>(), 3000);
        EXPECT_NO_THROW(addProject(*restored, QStringLiteral("/tmp/restored/")));
        restored.reset();
        // The record is dropped; a folder in its place with something in it stays, as the user's.
        EXPECT_EQ(QFileInfo::exists(DamageRecord::path(store)),
                  std::string(c.name) == "a folder in its place");
        EXPECT_EQ(quickCheck(store), "ok");
    }
}

namespace {

// Runs a task with a bound: its error's words, "" when it returned, nothing
// when it had not ended in time (the failure this test looks for).
std::optional<QString> endedWithin(QCoro::Task<> task, int milliseconds) {
    auto ended = std::make_shared<std::optional<QString>>();
    [](QCoro::Task<> task, std::shared_ptr<std::optional<QString>> ended) -> QCoro::Task<> {
        try {
            co_await std::move(task);
            *ended = QString();
        } catch (const StoreError& error) {
            *ended = error.description();
        }
    }(std::move(task), ended);
    if (!QTest::qWaitFor([&] { return ended->has_value(); }, milliseconds))
        return std::nullopt;
    return *ended;
}

} // namespace

// An append that meets one failed read of the disk (an I/O error, or a read
// that comes back short and SQLite reads as damage) returns, with the
// store's error or stored, never waits; and the next append returns too:
// stored where the store is written still, else with the store's words.
TEST(DamageTest, AnAppendThatMeetsAFailedReadReturnsWithTheStoresError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    using Fault = FaultyVfs::Fault;
    struct Case {
        const char* name;
        Fault fault;
        const char* table; // the b-tree whose last leaf the read fails on
    };
    const std::vector<Case> cases = {
        {"an I/O error on the items' last leaf", Fault::ioError, "conversation_items"},
        {"an I/O error on the conversations' page", Fault::ioError, "conversations"},
        {"an I/O error on the stamp's page", Fault::ioError, "store_stamp"},
        {"a short read of the items' last leaf", Fault::shortRead, "conversation_items"},
        {"a short read of the conversations' page", Fault::shortRead, "conversations"},
        {"a short read of the stamp's page", Fault::shortRead, "store_stamp"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1/default.store").arg(++n));
        makeTranscripts(path);
        const std::vector<quint32> leaves = leafPages(path, c.table);
        const quint32 page = leaves.empty() ? rootPage(path, c.table) : leaves.back();
        ASSERT_GT(page, 1u);
        FaultyVfs vfs;
        auto store = Persistence::setup(path);
        const PersistentIdentifier conversation{QStringLiteral("Conversation"), 30};
        ConversationItemModelActor actor(store);
        // The actor's connection has read nothing yet: the append reads the page from the disk.
        vfs.failNextReads(path, qint64(page - 1) * 4096, {c.fault});
        const std::optional<QString> first = endedWithin(
            actor.appendUserPrompt(conversation, QStringLiteral("typed"), AgentType::claude), 60000);
        ASSERT_TRUE(first.has_value()) << "the append that met the failed read never returned";
        EXPECT_EQ(vfs.readsFailed(), 1);
        const std::optional<QString> next = endedWithin(
            actor.appendUserPrompt(conversation, QStringLiteral("next"), AgentType::claude), 60000);
        ASSERT_TRUE(next.has_value()) << "the next append never returned";
        if (store->isReadOnly()) {
            ASSERT_FALSE(next->isEmpty());
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !store->readOnlyReason().contains(QLatin1String("checking")); }, 60000));
        } else {
            EXPECT_TRUE(next->isEmpty()) << next->toStdString();
        }
        std::cerr << c.name << ": first \"" << first->toStdString() << "\" next \"" << next->toStdString()
                  << "\" read-only " << store->isReadOnly() << '\n';
    }
}
