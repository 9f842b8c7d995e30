#include "ReadOnlyFolder.h"
#include "ScopedEnv.h"
#include "StoreFixture.h"
#include "TestSupport.h"

#include "model/AgentMessage.h"
#include "model/AgentModel.h"
#include "model/AgentUsage.h"
#include "model/ConversationItem.h"
#include "model/Integration.h"
#include "model/MessageBlock.h"
#include "model/ProjectFolderRecord.h"
#include "model/ProjectFolderRecordActor.h"
#include "model/ProjectModelActor.h"
#include "model/Schema.h"
#include "model/ToolInvocation.h"
#include "store/StoreError.h"
#include "store/StoreStamp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>
#include <QUuid>

#include <fcntl.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <tuple>

#include <algorithm>
#include <cstring>
#include <thread>

using TestSupport::await;

namespace {

// Gives the permission bits alone: a regular file's 0100600 masked with 0777 is 0600. A path that
// cannot be examined gives -1, which equals no mode, so an absent file fails the comparison
// instead of passing as 0.
int fileMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

QString pragma(const QString& path, const char* name) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name).c_str(), -1, &st, nullptr);
    QString value;
    // The text belongs to the statement and goes with sqlite3_finalize, so it is copied into the
    // QString first.
    if (sqlite3_step(st) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

// The migration step whose text holds `sql`.
const Schema::Migration& stepAdding(const char* sql) {
    const auto& migrations = Schema::migrations();
    // Searching by text spares the tests a fixed step number. Callers take the found step's
    // version less one to build a store of the schema just before it, so the text has to occur
    // first in the step they mean.
    const auto step = std::find_if(migrations.begin(), migrations.end(), [sql](const Schema::Migration& m) {
        return std::strstr(m.sql, sql) != nullptr;
    });
    // A text that no step holds is reported, and the last step stands in for it, because end()
    // must not be dereferenced and the function has to return a reference to something.
    EXPECT_NE(step, migrations.end()) << sql;
    return step == migrations.end() ? migrations.back() : *step;
}

// A file that cannot be opened gives empty bytes, so a comparison with this is telling only where
// the expected contents are not empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Opening for writing alone truncates, so the bytes replace whatever the file held. They are on
// disk when the function returns, since the QFile closes at its end. A failed ASSERT leaves this
// helper but not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// While it lives, the default VFS counts the database files it opens for
// writing (not their journals, nor the read-only look at an existing file's
// header), then hands each open to the VFS that was the default.
class CountingVfs {
public:
    // Starts from a copy of the default VFS, so everything but xOpen stays the base's own. SQLite
    // keeps the address of m_vfs and pAppData holds this object's, so the object must stay where
    // it was built. Being registered as the default puts it under each later open that names no
    // VFS.
    CountingVfs() : m_base(sqlite3_vfs_find(nullptr)) {
        m_vfs = *m_base;
        m_vfs.zName = "counting";
        m_vfs.pAppData = this;
        // xOpen is a plain C function pointer, so the lambda can capture nothing and finds its
        // object through pAppData. The base is called with its own structure, not this copy,
        // because it may keep data of its own in the field that is overwritten here.
        m_vfs.xOpen = [](sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
            auto* self = static_cast<CountingVfs*>(vfs->pAppData);
            if ((flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE))
                ++self->m_databaseOpens;
            return self->m_base->xOpen(self->m_base, name, file, flags, out);
        };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    // Connections opened through this VFS must be closed before this runs, as SQLite would go on
    // using a structure that is gone.
    ~CountingVfs() {
        sqlite3_vfs_unregister(&m_vfs);
        // With the default unregistered, SQLite makes no promise about which VFS takes its place,
        // so the base is named as the default again.
        sqlite3_vfs_register(m_base, 1);
    }
    int databaseOpens() const { return m_databaseOpens; }

private:
    sqlite3_vfs* m_base;
    sqlite3_vfs m_vfs{};
    int m_databaseOpens = 0;
};

} // namespace

// ---- Opening the store ----

TEST_F(StoreTest, DefaultStoreIsPrivateWalAndVersioned) {
    // Points the default location into the test's temporary folder, so that storeURL() and the
    // setup() without a path work there and not on the real store of whoever runs the tests.
    const ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg"))));
    const QString path = Persistence::storeURL();
    EXPECT_EQ(path, dir.filePath(QStringLiteral("xdg/io.quintell.zorvan/default.store")));
    auto store = Persistence::setup();
    auto context = store->makeContext();
    makeConversation(*context);

    // The store has to be open still while the modes are read: SQLite removes the -wal and -shm
    // when the last connection closes, and fileMode would then give -1. The save in
    // makeConversation is what makes sure there is a log to look at.
    EXPECT_EQ(fileMode(QFileInfo(path).absolutePath()), 0700);
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(fileMode(path + QLatin1String(suffix)), 0600) << suffix;
    EXPECT_EQ(pragma(path, "journal_mode"), QStringLiteral("wal"));
    EXPECT_EQ(pragma(path, "user_version").toInt(), Schema::currentVersion());
}

// A second connection opened during setup would make the count 2. The first run makes the file,
// the second finds it with its schema in place, so both ways through setup are counted.
TEST_F(StoreTest, OpeningTheStoreConnectsOnceForMigrationAndMainContext) {
    // A new store (migrated from nothing) and an existing one alike.
    const QString path = dir.filePath(QStringLiteral("once.store"));
    for (int run = 0; run < 2; ++run) {
        // Declared before the store, so destroyed after it at the end of each run; the store's
        // connections are closed by the time the VFS is unregistered.
        CountingVfs vfs;
        auto store = Persistence::setup(path);
        EXPECT_EQ(vfs.databaseOpens(), 1) << "run " << run;
        // The main context writes and reads through that one connection.
        if (run == 0)
            makeConversation(store->mainContext());
        // One in both runs: the first run saved the conversation, the second reads it back from
        // the file.
        EXPECT_EQ(store->mainContext().count<Conversation>(), 1);
    }
}

// Saves a conversation with a reply, lets go of everything in memory, and follows the saved
// identifier into a newly opened store to check the row, its relations and the blocks.
TEST_F(StoreTest, ReopeningKeepsTheData) {
    auto context = persistence->makeContext();
    Conversation* made = makeConversation(*context);
    made->rename(QStringLiteral("Fix the parser"));
    addReply(*context, made, QStringLiteral("Done.\n\n```sh\nmake\n```"));
    context->save();
    const PersistentIdentifier id = made->id();
    // Both the context and the store go before the file is opened again, so what is read below
    // comes from disk and not from objects made above.
    context.reset();
    persistence.reset();

    auto reopened = Persistence::setup(storePath());
    const Conversation* conversation = reopened->mainContext().object<Conversation>(id);
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->title(), QStringLiteral("Fix the parser"));
    EXPECT_EQ(conversation->createdAt(), at(0));
    ASSERT_TRUE(conversation->project() && conversation->agent());
    // The helper gave "/tmp/demo/"; a project's path comes back without the closing slash. Two
    // spellings of one folder therefore count as one project.
    EXPECT_EQ(conversation->project()->path().toLocalFile(), QStringLiteral("/tmp/demo"));
    EXPECT_EQ(conversation->agent()->path(), QStringLiteral("/usr/bin/claude"));
    EXPECT_EQ(conversation->agent()->type(), AgentType::claude);
    const std::vector<ConversationItem*> items = conversation->items();
    ASSERT_EQ(items.size(), 1u);
    const auto* reply = dynamic_cast<const AgentMessage*>(items[0]);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->text(), QStringLiteral("Done.\n\n```sh\nmake\n```"));
    EXPECT_EQ(reply->createdAt(), at(1));
    // Blocks come back in their order (index), with the code block's language.
    std::vector<MessageBlock*> blocks = reply->blocks();
    // Sorted here so that the checks do not lean on the order blocks() happens to give: "Done."
    // has the lower index and the fenced sh block the higher one.
    std::sort(blocks.begin(), blocks.end(), [](auto* a, auto* b) { return a->index() < b->index(); });
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_FALSE(blocks[0]->isCode());
    EXPECT_TRUE(blocks[1]->isCode());
    EXPECT_EQ(blocks[1]->language(), QStringLiteral("sh"));
}

