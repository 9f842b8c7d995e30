#include "builtin_agent/CommandSandbox.h"

#include "builtin_agent/ProtectedPaths.h"

#include "support/AppSettings.h"
#include "support/CodexHome.h"
#include "support/Log.h"
#include "support/LoginShell.h"
#include "support/UntrustedRepositories.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace CommandSandbox {

namespace {

using ProtectedPaths::depth;
using ProtectedPaths::within;

constexpr std::chrono::milliseconds standInRemovalDelay{1000};

struct State {
    std::mutex lock;
    QString programOverride;
    bool withoutDisableUserns = false; // this bubblewrap lacks --disable-userns
    // The stand-ins bubblewrap made for calls of this process, by path:
    // their kind, and how many running calls use each (0: to be removed).
    struct StandIn {
        int kind;
        int users;
    };
    QHash<QString, StandIn> standIns;
};

State& state() {
    static State s;
    return s;
}

const QString& notInstalledText() {
    static const QString text =
        QStringLiteral("Commands are not run: bubblewrap is not installed (install the bubblewrap package).");
    return text;
}

const QString& namespacesRefusedText() {
    static const QString text = QStringLiteral(
        "Commands are not run: the kernel does not allow unprivileged user namespaces, which the sandbox "
        "needs (allow them: sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces above 0, "
        "or on Ubuntu kernel.apparmor_restrict_unprivileged_userns=0).");
    return text;
}

// The canonical form of an existing path, or none.
QString existing(const QString& path) {
    if (path.isEmpty())
        return {};
    return QFileInfo(path).canonicalFilePath();
}

void appendUnique(QStringList& list, const QString& path) {
    if (!path.isEmpty() && !list.contains(path))
        list.append(path);
}

// The runtime folders the session's sockets live in: $XDG_RUNTIME_DIR, and
// the login's own folder where the variable names another.
QStringList runtimeFolders() {
    QStringList folders;
    appendUnique(folders, qEnvironmentVariable("XDG_RUNTIME_DIR"));
    appendUnique(folders, QStringLiteral("/run/user/") + QString::number(::getuid()));
    return folders;
}

// Whether a process of `group` is alive (a zombie is not: nobody may reap
// the sandbox's init once its bubblewrap has gone).
bool hasLivingMember(pid_t group) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.read(512);
        // "pid (name) state parent group …": the name may hold spaces and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X")
            return true;
    }
    return false;
}

// Bubblewrap's own line in its output ("bwrap: …"), else the first line.
QString bubblewrapLine(const QByteArray& output) {
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("bwrap:")))
            return line.trimmed();
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

// A mount of the sandbox below the read-only root.
struct Mount {
    enum Kind {
        empty,         // an empty folder in its place: hidden
        emptyFile,     // an empty device in its place: a hidden file
        writable,      // the project
        pinned,        // writable, but a mount point: cannot be moved or replaced
        readOnly,      // as it is, read-only
        standInFolder, // missing: an empty read-only folder for the call
        standInFile,   // missing: an empty read-only file for the call
    };
    QString path;
    Kind kind;
    // What was judged, bound from its descriptor (the project, pinned and
    // read-only paths); none for what the sandbox makes or hides.
    std::shared_ptr<const BeneathPath::Descriptor> descriptor = {};

    bool hides() const { return kind == empty || kind == emptyFile; }
};

// The agents' sign-in files that the app itself knows (plan usage reads
// Codex's): each shows as an empty file.
QStringList credentialFiles() {
    const QString home = QDir::homePath();
    QString cursorConfig = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (cursorConfig.isEmpty())
        cursorConfig = home + QStringLiteral("/.config");
    QStringList files;
    for (const QString& path :
         {codexHome() + QStringLiteral("/auth.json"), home + QStringLiteral("/.claude/.credentials.json"),
          home + QStringLiteral("/.pi/agent/auth.json"),
          cursorConfig + QStringLiteral("/cursor/auth.json")}) {
        const QString file = existing(path);
        if (!file.isEmpty() && QFileInfo(file).isFile())
            appendUnique(files, file);
    }
    return files;
}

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

// What the app's own processes outside the sandbox read or run, where it
// really lies (links resolved, also where it is missing): Zorvan's settings
// and folders, the login shell's start-up files, git's global
// configuration, and the folders on the login shell's PATH.
struct Outside {
    QString path;
    QString what;
    bool folder; // a project inside it is its too
};

// What the user's login shell sets that decides what the app's processes
// outside read and run: PATH (its absolute entries, as LoginShell leaves
// them), the variables it exports, zsh's ZDOTDIR, and the files and
// programs git's configuration (system and global, with includes) names.
struct LoginEnvironment {
    QStringList path;
    QProcessEnvironment variables;
    QString zdotdir;
    QStringList gitFiles;    // every file git's configuration is read from
    QStringList gitPrograms; // absolute paths in commands it runs, a hooks folder
};

QString homeOf(const LoginEnvironment& login) {
    const QString home = login.variables.value(QStringLiteral("HOME"));
    return home.startsWith(QLatin1Char('/')) ? home : QDir::homePath();
}

// A variable as the login shell sets it, else as the app has it.
QString loginVariable(const LoginEnvironment& login, const char* name) {
    const QString value = login.variables.value(QLatin1String(name));
    return value.isEmpty() ? qEnvironmentVariable(name) : value;
}

// The login shells' start-up files (bash's, zsh's where ZDOTDIR, also as the
// shell itself sets it, says, sh's).
QStringList startUpFiles(const LoginEnvironment& login) {
    const QString home = QDir::homePath();
    QStringList zsh{home};
    appendUnique(zsh, qEnvironmentVariable("ZDOTDIR"));
    appendUnique(zsh, login.zdotdir);
    appendUnique(zsh, homeOf(login));
    QStringList files;
    for (const char* name : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".bash_logout"})
        files << home + QLatin1Char('/') + QLatin1String(name);
    for (const QString& folder : zsh)
        for (const char* name : {".zshenv", ".zprofile", ".zshrc", ".zlogin", ".zlogout"})
            files << folder + QLatin1Char('/') + QLatin1String(name);
    for (const char* variable : {"ENV", "BASH_ENV"}) {
        appendUnique(files, qEnvironmentVariable(variable));
        appendUnique(files, login.variables.value(QLatin1String(variable)));
    }
    return files;
}

// The absolute paths a command line of git's configuration names ("~/"
// taken in the home folder): the program it runs, and what it hands it.
QStringList pathsIn(const QString& command, const QString& home) {
    QStringList paths;
    static const QRegularExpression separators(QStringLiteral("[\\s;|&()'\"`=!]+"));
    for (const QString& word : command.split(separators, Qt::SkipEmptyParts)) {
        QString path;
        if (word.startsWith(QLatin1Char('/')))
            path = QDir::cleanPath(word);
        else if (word.startsWith(QLatin1String("~/")))
            path = QDir::cleanPath(home + word.mid(1));
        if (path.size() > 1) // "/" names no program
            appendUnique(paths, path);
    }
    return paths;
}

