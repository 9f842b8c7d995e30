// Start-up: the lazily created stores, the log lines, and the bootstrap that
// opens the object store once.

#include "../shell/SettingsFixture.h"
#include "TestSupport.h"

#include "app/AppDelegate.h"
#include "app/Zorvan.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "shell/StoreGuard.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <optional>

namespace {

using Kind = Zorvan::PersistenceState::Kind;

class StartupTest : public SettingsFixture {
protected:
    QTemporaryDir dir;
    std::atomic<int> opened{0}; // counted where the open runs
    Zorvan::ContainerOpener openerAt(const QString& path) {
        return [this, path] {
            ++opened;
            return Persistence::setup(path);
        };
    }
};

TEST_F(StartupTest, InitLogsAndBootstrapOpensTheStoreOnce) {
    TestSupport::LogCapture log;
    Zorvan app(openerAt(dir.filePath(QStringLiteral("default.store"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Zorvan.init complete")));
    EXPECT_EQ(app.persistence().kind, Kind::loading);
    EXPECT_EQ(opened.load(), 0); // nothing opens before a window shows

    QSignalSpy changed(&app, &Zorvan::persistenceChanged);
    app.bootstrap();
    ASSERT_EQ(app.persistence().kind, Kind::ready);
    EXPECT_TRUE(app.persistence().container);
    app.bootstrap(); // a second window's appearance
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(changed.count(), 1);
    // The stores are created once and kept.
    EXPECT_EQ(&app.gitStore(), &app.gitStore());
    EXPECT_EQ(&app.runnerStore(), &app.runnerStore());
}

TEST_F(StartupTest, AStoreThatCannotOpenIsAFinalFailureWithItsText) {
    // A folder where the store file should be: SQLite cannot open it.
    QString path = dir.filePath(QStringLiteral("default.store"));
    ASSERT_TRUE(QDir().mkpath(path));
    Zorvan app(openerAt(path));
    app.bootstrap();
    ASSERT_EQ(app.persistence().kind, Kind::failed);
    EXPECT_FALSE(app.persistence().failure.isEmpty());
    EXPECT_FALSE(app.persistence().container);
    app.bootstrap();
    EXPECT_EQ(opened.load(), 1);          // not retried
    EXPECT_TRUE(QFileInfo(path).isDir()); // nothing deleted
}

TEST_F(StartupTest, TheUpdaterStartsAfterTheFirstPaintAndDeferredWorkKeepsItsOrder) {
    TestSupport::LogCapture log;
    const auto updaterStarted = [&log] {
        return log.contains(QStringLiteral("Updater"), QStringLiteral("] started"));
    };
    Zorvan app(openerAt(dir.filePath(QStringLiteral("default.store"))));
    std::vector<int> order;
    app.bootstrap();
    app.afterFirstPaint([&order] { order.push_back(1); });
    ASSERT_EQ(app.persistence().kind, Kind::ready);
    QCoreApplication::processEvents();
    EXPECT_FALSE(updaterStarted()); // no window has painted yet
    EXPECT_TRUE(order.empty());

    app.windowPainted();
    EXPECT_FALSE(updaterStarted()); // not inside the paint either
    EXPECT_TRUE(QTest::qWaitFor(updaterStarted, 20000));
    EXPECT_EQ(order, (std::vector<int>{1}));

    // Asked for once a window has painted: it still runs after the caller returns.
    app.afterFirstPaint([&order] { order.push_back(2); });
    app.afterFirstPaint([&order] { order.push_back(3); });
    EXPECT_EQ(order.size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&order] { return order.size() == 3; }, 20000));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A long open (a large store after a crash, a cold disk) runs on a thread of
// its own: the bootstrap returns at once, the state stays loading (the
// window shows its mark), and the store arrives on the main thread.
TEST_F(StartupTest, ALongOpenRunsBesideTheWindowAndArrivesOnTheMainThread) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const QString path = dir.filePath(QStringLiteral("default.store"));
    Zorvan app([&, released] {
        released.wait();
        ++opened;
        return Persistence::setup(path);
    });
    QSignalSpy changed(&app, &Zorvan::persistenceChanged);
    app.openInBackground();
    app.bootstrap(); // the window shows
    EXPECT_EQ(app.persistence().kind, Kind::loading);
    QCoreApplication::processEvents();
    EXPECT_EQ(app.persistence().kind, Kind::loading);
    release.set_value();
    QTRY_COMPARE_WITH_TIMEOUT(int(app.persistence().kind), int(Kind::ready), 20000);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(app.persistence().container->mainContext().thread(), QThread::currentThread());
    app.bootstrap();
    EXPECT_EQ(changed.count(), 1);

    // A failure arrives the same way, final as ever.
    const QString folder = dir.filePath(QStringLiteral("folder.store"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Zorvan failing(openerAt(folder));
    failing.openInBackground();
    failing.bootstrap();
    QTRY_COMPARE_WITH_TIMEOUT(int(failing.persistence().kind), int(Kind::failed), 20000);
    EXPECT_NE(failing.persistence().failure.indexOf(QStringLiteral("is a folder")), -1);
}

// ---- The store's start: what lies in or beside the store file ----

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Sets a file's modification time `seconds` from the store file's.
void touchRelative(const QString& path, const QString& storePath, int seconds) {
    struct stat store {};
    ASSERT_EQ(::stat(QFile::encodeName(storePath).constData(), &store), 0);
    timespec times[2] = {store.st_mtim, store.st_mtim};
    times[0].tv_sec += seconds;
    times[1].tv_sec += seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Runs `sql` on the database at `path` in WAL mode and leaves what it wrote
// in its -wal, as a process that ends without closing its store does.
void writeLeavingWal(const QString& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, ("PRAGMA journal_mode = WAL; " + sql).c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 32);
}

std::string insertProject(const char* name) {
    return std::string("INSERT INTO projects (path, name, created_at) VALUES ('file:///tmp/") + name +
           "/', '" + name + "', 0);";
}

int projectsIn(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* statement = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM projects", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// A store the app made, holding `count` more projects (named from `first`
// on), closed as the app closes it.
void makeStore(const QString& path, int count, int first = 0) {
    auto store = Persistence::setup(path);
    ModelContext& context = store->mainContext();
    for (int i = 0; i < count; ++i)
        context.insert(
            std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/p%1/").arg(first + i)),
                                      std::nullopt, true, 0, QDateTime::currentDateTimeUtc()));
    context.save();
}

TEST_F(StartupTest, WhatLiesInOrBesideTheStoreIsKeptAndSaidAloud) {
    struct Files {
        QByteArray store, wal;
    };
    struct Case {
        const char* name;
        // Makes the files at the store's path; returns what must be kept.
        std::function<Files(const QString& path)> make;
        std::optional<KeptAside::Why> kept; // what the start kept aside, if anything
        int projects;                       // in the store the app opened; -1: it did not open
        QStringList text;                   // what the window says, in part
        // Further checks, with the kept files' name (empty if none).
        std::function<void(const QString& path, const QString& keptAs)> check = {};
    };
    const std::vector<Case> cases = {
        {"its own -wal after a crash: replayed",
         [](const QString& path) {
             makeStore(path, 3);
             // As the app writes: each commit carries the store's stamp.
             writeLeavingWal(path,
                             "BEGIN IMMEDIATE; " + insertProject("p3") + Persistence::stampSql + "; COMMIT;");
             return Files{};
         },
         std::nullopt,
         4,
         {}},
        {"its own -wal, partly written back by a checkpoint a reader held short: replayed",
         [](const QString& path) {
             makeStore(path, 3);
             sqlite3* writer = nullptr;
             sqlite3* reader = nullptr;
             sqlite3_open(QFile::encodeName(path).constData(), &writer);
             sqlite3_open(QFile::encodeName(path).constData(), &reader);
             for (sqlite3* db : {writer, reader})
                 sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
             // As the app writes: each commit carries the store's stamp.
             const auto appWrite = [](const char* name) {
                 return "BEGIN IMMEDIATE; " + insertProject(name) + Persistence::stampSql + "; COMMIT;";
             };
             sqlite3_exec(writer, ("PRAGMA wal_autocheckpoint = 0;" + appWrite("p3")).c_str(), nullptr,
                          nullptr, nullptr);
             sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM projects;", nullptr, nullptr, nullptr);
             sqlite3_exec(writer, appWrite("p4").c_str(), nullptr, nullptr, nullptr);
             int logged = 0;
             int written = 0;
             sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &written);
             EXPECT_GT(written, 0);
             EXPECT_LT(written, logged); // p4 is in the -wal alone
             sqlite3_close(reader);
             sqlite3_close(writer);
             // The checkpoint wrote the store after the -wal's last frame:
             // times say nothing of what the -wal holds.
             touchRelative(path + QStringLiteral("-wal"), path, -10);
             return Files{};
         },
         std::nullopt,
         5,
         {}},
        {"another database's -wal: kept aside, the store as it was",
         [this](const QString& path) {
             makeStore(path, 3);
             const QString other = dir.filePath(QStringLiteral("other.db"));
             std::string rows = "CREATE TABLE projects (id INTEGER PRIMARY KEY, name TEXT);";
             for (int i = 0; i < 500; ++i)
                 rows += "INSERT INTO projects (name) VALUES ('row');";
             writeLeavingWal(other, rows);
             QFile::copy(other + QStringLiteral("-wal"), path + QStringLiteral("-wal"));
             // Newer than the store: it is judged by what it holds.
             touchRelative(path + QStringLiteral("-wal"), path, 10);
             return Files{readAll(path), readAll(path + QStringLiteral("-wal"))};
         },
         KeptAside::Why::foreignLog,
         3,
         {QStringLiteral("nothing shows was written for the store"), QStringLiteral("-wal")}},
        {"a -wal older than the store, put back: kept aside, the store as it is",
         [](const QString& path) {
             QByteArray old;
             {
                 auto store = Persistence::setup(path);
                 ModelContext& context = store->mainContext();
                 for (int i = 0; i < 4; ++i) {
                     context.insert(
                         std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/p%1/").arg(i)),
                                                   std::nullopt, true, 0, QDateTime::currentDateTimeUtc()));
                     context.save();
                     if (i == 1) // as a backup took it while the app ran
                         old = readAll(path + QStringLiteral("-wal"));
                 }
             } // the app quits: the -wal is written into the store and goes
             EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
             writeFile(path + QStringLiteral("-wal"), old);
             // Newer than the store, as a copy put back is.
             touchRelative(path + QStringLiteral("-wal"), path, 60);
             return Files{readAll(path), old};
         },
         KeptAside::Why::foreignLog,
         4,
         {QStringLiteral("one older than the store")}},
        {"the store moved aside alone after a crash: its -wal kept for it",
         [this](const QString& path) {
             makeStore(path, 3);
             writeLeavingWal(path, insertProject("p3"));
             const Files files{{}, readAll(path + QStringLiteral("-wal"))};
             EXPECT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("moved.store"))));
             return files;
         },
         KeptAside::Why::leftoverLog,
         0,
         {QStringLiteral("without the store itself"), QStringLiteral("-shm")},
         [this](const QString&, const QString& keptAs) {
             // As the text says: the moved store put back beside them holds every write.
             ASSERT_TRUE(QFile::rename(dir.filePath(QStringLiteral("moved.store")), keptAs));
             EXPECT_EQ(projectsIn(keptAs), 4);
         }},
        {"a truncated store: left where it is, never traded for an empty one",
         [](const QString& path) {
             makeStore(path, 300);
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::ReadWrite));
             file.resize(file.size() / 2);
             file.close();
             return Files{readAll(path), {}};
         },
         std::nullopt,
         -1,
         {QStringLiteral("leaves it as it is"), QStringLiteral("default.store-wal")}},
        {"no database at all: moved aside, a new one made",
         [](const QString& path) {
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(8192, 'x'));
             file.close();
             return Files{readAll(path), {}};
         },
         KeptAside::Why::unreadableStore,
         0,
         {QStringLiteral("could not read its store"), QStringLiteral("-wal")}},
        {"another program's database: left alone",
         [](const QString& path) {
             QDir().mkpath(QFileInfo(path).absolutePath());
             sqlite3* db = nullptr;
             sqlite3_open(QFile::encodeName(path).constData(), &db);
             sqlite3_exec(db, "CREATE TABLE projects (id INTEGER PRIMARY KEY, name TEXT)", nullptr, nullptr,
                          nullptr);
             sqlite3_close(db);
             return Files{readAll(path), {}};
         },
         std::nullopt,
         -1,
         {QStringLiteral("is not a Zorvan store"), QStringLiteral("default.store-wal")},
         [](const QString& path, const QString&) { EXPECT_EQ(projectsIn(path), 0); }},
        {"a newer version's store with its -wal: left alone, the -wal too",
         [](const QString& path) {
             makeStore(path, 3);
             // As a newer build writes: its version in the header and in the
             // store's own record of the newest that wrote it.
             writeLeavingWal(path,
                             "BEGIN IMMEDIATE; PRAGMA user_version = 99;" + insertProject("p3") +
                                 "UPDATE store_stamp SET newest_version = 99, newest_version_check = ~99; " +
                                 Persistence::stampSql + "; COMMIT;");
             return Files{readAll(path), readAll(path + QStringLiteral("-wal"))};
         },
         std::nullopt,
         -1,
         {QStringLiteral("newer version of Zorvan")}},
        {"another program's database, its tables only in its -wal: left alone, the -wal too",
         [](const QString& path) {
             writeLeavingWal(path, "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
                                   "INSERT INTO notes (text) VALUES ('mine');");
             return Files{readAll(path), readAll(path + QStringLiteral("-wal"))};
         },
         std::nullopt,
         -1,
         {QStringLiteral("is not a Zorvan store")}},
        {"a folder: left alone",
         [](const QString& path) {
             QDir().mkpath(path);
             return Files{};
         },
         std::nullopt,
         -1,
         {QStringLiteral("is a folder, not a file"), QStringLiteral("move that folder aside")},
         [](const QString& path, const QString&) { EXPECT_TRUE(QFileInfo(path).isDir()); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1/default.store").arg(++n));
        QDir().mkpath(QFileInfo(path).absolutePath());
        const Files before = c.make(path);
        const auto files = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files);

        Zorvan app(openerAt(path));
        app.bootstrap();
        const auto& state = app.persistence();
        QString shown = state.failure;
        QString keptAs;
        if (c.projects < 0) {
            ASSERT_EQ(state.kind, Kind::failed);
            EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), files); // nothing moved
            EXPECT_EQ(readAll(path), before.store);
            EXPECT_EQ(readAll(path + QStringLiteral("-wal")), before.wal);
        } else {
            ASSERT_EQ(state.kind, Kind::ready) << state.failure.toStdString();
            EXPECT_EQ(state.container->mainContext().count<Project>(), c.projects);
            const auto& kept = state.container->keptAside();
            ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
            if (c.kept) {
                EXPECT_EQ(kept[0].why, *c.kept);
                EXPECT_EQ(kept[0].storePath, path);
                keptAs = kept[0].keptAs;
                EXPECT_TRUE(keptAs.startsWith(path + QStringLiteral(".corrupt-"))) << keptAs.toStdString();
                shown = StoreGuard::keptAside(kept[0]);
                EXPECT_TRUE(shown.contains(QFileInfo(keptAs).fileName())) << shown.toStdString();
                // The user's bytes, under the kept names: the store file as it
                // was with its -wal (a kept -wal with a copy of the file it
                // reads beside, the store staying where it is).
                if (*c.kept == KeptAside::Why::leftoverLog)
                    EXPECT_FALSE(QFileInfo::exists(keptAs));
                else
                    EXPECT_EQ(readAll(keptAs), before.store);
                EXPECT_EQ(readAll(keptAs + QStringLiteral("-wal")), before.wal);
                // Nothing set aside unread is said to be no loss.
                EXPECT_FALSE(shown.contains(QStringLiteral("lost"))) << shown.toStdString();
            }
        }
        for (const QString& part : c.text)
            EXPECT_TRUE(shown.contains(part)) << shown.toStdString() << " lacks " << part.toStdString();
        if (c.check)
            c.check(path, keptAs);
    }
}

TEST(AppDelegateTest, LifecycleKeepsRunningAndReopenActivatesOnlyWithoutVisibleWindows) {
    TestSupport::LogCapture log;
    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    delegate.applicationWillTerminate();
    for (const char* notice : {"applicationWillFinishLaunching", "applicationDidFinishLaunching",
                               "applicationShouldTerminateAfterLastWindowClosed", "applicationWillTerminate"})
        EXPECT_TRUE(log.contains(QLatin1String(notice))) << notice;

    int activated = 0;
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true, [&] { ++activated; }));
    EXPECT_EQ(activated, 0);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false, [&] { ++activated; }));
    EXPECT_EQ(activated, 1);
}

} // namespace
