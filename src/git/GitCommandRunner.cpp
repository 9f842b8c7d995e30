#include "git/GitCommandRunner.h"

#include "git/GitIndexFile.h"
#include "git/GitProtectedRepository.h"
#include "git/GitSettingsFiles.h"
#include "git/GitStatusReader.h"
#include "sandbox/WrittenRepositories.h"
#include "support/ChildProcess.h"
#include "support/Endpoints.h"
#include "support/Log.h"
#include "support/LoginShell.h"
#include "support/OffThread.h"
#include "support/ProjectFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>

#include <utility>

using namespace std::chrono_literals;

namespace {
// What of a command's output a log line holds: its start and its end.
constexpr qsizetype kLoggedChars = 8192;

// git's output may quote a remote URL with its credentials; logs drop them.
// A long output is logged by its start and its end, each cut where a blank
// is, so that no URL is cut in two (and so left unrecognised).
QString forLog(const QString& output) {
    if (output.size() <= 2 * kLoggedChars)
        return Endpoints::redactUrls(output);
    const QStringView text(output);
    const auto isBlank = [](QChar c) { return c.isSpace(); };
    qsizetype head = kLoggedChars;
    while (head > 0 && !isBlank(text[head]))
        --head;
    qsizetype tail = text.size() - kLoggedChars;
    while (tail < text.size() && !isBlank(text[tail - 1]))
        ++tail;
    return Endpoints::redactUrls(text.first(head).toString()) + QStringLiteral("\n[… ") +
           QString::number(tail - head) + QStringLiteral(" characters not logged …]\n") +
           Endpoints::redactUrls(text.sliced(tail).toString());
}

// The output as text: the bytes kept decoded as UTF-8 (an invalid sequence
// becomes a replacement character), and where the middle of a long output
// was not kept, a line in its place that says how much.
QString decodedOutput(const ChildProcess::Result& result) {
    if (result.outputLeftOut == 0)
        return QString::fromUtf8(result.standardOutput).trimmed();
    const QByteArrayView bytes(result.standardOutput);
    QByteArrayView head = bytes.first(result.outputCut);
    QByteArrayView tail = bytes.sliced(result.outputCut);
    // Neither side keeps a character cut in two: its bytes left of the cut
    // are dropped by the decoder (they end the input unfinished), its bytes
    // right of it (continuation bytes) here.
    while (!tail.isEmpty() && (uchar(tail.front()) & 0xC0) == 0x80)
        tail = tail.sliced(1);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString start = decoder.decode(head);
    return start.trimmed() + QStringLiteral("\n\n[… ") +
           QLocale(QLocale::English).toString(result.outputLeftOut) +
           QStringLiteral(" more bytes of output not kept …]\n\n") + QString::fromUtf8(tail).trimmed();
}

// A command whose login shell's start-up files did not let it run: they did
// not finish in time, or ended the shell first; in words that quote them.
GitCommandError startUpFailed(const QString& commandLine, const ChildProcess::Result& result) {
    const bool timedOut = result.startUpTimedOut || result.timedOut;
    const QString ending = timedOut ? QString() : ChildProcess::endText(result.exitCode, result.crashed);
    const QString words =
        LoginShell::startUpFailure(timedOut, ending, result.startUpOutput + result.standardError);
    Z_LOG_ERROR(QStringLiteral("git: `") + commandLine + QStringLiteral("` did not run: ") + words);
    return GitCommandError(commandLine, result.crashed || timedOut ? -1 : result.exitCode, words);
}

// How long a command waits for the app to know the folders commands may
// have written (from the store, as it opens) before it refuses.
constexpr std::chrono::milliseconds kFoldersPatience = 10s;

// The variables of git's that name a repository or part of one: where the
// repository judged is told to git, no other may speak.
constexpr const char* kRepositoryVariables[] = {
    "GIT_DIR",        "GIT_WORK_TREE",          "GIT_COMMON_DIR",
    "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",   "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE",  "GIT_CEILING_DIRECTORIES"};

// Adds `key` = `value` to the settings git takes from the environment
// (GIT_CONFIG_COUNT, _KEY_n, _VALUE_n), which come after every file's: after
// those the app's environment names, and whatever the start-up files set.
void addSetting(QList<std::pair<QString, QString>>& variables, const QString& key, const QString& value) {
    int count = 0;
    for (const auto& [name, set] : std::as_const(variables))
        if (name == QLatin1String("GIT_CONFIG_COUNT"))
            count = set.toInt();
    if (count == 0) {
        bool counted = false;
        count = qEnvironmentVariable("GIT_CONFIG_COUNT").toInt(&counted);
        if (!counted || count < 0 || count > 10000)
            count = 0;
    }
    variables.removeIf(
        [](const auto& variable) { return variable.first == QLatin1String("GIT_CONFIG_COUNT"); });
    variables.append({QStringLiteral("GIT_CONFIG_KEY_%1").arg(count), key});
    variables.append({QStringLiteral("GIT_CONFIG_VALUE_%1").arg(count), value});
    variables.append({QStringLiteral("GIT_CONFIG_COUNT"), QString::number(count + 1)});
}

// What a setting of the repository's own configuration that names a program
// is set to instead (`key` in git's spelling: section and name in lower
// case), or none for a setting that names none.
std::optional<QString> harmless(const QString& key) {
    const qsizetype first = key.indexOf(QLatin1Char('.'));
    const qsizetype last = key.lastIndexOf(QLatin1Char('.'));
    const QStringView section = QStringView(key).left(first);
    const QStringView name = QStringView(key).mid(last + 1);
    const bool sub = last > first;
    const auto is = [&](const char* s, const char* n) {
        return section == QLatin1String(s) && name == QLatin1String(n);
    };
    if (!sub) {
        if (is("core", "sshcommand"))
            return QStringLiteral("ssh");
        if (is("core", "askpass") || is("credential", "helper") || is("diff", "external") ||
            is("core", "alternaterefscommand"))
            return QString(); // empty: none
        if (is("core", "editor") || is("sequence", "editor"))
            return QStringLiteral(":");
        if (is("core", "pager"))
            return QStringLiteral("cat");
        if (section == QLatin1String("pager"))
            return QStringLiteral("false");
        if (is("gpg", "program"))
            return QStringLiteral("gpg");
        return std::nullopt;
    }
    if (is("credential", "helper") || is("filter", "process") || is("diff", "command"))
        return QString();
    if (is("filter", "clean") || is("filter", "smudge") || is("diff", "textconv"))
        return QStringLiteral("cat");
    if (is("filter", "required"))
        return QStringLiteral("false");
    if (is("merge", "driver"))
        return QStringLiteral("false");
    if (is("gpg", "program"))
        return QStringLiteral("false");
    return std::nullopt;
}

// Whether git takes the first of several values of `key` (lower case): a
// program it names cannot be set harmless after it.
bool firstWins(const QString& key) {
    static const QRegularExpression keys(
        QStringLiteral("^(core\\.gitproxy|remote\\..*\\.(uploadpack|receivepack))$"));
    return keys.match(key).hasMatch();
}

// Whether `repository`'s git folder is itself one a call may have written
// (not one lying in such a folder).
bool isWritten(const GitProtectedRepository::Judged& repository) {
    return repository.writableFrom == repository.gitDir || repository.writableFrom == repository.commonDir;
}

// What git would run or read settings from in `repository`, as the
// judgement of calls' writes looks at it.
WrittenRepositories::Repository lookedAt(const GitProtectedRepository::Judged& repository) {
    const QString top = repository.workTree == QLatin1String("/") ? QString() : repository.workTree;
    return {top + QStringLiteral("/.git"), repository.gitDir, repository.commonDir, repository.workTree};
}

// A settings file of `repository` that git's commands would wait on or read
// whole: those every command may read (with the user's own, `userFiles`),
// and those of every folder the index holds (git reads them for what it
// checks out, and fetch for all).
std::optional<GitSettingsFiles::Finding> settingsOf(const GitProtectedRepository::Judged& repository,
                                                    const std::vector<QString>& userFiles) {
    if (auto found = GitSettingsFiles::atTop(repository.workTree, repository.commonDir, userFiles))
        return found;
    const auto index =
        GitIndexFile::read(QFile::encodeName(repository.gitDir + QStringLiteral("/index")).toStdString(),
                           GitIndexFile::Checksum::later);
    if (!index)
        return std::nullopt;
    return GitSettingsFiles::inFolders(repository.workTree, GitSettingsFiles::foldersOf(*index));
}

} // namespace