// Whether git runs the value of configuration `key` (lower case) as a
// program, or takes it as a folder of programs.
bool namesProgram(const QString& key) {
    static const QRegularExpression programs(QStringLiteral(
        "^(core\\.(sshcommand|fsmonitor|hookspath|askpass|gitproxy|editor|pager)|sequence\\.editor|"
        "credential\\.(.*\\.)?helper|gpg\\.(.*\\.)?program|filter\\..*\\.(clean|smudge|process)|"
        "diff\\..*\\.(textconv|command)|diff\\.external|merge\\..*\\.driver)$"));
    return programs.match(key).hasMatch();
}

// Reads what git's configuration outside any repository holds (system,
// global and what they include), with git found in `login`'s PATH.
void readGitConfiguration(LoginEnvironment& login) {
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"), login.path);
    if (git.isEmpty())
        return;
    QProcess process;
    process.setProcessEnvironment(login.variables);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(git, {QStringLiteral("config"), QStringLiteral("--list"), QStringLiteral("--show-origin"),
                        QStringLiteral("-z")});
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(1000);
        return;
    }
    // "file:<path>" NUL "<key>\n<value>" NUL, for each setting.
    const QList<QByteArray> fields = process.readAllStandardOutput().left(4 * 1024 * 1024).split('\0');
    const QString home = homeOf(login);
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i].startsWith("file:"))
            appendUnique(login.gitFiles, QFile::decodeName(fields[i].mid(5)));
        const qsizetype newline = fields[i + 1].indexOf('\n');
        const QString key = QString::fromUtf8(fields[i + 1].left(newline)).toLower();
        if (newline > 0 && namesProgram(key))
            for (const QString& path : pathsIn(QFile::decodeName(fields[i + 1].mid(newline + 1)), home))
                appendUnique(login.gitPrograms, path);
    }
}

// Asks the login shell (bounded; the app's own environment where it does
// not answer).
LoginEnvironment readLoginEnvironment() {
    LoginEnvironment login;
    const QString shell = LoginShell::path();
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // After a line of its own: what the profile itself prints comes before.
    const QString marker =
        QStringLiteral("zorvan-login-") + QString::number(QRandomGenerator::global()->generate64(), 36);
    process.start(shell, LoginShell::argumentsFor(shell, QStringLiteral("printf '\\n%s%s\\n' ") + marker +
                                                             QStringLiteral(" \"$ZDOTDIR\"; env -0")));
    QByteArray output;
    if (process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit) {
        output = process.readAllStandardOutput().right(4 * 1024 * 1024);
    } else {
        process.kill();
        process.waitForFinished(1000);
    }
    const qsizetype at = output.lastIndexOf('\n' + marker.toLatin1());
    if (at >= 0) {
        const qsizetype lineEnd = output.indexOf('\n', at + 1);
        login.zdotdir =
            QFile::decodeName(output.mid(at + 1 + marker.size(), lineEnd - at - 1 - marker.size()));
        for (const QByteArray& entry : output.mid(lineEnd + 1).split('\0'))
            if (const qsizetype equals = entry.indexOf('='); equals > 0)
                login.variables.insert(QFile::decodeName(entry.left(equals)),
                                       QFile::decodeName(entry.mid(equals + 1)));
    }
    if (login.variables.isEmpty())
        login.variables = LoginShell::cleanEnvironment();
    // A relative entry is the current folder's, whichever: LoginShell drops them.
    for (const QString& folder :
         LoginShell::cleanPath(login.variables.value(QStringLiteral("PATH")), homeOf(login))
             .split(QLatin1Char(':'), Qt::SkipEmptyParts))
        appendUnique(login.path, folder);
    readGitConfiguration(login);
    return login;
}

// What the login environment was read from: the shell, the app's own
// environment, and the content of the start-up files and of git's
// configuration files (bounded).
QByteArray loginKey(const LoginEnvironment& login) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QFile::encodeName(LoginShell::path()) + '\0');
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
        hash.addData(entry.toUtf8() + '\0');
    for (const QStringList& files : {startUpFiles(login), login.gitFiles})
        for (const QString& file : files) {
            hash.addData(QFile::encodeName(file) + '\0');
            if (QFile text(file); text.open(QIODevice::ReadOnly))
                hash.addData(QCryptographicHash::hash(text.read(1024 * 1024), QCryptographicHash::Sha256));
            hash.addData(QByteArrayView("\0", 1));
        }
    return hash.result();
}

// The login environment last read, and when to read it again: its start-up
// files or git's configuration changed, a project it has not judged yet
// (what the user made meanwhile, ~/bin, may be on PATH now), or a call or
// file write that could make a folder the start-up files add to PATH where
// it exists (read again in the background as it ends: the next call waits).
struct Login {
    std::mutex lock;
    bool read = false;
    QByteArray key;
    LoginEnvironment environment;
    QSet<QString> judged;
    QFuture<void> refreshing;
};

Login& loginState() {
    static Login l;
    return l;
}

LoginEnvironment loginEnvironment(const QString& project = {}) {
    Login& l = loginState();
    QFuture<void> refreshing;
    LoginEnvironment last;
    {
        std::lock_guard guard(l.lock);
        refreshing = l.refreshing;
        last = l.environment;
    }
    refreshing.waitForFinished();
    const QByteArray now = loginKey(last);
    std::lock_guard guard(l.lock);
    if (!l.read || now != l.key || (!project.isEmpty() && !l.judged.contains(project))) {
        if (now != l.key)
            l.judged.clear();
        l.environment = readLoginEnvironment();
        l.key = loginKey(l.environment);
        l.read = true;
    }
    if (!project.isEmpty())
        l.judged.insert(project);
    return l.environment;
}

void refreshLoginEnvironment() {
    Login& l = loginState();
    std::lock_guard guard(l.lock);
    if (!l.refreshing.isFinished())
        return; // the read under way starts after what called this
    l.refreshing = QtConcurrent::run([] {
        LoginEnvironment fresh = readLoginEnvironment();
        const QByteArray key = loginKey(fresh);
        Login& l = loginState();
        std::lock_guard guard(l.lock);
        l.environment = std::move(fresh);
        l.key = key;
        l.read = true;
    });
}

