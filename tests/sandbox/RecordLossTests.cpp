// A record a judgement of calls' writes rests on (the calls' spans, their
// intervals, the repositories judged written), removed, emptied, cut or
// made a FIFO between two starts of the app (a cleanup, a home restored
// without its data folder, a full disk, anyone's FIFO): a repository a
// call wrote is still judged so, the panel says which file was lost and the
// way back (Trust), nothing waits, and the program the call planted (one
// that would print its network and read the keyring) never runs. And what
// must not raise an alarm: a record folded by another process, one an
// older version wrote without a witness, a restart.

#include "CommandProcesses.h"
#include "PanelScratch.h"
#include "RecordsAside.h"
#include "builtin_agent/ZorvanTools.h"
#include "sandbox/CallSpans.h"
#include "sandbox/RecordWitness.h"
#include "sandbox/WrittenRepositories.h"
#include "support/AppSettings.h"
#include "support/ProjectFolders.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <time.h>

using namespace PanelScratch;
using namespace std::chrono_literals;

namespace {

struct Reset {
    ~Reset() { ProjectFolders::resetForTesting(); }
};

// A call's command, once every process of it has gone (its span closed).
ZorvanToolResult call(const QString& project, const QString& command) {
    const ZorvanToolResult result = TestSupport::await(ZorvanTools(project).runBash(command));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !CallSpans::openProjects().contains(project); }, 60000));
    return result;
}

// A scratch home with a project, the records aside.
struct Setting {
    Setting() : project(scratch.clone("proj")) { ProjectFolders::set({project}); }
    Reset reset;
    Scratch scratch;
    RecordsAside aside;
    const QString project;
};

void fifoAt(const QString& path) {
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

} // namespace

// Each record, each way of losing it: the repository stays the call's.
TEST(RecordLoss, ALostRecordCountsAgainstTrust) {
    Reset reset;
    struct Record {
        const char* name;
        // Plants through a call in `project` and returns the repository,
        // now outside it, whose judgement rests on the record.
        std::function<QString(const Scratch&, const QString& project)> plant;
        std::function<QString(const RecordsAside&)> path;
    };
    const std::vector<Record> records{
        {"the calls' spans", [](const Scratch& s, const QString& project) { return madeByACall(s, project); },
         [](const RecordsAside& r) { return r.lines; }},
        {"their intervals",
         [](const Scratch& s, const QString& project) {
             const QString out = madeByACall(s, project);
             EXPECT_TRUE(CallSpans::fold());
             return out;
         },
         [](const RecordsAside& r) { return r.intervals; }},
        {"the repositories judged written",
         // The user's own repository in the project, whose configuration a
         // call wrote; judged once it was moved out, then rewritten by the
         // user's git: only the kept judgement knows it now.
         [](const Scratch& s, const QString& project) {
             const QString lib = s.clone("proj/lib");
             const ZorvanToolResult planted = call(project, "git -C lib config core.fsmonitor \"" +
                                                                plantedProgram(s, "fsmonitor") + "; false\"");
             EXPECT_FALSE(planted.isError) << planted.output.toStdString();
             const QString out = s.home + "/lib-out";
             EXPECT_TRUE(QDir().rename(lib, out));
             EXPECT_EQ(space(out).notices.size(), 1);
             git(out, {"config", "user.email", "me@example.invalid"});
             // A call begun within the same tick of the kernel's coarse
             // clock rightly counts the user's write as its own: the next
             // call begins after it, so only the lost record speaks.
             struct stat config {};
             EXPECT_EQ(::stat(QFile::encodeName(out + "/.git/config").constData(), &config), 0);
             const qint64 written = qint64(config.st_ctim.tv_sec) * 1'000'000'000 + config.st_ctim.tv_nsec;
             EXPECT_TRUE(QTest::qWaitFor(
                 [written] {
                     timespec now{};
                     ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
                     return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec > written;
                 },
                 10000));
             return out;
         },
         [](const RecordsAside& r) { return r.judgements; }},
    };
    struct Damage {
        const char* name;
        std::function<void(const QString& path)> apply;
    };
    const std::vector<Damage> damages{
        {"removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
        {"emptied", [](const QString& path) { ASSERT_TRUE(QFile::resize(path, 0)); }},
        {"cut", [](const QString& path) { ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() / 2)); }},
        {"made a FIFO", fifoAt},
    };
    for (const Record& record : records)
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(record.name) + ", " + damage.name);
            Setting setting;
            const Scratch& scratch = setting.scratch;
            const QString& project = setting.project;
            const QString out = record.plant(scratch, project);
            const QString path = record.path(setting.aside);
            damage.apply(path);
            // The app starts again: its calls run, nothing waits.
            CallSpans::forgetForTesting();
            const ZorvanToolResult next = call(project, QStringLiteral("true"));
            EXPECT_FALSE(next.isError) << next.output.toStdString();
            const Said said = space(out);
            ASSERT_EQ(said.notices.size(), 1);
            const QString& notice = said.notices.front();
            EXPECT_TRUE(notice.contains(path)) << notice.toStdString();
            EXPECT_TRUE(notice.contains("Trust This Repository Again")) << notice.toStdString();
            EXPECT_TRUE(said.trustable);
            EXPECT_EQ(scratch.markersLeft(), QStringList());
            if (QByteArrayView(damage.name) == "made a FIFO") {
                // Set aside, within reach; the user's word clears the judgement.
                const QFileInfo folder(path);
                EXPECT_EQ(
                    QDir(folder.path()).entryList({folder.fileName() + ".set-aside-*"}, QDir::System).size(),
                    1);
                trustAgain(out);
                EXPECT_EQ(space(out).notices, QStringList());
            }
        }
}