QString GitCommandRunner::noticeFor(const GitProtectedRepository::Judged& repository) {
    if (!repository.written.isEmpty())
        return repository.written +
               QStringLiteral(
                   ": the panel runs git in %1 without its hooks, its fsmonitor and the programs its "
                   "own configuration names, whatever writes there later. Your own git still runs "
                   "them: check its hooks and configuration before you use it with your own git (or "
                   "clone it afresh). Once you have checked them, Trust This Repository Again\u2026 lets "
                   "the panel run them too.")
                   .arg(repository.gitDir);
    if (isWritten(repository))
        return QStringLiteral(
                   "The git folder %1 lay in a project while the built-in agent's commands could write it "
                   "(they may have made or changed it there, and it was moved or is reached another way "
                   "since): the panel runs git there without its hooks, its fsmonitor and the programs "
                   "its own configuration names. Your own git still runs them.")
            .arg(repository.gitDir);
    return QStringLiteral(
               "The git folder %1 lies in %2, a folder that is or was a project, where the built-in "
               "agent's commands may have written: the panel runs git there without its hooks, its "
               "fsmonitor and the programs its own configuration names. Your own git still runs them.")
        .arg(repository.gitDir, repository.writableFrom);
}

QCoro::Task<GitCommandRunner::Variables>
GitCommandRunner::neutralised(Variables variables, GitProtectedRepository::Judged repository,
                              QString directory, bool remote) const {
    // No hook, no fsmonitor, no ext:: remote.
    for (const auto& [key, value] :
         {std::pair{"core.hooksPath", "/dev/null"}, std::pair{"core.fsmonitor", "false"},
          std::pair{"protocol.ext.allow", "never"}})
        addSetting(variables, QLatin1String(key), QLatin1String(value));
    // Every setting of its own configuration (with what that includes) that
    // names a program, as git reads it: reading runs nothing.
    ChildProcess::Options options{
        .program = m_shellPath,
        .arguments = LoginShell::argumentsAfterStartUp(
            directory,
            LoginShell::assignments(variables, m_shellPath) +
                QStringLiteral(
                    "printf '\\0zorvan-settings\\0'; git config --list --show-scope --name-only -z"),
            {}, m_shellPath),
        .workingDirectory = LoginShell::startFolder(),
        .timeoutMs = int(m_timeout.count()),
        // The shell ends what its profile and the command left in its session.
        .orphans = ChildProcess::Orphans::adopt,
        .startedMarker = LoginShell::startedMarker(),
        .startUpTimeoutMs = int(LoginShell::startUpTimeout().count()),
    };
    auto task = ChildProcess::run(std::move(options));
    const ChildProcess::Result result = co_await std::move(task);
    const QByteArray output = result.standardOutput;
    if (!result.failedToStart && !result.started)
        throw startUpFailed(QStringLiteral("git config --list"), result);
    const qsizetype start = output.lastIndexOf(QByteArrayLiteral("\0zorvan-settings\0"));
    if (start < 0) {
        // Unread: none of those programs can be named harmless, so none runs at all.
        throw GitCommandError(
            QStringLiteral("git config --list"), result.exitCode,
            QStringLiteral("the configuration of a repository a call may have written could "
                           "not be read: ") +
                QString::fromUtf8(result.standardError).trimmed());
    }
    // "scope" NUL "key" NUL, for each setting.
    const QList<QByteArray> fields = output.mid(start + 17).split('\0');
    QStringList done;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QString scope = QString::fromUtf8(fields[i]);
        const QString key = QString::fromUtf8(fields[i + 1]);
        if ((scope != QLatin1String("local") && scope != QLatin1String("worktree")) || done.contains(key))
            continue;
        // Only a fetch or a pull runs them.
        if (remote && firstWins(key.toLower()))
            throw GitCommandError(
                QStringLiteral("git config --list"), -1,
                repository.gitDir +
                    QStringLiteral(" lies where the built-in agent's commands may have written, and its "
                                   "configuration names a program git would run (") +
                    key +
                    QStringLiteral("); remove that setting with your own git to use the repository here"));
        if (const std::optional<QString> value = harmless(key.toLower())) {
            addSetting(variables, key, *value);
            done << key;
        }
    }
    co_return variables;
}