// The agent CLIs' user settings: the folders they keep them in (as the
// runners find them) and Claude Code's file beside them.
QStringList agentSettings(const LoginEnvironment& login) {
    const QString home = homeOf(login);
    QString config = loginVariable(login, "XDG_CONFIG_HOME");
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

std::vector<Outside> outsideReaders(const QString& project = {}) {
    const LoginEnvironment login = loginEnvironment(project);
    std::vector<Outside> readers;
    const auto add = [&readers](const QString& path, const QString& what, bool folder) {
        if (path.startsWith(QLatin1Char('/')))
            readers.push_back({ProtectedPaths::realLocation(path), what, folder});
    };
    for (const auto location :
         {QStandardPaths::AppConfigLocation, QStandardPaths::AppDataLocation, QStandardPaths::CacheLocation})
        add(QStandardPaths::writableLocation(location), QStringLiteral("Zorvan's own files"), true);
    add(QFileInfo(AppSettings::filePath()).path(), QStringLiteral("Zorvan's own files"), true);
    add(AppSettings::filePath(), QStringLiteral("Zorvan's settings file"), false);
    const QString home = QDir::homePath();
    const QString shellFiles = QStringLiteral("the login shell's start-up files");
    for (const QString& file : startUpFiles(login))
        add(file, shellFiles, false);
    const QString gitFiles = QStringLiteral("git's global configuration");
    const QString ssh = QStringLiteral("ssh's configuration");
    for (const QString& config :
         {qEnvironmentVariable("XDG_CONFIG_HOME"), loginVariable(login, "XDG_CONFIG_HOME"),
          home + QStringLiteral("/.config"), homeOf(login) + QStringLiteral("/.config")}) {
        if (config.isEmpty())
            continue;
        add(config + QStringLiteral("/fish"), shellFiles, true);
        add(config + QStringLiteral("/git"), gitFiles, true);
    }
    for (const QString& folder : {home, homeOf(login)}) {
        add(folder + QStringLiteral("/.gitconfig"), gitFiles, false);
        add(folder + QStringLiteral("/.ssh"), ssh, true);
        add(folder + QStringLiteral("/.ssh/config"), ssh, false);
    }
    for (const char* variable : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"}) {
        add(qEnvironmentVariable(variable), gitFiles, false);
        add(login.variables.value(QLatin1String(variable)), gitFiles, false);
    }
    for (const QString& file : login.gitFiles)
        add(file, gitFiles, false);
    for (const QString& program : login.gitPrograms)
        add(program, QStringLiteral("a program git's global configuration runs"), true);
    for (const QString& settings : agentSettings(login))
        add(settings, QStringLiteral("an agent CLI's user settings"), true);
    for (const QString& folder : login.path)
        add(folder, QStringLiteral("a folder on the login shell's PATH"), false);
    return readers;
}

// Why commands may not write `project` at all: it holds what programs
// outside the sandbox run or read as settings whatever its name (the home
// folder, a hidden folder of it, the app's own files or program). None
// otherwise.
std::optional<QString> projectReadOnlyReason(const QString& project) {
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
    for (const Outside& outside : outsideReaders(project))
        if (within(outside.path, project) || (outside.folder && within(project, outside.path)))
            return QStringLiteral("the project holds ") + outside.what + QStringLiteral(" (") + outside.path +
                   QStringLiteral("), which programs outside the sandbox read or run; open a folder that "
                                  "does not hold it as the project to let the agent write there");
    return std::nullopt;
}

// What the sandbox does to the paths it keeps from commands, and why the
// whole project is read-only where it is.
struct Guards {
    std::vector<Mount> mounts;
    std::optional<QString> readOnly;
    std::shared_ptr<const BeneathPath::Descriptor> project; // the project folder, opened
};

Guards guardedPaths(const QString& project) {
    Guards guards;
    for (const QString& folder : hiddenFolders())
        guards.mounts.push_back({folder, Mount::empty});
    for (const QString& file : credentialFiles())
        guards.mounts.push_back({file, Mount::emptyFile});
    if (project.isEmpty())
        return guards;
    guards.readOnly = projectReadOnlyReason(project);
    if (guards.readOnly) {
        if (BeneathPath::Walk opened = BeneathPath::openRoot(project); opened.folder.valid())
            guards.project = std::make_shared<const BeneathPath::Descriptor>(std::move(opened.folder));
        return guards;
    }
    ProtectedPaths::Rules rules = ProtectedPaths::of(project);
    guards.readOnly = std::move(rules.readOnly);
    guards.project = std::move(rules.project);
    for (ProtectedPaths::Path& path : rules.paths) {
        static constexpr Mount::Kind kinds[] = {Mount::pinned, Mount::readOnly, Mount::standInFolder,
                                                Mount::standInFile};
        guards.mounts.push_back({path.path, kinds[path.kind], std::move(path.descriptor)});
    }
    return guards;
}

// An empty read-only file of the app's own, the source of every empty file
// in the sandbox (where it cannot be made, the empty device).
QString emptyFile() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString path = folder + QStringLiteral("/sandbox-empty-file");
    struct stat info {};
    const QByteArray encoded = QFile::encodeName(path);
    if (::lstat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        return path;
    QDir().mkpath(folder);
    ::unlink(encoded.constData());
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0)
        return QStringLiteral("/dev/null");
    ::close(fd);
    return path;
}

// An empty, read-only folder to bind over a stand-in: a bind costs the call
// less than a fresh tmpfs made read-only.
QString emptyFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString path = folder + QStringLiteral("/sandbox-empty-folder");
    const QByteArray encoded = QFile::encodeName(path);
    const auto isEmpty = [&encoded] {
        DIR* dir = ::opendir(encoded.constData());
        if (!dir)
            return false;
        bool empty = true;
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                empty = false;
        ::closedir(dir);
        return empty;
    };
    struct stat info {};
    if (::lstat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode) && isEmpty())
        return path;
    QDir().mkpath(folder);
    ::rmdir(encoded.constData());
    ::unlink(encoded.constData());
    if (::mkdir(encoded.constData(), 0555) != 0 && !isEmpty())
        return QString();
    return path;
}

// A program that runs in the sandbox, made from the guarded paths and the
// project: the mounts in order, the stand-ins it makes.
struct Layout {
    QStringList arguments;
    std::vector<Mount> standIns;
    std::vector<Mount> kept;         // in the project: pinned or read-only
    std::optional<QString> readOnly; // why the project is read-only
    // The descriptors the arguments name (bubblewrap's own copies, each
    // used once), and the mounts they make, in order, to check them by.
    std::vector<BeneathPath::Descriptor> descriptors;
    std::vector<Setup::Expected> expected;
    QString marker; // the last mount: bubblewrap's set-up has ended once it shows
};

