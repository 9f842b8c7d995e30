/*
 * Exercises a probe that runs a pi program with --list-models and turns the table it prints into
 * model records. The first two tests feed text and rows straight to parseTable and records, with
 * no process involved. The others write a small shell script, await PiModelsProbe::run on it, and
 * then compare the models or the thrown AgentModelsError, together with the log lines captured
 * during the run. Scripts that start a background process save its pid to a file, so a test can
 * check after the await that the process is gone.
 */
#include "ProcessChecks.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "runners/AgentModelsError.h"
#include "runners/PiModelsProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Flattens rows to strings so a whole table compares in one expectation, with a failure printing
// both lists. The thinking flag becomes a trailing "+": a Yes row gives
// "anthropic/claude-sonnet-4-5+", a no row plain "openai/gpt-5".
QStringList slugs(const std::vector<PiModelsProbe::Row>& rows) {
    QStringList out;
    for (const auto& r : rows)
        out << r.slug + (r.thinking ? QStringLiteral("+") : QString());
    return out;
}

// Two tests use this table: one expects exactly these two slugs, the other two models of which the
// first has efforts. Changing rows or the Yes in the first one affects both.
const char* const piTable = "provider   model              context  max-out  thinking  images\n"
                            "---------  -----------------  -------  -------  --------  ------\n"
                            "anthropic  claude-sonnet-4-5  200K     64K      Yes       yes\n"
                            "openai     gpt-5              400K     128K     no        yes\n";

} // namespace

// Cells are cut at the offsets where the header words start. With "provider  model  thinking"
// those are 0, 10 and 17, so "longprovider     yes" splits into "longprovid", "er" and "yes".
// Offsets count a letter with its combining accent as one, or the accented row would shift by a
// column. Rows lacking a provider or a model yield nothing.
TEST(PiModelsProbe, ParsesTables) {
    struct Case {
        const char* name;
        QString text;
        QStringList expected; // slug, "+" when thinking
    } cases[] = {
        {"aligned table with rule",
         QString::fromLatin1(piTable),
         {"anthropic/claude-sonnet-4-5+", "openai/gpt-5"}},
        {"capitals, CRLF, repeated header, noise before",
         QStringLiteral("loading…\r\nPROVIDER  MODEL   THINKING\r\nacme      m1      YES\r\n\r\n"
                        "PROVIDER  MODEL   THINKING\r\n==== ++++\r\nacme      m2      \r\n"),
         {"acme/m1+", "acme/m2"}},
        {"other line breaks",
         QStringLiteral("provider model\u2028p        m\u0085q        n\u000Bx"),
         {"p/m", "q/n"}},
        {"no thinking column", QStringLiteral("provider  model  context\na         b      1K\n"), {"a/b"}},
        {"only model is known", QStringLiteral("provider-model  name\na  b\n"), {}},
        {"no header", QStringLiteral("no models configured\n"), {}},
        {"short lines and missing cells",
         QStringLiteral("provider  model  thinking\nab\n          m      yes\nprov      \n"),
         {}},
        {"value wider than its column is cut",
         QStringLiteral("provider  model  thinking\nlongprovider     yes\n"),
         {"longprovid/er+"}},
        {"wide characters count as one",
         QStringLiteral("provider  model  thinking\n\u00e9\u0301t\u00e9       m\u00f6     yes\n"),
         {QStringLiteral("\u00e9\u0301t\u00e9/m\u00f6+")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(slugs(PiModelsProbe::parseTable(c.text)), c.expected);
    }
}

TEST(PiModelsProbe, RecordsFromRows) {
    const auto models = PiModelsProbe::records({{QStringLiteral("a/think"), QStringLiteral("think"), true},
                                                {QStringLiteral("a/"), QString(), false}});
    ASSERT_EQ(models.size(), 2u);
    // Compares the whole record, so a change to any field's default shows up here. A thinking row
    // gets the four efforts with medium preselected; the row without thinking, checked below, gets
    // neither efforts nor a default.
    EXPECT_EQ(models[0], (ProbedAgentModel{QStringLiteral("a/think"),
                                           true,
                                           QStringLiteral("think"),
                                           {QStringLiteral("low"), QStringLiteral("medium"),
                                            QStringLiteral("high"), QStringLiteral("xhigh")},
                                           QStringLiteral("medium"),
                                           false,
                                           false,
                                           {},
                                           std::nullopt,
                                           {}}));
    EXPECT_EQ(models[1].displayName, QStringLiteral("a/")); // no name: the slug
    EXPECT_TRUE(models[1].efforts.isEmpty());
    EXPECT_FALSE(models[1].defaultEffort);
}

class PiProbeRun : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestSupport::LogCapture log;
    // The file name is fixed, so a second call within one test writes to the same path; use one
    // script per test.
    QString stub(const QString& body) {
        return TestSupport::writeScript(dir.filePath(QStringLiteral("pi")),
                                        QStringLiteral("#!/bin/sh\n") + body);
    }
};

TEST_F(PiProbeRun, RecordedOutputOnStandardError) {
    // pi 0.73 prints the table on standard error and nothing on standard output.
    const QString recorded = TestSupport::testData(QStringLiteral("agents/pi-list-models.stderr.txt"));
    // It also leaves a process behind, which the probe ends.
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // Any other first argument exits with 9 and fails the test. The sleep inherits both output
    // streams and holds them open after the script ends, so waiting for end of file alone would
    // last up to 300 seconds. Passing both paths to one arg call keeps a percent sign in the first
    // from being taken for a placeholder.
    const QString pi =
        stub(QStringLiteral("[ \"$1\" = --list-models ] || exit 9\nsleep 300 &\necho $! > '%2'\n"
                            "cat '%1' >&2\n")
                 .arg(recorded, pidFile));
    const auto models = TestSupport::await(PiModelsProbe::run(pi));
    EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(pidFile)));
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].slug, QStringLiteral("fakeprov/fake-model"));
    EXPECT_TRUE(models[0].efforts.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("pi probe: launching ") + pi + QStringLiteral(" --list-models")));
    EXPECT_TRUE(log.contains(QStringLiteral("pi probe: stderr (success): provider")));
}