QCoro::Task<std::vector<QString>> GitCommandRunner::userSettingsFiles(Variables variables, QString workTree,
                                                                      QString directory) const {
    // Asked of git itself, as it runs here: its configuration with the
    // includes that apply to this repository, `~name/` and `%(prefix)/`
    // expanded, the login shell's environment. Reading it runs nothing.
    ChildProcess::Options options{
        .program = m_shellPath,
        .arguments = LoginShell::argumentsAfterStartUp(
            directory,
            LoginShell::assignments(variables, m_shellPath) +
                QStringLiteral("printf '\\0zorvan-user-files\\0%s\\0%s\\0' \"$XDG_CONFIG_HOME\" \"$HOME\"; "
                               "git config -z --type=path --default '' --get core.excludesFile && "
                               "git config -z --type=path --default '' --get core.attributesFile && "
                               "printf 'zorvan-read\\0'"),
            {}, m_shellPath),
        .workingDirectory = LoginShell::startFolder(),
        .timeoutMs = int(m_timeout.count()),
        // The shell ends what its profile and the command left in its session.
        .orphans = ChildProcess::Orphans::adopt,
        .startedMarker = LoginShell::startedMarker(),
        .startUpTimeoutMs = int(LoginShell::startUpTimeout().count()),
    };
    auto task = ChildProcess::run(std::move(options));
    const ChildProcess::Result result = co_await std::move(task);
    if (!result.failedToStart && !result.started)
        throw startUpFailed(QStringLiteral("git config"), result);
    const QByteArray marker = QByteArrayLiteral("\0zorvan-user-files\0");
    const qsizetype start = result.standardOutput.lastIndexOf(marker);
    // "XDG_CONFIG_HOME" NUL "HOME" NUL excludes NUL attributes NUL "zorvan-read" NUL
    const QList<QByteArray> fields =
        start < 0 ? QList<QByteArray>() : result.standardOutput.mid(start + marker.size()).split('\0');
    if (fields.size() < 5 || fields.at(4) != "zorvan-read") {
        // Unread, the files git would read cannot be judged: git does not run.
        const QString why =
            result.timedOut ? QStringLiteral("it did not answer within %1 s").arg(m_timeout.count() / 1000)
                            : QString::fromUtf8(result.standardError).trimmed();
        throw GitCommandError(
            QStringLiteral("git config"), result.exitCode,
            QStringLiteral("git's configuration could not be read, so the ignore and attribute "
                           "files it names could not be judged before git reads them: ") +
                why);
    }
    const auto text = [&fields](int i) { return QFile::decodeName(fields.at(i)); };
    co_return GitSettingsFiles::userFilesNamed(text(2), text(3), text(0), text(1), workTree);
}

