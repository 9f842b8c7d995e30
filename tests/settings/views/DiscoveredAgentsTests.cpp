/*
 * Runs the agents settings pane against executables in a temporary folder: a scan through a login
 * shell finds them, the pane offers the kinds not configured yet, and a button adds one to the
 * store. SetUp has to prepare the folder, the profile and the environment before a pane is shown,
 * since the scan is under way from then on. Tests wait for isScanning() to turn false before they
 * compare the offered rows with detected(), which counts configured kinds too. The last test hides
 * the pane in the middle of a scan and watches the shell's process end.
 */
#include "SettingsViewFixture.h"

#include "settings/views/AgentRow.h"
#include "settings/views/SettingsAgentsView.h"
#include "settings/views/SettingsDiscoveredAgentsSection.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"

#include <QProgressBar>
#include <QPushButton>

#include <signal.h>

// Stand-in codex, pi and cursor-agent on the PATH that a temporary HOME's
// bash login profile sets.
class DiscoveredAgentsTest : public SettingsViewFixture {
protected:
    void SetUp() override {
        SettingsViewFixture::SetUp();
        const QString bin = dir.filePath(QStringLiteral("found"));
        QDir().mkpath(bin);
        // A shebang line alone is enough to be found on the PATH, and a run of it prints nothing
        // and exits with 0.
        for (const char* name : {"codex", "pi", "cursor-agent"})
            TestSupport::writeScript(bin + QLatin1Char('/') + QLatin1String(name),
                                     QStringLiteral("#!/bin/sh\n"));
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        writeProfile(QString());
        home.emplace("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
        shell.emplace("SHELL", QByteArray("/bin/bash"));
    }
    // Truncates, so that a second call replaces the profile SetUp wrote. PATH is set whole and not
    // extended, which keeps agents installed in other folders of the machine out of the results.
    // `extra` runs after the export.
    void writeProfile(const QString& extra) {
        QFile profile(dir.filePath(QStringLiteral("home/.bash_profile")));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        profile.write(QStringLiteral("export PATH='%1':/usr/bin:/bin\n%2")
                          .arg(dir.filePath(QStringLiteral("found")), extra)
                          .toUtf8());
    }
    // Gives each offered row as its title and the file name of its subtitle, such as "Codex
    // codex". Taking only what follows the last slash keeps the temporary folder's path out of the
    // expected texts.
    static QStringList offered(const QWidget& pane) {
        QStringList out;
        for (auto* row : pane.findChildren<SettingsRow*>(QStringLiteral("agents.discovered.row")))
            out << row->title() + QLatin1Char(' ') +
                       row->subtitle().value_or(QString()).section(QLatin1Char('/'), -1);
        return out;
    }
    SettingsDiscoveredAgentsSection* section(const QWidget& pane) {
        return find<SettingsDiscoveredAgentsSection>(pane, "agents.discovered");
    }
    std::optional<ScopedEnv> home;
    std::optional<ScopedEnv> shell;
};

TEST_F(DiscoveredAgentsTest, EveryKindNotConfiguredIsOfferedAndAddedWithItsButton) {
    // A Cursor agent elsewhere hides the Cursor executable found here.
    addAgent(AgentType::cursor, QStringLiteral("/elsewhere/cursor-agent"), false);
    SettingsAgentsView pane(persistence);
    pane.show();
    // The scan does not block show(), so its running state can be seen here before the wait.
    EXPECT_TRUE(section(pane)->isScanning());
    ASSERT_TRUE(waitFor([&] { return !section(pane)->isScanning(); }, 30000));
    // Cursor is among the detected although it is configured; only the offered rows leave it out,
    // so three are found and two offered.
    EXPECT_EQ(section(pane)->detected().size(), 3u);
    EXPECT_EQ(offered(pane), (QStringList{"Codex codex", "Pi pi"}));
    EXPECT_FALSE(find<QProgressBar>(pane, "agents.discovered.scanning")->isVisible());

    // Codex is the first row offered, so the first button is its own.
    auto* add = pane.findChildren<QPushButton*>(QStringLiteral("agents.discovered.add"))[0];
    add->click();
    EXPECT_TRUE(find<QProgressBar>(pane, "agents.discovered.adding"));
    ASSERT_TRUE(waitFor([&] { return offered(pane) == QStringList{"Pi pi"}; }));
    auto configured = [&] {
        QStringList titles;
        for (auto* row : pane.findChildren<AgentRow*>(QStringLiteral("agents.row")))
            titles << row->row()->title();
        return titles;
    };
    // Waited for separately, so that the test does not depend on both lists changing at the same
    // moment.
    ASSERT_TRUE(waitFor([&] { return configured().size() == 2; }));
    EXPECT_EQ(configured(), (QStringList{"Cursor", "Codex"}));
    auto reader = fresh();
    auto codex = reader->fetch<Agent>({QStringLiteral("type_raw = 'codex'")});
    ASSERT_EQ(codex.size(), 1u);
    EXPECT_EQ(codex[0]->path(), dir.filePath(QStringLiteral("found/codex")));
    EXPECT_EQ(codex[0]->models().size(), 2u);
}

TEST_F(DiscoveredAgentsTest, WithNothingToOfferTheHeaderGoesOnceTheScanEnds) {
    // The configured paths differ from the ones found, so a kind is held back because of its type
    // and not because of its path.
    for (const AgentType type : {AgentType::codex, AgentType::pi, AgentType::cursor})
        addAgent(type, QStringLiteral("/elsewhere/") + AgentTypes::rawValue(type), false);
    SettingsAgentsView pane(persistence);
    pane.show();
    // The same pointer is used after the scan, so the section has to be hidden then, not deleted.
    auto* header = section(pane)->findChild<SettingsSection*>();
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->isVisible()); // with its scanning indicator
    ASSERT_TRUE(waitFor([&] { return !section(pane)->isScanning(); }, 30000));
    EXPECT_EQ(section(pane)->detected().size(), 3u);
    EXPECT_TRUE(offered(pane).isEmpty());
    EXPECT_FALSE(header->isVisible());
}

