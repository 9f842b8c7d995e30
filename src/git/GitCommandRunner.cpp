#include "git/GitCommandRunner.h"

#include "git/GitStatusReader.h"
#include "support/ChildProcess.h"
#include "support/Endpoints.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QFileInfo>
#include <QLocale>
#include <QProcessEnvironment>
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
} // namespace

GitCommandRunner::GitCommandRunner() : GitCommandRunner(LoginShell::path(), 120s) {}

GitCommandRunner::GitCommandRunner(QString shellPath, std::chrono::milliseconds timeout)
    : m_shellPath(std::move(shellPath)), m_timeout(timeout) {
    Z_TRACE();
}

QString GitCommandRunner::quoted(const QString& text) {
    Z_TRACE();
    return LoginShell::quote(text);
}

QCoro::Task<QString> GitCommandRunner::pull(QUrl folder) {
    Z_TRACE();
    return run(QStringLiteral("git pull --ff-only"), std::move(folder));
}

QCoro::Task<QString> GitCommandRunner::fetch(QUrl folder) {
    Z_TRACE();
    return run(QStringLiteral("git fetch --prune"), std::move(folder));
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
    auto task = run(commandLine, std::move(folder));
    co_return co_await std::move(task);
}

QCoro::Task<QString> GitCommandRunner::run(QString commandLine, QUrl folder) {
    Z_TRACE();
    const QString directory = GitStatusReader::folderKey(folder);
    Z_LOG_DEBUG(QStringLiteral("git: running `") + commandLine + QStringLiteral("` in ") + directory);
    // Without a folder the child would run wherever this process happens to be.
    if (directory.isEmpty()) {
        const QString message = QStringLiteral("not a local folder: ") + folder.toString();
        Z_LOG_ERROR(QStringLiteral("git: launch failed: ") + message);
        throw GitCommandError(commandLine, -1, message);
    }

    // A folder inside a git folder opens that repository as a bare one, and
    // newer git lets just that one through safe.bareRepository (below).
    const QString resolved = QFileInfo(directory).canonicalFilePath();
    if (resolved.split(QLatin1Char('/')).contains(QLatin1String(".git"))) {
        const QString message = QStringLiteral("%1 lies inside a git folder: open the folder that holds "
                                               "the repository as the project")
                                    .arg(resolved);
        Z_LOG_ERROR(QStringLiteral("git: `") + commandLine + QStringLiteral("` refused: ") + message);
        throw GitCommandError(commandLine, -1, message);
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Never wait for a password on a terminal nobody sees.
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    // Nor go into submodules: no fetch, checkout or status run inside one
    // (whose `.git` and configuration the panel does not vouch for), whatever
    // the configuration asks. Nor take a bare repository, or the project
    // folder itself made a git folder, for the project's: only a `.git` at
    // or above the folder is out of the agents' reach, and so are its hooks
    // and configuration. Added to what the environment already sets.
    bool counted = false;
    int count = environment.value(QStringLiteral("GIT_CONFIG_COUNT")).toInt(&counted);
    if (!counted || count < 0)
        count = 0;
    for (const auto& [key, value] :
         {std::pair{"submodule.recurse", "false"}, std::pair{"fetch.recurseSubmodules", "false"},
          std::pair{"diff.ignoreSubmodules", "dirty"}, std::pair{"safe.bareRepository", "explicit"}}) {
        environment.insert(QStringLiteral("GIT_CONFIG_KEY_%1").arg(count), QLatin1String(key));
        environment.insert(QStringLiteral("GIT_CONFIG_VALUE_%1").arg(count), QLatin1String(value));
        ++count;
    }
    environment.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(count));
    ChildProcess::Options options{
        .program = m_shellPath,
        .arguments = LoginShell::arguments(commandLine),
        .workingDirectory = directory,
        .environment = environment,
        .timeoutMs = int(m_timeout.count()),
        .mergeChannels = true,
        .keepOutput = ChildProcess::Options::Keep{keptOutputHead, keptOutputTail},
    };
    auto task = ChildProcess::run(std::move(options));
    const ChildProcess::Result result = co_await std::move(task);

    if (result.failedToStart) {
        Z_LOG_ERROR(QStringLiteral("git: launch failed: ") + result.startError);
        throw GitCommandError(commandLine, -1, result.startError);
    }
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