GitCommandRunner::GitCommandRunner() : GitCommandRunner(LoginShell::path(), 120s) {}

GitCommandRunner::GitCommandRunner(QString shellPath, std::chrono::milliseconds timeout)
    : m_shellPath(std::move(shellPath)), m_timeout(timeout) {
    Z_TRACE();
}

QString GitCommandRunner::quoted(const QString& text) {
    Z_TRACE();
    return LoginShell::quote(text);
}

QCoro::Task<QString> GitCommandRunner::trustAgain(QUrl folder) {
    Z_TRACE();
    const QString directory = GitStatusReader::folderKey(folder);
    auto trusting = Awaiters::offThreadWithin<GitProtectedRepository::Judgement>(
        [directory] {
            GitProtectedRepository::Judgement judged = GitProtectedRepository::judge(directory);
            if (judged.repository)
                WrittenRepositories::trustAgain(lookedAt(*judged.repository));
            return judged;
        },
        m_timeout);
    const std::optional<GitProtectedRepository::Judgement> judged = co_await std::move(trusting);
    if (!judged)
        throw GitCommandError(
            QStringLiteral("trust"), -1,
            QStringLiteral("%1 did not answer within %2 s").arg(directory).arg(m_timeout.count() / 1000));
    if (!judged->repository)
        throw GitCommandError(QStringLiteral("trust"), -1, judged->refusal);
    Z_LOG_NOTICE(QStringLiteral("git: the user trusts ") + judged->repository->gitDir +
                 QStringLiteral(" again, as it is now"));
    co_return judged->repository->gitDir;
}