TEST_F(DiscoveredAgentsTest, AFailingAddBringsTheButtonBack) {
    // The trigger makes SQLite refuse the insert, so the add starts as usual and fails only when
    // the agent is written.
    storeSql("CREATE TRIGGER refuse BEFORE INSERT ON agents BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    SettingsAgentsView pane(persistence);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return !section(pane)->isScanning(); }, 30000));
    pane.findChildren<QPushButton*>(QStringLiteral("agents.discovered.add"))[0]->click();
    ASSERT_TRUE(waitFor([&] { return !find<QProgressBar>(pane, "agents.discovered.adding"); }));
    EXPECT_EQ(pane.findChildren<QPushButton*>(QStringLiteral("agents.discovered.add")).size(), 3);
    int failures = 0;
    // Counted rather than searched for, so that a failure logged twice would not pass.
    for (const QString& text : log.texts())
        failures += text.contains(QStringLiteral("addAgent failed: ")) ? 1 : 0;
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(fresh()->count<Agent>(), 0);
}

TEST_F(DiscoveredAgentsTest, NoShellIsLeftOnceThePaneHides) {
    // A slow profile, so the pane hides while the scan waits for its shell.
    const QString pidFile = dir.filePath(QStringLiteral("shell.pid"));
    // $$ is the shell's own process id. It is written before the sleep, so the file also tells
    // that the profile is being run.
    writeProfile(QStringLiteral("echo $$ > '%1'\nsleep 20\n").arg(pidFile));
    SettingsAgentsView pane(persistence);
    pane.show();
    // The redirection creates the file before echo fills it, so the size is checked and not the
    // existence.
    ASSERT_TRUE(waitFor([&] { return QFile(pidFile).size() > 0; }));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
    // Text that is no number gives 0, and kill() takes 0 or a negative id as a process group
    // instead of one process.
    ASSERT_GT(pid, 0);
    pane.hide();
    // Signal 0 delivers nothing and only asks whether the process exists. The limit of 10 seconds
    // is shorter than the profile's sleep of 20, so a shell that merely runs to its end would come
    // too late to pass.
    EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }, 10000));
}