// The device a path lies on; 0 when it cannot be read.
dev_t deviceOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// A pattern of git's exclude files that names exactly `relative`.
QByteArray excludePattern(const QString& relative) {
    QByteArray pattern = "/";
    for (const char c : QFile::encodeName(relative)) {
        if (std::strchr("\\*?[]!# ", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern + '\n';
}

// The stand-ins of files among `standIns`, by the exclude file of the
// repository that holds each (`info/exclude` of its common git folder,
// where that file exists): the patterns that name them.
std::map<QString, QByteArray> standInExcludes(const std::vector<Mount>& standIns) {
    std::map<QString, QByteArray> excludes;
    for (const Mount& standIn : standIns) {
        if (standIn.kind != Mount::standInFile)
            continue;
        for (QString folder = QFileInfo(standIn.path).path(); folder != QLatin1String("/");
             folder = QFileInfo(folder).path()) {
            const QString dotGit = folder + QStringLiteral("/.git");
            const QFileInfo info(dotGit);
            if (!info.exists() && !info.isSymLink())
                continue;
            QString gitDir = dotGit;
            if (info.isFile()) {
                QFile file(dotGit);
                const QByteArray line = file.open(QIODevice::ReadOnly)
                                            ? file.read(4096).split('\n').value(0).trimmed()
                                            : QByteArray();
                if (!line.startsWith("gitdir:"))
                    break;
                gitDir = QDir(folder).absoluteFilePath(QFile::decodeName(line.mid(7).trimmed()));
            }
            QFile commonFile(gitDir + QStringLiteral("/commondir"));
            if (commonFile.open(QIODevice::ReadOnly))
                gitDir = QDir(gitDir).absoluteFilePath(QFile::decodeName(commonFile.read(4096).trimmed()));
            const QString exclude = QDir::cleanPath(gitDir + QStringLiteral("/info/exclude"));
            struct stat status {};
            if (::lstat(QFile::encodeName(exclude).constData(), &status) == 0 && S_ISREG(status.st_mode))
                excludes[exclude] += excludePattern(standIn.path.mid(folder.size() + 1));
            break;
        }
    }
    return excludes;
}

Layout layout(const QString& workingDirectory) {
    const QString project = existing(workingDirectory);
    Guards guards = guardedPaths(project);
    std::vector<Mount> mounts{{QStringLiteral("/tmp"), Mount::empty}};
    if (!project.isEmpty() && guards.project)
        mounts.push_back({project, guards.readOnly ? Mount::readOnly : Mount::writable, guards.project});
    for (const Mount& mount : guards.mounts)
        mounts.push_back(mount);
    // A stand-in of an earlier call not yet removed is one still.
    {
        std::lock_guard guard(state().lock);
        for (Mount& mount : mounts)
            if (mount.kind == Mount::readOnly)
                if (const auto found = state().standIns.constFind(mount.path);
                    found != state().standIns.cend())
                    mount.kind = Mount::Kind(found->kind);
    }
    // A deeper mount goes over a shallower one: a hidden folder inside the
    // project folder stays hidden, a project inside a hidden folder shows.
    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const Mount& a, const Mount& b) { return depth(a.path) < depth(b.path); });

    Layout result;
    result.readOnly = std::move(guards.readOnly);
    QStringList& args = result.arguments;
    args << QStringLiteral("--ro-bind") << QStringLiteral("/") << QStringLiteral("/")
         << QStringLiteral("--dev") << QStringLiteral("/dev") << QStringLiteral("--proc")
         << QStringLiteral("/proc");
    std::vector<Mount> made;
    // A bind from what was judged: bubblewrap gets a copy of the descriptor
    // (it closes each one it binds) and mounts exactly that folder or file.
    const auto bindHeld = [&result, &args](const Mount& mount, bool writable) {
        const int fd = ::fcntl(mount.descriptor->get(), F_DUPFD_CLOEXEC, 0);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0)
                ::close(fd);
            // Nothing is bound in its place: the call is refused, as for
            // a mount not made as listed.
            result.expected.push_back({mount.path, Setup::Expected::unbindable, 0});
            return;
        }
        result.descriptors.emplace_back(fd);
        args << (writable ? QStringLiteral("--bind-fd") : QStringLiteral("--ro-bind-fd"))
             << QString::number(fd) << mount.path;
        result.expected.push_back({mount.path, Setup::Expected::bind, info.st_dev});
    };
    const auto bindOurs = [&result, &args](const QString& source, const QString& path) {
        args << QStringLiteral("--ro-bind") << source << path;
        result.expected.push_back({path, Setup::Expected::bind, deviceOf(source)});
    };
    const auto tmpfs = [&result, &args](const QString& path) {
        args << QStringLiteral("--tmpfs") << path;
        result.expected.push_back({path, Setup::Expected::tmpfs, 0});
    };
    for (const Mount& mount : mounts) {
        if (within(mount.path, QStringLiteral("/dev")) || within(mount.path, QStringLiteral("/proc")))
            continue;
        // What an empty folder already hides needs nothing more (nor does
        // the same folder twice).
        const Mount* below = nullptr;
        for (const Mount& other : made)
            if (within(mount.path, other.path) && (!below || depth(other.path) >= depth(below->path)))
                below = &other;
        if (mount.kind != Mount::writable && mount.path != project && below && below->kind == Mount::empty)
            continue;
        if (below && below->path == mount.path && below->kind == mount.kind)
            continue;
        switch (mount.kind) {
        case Mount::empty:
            tmpfs(mount.path);
            break;
        case Mount::emptyFile:
            // An empty file in its place (a device would refuse even a read
            // on bubblewrap's nodev mounts: a shell would complain at start).
            bindOurs(emptyFile(), mount.path);
            break;
        case Mount::writable:
        case Mount::pinned:
        case Mount::readOnly:
            if (mount.descriptor)
                bindHeld(mount, mount.kind != Mount::readOnly);
            else // never by path: the call is refused
                result.expected.push_back({mount.path, Setup::Expected::unbindable, 0});
            break;
        case Mount::standInFile:
            bindOurs(emptyFile(), mount.path);
            break;
        case Mount::standInFolder:
            if (const QString empty = emptyFolder(); !empty.isEmpty()) {
                bindOurs(empty, mount.path);
            } else {
                tmpfs(mount.path);
                args << QStringLiteral("--remount-ro") << mount.path;
            }
            break;
        }
        if (mount.kind == Mount::standInFolder || mount.kind == Mount::standInFile)
            result.standIns.push_back(mount);
        else if ((mount.kind == Mount::pinned || mount.kind == Mount::readOnly) && !project.isEmpty() &&
                 mount.path != project && within(mount.path, project))
            result.kept.push_back(mount);
        made.push_back(mount);
    }
    // The agent's own git lists no stand-in of a file as new: each is added
    // to the exclude file of the repository that holds it, as the sandbox
    // shows that file (a copy, read-only; nothing changes in `.git`).
    for (const auto& [exclude, patterns] : standInExcludes(result.standIns)) {
        QFile original(exclude);
        QByteArray text = original.open(QIODevice::ReadOnly) ? original.read(1024 * 1024) : QByteArray();
        if (!text.isEmpty() && !text.endsWith('\n'))
            text += '\n';
        text += "# held in place for this command by Zorvan's sandbox\n" + patterns;
        const int fd = ::memfd_create("exclude", MFD_CLOEXEC);
        if (fd < 0)
            continue;
        BeneathPath::Descriptor data(fd);
        if (::write(fd, text.constData(), size_t(text.size())) != text.size() ||
            ::lseek(fd, 0, SEEK_SET) != 0)
            continue;
        args << QStringLiteral("--ro-bind-data") << QString::number(fd) << exclude;
        result.descriptors.push_back(std::move(data));
        result.expected.push_back({exclude, Setup::Expected::data, 0});
    }
    // Made last: once it shows in the sandbox's mount table where it
    // belongs, bubblewrap has made every mount above and left its set-up
    // root, and the table can be checked.
    result.marker = QStringLiteral("/tmp/.sandbox-") + QString::number(::getpid()) + QLatin1Char('-') +
                    QString::number(QRandomGenerator::global()->generate64(), 36);
    tmpfs(result.marker);
    return result;
}