QCoro::Task<QString> GitCommandRunner::pull(QUrl folder) {
    Z_TRACE();
    return runIn(QStringLiteral("git pull --ff-only"), std::move(folder), true);
}

QCoro::Task<QString> GitCommandRunner::fetch(QUrl folder) {
    Z_TRACE();
    return runIn(QStringLiteral("git fetch --prune"), std::move(folder), true);
}

QCoro::Task<QString> GitCommandRunner::checkout(QString branch, QUrl folder) {
    Z_TRACE();
    // The trailing "--" makes the name a branch and nothing else: without it a
    // name that is gone as a branch but matches a path would restore that
    // path from the index and drop the user's edits there.
    return runWithBranch(QStringLiteral("git checkout "), std::move(branch), std::move(folder),
                         QStringLiteral(" --"));
}

QCoro::Task<QString> GitCommandRunner::createBranch(QString name, QUrl folder) {
    Z_TRACE();
    return runWithBranch(QStringLiteral("git switch -c "), std::move(name), std::move(folder));
}

QCoro::Task<QString> GitCommandRunner::deleteBranch(QString name, QUrl folder) {
    Z_TRACE();
    return runWithBranch(QStringLiteral("git branch -d "), std::move(name), std::move(folder));
}

QCoro::Task<QString> GitCommandRunner::runWithBranch(QString prefix, QString branch, QUrl folder,
                                                     QString suffix) {
    const QString commandLine = prefix + quoted(branch) + suffix;
    // Quoting keeps the shell out, but git itself would take "-f" or
    // "--orphan=x" as an option. No branch name may start with "-".
    if (branch.startsWith(QLatin1Char('-'))) {
        const QString message = QStringLiteral("'%1' is not a valid branch name").arg(branch);
        Z_LOG_ERROR(QStringLiteral("git: `") + commandLine + QStringLiteral("` refused: ") + message);
        throw GitCommandError(commandLine, -1, message);
    }
    // A coroutine, so the refusal above reaches the caller through the task.
    // The task is awaited from a local: g++ 12 mishandles temporaries with
    // destructors inside a co_await expression.
    auto task = runIn(commandLine, std::move(folder), true);
    co_return co_await std::move(task);
}

QCoro::Task<QString> GitCommandRunner::run(QString commandLine, QUrl folder) {
    Z_TRACE();
    return runIn(std::move(commandLine), std::move(folder), false);
}