// A file that is no database at all must not stop the app from starting: setup puts it aside with
// its log, makes an empty store in its place, and tells of it both in the log output and through
// keptAside().
TEST_F(StoreTest, CorruptStoreIsMovedAsideAndReplaced) {
    persistence.reset();
    const QString path = dir.filePath(QStringLiteral("bad/default.store"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A SQLite file starts with a fixed header text; 4096 times 'x' does not, so SQLite refuses
    // the file as not being a database.
    const QByteArray garbage(4096, 'x');
    writeFile(path, garbage);
    writeFile(path + QStringLiteral("-wal"), "stale log");

    TestSupport::LogCapture log;
    auto store = Persistence::setup(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->mainContext().count<Project>(), 0);

    // Sorting by name puts the store's copy at index 0 and its log at 1, because a name comes
    // before the same name with "-wal" added. The checks below rely on those places.
    const QStringList aside =
        QDir(QFileInfo(path).absolutePath())
            .entryList({QStringLiteral("default.store.corrupt-*")}, QDir::Files, QDir::Name);
    ASSERT_EQ(aside.size(), 2) << aside.join(QLatin1Char(' ')).toStdString(); // the store and its -wal
    EXPECT_EQ(readAll(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside[0]), garbage);
    EXPECT_TRUE(aside[1].endsWith(QStringLiteral("-wal")));
    EXPECT_TRUE(log.contains(QStringLiteral("moved it to")));
    // The entry names the store's copy only; the log kept with it has the same name with "-wal"
    // added and gets no entry of its own.
    const KeptAside kept{KeptAside::Why::unreadableStore, path,
                         QFileInfo(path).absolutePath() + QLatin1Char('/') + aside[0]};
    EXPECT_EQ(store->keptAside(), std::vector<KeptAside>{kept});
}

// Follows the list of kept files through four starts: it survives a restart, follows a copied
// folder, grows by a second entry, and stays empty once dismissed.
TEST_F(StoreTest, WhatWasKeptAsideIsRememberedUntilDismissedAndAddsUp) {
    persistence.reset();
    const QString path = dir.filePath(QStringLiteral("bad/default.store"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, QByteArray(4096, 'x'));
    // The store is a temporary, closed at the end of this statement, so the next setup is a real
    // second start and the folder can be copied below with no connection open.
    const std::vector<KeptAside> first = Persistence::setup(path)->keptAside();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Persistence::setup(path)->keptAside(), first); // every start, until dismissed
    // A profile copied elsewhere names its own folder's files.
    const QString moved = dir.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().mkpath(moved));
    const QString folder = QFileInfo(path).absolutePath();
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(folder + QLatin1Char('/') + name, moved + QLatin1Char('/') + name));
    {
        auto copied = Persistence::setup(moved + QStringLiteral("/default.store"));
        ASSERT_EQ(copied->keptAside().size(), 1u);
        // Only the folder part of the path changes. Had the entry kept its first path, the copied
        // profile would point at files in the folder it was copied from.
        EXPECT_EQ(copied->keptAside()[0].keptAs,
                  moved + QLatin1Char('/') + QFileInfo(first[0].keptAs).fileName());
        EXPECT_EQ(readAll(copied->keptAside()[0].keptAs), readAll(first[0].keptAs));
    }

    // Something else kept aside before the first was read: both are said,
    // oldest first. (Another database's -wal is kept aside unread.)
    const QString other = dir.filePath(QStringLiteral("other.db"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(other).constData(), &db), SQLITE_OK);
        // Closing normally folds the log into the database and deletes it. With this setting the
        // -wal stays on disk, and its bytes are needed as the foreign log.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE notes (text TEXT)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const QByteArray otherLog = readAll(other + QStringLiteral("-wal"));
    // The store is closed at this point, so the other database's log lands where SQLite would look
    // for the store's own.
    writeFile(path + QStringLiteral("-wal"), otherLog);
    auto reopened = Persistence::setup(path);
    ASSERT_EQ(reopened->keptAside().size(), 2u);
    EXPECT_EQ(reopened->keptAside()[0], first[0]);
    EXPECT_EQ(reopened->keptAside()[1].why, KeptAside::Why::foreignLog);
    // keptAs is a name without a suffix even where a log was the only thing kept, so "-wal" is
    // added to reach the file.
    EXPECT_EQ(readAll(reopened->keptAside()[1].keptAs + QStringLiteral("-wal")), otherLog);

    // Dismissing empties the list of the open store at once, and the setup after it shows that the
    // dismissal was written down too.
    reopened->dismissKeptAside();
    EXPECT_TRUE(reopened->keptAside().empty());
    reopened.reset();
    EXPECT_TRUE(Persistence::setup(path)->keptAside().empty());
}