// One line of a mount table (/proc/…/mountinfo).
struct MountLine {
    dev_t device;
    QString root;  // the folder mounted, within its file system
    QString point; // where, in the table's namespace
    QByteArray type;
};

// A path as a mount table writes it: space, tab, line feed and backslash
// as octal escapes.
QString unescaped(const QByteArray& field) {
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool number = false;
            const int code = field.mid(i + 1, 3).toInt(&number, 8);
            if (number) {
                bytes += char(code);
                i += 3;
                continue;
            }
        }
        bytes += field.at(i);
    }
    return QFile::decodeName(bytes);
}

std::optional<std::vector<MountLine>> mountTable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::vector<MountLine> lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-", 6);
        if (fields.size() < 7 || separator < 0 || separator + 1 >= fields.size())
            continue;
        const QList<QByteArray> numbers = fields.at(2).split(':');
        if (numbers.size() != 2)
            continue;
        lines.push_back({::makedev(numbers.at(0).toUInt(), numbers.at(1).toUInt()), unescaped(fields.at(3)),
                         unescaped(fields.at(4)), fields.at(separator + 1)});
    }
    return lines;
}

// The mount points bubblewrap makes for stand-ins stay on the host while a
// call runs. Each process keeps a record of them in the app's data folder
// (which commands cannot see), written before bubblewrap makes them: what a
// process killed mid-call left is removed at the next start.
QString recordFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

const QString& recordPrefix() {
    static const QString prefix = QStringLiteral("sandbox-stand-ins-");
    return prefix;
}

// Removes `path` where it is still exactly a stand-in of `kind`: an empty
// folder, or an empty file.
void removeStandIn(const QString& path, int kind) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        return;
    if (kind == Mount::standInFolder && S_ISDIR(info.st_mode))
        ::rmdir(encoded.constData());
    else if (kind == Mount::standInFile && S_ISREG(info.st_mode) && info.st_size == 0)
        ::unlink(encoded.constData());
}

// This process's record as the stand-ins now are; called with the lock held.
void writeRecord(const QHash<QString, State::StandIn>& standIns) {
    const QString folder = recordFolder();
    if (folder.isEmpty())
        return;
    const QString path = folder + QLatin1Char('/') + recordPrefix() + QString::number(::getpid());
    if (standIns.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QByteArray text;
    for (auto it = standIns.cbegin(); it != standIns.cend(); ++it)
        text += QByteArray::number(it->kind) + ' ' + QFile::encodeName(it.key()) + '\n';
    QDir().mkpath(folder);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size())
        file.commit();
}