QCoro::Task<QString> GitCommandRunner::runIn(QString commandLine, QUrl folder, bool required) {
    Z_TRACE();
    const QString directory = GitStatusReader::folderKey(folder);
    Z_LOG_DEBUG(QStringLiteral("git: running `") + commandLine + QStringLiteral("` in ") + directory);
    // Without a folder the child would run wherever this process happens to be.
    if (directory.isEmpty()) {
        const QString message = QStringLiteral("not a local folder: ") + folder.toString();
        Z_LOG_ERROR(QStringLiteral("git: launch failed: ") + message);
        throw GitCommandError(commandLine, -1, message);
    }
    const auto refuse = [&commandLine](const QString& message) {
        Z_LOG_ERROR(QStringLiteral("git: `") + commandLine + QStringLiteral("` refused: ") + message);
        return GitCommandError(commandLine, -1, message);
    };

    // The repository as it lies now, where git will run, judged once the
    // folders commands may have written are known; off this thread and
    // bounded: the folder may sit on a mount that stopped answering (the
    // judgement given up on is left to end on a thread quitting does not
    // wait for).
    struct Judging {
        bool known = false;
        GitProtectedRepository::Judgement judgement;
        // What git would run or read settings from in a repository trusted
        // as it is judged, as it was then: what the command changes in its
        // own git folder is its own, not a call's.
        std::optional<WrittenRepositories::Look> before;
        // A project with a call running that holds something of it outside
        // its git folder, which git would read while the call may write it.
        QString callReaches;
    };
    const std::chrono::milliseconds patience = std::min(kFoldersPatience, m_timeout / 2);
    auto judging = Awaiters::offThreadWithin<Judging>(
        [directory, patience] {
            if (!ProjectFolders::waitUntilKnown(patience))
                return Judging{};
            Judging judging{true, GitProtectedRepository::judge(directory), std::nullopt, {}};
            if (judging.judgement.repository && judging.judgement.repository->writableFrom.isEmpty()) {
                const WrittenRepositories::Repository looked = lookedAt(*judging.judgement.repository);
                judging.before = WrittenRepositories::look(looked);
                judging.callReaches = WrittenRepositories::runningCallReaches(looked, *judging.before);
            }
            return judging;
        },
        m_timeout);
    const std::optional<Judging> outcome = co_await std::move(judging);
    const QString unanswered =
        QStringLiteral("%1 did not answer within %2 s (it may lie on a network or FUSE mount that stopped "
                       "answering), so git did not run there")
            .arg(directory)
            .arg(m_timeout.count() / 1000);
    if (!outcome)
        throw refuse(unanswered);
    if (!outcome->known)
        throw refuse(
            QStringLiteral("Zorvan does not know its project folders yet (its store has not opened), so "
                           "it cannot tell what the built-in agent's commands may have written: git did "
                           "not run. Try again once the projects show."));
    const GitProtectedRepository::Judgement& judged = outcome->judgement;
    const std::optional<WrittenRepositories::Look>& before = outcome->before;
    // What the app's environment or a start-up file set of them goes first.
    Variables cleared;
    for (const char* name : kRepositoryVariables)
        cleared.append({QLatin1String(name), QString()});
    Variables variables{{QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")}};
    QString prelude;
    if (!judged.repository) {
        if (required)
            throw refuse(judged.refusal);
        // Any git of the command finds no repository, whatever is made meanwhile.
        variables.append({QStringLiteral("GIT_DIR"), QStringLiteral("/dev/null")});
    } else {
        const GitProtectedRepository::Judged& repository = *judged.repository;
        // Exactly this repository: nothing a call makes in between is found
        // in its place, and its working tree is where its `.git` is,
        // whatever core.worktree says.
        variables.append({QStringLiteral("GIT_DIR"), repository.gitDir});
        variables.append({QStringLiteral("GIT_WORK_TREE"), repository.workTree});
        // Told what to use, git no longer asks whether the repository is the
        // user's own (safe.directory): where it is not, git asks first,
        // finding the same repository at the top of its working tree.
        if (!repository.owned)
            prelude = QStringLiteral("git -C ") + quoted(repository.workTree) +
                      QStringLiteral(" rev-parse --git-dir >/dev/null || exit 128\n");
    }
    // Nor go into submodules: no fetch, checkout or status run inside one
    // (whose `.git` and configuration the panel does not vouch for), whatever
    // the configuration asks; nor take a bare repository for the project's.
    for (const auto& [key, value] :
         {std::pair{"submodule.recurse", "false"}, std::pair{"fetch.recurseSubmodules", "false"},
          std::pair{"diff.ignoreSubmodules", "dirty"}, std::pair{"safe.bareRepository", "explicit"}})
        addSetting(variables, QLatin1String(key), QLatin1String(value));
    // For a command that reads the working tree's settings files, those
    // files as they are, with the user's own that git names there: none
    // that git would wait on or read whole.
    const bool readsSettings = commandLine.startsWith(QLatin1String("git fetch")) ||
                               commandLine.startsWith(QLatin1String("git pull")) ||
                               commandLine.startsWith(QLatin1String("git checkout"));
    if (readsSettings && judged.repository) {
        const GitProtectedRepository::Judged repository = *judged.repository;
        auto naming = userSettingsFiles(cleared + variables, repository.workTree, directory);
        const std::vector<QString> userFiles = co_await std::move(naming);
        auto checking = Awaiters::offThreadWithin<std::optional<GitSettingsFiles::Finding>>(
            [repository, userFiles] { return settingsOf(repository, userFiles); }, m_timeout);
        const std::optional<std::optional<GitSettingsFiles::Finding>> settings = co_await std::move(checking);
        if (!settings)
            throw refuse(unanswered);
        if (*settings)
            throw refuse(GitSettingsFiles::commandRefusal(**settings));
    }
    // A repository a call may have written, or may write while git reads
    // it: nothing it may hold runs.
    if (judged.repository &&
        (!judged.repository->writableFrom.isEmpty() || !outcome->callReaches.isEmpty())) {
        const GitProtectedRepository::Judged& repository = *judged.repository;
        const QString notice =
            !repository.writableFrom.isEmpty()
                ? noticeFor(repository)
                : QStringLiteral(
                      "The repository %1 reads hooks or settings from %2, where a call of the "
                      "built-in agent is running: the panel runs git there without its hooks, its "
                      "fsmonitor and the programs its own configuration names until the call ends.")
                      .arg(repository.gitDir, outcome->callReaches);
        Z_LOG_NOTICE(QStringLiteral("git: ") + repository.gitDir +
                     (!repository.written.isEmpty() ? QStringLiteral(": ") + repository.written
                      : isWritten(repository)       ? QStringLiteral(" was written in a project")
                      : !repository.writableFrom.isEmpty()
                          ? QStringLiteral(" lies in ") + repository.writableFrom +
                                QStringLiteral(", a folder that is or was a project")
                          : QStringLiteral(" reads from ") + outcome->callReaches +
                                QStringLiteral(", where a call is running")) +
                     QStringLiteral(": its hooks and the programs its configuration names are not run"));
        if (m_noticeHandler)
            m_noticeHandler(directory, repository.gitDir, notice, !repository.written.isEmpty());
        const bool remote = commandLine.startsWith(QLatin1String("git fetch")) ||
                            commandLine.startsWith(QLatin1String("git pull"));
        auto neutralising = neutralised(cleared + variables, repository, directory, remote);
        variables = co_await std::move(neutralising);
    }
    ChildProcess::Options options{
        .program = m_shellPath,
        .arguments = LoginShell::argumentsAfterStartUp(
            directory,
            LoginShell::assignments(cleared, m_shellPath) + prelude +
                LoginShell::assignments(variables, m_shellPath) + commandLine,
            {}, m_shellPath),
        .workingDirectory = LoginShell::startFolder(),
        .timeoutMs = int(m_timeout.count()),
        .mergeChannels = true,
        .orphans = ChildProcess::Orphans::adopt,
        // An exit before git ran (a `.bashrc` that exits where the shell is
        // not interactive) is never git's success.
        .startedMarker = LoginShell::startedMarker(),
        .startUpTimeoutMs = int(LoginShell::startUpTimeout().count()),
        .keepOutput = ChildProcess::Options::Keep{keptOutputHead, keptOutputTail},
    };
    auto task = ChildProcess::run(std::move(options));
    const ChildProcess::Result result = co_await std::move(task);
    // Bounded as the judgement is: a repository that stops answering now is
    // left unvouched, so its changes count as a call's.
    if (before) {
        auto vouching = Awaiters::offThreadWithin<bool>(
            [looked = *before, repository = *judged.repository] {
                const WrittenRepositories::Repository at = lookedAt(repository);
                WrittenRepositories::vouchChanges(at, looked, WrittenRepositories::look(at));
                return true;
            },
            m_timeout);
        co_await std::move(vouching);
    }

    if (result.failedToStart) {
        Z_LOG_ERROR(QStringLiteral("git: launch failed: ") + result.startError);
        throw GitCommandError(commandLine, -1, result.startError);
    }
    if (!result.started)
        throw startUpFailed(commandLine, result);
    if (result.timedOut)
        Z_LOG_ERROR(QStringLiteral("git: `") + commandLine + QStringLiteral("` timed out after ") +
                    QString::number(double(m_timeout.count()) / 1000.0, 'f', 1) +
                    QStringLiteral("s, terminating"));

    // Invalid UTF-8 becomes replacement characters rather than nothing.
    const QString output = decodedOutput(result);
    if (result.succeeded()) {
        Z_LOG_DEBUG(QStringLiteral("git: `") + commandLine + QStringLiteral("` finished: ") + forLog(output));
        co_return output;
    }
    Z_LOG_ERROR(QStringLiteral("git: `") + commandLine + QStringLiteral("` exit ") +
                QString::number(result.exitCode) + QStringLiteral(": ") + forLog(output));
    throw GitCommandError(commandLine, result.exitCode, output);
}
