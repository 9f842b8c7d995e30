// The writer process of the recovery tests, killed (SIGKILL, by itself) at a
// chosen write, so the store's files are left as a crash leaves them:
//
//   model_tests_store_crasher <store file> append <n>
//       appends n prompts, then is killed: all of it lies in the -wal
//   model_tests_store_crasher <store file> checkpoint <k>
//       appends until a checkpoint (SQLite's automatic one, as the app runs
//       it) makes its k-th page write into the store file: killed there
//   model_tests_store_crasher <store file> quit <k>
//       appends 100 prompts and closes the store as the app quits, killed at
//       the k-th page write of the checkpoint that closing runs
//   model_tests_store_crasher <store file> random <seed>
//       appends with a checkpoint every 100 pages, killed at a write picked
//       at random: for an odd seed one of the first 40 page writes of
//       checkpoints into the store file, for an even one of the first 600
//       writes into the store or its -wal
//
// Prompts go to the store's first conversation (made when there is none),
// through the transcript actor, as runners write them.

#include "../StoreAppends.h"

#include "TestSupport.h"
#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
using Write = ssize_t (*)(int, const void*, size_t);

Pwrite realPwrite = nullptr;
Pwrite realPwrite64 = nullptr;
Write realWrite = nullptr;

struct Target {
    dev_t device = 0;
    ino_t inode = 0;
    bool matches(const struct stat& info) const {
        return inode != 0 && info.st_dev == device && info.st_ino == inode;
    }
};
Target storeFile, logFile;
bool countLog = false;      // also count writes into the -wal
std::atomic<long> left{-1}; // writes to go before the kill; negative: not armed

Target targetOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino};
}

// Before the write is made: the kill leaves it undone, as a crash would.
void countWrite(int fd) {
    if (left.load() < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(storeFile.matches(info) || (countLog && logFile.matches(info))))
        return;
    if (left.fetch_sub(1) == 1)
        ::raise(SIGKILL);
}

ssize_t countedPwrite(int fd, const void* data, size_t size, off_t offset) {
    countWrite(fd);
    return realPwrite(fd, data, size, offset);
}
ssize_t countedPwrite64(int fd, const void* data, size_t size, off_t offset) {
    countWrite(fd);
    return realPwrite64(fd, data, size, offset);
}
ssize_t countedWrite(int fd, const void* data, size_t size) {
    countWrite(fd);
    return realWrite(fd, data, size);
}

// SQLite's own file layer makes its system calls through a table that can
// be changed: every write of the store's files passes here.
void interceptWrites() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    realPwrite = reinterpret_cast<Pwrite>(vfs->xGetSystemCall(vfs, "pwrite"));
    realPwrite64 = reinterpret_cast<Pwrite>(vfs->xGetSystemCall(vfs, "pwrite64"));
    realWrite = reinterpret_cast<Write>(vfs->xGetSystemCall(vfs, "write"));
    if (realPwrite)
        vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&countedPwrite));
    if (realPwrite64)
        vfs->xSetSystemCall(vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&countedPwrite64));
    if (realWrite)
        vfs->xSetSystemCall(vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(&countedWrite));
}

void arm(const QString& storePath, long writes, bool alsoLog) {
    storeFile = targetOf(storePath);
    logFile = targetOf(storePath + QStringLiteral("-wal"));
    countLog = alsoLog;
    left = writes;
}

PersistentIdentifier conversationOf(Persistence& persistence) {
    ModelContext& context = persistence.mainContext();
    if (const auto found = context.fetch<Conversation>({{}, {}, QStringLiteral("id"), 1}); !found.empty())
        return found.front()->id();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto* project = context.insert(std::make_unique<Project>(
        QUrl::fromLocalFile(QStringLiteral("/tmp/crash/")), std::nullopt, true, 0, now));
    auto* agent = context.insert(
        std::make_unique<Agent>(AgentType::claude, QStringLiteral("/bin/claude"), true, 0, now));
    auto* conversation = context.insert(std::make_unique<Conversation>(project, agent, now, now));
    context.save();
    return conversation->id();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    ChildProcess::ignoreSigpipe();
    const QStringList arguments = QCoreApplication::arguments();
    bool isNumber = false;
    const long number = arguments.value(3).toLong(&isNumber);
    const QString mode = arguments.value(2);
    if (arguments.size() != 4 || !isNumber ||
        !QStringList{QStringLiteral("append"), QStringLiteral("checkpoint"), QStringLiteral("quit"),
                     QStringLiteral("random")}
             .contains(mode)) {
        std::fprintf(stderr, "usage: %s <store file> append|checkpoint|quit|random <number>\n", argv[0]);
        return 2;
    }
    const QString storePath = arguments[1];
    interceptWrites();
    if (mode == QStringLiteral("random"))
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(+[](sqlite3* db, char**, const void*) {
            sqlite3_wal_autocheckpoint(db, 100);
            return SQLITE_OK;
        }));
    try {
        auto persistence = Persistence::setup(storePath);
        const PersistentIdentifier conversation = conversationOf(*persistence);
        if (mode == QStringLiteral("append")) {
            TestSupport::await(appendUntil(persistence, conversation, int(number), nullptr));
            ::raise(SIGKILL);
        }
        if (mode == QStringLiteral("quit")) {
            TestSupport::await(appendUntil(persistence, conversation, 100, nullptr));
            arm(storePath, number, false);
            persistence.reset(); // the last connection closes: its checkpoint runs
            std::fprintf(stderr, "the store closed before its %ld-th write\n", number);
            return 1;
        }
        if (mode == QStringLiteral("checkpoint"))
            arm(storePath, number, false);
        else if (number % 2 == 1) // inside a checkpoint
            arm(storePath, long(QRandomGenerator(quint32(number)).bounded(1, 41)), false);
        else
            arm(storePath, long(QRandomGenerator(quint32(number)).bounded(1, 601)), true);
        const std::atomic<bool> never{false};
        TestSupport::await(appendUntil(persistence, conversation, 0, &never));
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the writer failed: %s\n", error.what());
        return 1;
    }
}