// Removes what the records of processes no longer running name.
void removeLeftStandIns() {
    const QString folder = recordFolder();
    if (folder.isEmpty())
        return;
    const QStringList records = QDir(folder).entryList({recordPrefix() + QLatin1Char('*')}, QDir::Files);
    for (const QString& name : records) {
        bool number = false;
        const pid_t pid = pid_t(name.mid(recordPrefix().size()).toLongLong(&number));
        // A running process keeps its own (this one has written none yet).
        if (!number || (pid != ::getpid() && (::kill(pid, 0) == 0 || errno != ESRCH)))
            continue;
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        std::vector<std::pair<QString, int>> left;
        for (const QByteArray& line : file.read(4 * 1024 * 1024).split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0 && line.at(space + 1) == '/')
                left.emplace_back(QFile::decodeName(line.mid(space + 1)), line.left(space).toInt());
        }
        // Deepest first: a stand-in folder may hold another's mount point.
        std::sort(left.begin(), left.end(),
                  [](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
        for (const auto& [path, kind] : left)
            removeStandIn(path, kind);
        file.remove();
    }
}

// The start-up work, once a process, off the GUI thread: the leftovers of
// a process killed mid-call removed, the login shell's PATH read. The first
// call waits for it.
std::shared_future<void>& startUpDone() {
    static std::shared_future<void> done;
    static std::once_flag once;
    std::call_once(once, [] {
        done = std::async(std::launch::async, [] {
                   removeLeftStandIns();
                   loginEnvironment();
               }).share();
    });
    return done;
}

// Removes the mount points that bubblewrap left for stand-ins no call uses
// any more, where they are still what it made: an empty folder, or an empty
// file.
void removeUnusedStandIns() {
    std::vector<std::pair<QString, int>> unused;
    {
        std::lock_guard guard(state().lock);
        for (auto it = state().standIns.begin(); it != state().standIns.end();)
            if (it->users <= 0) {
                unused.emplace_back(it.key(), it->kind);
                it = state().standIns.erase(it);
            } else {
                ++it;
            }
        if (unused.empty())
            return;
        // Deepest first: a stand-in folder may hold another's mount point.
        std::sort(unused.begin(), unused.end(),
                  [](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
        for (const auto& [path, kind] : unused)
            removeStandIn(path, kind);
        writeRecord(state().standIns);
    }
}

} // namespace

QString program() {
    {
        std::lock_guard guard(state().lock);
        if (!state().programOverride.isEmpty())
            return state().programOverride;
    }
    // The system's folders only: a folder in PATH may be one a command can write.
    return QStandardPaths::findExecutable(QStringLiteral("bwrap"),
                                          {QStringLiteral("/usr/bin"), QStringLiteral("/bin"),
                                           QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                           QStringLiteral("/usr/local/bin")});
}

std::optional<QString> refusalBeforeStart(const QString& workingDirectory) {
    const QString bwrap = program();
    const QFileInfo info(bwrap);
    if (bwrap.isEmpty() || !info.isFile() || !info.isExecutable())
        return notInstalledText();
    // Commands write the project folder: a bubblewrap there (or reached
    // through a link from there) may be one a command replaced.
    const QString project = existing(workingDirectory);
    if (!project.isEmpty() && (within(existing(bwrap), project) || within(QDir::cleanPath(bwrap), project)))
        return QStringLiteral("Commands are not run: bubblewrap would be started from ") + bwrap +
               QStringLiteral(", inside the project folder, where commands can replace it (install the "
                              "bubblewrap package, or open a project that does not hold the system's "
                              "folders).");
    return std::nullopt;
}

QString refusalFor(const QByteArray& output) {
    const QString line = bubblewrapLine(output);
    // What bubblewrap says where the kernel refuses it a user namespace:
    // none allowed unprivileged (Debian's switch), none left (the limit at
    // 0), or one without rights (Ubuntu's AppArmor restriction).
    static const char* const refusals[] = {"new namespace", "uid map",  "gid map",       "setgroups",
                                           "_namespaces",   "loopback", "user namespace"};
    for (const char* refusal : refusals)
        if (line.contains(QLatin1String(refusal), Qt::CaseInsensitive))
            return namespacesRefusedText();
    // A mount of the layout it could not make as listed: a path of the
    // project changed between the listing and the mount.
    static const char* const changed[] = {"Race condition",    "Can't bind mount", "mount table",
                                          "Can't find source", "Can't mkdir",      "Can't create file",
                                          "Can't stat",        "Can't remount",    "Can't get type"};
    for (const char* words : changed)
        if (line.contains(QLatin1String(words), Qt::CaseInsensitive))
            return changedRefusal();
    return QStringLiteral("Commands are not run: bubblewrap could not set up the sandbox on this system "
                          "(check that it runs here: in a terminal, bwrap --ro-bind / / --dev /dev --proc "
                          "/proc true).");
}

bool dropsUnknownOption(const QByteArray& output) {
    if (!bubblewrapLine(output).contains(QLatin1String("--disable-userns")))
        return false;
    std::lock_guard guard(state().lock);
    return !std::exchange(state().withoutDisableUserns, true);
}

QStringList hiddenFolders() {
    QStringList folders;
    // The app's own (created when missing: no command may plant one first
    // where the project folder holds it), the settings file's, the old key file's.
    for (const auto location : {QStandardPaths::AppConfigLocation, QStandardPaths::AppDataLocation,
                                QStandardPaths::CacheLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty())
            QDir().mkpath(path);
        appendUnique(folders, existing(path));
    }
    appendUnique(folders, existing(QFileInfo(AppSettings::filePath()).path()));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    appendUnique(folders, existing(data + QStringLiteral("/Zorvan")));
    // The keyrings' files: the Secret Service's (GNOME Keyring, KWallet),
    // and GnuPG's, which holds the keys of pass.
    const QString home = QDir::homePath();
    for (const QString& path :
         {data + QStringLiteral("/keyrings"), data + QStringLiteral("/kwalletd"),
          home + QStringLiteral("/.local/share/keyrings"), home + QStringLiteral("/.local/share/kwalletd"),
          home + QStringLiteral("/.kde/share/apps/kwallet"),
          home + QStringLiteral("/.kde4/share/apps/kwallet"), home + QStringLiteral("/.gnupg"),
          qEnvironmentVariable("GNUPGHOME"), home + QStringLiteral("/.password-store"),
          qEnvironmentVariable("PASSWORD_STORE_DIR")})
        appendUnique(folders, existing(path));
    // The session's sockets (bus, keyring, display, audio, agents) and files.
    for (const QString& folder : runtimeFolders())
        appendUnique(folders, existing(folder));
    folders.removeIf([](const QString& path) { return !QFileInfo(path).isDir(); });
    return folders;
}

Setup::Setup(const QString& workingDirectory, const QStringList& command, int statusFd, int filterFd,
             int blockFd) {
    startUpDone().wait();
    Layout made = layout(workingDirectory);
    m_arguments = std::move(made.arguments);
    m_readOnly = std::move(made.readOnly);
    m_descriptors = std::move(made.descriptors);
    m_expected = std::move(made.expected);
    m_marker = std::move(made.marker);
    m_project = existing(workingDirectory);
    for (const Mount& mount : made.kept)
        m_kept.push_back({mount.path, mount.kind == Mount::pinned ? Kept::pinned : Kept::readOnly});
    for (const Mount& mount : made.standIns)
        m_kept.push_back({mount.path, Kept::standIn});
    {
        std::lock_guard guard(state().lock);
        bool added = false;
        for (const Mount& standIn : made.standIns) {
            m_standIns << standIn.path;
            auto found = state().standIns.find(standIn.path);
            if (found == state().standIns.end()) {
                found = state().standIns.insert(standIn.path, State::StandIn{standIn.kind, 0});
                added = true;
            }
            ++found->users;
        }
        // On disk before bubblewrap makes them.
        if (added)
            writeRecord(state().standIns);
    }
    // What is left at quit goes then.
    static std::once_flag atQuit;
    if (QCoreApplication* app = QCoreApplication::instance())
        std::call_once(atQuit, [app] {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, removeUnusedStandIns);
        });

    QStringList& args = m_arguments;
    args << QStringLiteral("--unshare-user");
    {
        std::lock_guard guard(state().lock);
        if (!state().withoutDisableUserns)
            args << QStringLiteral("--disable-userns");
    }
    args << QStringLiteral("--unshare-pid") << QStringLiteral("--unshare-net")
         << QStringLiteral("--unshare-ipc") << QStringLiteral("--unshare-uts")
         << QStringLiteral("--unshare-cgroup-try") << QStringLiteral("--cap-drop") << QStringLiteral("ALL")
         << QStringLiteral("--new-session") << QStringLiteral("--die-with-parent");
    if (filterFd >= 0)
        args << QStringLiteral("--seccomp") << QString::number(filterFd);
    if (statusFd >= 0)
        args << QStringLiteral("--json-status-fd") << QString::number(statusFd);
    if (blockFd >= 0)
        args << QStringLiteral("--block-fd") << QString::number(blockFd);
    args << QStringLiteral("--chdir") << workingDirectory << QStringLiteral("--");
    args += command;
}

QStringList Setup::shape() const {
    QStringList shape = m_arguments;
    for (qsizetype i = 0; i + 1 < shape.size(); ++i) {
        if (shape.at(i) == QLatin1String("--"))
            break;
        if (shape.at(i) == QLatin1String("--bind-fd") || shape.at(i) == QLatin1String("--ro-bind-fd") ||
            shape.at(i) == QLatin1String("--block-fd"))
            shape[i + 1] = QStringLiteral("fd");
        else if (shape.at(i + 1) == m_marker)
            shape[i + 1] = QStringLiteral("marker");
    }
    return shape;
}

std::vector<int> Setup::descriptors() const {
    std::vector<int> fds;
    for (const BeneathPath::Descriptor& descriptor : m_descriptors)
        fds.push_back(descriptor.get());
    return fds;
}

void Setup::releaseDescriptors() {
    m_descriptors.clear();
}

Setup::Mounts Setup::mounts(pid_t init) const {
    const auto sandbox =
        mountTable(QStringLiteral("/proc/") + QString::number(init) + QStringLiteral("/mountinfo"));
    if (!sandbox)
        return Mounts::otherwise;
    // Until the last mount shows at its place bubblewrap is not done.
    if (std::none_of(sandbox->cbegin(), sandbox->cend(),
                     [this](const MountLine& line) { return line.point == m_marker; }))
        return Mounts::pending;
    const auto host = mountTable(QStringLiteral("/proc/self/mountinfo"));
    if (!host)
        return Mounts::otherwise;
    QSet<dev_t> hostDevices;
    QHash<QString, int> hostMounts; // device, root and place, as the app sees them
    const auto key = [](const MountLine& line) {
        return QString::number(line.device) + QChar(0) + line.root + QChar(0) + line.point;
    };
    for (const MountLine& line : *host) {
        hostDevices.insert(line.device);
        ++hostMounts[key(line)];
    }
    std::vector<bool> found(m_expected.size(), false);
    QHash<QString, int> copies;
    for (const MountLine& line : *sandbox) {
        // One of ours, where it was listed and of what was listed.
        bool ours = false;
        for (std::size_t i = 0; i < m_expected.size() && !ours; ++i) {
            const Expected& expected = m_expected[i];
            if (found[i] || expected.path != line.point)
                continue;
            if ((expected.kind == Expected::bind && expected.device == line.device) ||
                (expected.kind == Expected::data && !hostDevices.contains(line.device)) ||
                (expected.kind == Expected::tmpfs && line.type == "tmpfs" &&
                 !hostDevices.contains(line.device)))
                ours = found[i] = true;
        }
        if (ours)
            continue;
        // Bubblewrap's own /dev and /proc: fresh file systems, and the
        // system's device files at their places.
        const bool fresh = !hostDevices.contains(line.device);
        if (within(line.point, QStringLiteral("/dev")) &&
            ((fresh && (line.type == "tmpfs" || line.type == "devpts" || line.type == "mqueue")) ||
             (line.point.startsWith(QLatin1String("/dev/")) && line.root == line.point.mid(4) &&
              QStringList{QStringLiteral("/null"), QStringLiteral("/zero"), QStringLiteral("/full"),
                          QStringLiteral("/random"), QStringLiteral("/urandom"), QStringLiteral("/tty")}
                  .contains(line.root))))
            continue;
        if (within(line.point, QStringLiteral("/proc")) && fresh && line.type == "proc")
            continue;
        // The system's mounts as the root's bind copies them: each as often
        // as the app has it, doubled by each of our binds above it (a bind
        // takes along what is mounted below its source).
        const QString mount = key(line);
        int allowed = hostMounts.value(mount);
        for (const Expected& expected : m_expected)
            if (expected.kind == Expected::bind && line.point != expected.path &&
                within(line.point, expected.path))
                allowed = std::min(allowed * 2, 1 << 20);
        if (++copies[mount] > allowed)
            return Mounts::otherwise;
    }
    return std::all_of(found.cbegin(), found.cend(), [](bool seen) { return seen; }) ? Mounts::asListed
                                                                                     : Mounts::otherwise;
}

QString changedRefusal() {
    return QStringLiteral(
        "Commands are not run: a folder the sandbox keeps in the project was moved, or replaced by a link, "
        "while the sandbox was being set up (perhaps by another command running at the same time), so "
        "nothing ran; run the command again.");
}

QString Setup::notesFor(const QString& output) const {
    // The path a refused change names, relative to the project as commands
    // print it, or absolute.
    // (With `below`, also a path below it.)
    const auto named = [this](QStringView line, const QString& path, bool below) {
        const QString relative = path.mid(m_project.size() + 1);
        qsizetype at = relative.isEmpty() ? -1 : line.indexOf(relative);
        while (at >= 0) {
            const qsizetype end = at + relative.size();
            const bool starts = at == 0 || QStringLiteral(" '\"`/‘").contains(line.at(at - 1));
            const bool ends = end == line.size() || QStringLiteral(" '\"`:’").contains(line.at(end)) ||
                              (below && line.at(end) == QLatin1Char('/'));
            if (starts && ends)
                return true;
            at = line.indexOf(relative, at + 1);
        }
        return false;
    };
    QStringList notes;
    for (QStringView line : QStringView(output).split(QLatin1Char('\n'))) {
        static const char* const refusals[] = {"Read-only file system", "Device or resource busy",
                                               "Is a directory", "Not a directory", "File exists"};
        if (std::none_of(std::begin(refusals), std::end(refusals),
                         [line](const char* refusal) { return line.contains(QLatin1String(refusal)); }))
            continue;
        // The deepest kept path the line names (git's own have the note below).
        const Kept* best = nullptr;
        // A pinned folder is writable: only moving or removing it is refused.
        const bool busy = line.contains(QLatin1String("Device or resource busy"));
        for (const Kept& kept : m_kept)
            if (!kept.path.contains(QLatin1String("/.git")) && (kept.kind != Kept::pinned || busy) &&
                named(line, kept.path, kept.kind != Kept::pinned) &&
                (!best || depth(kept.path) > depth(best->path)))
                best = &kept;
        if (!best)
            continue;
        const QString relative = best->path.mid(m_project.size() + 1);
        QString note;
        if (best->kind == Kept::standIn) {
            note = QStringLiteral("[") + relative +
                   QStringLiteral(" does not exist in the project: the sandbox holds its place for this "
                                  "command (empty, read-only) so that no command makes it, as programs "
                                  "outside the sandbox would take it as commands (git's hooks or "
                                  "configuration, an agent CLI's settings)]");
        } else if (best->kind == Kept::pinned) {
            QString inside;
            for (const Kept& kept : m_kept)
                if (kept.kind != Kept::pinned && within(kept.path, best->path)) {
                    inside = kept.path.mid(m_project.size() + 1);
                    break;
                }
            note = QStringLiteral("[") + relative +
                   QStringLiteral(" cannot be moved or removed by the agent's commands: it holds ") + inside +
                   QStringLiteral(", which programs outside the sandbox take as commands; what else it "
                                  "holds stays writable]");
        } else {
            note = QStringLiteral("[") + relative +
                   QStringLiteral(" is read-only to the agent's commands: programs outside the sandbox take "
                                  "it as commands (git's folder, hooks or included configuration, a "
                                  "submodule's or worktree's .git, an agent CLI's settings)]");
        }
        if (!notes.contains(note))
            notes << note;
        if (notes.size() >= 3)
            break;
    }
    return notes.isEmpty() ? QString() : QLatin1Char('\n') + notes.join(QLatin1Char('\n'));
}

void startUp() {
    startUpDone();
}

void callEnded(const Setup& sandbox) {
    if (sandbox.m_project.isEmpty() || sandbox.m_readOnly)
        return; // the call wrote nothing there
    refreshLoginEnvironment();
    // What the call kept: existing git folders, `.git` files and what they
    // name read-only, missing ones held by stand-ins.
    QSet<QString> kept;
    for (const Setup::Kept& path : sandbox.m_kept)
        if (path.kind != Setup::Kept::pinned)
            kept.insert(path.path);
    // Whatever the project's rules keep now and the call did not: made or
    // changed by it. Where the rules give up (the call made a `.git` a link),
    // every git entry the project holds that the call did not keep.
    QStringList made;
    const ProtectedPaths::Rules now = ProtectedPaths::of(sandbox.m_project);
    if (now.readOnly) {
        for (const QString& path : UntrustedRepositories::gitEntriesIn(sandbox.m_project))
            if (!kept.contains(path))
                made << ProtectedPaths::realLocation(path);
    } else {
        for (const ProtectedPaths::Path& path : now.paths)
            if (path.kind == ProtectedPaths::Path::readOnly && !kept.contains(path.path))
                made << ProtectedPaths::realLocation(path.path);
    }
    UntrustedRepositories::add(made);
}

void fileWritten(const QString& workingDirectory, const QString& location) {
    const QString project = existing(workingDirectory);
    if (project.isEmpty() || !within(location, project) || location == project)
        return;
    refreshLoginEnvironment();
    QStringList made;
    QString at = project;
    for (const QString& name : location.mid(project.size() + 1).split(QLatin1Char('/'))) {
        at += QLatin1Char('/') + name;
        if (name == QLatin1String(".git"))
            made << at;
    }
    if (QFileInfo(location).fileName() == QLatin1String(".git"))
        if (const QString named = UntrustedRepositories::gitFolderNamedBy(location); !named.isEmpty())
            made << ProtectedPaths::realLocation(named);
    UntrustedRepositories::add(made);
}

Setup::~Setup() {
    // Another call's sandbox may still stand on a stand-in: removing its
    // mount point would take the mount away there too.
    bool unused = false;
    {
        std::lock_guard guard(state().lock);
        for (const QString& path : m_standIns)
            if (const auto found = state().standIns.find(path); found != state().standIns.end())
                unused = --found->users <= 0 || unused;
    }
    if (!unused)
        return;
    // A moment later: right after the call the kernel is still releasing the
    // sandbox's mounts, and removing a mount point then waits for that
    // (milliseconds each, on every call).
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(standInRemovalDelay, app, removeUnusedStandIns);
    else
        removeUnusedStandIns();
}

QByteArray socketFilter() {
#if defined(__x86_64__)
    constexpr __u32 nativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 nativeArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the commands' socket filter is written for x86_64 and aarch64"
#endif
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filter reads an argument's low half");
    constexpr __u32 refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    const sock_filter program[] = {
        // Another ABI (i386 through int 0x80) numbers its calls otherwise,
        // and multiplexes sockets through socketcall: refused whole.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nativeArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
        // x32's calls are the native ones with a high bit set.
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
#endif
        // io_uring makes sockets without a system call the filter sees.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return QByteArray(reinterpret_cast<const char*>(program), sizeof program);
}

QProcessEnvironment environment(QProcessEnvironment base) {
    // The ways to the session that the sandbox closes, and what would name them.
    static const char* const removed[] = {
        "DISPLAY",
        "WAYLAND_DISPLAY",
        "WAYLAND_SOCKET",
        "XAUTHORITY",
        "ICEAUTHORITY",
        "SESSION_MANAGER",
        "DBUS_SESSION_BUS_ADDRESS",
        "DBUS_SYSTEM_BUS_ADDRESS",
        "DBUS_STARTER_ADDRESS",
        "AT_SPI_BUS_ADDRESS",
        "SSH_AUTH_SOCK",
        "SSH_AGENT_PID",
        "GPG_AGENT_INFO",
        "GNOME_KEYRING_CONTROL",
        "GNOME_KEYRING_PID",
        "PULSE_SERVER",
        "PIPEWIRE_REMOTE",
        "KRB5CCNAME",
        "XDG_SESSION_COOKIE",
        "KDE_FULL_SESSION",
    };
    for (const char* name : removed)
        base.remove(QLatin1String(name));
    // Whatever looks like a secret: a command prints it into what goes to
    // the model as easily as anything else.
    static const char* const secretWords[] = {"KEY", "SECRET", "TOKEN", "PASSWORD", "PASSWD", "CREDENTIAL"};
    const QStringList names = base.keys();
    for (const QString& name : names) {
        const bool secret =
            name.startsWith(QLatin1String("AWS_"), Qt::CaseInsensitive) ||
            std::any_of(std::begin(secretWords), std::end(secretWords), [&name](const char* word) {
                return name.contains(QLatin1String(word), Qt::CaseInsensitive);
            });
        if (secret)
            base.remove(name);
    }
    base.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    base.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("/tmp/.cache"));
    return base;
}

bool joinFreshKeyring() {
    // An anonymous session keyring of the child's own; the user keyring in
    // the sandbox's user namespace is another than the user's.
    if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0)
        return true;
    return errno == ENOSYS;
}