// pi lists the models of the providers whose keys it finds: the probe sees
// what the login shell's start-up files set, as the agent's turns do, and
// nothing the shell itself says on its way.
TEST_F(PiProbeRun, SeesTheLoginShellsEnvironment) {
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    QFile profile(home + QStringLiteral("/.bash_profile"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("export PI_TEST_PROVIDER=fromshell\necho profile says hi\necho profile noise >&2\n");
    profile.close();
    ScopedEnv homeVariable("HOME", home.toUtf8());
    ScopedEnv shell("SHELL", QByteArray("/bin/bash"));
    // With the variable removed here, "fromshell" can only come from the profile; a probe that
    // skipped the login shell would report "fromapp/m1".
    ScopedEnv unset("PI_TEST_PROVIDER", std::nullopt);
    const QString pi = stub(QStringLiteral("echo 'pi warns' >&2\n"
                                           "printf 'provider  model  thinking\\n%s  m1     no\\n' "
                                           "\"${PI_TEST_PROVIDER:-fromapp}\"\n"));
    const auto models = TestSupport::await(PiModelsProbe::run(pi));
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].slug, QStringLiteral("fromshell/m1"));
    // The script's warning must follow the prefix directly, so shell output ahead of it would fail
    // this too.
    EXPECT_TRUE(log.contains(QStringLiteral("pi probe: stderr (success): pi warns\n")));
    EXPECT_FALSE(log.contains(QStringLiteral("profile noise")));
    EXPECT_FALSE(log.contains(QStringLiteral("job control")));
}

TEST_F(PiProbeRun, StandardOutputTableWinsAndLargeOutputDoesNotStall) {
    // More than a pipe holds on both streams before the table.
    QFile table(dir.filePath(QStringLiteral("table.txt")));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(piTable);
    table.close();
    // Standard error is filled first, then standard output. A probe that drained only one of them
    // would leave the script blocked in a write until the 20 seconds ran out. The newlines also
    // put 300000 empty lines ahead of the header.
    const QString pi = stub(QStringLiteral("head -c 300000 /dev/zero | tr '\\0' x >&2\n"
                                           "head -c 300000 /dev/zero | tr '\\0' '\\n'\ncat '%1'\n")
                                .arg(table.fileName()));
    const auto models = TestSupport::await(PiModelsProbe::run(pi, std::chrono::seconds(20)));
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].efforts.size(), 4);
}

TEST_F(PiProbeRun, FailuresAreProbeFailed) {
    struct Case {
        const char* name;
        QString program;
        QString message; // exact, or a prefix when ending in "…"
    };
    const QString failing = stub(QStringLiteral("echo 'bad flag' >&2\nexit 1\n"));
    // The rest of a launch failure's text is not fixed here, so the ellipsis in the expected
    // message asks for a prefix match only.
    const QString missing = dir.filePath(QStringLiteral("missing-pi"));
    for (const Case& c : {Case{"exit 1", failing, QStringLiteral("pi exit 1: bad flag\n")},
                          Case{"not there", missing, QStringLiteral("pi launch: …")}}) {
        SCOPED_TRACE(c.name);
        try {
            TestSupport::await(PiModelsProbe::run(c.program));
            ADD_FAILURE() << "no error";
        } catch (const AgentModelsError& error) {
            EXPECT_EQ(error.kind(), AgentModelsError::Kind::probeFailed);
            if (c.message.endsWith(QChar(0x2026)))
                EXPECT_TRUE(error.message().startsWith(c.message.chopped(1)))
                    << error.message().toStdString();
            else
                EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.description(), QStringLiteral("Probe failed: ") + error.message());
        }
    }
    EXPECT_TRUE(log.contains(QStringLiteral("pi probe: exit 1 reason=1 stderr=bad flag")));
    EXPECT_TRUE(log.contains(QStringLiteral("pi probe: launch failed: ")));
}

TEST_F(PiProbeRun, TimeOutEndsTheWholeGroup) {
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // The closing wait keeps the script itself running past the 500 ms limit, while the sleep is a
    // second process that must end with it. "waiting" is written before that, so the error can
    // still carry it.
    const QString pi =
        stub(QStringLiteral("sleep 300 &\necho $! > '%1'\necho waiting >&2\nwait\n").arg(pidFile));
    try {
        TestSupport::await(PiModelsProbe::run(pi, std::chrono::milliseconds(500)));
        ADD_FAILURE() << "no error";
    } catch (const AgentModelsError& error) {
        // 15 is the number of SIGTERM, the signal that ended the script, not a status it chose.
        // The log marks this with reason=2, where the script that exited by itself had reason=1.
        EXPECT_EQ(error.message(), QStringLiteral("pi exit 15: waiting\n"));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("pi probe: timed out after 0.5s, terminating")));
    EXPECT_TRUE(log.contains(QStringLiteral("reason=2")));
    EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(pidFile)));
}