// Covers both sides of telling the app's stores from others: a store of any schema version the app
// had is taken in and given the id, while a database that is not the app's is refused with its
// file unchanged.
TEST_F(StoreTest, StoresCarryTheAppsIdAndAnotherProgramsDatabaseIsLeftAlone) {
    const auto applicationIdOf = [](const QString& path) { return pragma(path, "application_id").toInt(); };
    // Made new, and one of every earlier schema that was made before the id.
    EXPECT_EQ(applicationIdOf(storePath()), Persistence::applicationId);
    // The loop runs up to the current version, so a newly added migration step is covered without
    // a change here. Each version has a folder of its own, which keeps files that lie beside one
    // store away from the next.
    for (int version = 1; version <= Schema::currentVersion(); ++version) {
        const QString path = dir.filePath(QStringLiteral("v%1/default.store").arg(version));
        writeStoreOfVersion(
            path, version,
            "INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/kept/', 'kept', 0)");
        auto store = Persistence::setup(path);
        EXPECT_EQ(store->mainContext().count<Project>(), 1) << version;
        EXPECT_TRUE(store->keptAside().empty());
        store.reset();
        EXPECT_EQ(applicationIdOf(path), Persistence::applicationId) << version;
    }
    // Another program's: its own id, or no id and tables the app never made.
    const std::vector<std::pair<const char*, const char*>> foreign = {
        {"its own id", "PRAGMA application_id = 1234; CREATE TABLE projects (id INTEGER PRIMARY KEY)"},
        {"no id, unknown tables", "CREATE TABLE projects (id INTEGER PRIMARY KEY)"},
        {"no id, a version the app had, other tables", "PRAGMA user_version = 3; CREATE TABLE notes (id)"},
        {"no id, a version the app never had", "PRAGMA user_version = 999; CREATE TABLE notes (id)"},
    };
    // The cases close off shortcuts one by one: a table called projects is not enough to pass for
    // the app's, nor is a version number the app once used, and an unknown version counts as
    // foreign here, not as a newer build's store.
    for (const auto& [name, sql] : foreign) {
        const QString path = dir.filePath(QStringLiteral("foreign/") + QLatin1String(name));
        QDir().mkpath(path);
        const QString file = path + QStringLiteral("/default.store");
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(file).constData(), &db);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << name;
        sqlite3_close(db);
        // Taken after the connection that made the database is closed, so the bytes are final and
        // any difference later comes from setup.
        const QByteArray before = readAll(file);
        try {
            Persistence::setup(file);
            ADD_FAILURE() << name << ": opened";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::Foreign) << name;
            EXPECT_TRUE(error.description().contains(QStringLiteral("default.store-wal"))) << name;
        }
        EXPECT_EQ(readAll(file), before) << name;
        // Nothing may be left beside the file either: no -wal or -shm from the attempt, and no
        // copy put aside.
        EXPECT_EQ(QDir(path).entryList(QDir::Files), QStringList{QStringLiteral("default.store")}) << name;
    }
}

// Moving a store aside is meant for files that are no database. Here a lock, a newer schema and a
// folder in the file's place each have to end in a StoreError, with what lies at the path left
// where it is.
TEST_F(StoreTest, StoresThatCannotBeOpenedForOtherReasonsAreLeftAlone) {
    // Locked: another connection holds the write lock.
    {
        sqlite3* other = nullptr;
        sqlite3_open(QFile::encodeName(storePath()).constData(), &other);
        // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, and
        // holds it until the ROLLBACK below.
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const QByteArray before = readAll(storePath());
        try {
            Persistence::setup(storePath(), std::chrono::milliseconds(50));
            ADD_FAILURE() << "a locked store opened";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::Open);
            // The low byte of an extended result code is the primary one: SQLITE_BUSY_SNAPSHOT,
            // 517, masked with 0xff gives 5, which is SQLITE_BUSY. The check thus holds for any
            // form of busy.
            EXPECT_EQ(error.sqliteCode() & 0xff, SQLITE_BUSY);
        }
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        EXPECT_EQ(readAll(storePath()), before);
    }
    // Written by a newer build: its header and the store's record of the newest build that wrote it.
    {
        sqlite3* other = nullptr;
        sqlite3_open(QFile::encodeName(storePath()).constData(), &other);
        // The version is raised in both places that record it, and the check column must fit: it
        // holds the bitwise complement, so 999 goes with ~999, which is -1000.
        sqlite3_exec(other,
                     "PRAGMA user_version = 999; UPDATE store_stamp SET newest_version = 999, "
                     "newest_version_check = ~999",
                     nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // The inner try looks at the kind and throws the error on, so the test fails when nothing
        // is thrown as well as when the kind is wrong.
        EXPECT_THROW(
            {
                try {
                    Persistence::setup(storePath());
                } catch (const StoreError& error) {
                    EXPECT_EQ(error.kind(), StoreError::Kind::NewerSchema);
                    throw;
                }
            },
            StoreError);
        EXPECT_EQ(pragma(storePath(), "user_version"), QStringLiteral("999"));
    }
    // Unreadable: a folder where the file should be.
    const QString folderPath = dir.filePath(QStringLiteral("folder/default.store"));
    QDir().mkpath(folderPath);
    EXPECT_THROW(Persistence::setup(folderPath), StoreError);
    EXPECT_TRUE(QFileInfo(folderPath).isDir());
    // AllEntries also lists folders, so a folder that had been renamed aside would show up here.
    EXPECT_TRUE(QDir(QFileInfo(folderPath).absolutePath())
                    .entryList({QStringLiteral("*.corrupt-*")}, QDir::AllEntries)
                    .isEmpty());
}

// ---- Kinds, identifiers, delete rules, unique attributes ----