QCoro::Task<> ended(pid_t group, pid_t init) {
    if (group <= 0)
        co_return;
    // The init outlives every process of its namespace, and its death ends
    // them all: it is killed at once (with bubblewrap gone it dies anyway),
    // and the call waits for its end (bounded, for a process stuck in the
    // kernel), on the init itself where it is known, else on the group.
    ::kill(-group, SIGKILL);
    using namespace std::chrono_literals;
    const int process = init > 0 ? int(::syscall(SYS_pidfd_open, init, 0)) : -1;
    if (process >= 0) {
        pollfd exit{process, POLLIN, 0};
        if (::poll(&exit, 1, 0) == 0) {
            // The descriptor reads as ready once the init has ended: woken
            // then, not at the next tick of a polling timer.
            QSocketNotifier notifier(process, QSocketNotifier::Read);
            co_await qCoro(&notifier, &QSocketNotifier::activated, 10s);
        }
        ::close(process);
        co_return;
    }
    if (init > 0 && errno == ESRCH)
        co_return; // already gone
    for (auto waited = 0ms; hasLivingMember(group) && waited < 10s; waited += 5ms)
        co_await QCoro::sleepFor(5ms);
}

std::optional<QString> fileRefusal(const QString& workingDirectory, const QString& location, bool writes) {
    const Guards guards = guardedPaths(existing(workingDirectory));
    for (const Mount& mount : guards.mounts)
        if (mount.hides() && within(location, mount.path))
            return QStringLiteral("it is hidden from the agent (the app's own files, a keyring or an agent's "
                                  "sign-in)");
    if (!writes)
        return std::nullopt;
    if (guards.readOnly)
        return QStringLiteral("it is read-only for the agent: ") + *guards.readOnly;
    for (const Mount& mount : guards.mounts)
        if (mount.kind != Mount::pinned && within(location, mount.path))
            return QStringLiteral("it is read-only for the agent: programs that run later outside the "
                                  "sandbox take it as commands (the repository's git folder, git's hooks "
                                  "and included configuration, a submodule's .git, an agent CLI's "
                                  "settings)");
    return std::nullopt;
}

void setProgramForTesting(const QString& path) {
    std::lock_guard guard(state().lock);
    state().programOverride = path;
    state().withoutDisableUserns = false;
}

} // namespace CommandSandbox
