#include "sandbox/OutsideReaders.h"

#include "sandbox/LoginEnvironment.h"
#include "sandbox/OutsideConfiguration.h"
#include "sandbox/ProtectedPaths.h"
#include "sandbox/SandboxLayout.h"

#include "support/AppSettings.h"
#include "support/CodexHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace OutsideReaders {

namespace {

using ProtectedPaths::existing;
using ProtectedPaths::within;

// The folder the app runs from, as the updater replaces it: the folder
// above bin/, or the executable's own.
QString releaseFolder() {
    QString folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty())
        return {};
    if (QFileInfo(folder).fileName() == QLatin1String("bin"))
        folder = QFileInfo(folder).path();
    return existing(folder);
}

// The agent CLIs' user settings: the folders they keep them in (as the
// runners find them) and Claude Code's file beside them.
QStringList agentSettings(const LoginEnvironment& login) {
    const QString home = login.home();
    QString config = login.variable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = home + QStringLiteral("/.config");
    QStringList codex{codexHome()};
    appendUnique(codex, login.variables.value(QStringLiteral("CODEX_HOME")));
    // The folders whole (linked as one, as stow does), and the files in
    // them that hold what the CLIs run (each linked on its own).
    QStringList paths{home + QStringLiteral("/.claude"),
                      home + QStringLiteral("/.claude/settings.json"),
                      home + QStringLiteral("/.claude/settings.local.json"),
                      home + QStringLiteral("/.claude.json"),
                      home + QStringLiteral("/.pi"),
                      home + QStringLiteral("/.pi/agent"),
                      home + QStringLiteral("/.pi/agent/settings.json"),
                      home + QStringLiteral("/.cursor"),
                      home + QStringLiteral("/.cursor/cli-config.json"),
                      home + QStringLiteral("/.cursor/mcp.json"),
                      config + QStringLiteral("/cursor")};
    for (const QString& folder : codex)
        if (!folder.isEmpty())
            paths << folder << folder + QStringLiteral("/config.toml");
    return paths;
}

} // namespace