TEST_F(StoreTest, AFetchOfABaseYieldsEachRowAsItsOwnKind) {
    // The five items are given times at(1) to at(5) in the order of insertion, so that sorting by
    // created_at gives each kind a known index below.
    auto context = persistence->makeContext();
    Conversation* conversation = makeConversation(*context);
    context->insert(std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("hi"), at(1)));
    context->insert(std::make_unique<AgentMessage>(conversation, "{}", QStringLiteral("yo"), std::nullopt,
                                                   QStringLiteral("m1"), at(2)));
    context->insert(std::make_unique<ToolInvocationGroup>(conversation, QByteArray(), QString(), at(3)));
    context->insert(std::make_unique<CompactionEvent>(conversation, "{}", QStringLiteral("c"), at(4)));
    context->insert(std::make_unique<FailureEvent>(conversation, "{}", QStringLiteral("f"), at(5)));
    auto* github = context->insert(std::make_unique<GithubIntegration>(
        QStringLiteral("g"), QUrl(QStringLiteral("https://github.com")), QStringLiteral("me")));
    context->insert(std::make_unique<LinearIntegration>(QStringLiteral("l"), QStringLiteral("ws"),
                                                        QStringLiteral("me@x")));
    context->insert(std::make_unique<SidebarWidget>(SidebarWidgetKind::appResources, 0, true, at(0)));
    context->insert(std::make_unique<AgentUsageWidget>(1, true, at(0)));
    context->save();

    // A fresh context has none of the objects made above and must build each one from its row,
    // which is what shows that the stored kind picks the class.
    auto fresh = persistence->makeContext();
    auto items = fresh->fetch<ConversationItem>({{}, {}, QStringLiteral("created_at")});
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(dynamic_cast<UserMessage*>(items[0]));
    EXPECT_TRUE(dynamic_cast<AgentMessage*>(items[1]));
    EXPECT_TRUE(dynamic_cast<ToolInvocationGroup*>(items[2]));
    EXPECT_TRUE(dynamic_cast<CompactionEvent*>(items[3]));
    EXPECT_TRUE(dynamic_cast<FailureEvent*>(items[4]));
    EXPECT_EQ(items[1]->id().entity, QStringLiteral("AgentMessage"));
    EXPECT_EQ(fresh->fetch<UserMessage>().size(), 1u);
    EXPECT_EQ(fresh->count<AgentMessage>(), 1);

    auto integrations = fresh->fetch<Integration>({{}, {}, QStringLiteral("id")});
    ASSERT_EQ(integrations.size(), 2u);
    EXPECT_EQ(dynamic_cast<GithubIntegration*>(integrations[0])->username(), QStringLiteral("me"));
    EXPECT_TRUE(dynamic_cast<LinearIntegration*>(integrations[1]));
    auto widgets = fresh->fetch<SidebarWidget>({{}, {}, QStringLiteral("sidebar_order")});
    ASSERT_EQ(widgets.size(), 2u);
    // The plain widget has order 0 and the usage widget order 1. Fetched through the shared base,
    // only the second may turn out to be the subclass.
    EXPECT_FALSE(dynamic_cast<AgentUsageWidget*>(widgets[0]));
    EXPECT_TRUE(dynamic_cast<AgentUsageWidget*>(widgets[1]));
    EXPECT_EQ(widgets[1]->kindString(), QStringLiteral("agentUsage"));

    // Identifiers of kinds resolve as the base and as their kind, never as another kind.
    const PersistentIdentifier userId = items[0]->id();
    EXPECT_EQ(fresh->object<ConversationItem>(userId), items[0]);
    EXPECT_EQ(fresh->object<UserMessage>(userId), items[0]);
    EXPECT_EQ(fresh->object<AgentMessage>(userId), nullptr);
    // The identifier comes from the other context, yet resolves to the very object this one
    // already fetched: a context keeps one object per row.
    EXPECT_EQ(fresh->object<Integration>(github->id()), integrations[0]);
    EXPECT_EQ(fresh->object<Project>(PersistentIdentifier{QStringLiteral("Project"), 999}), nullptr);
}

// Deletes the agent first and the project second, since the two rules differ: a conversation
// outlives its agent with the link emptied, but goes with its project. The pointers stay readable
// after the deletes as long as the context lives, which is how isDeleted() can be asked.
TEST_F(StoreTest, DeleteRulesCascadeAndNullify) {
    auto context = persistence->makeContext();
    Conversation* conversation = makeConversation(*context);
    Agent* agent = conversation->agent();
    AgentModel* model = addModel(*context, agent, QStringLiteral("m"));
    AgentMessage* message = addReply(*context, conversation, QStringLiteral("a\n```\nb\n```"));
    ToolInvocation* invocation = addToolCall(*context, conversation);
    ToolInvocationGroup* group = invocation->parentGroup();
    context->save();
    conversation->updateLastPromptSettings(model, QStringLiteral("high"));
    context->save();
    EXPECT_EQ(conversation->lastUsedModel(), model);
    EXPECT_EQ(message->sortedBlocks().size(), 2u);
    EXPECT_EQ(group->invocations(), std::vector<ToolInvocation*>{invocation});

    // Deleting the agent nullifies the conversation's agent and model, and takes its models.
    context->remove(agent);
    context->save();
    EXPECT_EQ(conversation->agent(), nullptr);
    EXPECT_EQ(conversation->lastUsedModel(), nullptr);
    EXPECT_TRUE(model->isDeleted());
    EXPECT_EQ(context->count<AgentModel>(), 0);
    // The effort is kept as plain text and not as a link to the model, so it stays when the model
    // goes.
    EXPECT_EQ(conversation->lastUsedEffortRawValue(), QStringLiteral("high"));

    // Deleting the project takes conversations, items, blocks and invocations.
    context->remove(conversation->project());
    context->save();
    EXPECT_TRUE(conversation->isDeleted());
    EXPECT_TRUE(invocation->isDeleted());
    EXPECT_EQ(context->count<Conversation>(), 0);
    EXPECT_EQ(context->count<ConversationItem>(), 0);
    EXPECT_EQ(context->count<MessageBlock>(), 0);
    EXPECT_EQ(context->count<ToolInvocation>(), 0);
}