// No alarm where nothing was lost: a record an older version wrote (no
// witness yet), a fold of it by another process past its size, a restart;
// and a record lost once counts for what it could have held, not for what
// changed after it was found lost.
TEST(RecordLoss, NothingLostRaisesNoAlarm) {
    Setting setting;
    Scratch& scratch = setting.scratch;
    const RecordsAside& aside = setting.aside;
    const QString& project = setting.project;
    // An older version's record of calls that ended long ago: half a
    // megabyte, read here first; then past the size a call folds at.
    const qint64 longAgo = CallSpans::nowNs() - qint64(30) * 24 * 3600 * 1'000'000'000;
    const auto calls = [longAgo](int first, qint64 bytes) {
        QByteArray old;
        for (int i = first; old.size() < bytes; ++i)
            old += "\nO old" + QByteArray::number(i) + " boot 1 1 " + QByteArray::number(longAgo + i) +
                   " 0 - %2Fgone L\n\nC old" + QByteArray::number(i) + ' ' +
                   QByteArray::number(longAgo + i + 1) + " -\n";
        return old;
    };
    aside.write(calls(0, 512 * 1024));
    const QString own = scratch.clone("own");
    const WrittenRepositories::Repository repository{own + "/.git", own + "/.git", own + "/.git", own};
    EXPECT_EQ(WrittenRepositories::evidence(repository).value_or("none").toStdString(), "none");
    aside.write(calls(100000, 600 * 1024));

    // Another process's call folds it; this one reads the folded record.
    {
        QProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        other.setProcessEnvironment(environment);
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(QStringLiteral(ZORVAN_HELPER_ONE_CALL), {project, QStringLiteral("true")});
        ASSERT_TRUE(other.waitForFinished(180000));
        EXPECT_EQ(other.exitCode(), 0) << other.readAll().toStdString();
    }
    EXPECT_LT(QFileInfo(aside.lines).size(), 100 * 1024) << "folded by the other process";
    EXPECT_EQ(WrittenRepositories::evidence(repository).value_or("none").toStdString(), "none");
    CallSpans::forgetForTesting();
    EXPECT_EQ(WrittenRepositories::evidence(repository).value_or("none").toStdString(), "none");

    // Lost: what changed until then counts; a repository made after, not.
    ASSERT_TRUE(QFile::remove(aside.intervals));
    CallSpans::forgetForTesting();
    const std::optional<QString> lost = WrittenRepositories::evidence(repository);
    ASSERT_TRUE(lost);
    EXPECT_TRUE(lost->contains(aside.intervals + " was gone")) << lost->toStdString();
    const QString later = scratch.clone("later");
    EXPECT_EQ(WrittenRepositories::evidence({later + "/.git", later + "/.git", later + "/.git", later})
                  .value_or("none")
                  .toStdString(),
              "none");
}

// The repositories judged written stay a bounded file: past a megabyte it
// is rewritten with only the judgements that stand (the user's trust drops
// the rest), never past its bound into "everything written"; the judgement
// it keeps still holds, and the user's trust still clears it.
TEST(RecordLoss, TheJudgementsKeptStayBounded) {
    Setting setting;
    Scratch& scratch = setting.scratch;
    const RecordsAside& aside = setting.aside;
    const QString& project = setting.project;
    const QString out = madeByACall(scratch, project);
    ASSERT_EQ(space(out).notices.size(), 1);
    // Five megabytes of judgements of repositories the user trusted since,
    // as an older version left them.
    QByteArray many;
    for (int i = 0; many.size() < 5 * 1024 * 1024; ++i) {
        const QByteArray identity = "2049:" + QByteArray::number(900000 + i) + ":0:-";
        many += "\nW " + identity + ' ' + identity + " 0:0:0:- 2049 1 1 0 - %2Fx %2Fx " +
                QByteArray(300, 'w') + "\n\nT " + identity + '\n';
    }
    QFile judgements(aside.judgements);
    ASSERT_TRUE(judgements.open(QIODevice::Append));
    judgements.write(many);
    judgements.close();
    CallSpans::forgetForTesting();

    const QString own = scratch.clone("own");
    EXPECT_EQ(WrittenRepositories::evidence({own + "/.git", own + "/.git", own + "/.git", own})
                  .value_or("none")
                  .toStdString(),
              "none");
    EXPECT_LT(QFileInfo(aside.judgements).size(), 64 * 1024) << "rewritten with what stands";
    ASSERT_EQ(space(out).notices.size(), 1);
    EXPECT_EQ(scratch.markersLeft(), QStringList());
    trustAgain(out);
    EXPECT_EQ(space(out).notices, QStringList());
}

// A witness that does not read (the settings file edited by hand) counts as
// a loss of what it kept, said as such, and is written anew: what changes
// after it was found is judged by the spans alone.
TEST(RecordLoss, AWitnessThatDoesNotReadCountsAsALoss) {
    Setting setting;
    const QString& project = setting.project;
    ASSERT_FALSE(call(project, QStringLiteral("true")).isError);
    CallSpans::Change before;
    before.ctimeNs = CallSpans::nowNs();
    AppSettings().setValue(QStringLiteral("Sandbox.witness.call-spans"), QStringLiteral("not a witness"));
    CallSpans::forgetForTesting();
    const auto none = [](const QList<ProjectFolders::Identity>&) { return false; };
    const std::optional<CallSpans::Found> found = CallSpans::during(before, none);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->lost);
    EXPECT_TRUE(
        found->why.contains("the witness of call-spans in " + AppSettings::filePath() + " did not read"))
        << found->why.toStdString();
    CallSpans::Change after;
    after.ctimeNs = CallSpans::nowNs() + 3'600'000'000'000;
    CallSpans::forgetForTesting();
    EXPECT_FALSE(CallSpans::during(after, none));
}