std::vector<Reader> of(const QString& project) {
    const LoginEnvironment login = LoginEnvironment::current(project);
    std::vector<Reader> readers;
    const auto add = [&readers](const QString& path, const QString& what, bool folder) {
        if (path.startsWith(QLatin1Char('/')))
            readers.push_back({ProtectedPaths::realLocation(path), what, folder});
    };
    for (const auto location :
         {QStandardPaths::AppConfigLocation, QStandardPaths::AppDataLocation, QStandardPaths::CacheLocation})
        add(QStandardPaths::writableLocation(location), QStringLiteral("Zorvan's own files"), true);
    add(QFileInfo(AppSettings::filePath()).path(), QStringLiteral("Zorvan's own files"), true);
    add(AppSettings::filePath(), QStringLiteral("Zorvan's settings file"), false);
    // Run in every sandbox with the right to mount, before the command.
    add(SandboxLayout::mountProgram(), QStringLiteral("Zorvan's sandbox mount program"), false);
    const QString home = QDir::homePath();
    const QString shellFiles = QStringLiteral("the login shell's start-up files");
    for (const QString& file : login.startUpFiles())
        add(file, shellFiles, false);
    const QString gitFiles = QStringLiteral("git's global configuration");
    const QString ssh = QStringLiteral("ssh's configuration");
    for (const QString& config :
         {qEnvironmentVariable("XDG_CONFIG_HOME"), login.variable("XDG_CONFIG_HOME"),
          home + QStringLiteral("/.config"), login.home() + QStringLiteral("/.config")}) {
        if (config.isEmpty())
            continue;
        add(config + QStringLiteral("/fish"), shellFiles, true);
        add(config + QStringLiteral("/git"), gitFiles, true);
    }
    for (const QString& folder : {home, login.home()}) {
        add(folder + QStringLiteral("/.gitconfig"), gitFiles, false);
        add(folder + QStringLiteral("/.ssh"), ssh, true);
        add(folder + QStringLiteral("/.ssh/config"), ssh, false);
    }
    for (const char* variable : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"}) {
        add(qEnvironmentVariable(variable), gitFiles, false);
        add(login.variables.value(QLatin1String(variable)), gitFiles, false);
    }
    // As git and ssh read them wherever they run: every include followed,
    // conditional ones too, variables expanded as the shell that runs a
    // program would.
    const OutsideConfiguration configuration = OutsideConfiguration::of(login);
    for (const QString& file : configuration.gitFiles)
        add(file, gitFiles, false);
    for (const QString& unplaced : configuration.gitUnplaced)
        readers.push_back({unplaced, gitFiles, false, true});
    for (const QString& program : configuration.gitPrograms)
        add(program, QStringLiteral("a program git's global configuration runs"), true);
    for (const QString& file : configuration.sshFiles)
        add(file, ssh, false);
    for (const QString& folder : configuration.sshFolders)
        add(folder, ssh, true);
    for (const QString& program : configuration.sshPrograms)
        add(program, QStringLiteral("a program ssh's configuration runs"), true);
    for (const QString& settings : agentSettings(login))
        add(settings, QStringLiteral("an agent CLI's user settings"), true);
    for (const QString& folder : login.path) {
        add(folder, QStringLiteral("a folder on the login shell's PATH"), false);
        // Each folder on its way as written: a link there (a project's `bin`
        // pointed at /usr/bin) could later lead the user's shells elsewhere.
        const QString written = QDir::cleanPath(folder);
        for (qsizetype slash = written.indexOf(QLatin1Char('/'), 1); slash > 0;
             slash = written.indexOf(QLatin1Char('/'), slash + 1))
            add(written.left(slash),
                QStringLiteral("a folder on the way to one on the login shell's PATH, as it is written"),
                false);
    }
    return readers;
}

// Why commands may not write `project` at all: it holds what programs
// outside the sandbox run or read as settings whatever its name (the home
// folder, a hidden folder of it, the app's own files or program). None
// otherwise.
std::optional<QString> readOnlyReason(const QString& project) {
    const QString home = existing(QDir::homePath());
    if (!home.isEmpty() && within(home, project))
        return QStringLiteral("the project holds your home folder, whose settings and start-up files "
                              "programs outside the sandbox run; open a folder inside it as the project to "
                              "let the agent write there");
    if (!home.isEmpty() && within(project, home) && project.mid(home.size() + 1).startsWith(QLatin1Char('.')))
        return QStringLiteral("the project lies in a hidden folder of your home folder, where programs "
                              "outside the sandbox keep their settings; open another folder as the project "
                              "to let the agent write");
    if (const QString release = releaseFolder(); !release.isEmpty() && within(release, project))
        return QStringLiteral("the project holds Zorvan's installed program (") + release +
               QStringLiteral("); open a folder inside it as the project to let the agent write there");
    // What the app's own processes outside read, judged by where it really
    // lies (a link into the project, as dotfiles kept by stow are, is the
    // project's file): a project holding any of it is read-only whole.
    const std::vector<Reader> readers = of(project);
    for (const Reader& outside : readers)
        if (outside.anywhere)
            return QStringLiteral("git's global configuration includes “") + outside.path +
                   QStringLiteral(
                       "”, which names no place git can find (a user the system does not know, "
                       "or git's installation where no git is found), so it may lie in any project; "
                       "name a file git can find there to let the agent write");
    for (const Reader& outside : readers)
        if (within(outside.path, project) || (outside.folder && within(project, outside.path)))
            return QStringLiteral("the project holds ") + outside.what + QStringLiteral(" (") + outside.path +
                   QStringLiteral("), which programs outside the sandbox read or run; open a folder that "
                                  "does not hold it as the project to let the agent write there");
    return std::nullopt;
}

} // namespace OutsideReaders