// A save is all or nothing. One duplicate among three changes makes the whole save fail, and the
// context goes back to what was last saved, in memory as well as in the file.
TEST_F(StoreTest, ADuplicateUniqueValueFailsTheSaveAndKeepsTheFirstRow) {
    auto context = persistence->makeContext();
    Conversation* conversation = makeConversation(*context);
    context->insert(std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("hi"), at(1)));
    context->save();

    makeProject(*context); // same folder
    // This project and the rename below are valid by themselves. They are there to show that they
    // are undone together with the duplicate.
    Project* other = makeProject(*context, QStringLiteral("/tmp/other"));
    conversation->rename(QStringLiteral("half-done"));
    EXPECT_THROW(context->save(), StoreError);
    // Rolled back to the saved state: nothing rides along with a later save.
    EXPECT_FALSE(context->hasChanges());
    // An object inserted since the last save has no row to go back to, so the rollback marks it as
    // deleted; the conversation, which has a row, gets its saved title back instead.
    EXPECT_TRUE(other->isDeleted());
    EXPECT_EQ(conversation->title(), std::nullopt);
    // With the failed changes dropped there is nothing left to write, so this save passes where
    // keeping the duplicate would make it throw again.
    context->save();

    auto fresh = persistence->makeContext();
    EXPECT_EQ(fresh->count<Project>(), 1);
    EXPECT_EQ(fresh->count<UserMessage>(), 1);
    EXPECT_EQ(fresh->fetch<Conversation>().front()->title(), std::nullopt);

    // An agent's path is unique in the same way: this one repeats the path of the agent that
    // makeConversation saved.
    Agent* agent = makeAgent(*context, QStringLiteral("/usr/bin/claude"));
    EXPECT_THROW(context->save(), StoreError);
    EXPECT_TRUE(agent->isDeleted());
}

// Checks that a stale identifier finds nothing, even once another row has been made for the same
// folder.
TEST_F(StoreTest, IdentifiersOfDeletedRowsResolveToNothing) {
    auto context = persistence->makeContext();
    Project* project = makeProject(*context);
    context->save();
    const PersistentIdentifier id = project->id();
    context->remove(project);
    context->save();
    EXPECT_EQ(context->object<Project>(id), nullptr);
    Project* newer = makeProject(*context);
    context->save();
    // SQLite by default numbers a new row one above the highest present, so with the single
    // project deleted the number could come round again. It must not, or the old identifier would
    // open the new project.
    EXPECT_NE(newer->id(), id);
    auto fresh = persistence->makeContext();
    EXPECT_EQ(fresh->object<Project>(id), nullptr);
    EXPECT_NE(fresh->object<Project>(newer->id()), nullptr);
}

// Values travel as bound parameters beside the predicate, and the last two numbers are the limit
// and then the offset.
TEST_F(StoreTest, FetchesTakePredicatesSortLimitAndOffset) {
    auto context = persistence->makeContext();
    // The orders run against the names: /p/0 gets 4 and /p/4 gets 0. Rows returned in order of
    // insertion would therefore fail the checks.
    for (int i = 0; i < 5; ++i)
        context->insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/p/%1").arg(i)),
                                                  std::nullopt, true, 4 - i, at(i)));
    context->save();
    auto fresh = persistence->makeContext();
    // Orders of at least 1 are 1, 2, 3 and 4; skipping one and taking two leaves 2 and 3.
    auto page = fresh->fetch<Project>(
        {QStringLiteral("sidebar_order >= ?"), {1}, QStringLiteral("sidebar_order"), 2, 1});
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]->sidebarOrder(), 2);
    EXPECT_EQ(page[1]->sidebarOrder(), 3);
    // Values never become SQL: a quote in a value is just a character.
    EXPECT_EQ(fresh->count<Project>({QStringLiteral("name = ?"), {QStringLiteral("x' OR '1'='1")}}), 0);
    // A list goes in as a single JSON array that json_each spreads into rows, so one placeholder
    // serves any length. The projects were given no name and take the last part of their folder:
    // "1" and "3" match /p/1 and /p/3.
    EXPECT_EQ(fresh->count<Project>({QStringLiteral("name IN (SELECT value FROM json_each(?))"),
                                     {QStringLiteral("[\"1\",\"3\"]")}}),
              2);
}

// ---- The main context follows other contexts ----

TEST_F(StoreTest, SavesOfOtherContextsReachTheMainContext) {
    // Watches an object the main context has already loaded while a worker thread, and later a
    // second context, change its row. The object itself has to follow, with no new fetch by the
    // test.
    ModelContext& main = persistence->mainContext();
    auto setup = persistence->makeContext();
    const PersistentIdentifier conversationId = makeConversation(*setup)->id();
    Conversation* shown = main.object<Conversation>(conversationId);
    ASSERT_TRUE(shown);
    // The notification of the set-up's save is delivered here, before the spy exists; otherwise it
    // would be counted with the worker's below.
    QCoreApplication::processEvents(); // the set-up's own notification
    QSignalSpy spy(&main, &ModelContext::changed);

    // The worker holds the store by a shared pointer and makes its own context on its own thread.
    // What crosses between threads is the identifier, not a model object.
    std::thread worker([store = persistence, conversationId] {
        auto context = store->makeContext();
        context->write([&] {
            Conversation* conversation = context->object<Conversation>(conversationId);
            context->insert(std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("from a worker"),
                                                          QDateTime::currentDateTimeUtc()));
            conversation->rename(QStringLiteral("Renamed"));
        });
    });
    // Joining first means the write is finished before the wait. The change still reaches the main
    // context by way of this thread's event loop, which spy.wait runs.
    worker.join();

    ASSERT_TRUE(spy.wait(5000));
    // The insert and the rename were one write, so they arrive as one signal that lists both.
    EXPECT_EQ(spy.count(), 1);
    const auto changes = spy.at(0).at(0).value<StoreChanges>();
    EXPECT_EQ(changes.inserted.size(), 1);
    EXPECT_EQ(changes.updated, QList<PersistentIdentifier>{conversationId});
    EXPECT_EQ(shown->title(), QStringLiteral("Renamed"));
    EXPECT_EQ(shown->items().size(), 1u);

    // A delete elsewhere marks the main context's copies as deleted.
    auto other = persistence->makeContext();
    // The project is looked up again in the other context, since an object belongs to the context
    // that loaded it. Its deletion takes the conversation along, and that is what the main context
    // must notice.
    other->remove(other->object<Project>(shown->project()->id()));
    other->save();
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(shown->isDeleted());
}

// ---- Store identity ----

