// The store shared with other processes: readers that open and close it (the
// sqlite3 CLI) and other writers must never cost a committed append.
//
// The writers of the four-writer case are a helper program
// (helpers/StoreWriter.cpp), each in a process of its own.

#include "StoreAppends.h"
#include "StoreFixture.h"
#include "TestSupport.h"

#include <QProcess>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

// Runs appends to one store while separate processes open, read and close it, then checks that
// nothing committed was lost. Each test first saves its conversations, then notes the inode of the
// store's -wal. Appends run beside a loop of sqlite3 CLI runs, which compares that inode after
// every run. Once all sides have finished, the rows are counted over a fresh read-only connection
// and compared with the number of appends reported.
constexpr int cliRuns = 50;

// Gives 0 when the file cannot be stat'ed, so a -wal that was deleted compares unequal to the
// inode noted before, as does one made anew under another inode.
ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Returns the first column of the first row as text. No row, or a statement that did not prepare,
// gives an empty string, which itemCount turns into 0 and the integrity check sees as not "ok".
QString query(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    QString value;
    if (sqlite3_step(st) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

qint64 itemCount(const QString& path, qint64 conversationRow) {
    return query(path, QStringLiteral("SELECT count(*) FROM conversation_items WHERE conversation_id = %1")
                           .arg(conversationRow))
        .toLongLong();
}

// Opens, reads and closes the store with the sqlite3 CLI `cliRuns` times;
// counts the runs after which the -wal in use was no longer there.
void readWithCli(const QString& path, ino_t wal, std::atomic<int>& walReplaced, std::atomic<bool>& done) {
    for (int i = 0; i < cliRuns; ++i) {
        QProcess cli;
        cli.start(QStringLiteral("sqlite3"),
                  {path, QStringLiteral("select count(*) from conversation_items;")});
        cli.waitForFinished(30000);
        if (inodeOf(path + QStringLiteral("-wal")) != wal)
            ++walReplaced;
    }
    // Set only after the last run, so appends that watch the flag overlap all the CLI's opens and
    // closes.
    done = true;
}

class StoreProcessTest : public StoreTest {
protected:
    std::vector<PersistentIdentifier> makeConversations(int n) {
        auto context = persistence->makeContext();
        Project* project = makeProject(*context);
        Agent* agent = makeAgent(*context);
        std::vector<Conversation*> made;
        for (int i = 0; i < n; ++i)
            made.push_back(context->insert(std::make_unique<Conversation>(project, agent, at(0), at(0))));
        // The rows must be committed before the ids go out, since other contexts and processes
        // look the conversations up by them.
        context->save();
        std::vector<PersistentIdentifier> ids;
        for (Conversation* conversation : made)
            ids.push_back(conversation->id());
        return ids;
    }
};

} // namespace

TEST_F(StoreProcessTest, AReaderProcessNeverCostsACommittedAppend) {
    const PersistentIdentifier conversation = makeConversations(1).front();
    const QString wal = storePath() + QStringLiteral("-wal");
    const ino_t walInode = inodeOf(wal);
    // Without a -wal here, inodeOf would give 0 before and after, and the comparisons below would
    // pass without testing anything.
    ASSERT_NE(walInode, ino_t(0));

    std::atomic<int> walReplaced = 0;
    std::atomic<bool> readerDone = false;
    std::thread reader(readWithCli, storePath(), walInode, std::ref(walReplaced), std::ref(readerDone));
    int appended = 0;
    // An exception leaving the test before the join would destroy a joinable std::thread, which
    // ends the whole process.
    try {
        appended = TestSupport::await(appendUntil(persistence, conversation, 100, &readerDone));
    } catch (const std::exception& error) {
        ADD_FAILURE() << "an append failed: " << error.what();
    }
    reader.join();

    EXPECT_EQ(walReplaced.load(), 0);
    EXPECT_EQ(inodeOf(wal), walInode);
    EXPECT_EQ(itemCount(storePath(), conversation.id), appended);
    EXPECT_EQ(query(storePath(), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

TEST_F(StoreProcessTest, FourWriterProcessesAndAReaderKeepEveryAppend) {
    const std::vector<PersistentIdentifier> conversations = makeConversations(4);
    const ino_t walInode = inodeOf(storePath() + QStringLiteral("-wal"));
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const PersistentIdentifier& conversation : conversations) {
        auto writer = std::make_unique<QProcess>();
        // Puts stderr into the same output, so the failure messages below show what the writer
        // complained of.
        writer->setProcessChannelMode(QProcess::MergedChannels);
        writer->start(QStringLiteral(ZORVAN_HELPER_STORE_WRITER),
                      {storePath(), QString::number(conversation.id)});
        writers.push_back(std::move(writer));
    }
    std::atomic<int> walReplaced = 0;
    std::atomic<bool> readerDone = false;
    // Runs on the test's own thread while the writers work; nothing reads readerDone here.
    readWithCli(storePath(), walInode, walReplaced, readerDone);

    for (size_t i = 0; i < writers.size(); ++i) {
        QProcess& writer = *writers[i];
        ASSERT_TRUE(writer.waitForFinished(120000));
        const QString output = QString::fromUtf8(writer.readAll());
        ASSERT_EQ(writer.exitStatus(), QProcess::NormalExit) << output.toStdString();
        ASSERT_EQ(writer.exitCode(), 0) << output.toStdString();
        const qsizetype at = output.indexOf(QStringLiteral("appended "));
        ASSERT_GE(at, 0) << output.toStdString();
        // Skips the 9 characters of "appended " and reads to the line's end: "appended 250" gives
        // 250. Text that is no number gives 0 and fails the next check.
        const int appended = output.mid(at + 9).section(QLatin1Char('\n'), 0, 0).toInt();
        EXPECT_GE(appended, 200);
        // Counted per conversation, so one writer's lost row cannot be hidden by another's
        // surplus.
        EXPECT_EQ(itemCount(storePath(), conversations[i].id), appended);
    }
    EXPECT_EQ(walReplaced.load(), 0);
    EXPECT_EQ(query(storePath(), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}