TEST_F(StoreTest, IdentifiersCarryTheStoreAndOnesFromAnotherStoreResolveToNothing) {
    // Follows one saved identifier through a plain reopening, where it must still resolve, and
    // then through a replaced store, where the same row number belongs to a different
    // conversation.
    auto context = persistence->makeContext();
    const PersistentIdentifier saved = makeConversation(*context)->id();
    const QString identity = persistence->storeIdentity();
    EXPECT_FALSE(QUuid::fromString(identity).isNull());
    EXPECT_EQ(saved.store, identity);
    // The short text form has entity and row but leaves out the store; the JSON form carries all
    // three.
    EXPECT_EQ(saved.toText(), QStringLiteral("Conversation/1"));
    const QJsonObject json = saved.toJson();
    EXPECT_EQ(json.value(QStringLiteral("store")).toString(), identity);
    context.reset();
    persistence.reset();

    // Reopened: the same identity, so the saved identifier still resolves.
    persistence = Persistence::setup(storePath());
    EXPECT_EQ(persistence->storeIdentity(), identity);
    EXPECT_NE(persistence->mainContext().object<Conversation>(*PersistentIdentifier::fromJson(json)),
              nullptr);
    persistence.reset();

    // The store goes bad and is moved aside; the new one reuses row 1.
    writeFile(storePath(), QByteArray(4096, 'x'));
    // A log of the earlier store must not lie beside the garbage, so that setup meets the damaged
    // file alone. Removing a file that is not there merely returns false.
    QFile::remove(storePath() + QStringLiteral("-wal"));
    QFile::remove(storePath() + QStringLiteral("-shm"));
    persistence = Persistence::setup(storePath());
    EXPECT_NE(persistence->storeIdentity(), identity);
    context = persistence->makeContext();
    const PersistentIdentifier fresh = makeConversation(*context)->id();
    // Needed for the check on the old identifier to mean something: both stores have a
    // conversation with this number, so only the differing identity can make the lookup give
    // nothing.
    ASSERT_EQ(fresh.id, saved.id);
    ModelContext& main = persistence->mainContext();
    EXPECT_EQ(main.object<Conversation>(*PersistentIdentifier::fromJson(json)), nullptr);
    // Written before identifiers carried a store: read as this store's.
    const QJsonObject older{{QStringLiteral("entity"), QStringLiteral("Conversation")},
                            {QStringLiteral("id"), saved.id}};
    const auto withoutStore = PersistentIdentifier::fromJson(older);
    ASSERT_TRUE(withoutStore);
    // The empty store field marks an identifier that names no store, and it is looked up in
    // whichever store is asked. With the number just reused it finds the new conversation.
    EXPECT_TRUE(withoutStore->store.isEmpty());
    EXPECT_NE(main.object<Conversation>(*withoutStore), nullptr);
}

TEST_F(StoreTest, MigratingAStoreOfTheFirstSchemaKeepsEverything) {
    persistence.reset();
    const QString path = dir.filePath(QStringLiteral("old/default.store"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // Built by hand from the text of the first step and marked as version 1, so that setup has
        // to run the later steps over a file that already has rows.
        ASSERT_EQ(sqlite3_exec(db, Schema::migrations().front().sql, nullptr, nullptr, nullptr), SQLITE_OK);
        const char* rows = R"sql(
            PRAGMA user_version = 1;
            INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/old', 'old', 1);
            INSERT INTO agents (path, type_raw, enabled, created_at) VALUES ('/bin/claude', 'claude', 1, 1);
            INSERT INTO conversations (project_id, agent_id, created_at, last_activity_at, title)
              VALUES (1, 1, 1, 2, 'Kept');
            INSERT INTO conversation_items (kind, conversation_id, raw_json, created_at, text)
              VALUES ('UserMessage', 1, x'7B7D', 3, 'hello');
        )sql";
        ASSERT_EQ(sqlite3_exec(db, rows, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // A fixed number on purpose: adding a step fails here until someone raises it, as a reminder
    // to test that step from the schema before.
    ASSERT_EQ(Schema::migrations().size(), 15u) << "a new step needs its own test from the schema before it";
    auto store = Persistence::setup(path);
    EXPECT_EQ(pragma(path, "user_version").toInt(), Schema::currentVersion());
    // The index that finds a conversation's first user message (first column: 0).
    EXPECT_EQ(pragma(path, "index_info(conversation_items_conversation_kind)"), QStringLiteral("0"));
    // The index the list of all conversations is read through.
    EXPECT_EQ(pragma(path, "index_info(conversations_last_prompt)"), QStringLiteral("0"));
    // None of the rows written above gives the store an identity, so one must be there after the
    // migration.
    EXPECT_FALSE(store->storeIdentity().isEmpty());
    ModelContext& main = store->mainContext();
    auto conversations = main.fetch<Conversation>();
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations.front()->title(), QStringLiteral("Kept"));
    EXPECT_EQ(conversations.front()->project()->name(), QStringLiteral("old"));
    ASSERT_EQ(conversations.front()->items().size(), 1u);
    EXPECT_EQ(conversations.front()->items().front()->text(), QStringLiteral("hello"));
    EXPECT_EQ(main.count<Agent>(), 1);
}

// A store of the schema before the stamp keeps its identity, which moves into
// the stamp; every save from then on advances the write count once.
TEST_F(StoreTest, MigratingToTheStampKeepsTheIdentityAndEverySaveCountsOnce) {
    const QString path = dir.filePath(QStringLiteral("before-stamp/default.store"));
    writeStoreOfVersion(
        path, stepAdding("CREATE TABLE store_stamp").version - 1,
        "INSERT INTO store_metadata (key, value) VALUES ('identity', 'the-identity');"
        "INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/kept/', 'kept', 0)");
    // Read on a separate connection, so it sees what was committed and not what a context holds.
    // If the table is not there the statement stays null, stepping it gives no row, and the result
    // is -1.
    const auto writes = [&path] {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT writes FROM store_stamp", -1, &st, nullptr);
        const qint64 count = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return count;
    };
    // The state a write left and the one it continued.
    const auto states = [&path] {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT state, previous FROM store_stamp", -1, &st, nullptr);
        std::pair<qint64, qint64> pair{-1, -1};
        if (sqlite3_step(st) == SQLITE_ROW)
            pair = {sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1)};
        sqlite3_finalize(st);
        sqlite3_close(db);
        return pair;
    };
    auto store = Persistence::setup(path);
    EXPECT_EQ(store->storeIdentity(), QStringLiteral("the-identity"));
    EXPECT_EQ(store->mainContext().count<Project>(), 1);
    // Taken after setup, because the migration may have written as well; from here on the
    // difference alone counts.
    const qint64 before = writes();
    const auto [stateBefore, previousBefore] = states();
    auto context = store->makeContext();
    // Three inserts, project, agent and conversation, but one save, so the count goes up by one.
    makeConversation(*context);
    EXPECT_EQ(writes(), before + 1);
    const auto [stateAfter, previousAfter] = states();
    // Each write records the state it found as previous and draws a new one, which links the
    // writes into a chain.
    EXPECT_EQ(previousAfter, stateBefore);
    EXPECT_NE(stateAfter, stateBefore);
    // The main context has no changes of its own here, so its save must leave the count where it
    // is.
    store->mainContext().save(); // nothing to save: nothing written
    EXPECT_EQ(writes(), before + 1);
}

// A store of the stamp before its states opens with every row; its first
// write draws the state that every write from then on continues.
TEST_F(StoreTest, MigratingToTheStampsStatesKeepsEveryRow) {
    const QString path = dir.filePath(QStringLiteral("before-states/default.store"));
    // The row has 7 writes and, at this schema, no column for a state yet.
    writeStoreOfVersion(
        path, stepAdding("ALTER TABLE store_stamp ADD COLUMN state").version - 1,
        "INSERT INTO store_stamp (id, identity, writes) VALUES (1, 'the-identity', 7);"
        "INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/kept/', 'kept', 0)");
    auto store = Persistence::setup(path);
    EXPECT_EQ(store->storeIdentity(), QStringLiteral("the-identity"));
    EXPECT_EQ(store->mainContext().count<Project>(), 1);
    EXPECT_FALSE(store->isReadOnly());
    // Closed before the stamp is read, so that the values are those the opening left behind.
    store.reset();
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT writes, state IS NOT NULL, previous IS NULL FROM store_stamp", -1, &st,
                       nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The migration counts as a write: 7 + 1 = 8. It draws the first state, and previous stays
    // null because there was no state to go on from.
    EXPECT_EQ(sqlite3_column_int64(st, 0), 8);
    EXPECT_EQ(sqlite3_column_int(st, 1), 1);
    EXPECT_EQ(sqlite3_column_int(st, 2), 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A folder that cannot be written to (a read-only mount, a folder without
// write permission) holds a store that opens read-only: it reads, every save
// fails and says so, and the files stay as they were.
TEST_F(StoreTest, AStoreInAFolderThatCannotBeWrittenToOpensReadOnly) {
    makeConversation(persistence->mainContext());
    // The store is closed before its bytes are taken and its folder is locked, so no connection
    // with write access is left over.
    persistence.reset();
    const QString folder = QFileInfo(storePath()).absolutePath();
    const QByteArray before = readAll(storePath());
    {
        // Lives for this block only. The folder can be written to again before the last part of
        // the test opens the same store for writing.
        ReadOnlyFolder readOnly(folder);
        if (readOnly.skipReason())
            GTEST_SKIP() << readOnly.skipReason()->toStdString();
        auto store = Persistence::setup(storePath());
        EXPECT_TRUE(store->isReadOnly());
        EXPECT_EQ(store->mainContext().count<Conversation>(), 1);
        EXPECT_EQ(store->makeContext()->count<Project>(), 1);
        // The insert itself works, as it touches the context alone; it is the save that must
        // throw.
        makeProject(store->mainContext(), QStringLiteral("/tmp/unsaved/"));
        EXPECT_THROW(store->mainContext().save(), StoreError);
        // No store there yet: none can be made, and the sentence says why.
        try {
            Persistence::setup(folder + QStringLiteral("/other.store"));
            ADD_FAILURE() << "a store was made in a read-only folder";
        } catch (const StoreError& error) {
            EXPECT_TRUE(error.description().contains(QStringLiteral("cannot be written to")))
                << error.description().toStdString();
        }
        // Closed first, so that the comparison also covers anything closing the store might write.
        store.reset();
        EXPECT_EQ(readAll(storePath()), before);
    }
    auto writable = Persistence::setup(storePath());
    EXPECT_FALSE(writable->isReadOnly());
    EXPECT_EQ(writable->mainContext().count<Conversation>(), 1);
}

// A store of the schema before the records of project folders opens with
// every row; a folder is recorded once under a path as what it is, a folder
// given again under the same path is recorded beside it, and the records
// stay when their project goes.
TEST_F(StoreTest, MigratingToProjectFolderRecordsKeepsEveryRowAndRecordsOutliveTheirProject) {
    const QString path = dir.filePath(QStringLiteral("before-records/default.store"));
    writeStoreOfVersion(
        path, stepAdding("CREATE TABLE project_folder_records").version - 1,
        "INSERT INTO store_stamp (id, identity, writes, state, previous) VALUES (1, 'the-identity', 3, 5, 4);"
        "INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/kept', 'kept', 0)");
    // The row inserted at the older schema must come through, and the new table must start empty:
    // migrating makes no records for projects that are already there.
    auto store = Persistence::setup(path);
    EXPECT_EQ(store->storeIdentity(), QStringLiteral("the-identity"));
    ASSERT_EQ(store->mainContext().count<Project>(), 1);
    EXPECT_EQ(store->mainContext().count<ProjectFolderRecord>(), 0);

    ProjectFolderRecordActor records(store);
    // The second call repeats every value and must add nothing. The third differs in the handle
    // alone, which is enough for a record of its own.
    await(records.record(QStringLiteral("/tmp/kept"), 2049, 77, 0, "1:ab"));
    await(records.record(QStringLiteral("/tmp/kept"), 2049, 77, 0, "1:ab"));
    // The same inode given again to a later folder.
    await(records.record(QStringLiteral("/tmp/kept"), 2049, 77, 0, "1:cd"));
    // Device numbers use all 64 bits; a file system without handles.
    await(records.record(QStringLiteral("/tmp/kept"), qint64(~quint64(0) - 1), 78, 123456789, {}));
    ProjectModelActor projects(store);
    // The project these records were made for goes, and the store is then reopened, so the rows
    // compared below have outlived both.
    await(projects.removeProject(store->mainContext().fetch<Project>().front()->id()));
    EXPECT_EQ(store->mainContext().count<Project>(), 0);
    store.reset();
    store = Persistence::setup(path);
    using Kept = std::vector<std::tuple<QString, qint64, qint64, qint64, QByteArray>>;
    Kept kept;
    for (const ProjectFolderRecord* record : ProjectFolderRecord::all(store->mainContext()))
        kept.emplace_back(record->path(), record->device(), record->inode(), record->born(),
                          record->handle());
    // Four calls leave three rows, in the order they were first made. The last device number, 2^64
    // - 2, is kept in a signed column and comes back as -2; the cast on both sides makes them
    // equal.
    EXPECT_EQ(kept, (Kept{{"/tmp/kept", 2049, 77, 0, "1:ab"},
                          {"/tmp/kept", 2049, 77, 0, "1:cd"},
                          {"/tmp/kept", qint64(~quint64(0) - 1), 78, 123456789, {}}}));
}

// A store of the schema before the record of the newest version that wrote
// it opens with every row, its record then this build's; each later start
// keeps it, and a start writes nothing more for it.
TEST_F(StoreTest, MigratingToTheNewestVersionRecordKeepsEveryRow) {
    const QString path = dir.filePath(QStringLiteral("before-newest/default.store"));
    const int version = stepAdding("ADD COLUMN newest_version").version;
    writeStoreOfVersion(
        path, version - 1,
        "INSERT INTO store_stamp (id, identity, writes, state, previous) VALUES (1, 'the-identity', 3, 5, 4);"
        "INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/kept', 'kept', 0)");
    // Gives version, check and write count from one row, read on a separate connection; three
    // times -1 means there was no row.
    const auto record = [&path] {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT newest_version, newest_version_check, writes FROM store_stamp", -1,
                           &st, nullptr);
        std::tuple<qint64, qint64, qint64> values{-1, -1, -1};
        if (sqlite3_step(st) == SQLITE_ROW)
            values = {sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2)};
        sqlite3_finalize(st);
        sqlite3_close(db);
        return values;
    };
    {
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly());
        EXPECT_EQ(store->storeIdentity(), QStringLiteral("the-identity"));
        EXPECT_EQ(store->mainContext().count<Project>(), 1);
    }
    // The store is closed by now, so these are the values the first opening left. The write count
    // is kept to compare with after the second.
    const auto [newest, check, writes] = record();
    EXPECT_EQ(newest, Schema::currentVersion());
    // The check is the complement of the version, so the two add up to -1: a version of 15 would
    // have -16 beside it.
    EXPECT_EQ(check, ~qint64(Schema::currentVersion()));
    Persistence::setup(path).reset();
    // Opening and closing a store that is already up to date must not count as a write.
    EXPECT_EQ(std::get<2>(record()), writes);
}

// Every row any program writes draws a new state of the stamp: a store of
// the schema before keeps every row through the step, which gives every
// table the triggers and records the layout the write leaves; another
// program's row then moves the state, keeping the app's it went on from, and
// the app's next write names that state as the one it continues.
TEST_F(StoreTest, MigratingToTheStampOfEveryWriterKeepsEveryRow) {
    const QString path = dir.filePath(QStringLiteral("before-writers/default.store"));
    const int version = stepAdding("ADD COLUMN layout").version;
    writeStoreOfVersion(
        path, version - 1,
        "INSERT INTO store_stamp (id, identity, writes, state, previous) VALUES (1, 'the-identity', 3, 5, 4);"
        "INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/kept', 'kept', 0)");
    const auto stamp = [&path] {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        const StoreStamp read = StoreStamp::read(db);
        sqlite3_close(db);
        return read;
    };
    // Writes the way another program would: a plain connection and none of the app's stamp
    // statements, so any change in the stamp comes from the triggers.
    const auto run = [&path](const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    {
        auto store = Persistence::setup(path);
        EXPECT_FALSE(store->isReadOnly());
        EXPECT_EQ(store->storeIdentity(), QStringLiteral("the-identity"));
        EXPECT_EQ(store->mainContext().count<Project>(), 1);
    }
    const StoreStamp migrated = stamp();
    // The row above was given state 5, and the migration continues from it.
    EXPECT_EQ(migrated.previous, 5);
    ASSERT_TRUE(migrated.state);
    // A state tells who drew it. The app's and those drawn by the triggers can be told apart, and
    // the second kind is checked further down.
    EXPECT_TRUE(StoreStamp::appDrawn(*migrated.state));
    // Worked out from the 100 bytes of SQLite's file header and the file's size. Both are read
    // with the store closed, as a commit still in the -wal would not show in the file.
    EXPECT_EQ(migrated.layout, StoreStamp::layoutOfHeader(readAll(path).left(100), QFileInfo(path).size()));
    // Every table but the stamp's own.
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* st = nullptr;
    // Lists each table with the number of its triggers. SQLite's internal tables are left out, and
    // so is store_stamp, the table that holds the state itself.
    sqlite3_prepare_v2(db,
                       "SELECT t.name, (SELECT count(*) FROM sqlite_master AS g WHERE g.type = 'trigger' AND "
                       "g.tbl_name = t.name) FROM sqlite_master AS t WHERE t.type = 'table' AND t.name NOT "
                       "LIKE 'sqlite_%' AND t.name <> 'store_stamp'",
                       -1, &st, nullptr);
    int tables = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++tables;
        EXPECT_EQ(sqlite3_column_int(st, 1), 3) << sqlite3_column_text(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Without this the loop would pass with no tables at all; it also shows that the query found
    // the app's schema.
    EXPECT_GT(tables, 15);
    run("INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/shell', 'shell', 0)");
    const StoreStamp shell = stamp();
    EXPECT_EQ(shell.previous, migrated.state);
    // The write count belongs to the app's own commits, so a row from outside moves the state and
    // leaves the count alone.
    EXPECT_EQ(shell.writes, migrated.writes);
    ASSERT_TRUE(shell.state);
    EXPECT_FALSE(StoreStamp::appDrawn(*shell.state));
    {
        auto store = Persistence::setup(path);
        EXPECT_EQ(store->mainContext().count<Project>(), 2);
        // Opening alone writes nothing to a store of the current schema, so this one save accounts
        // for the single step in the count below and continues directly from the other program's
        // state.
        makeProject(store->mainContext(), QStringLiteral("/tmp/app/"));
        store->mainContext().save();
    }
    const StoreStamp app = stamp();
    EXPECT_EQ(app.previous, shell.state);
    EXPECT_EQ(app.writes, *shell.writes + 1);
    ASSERT_TRUE(app.state);
    EXPECT_TRUE(StoreStamp::appDrawn(*app.state));
    EXPECT_EQ(app.layout, StoreStamp::layoutOfHeader(readAll(path).left(100), QFileInfo(path).size()));
}
