#include "update/AppUpdateInstallScript.h"

#include "support/ChildProcess.h"
#include "support/Log.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxOutcomeBytes = 65536;

QString trimBlanksAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes a folder with everything in it, or a link or file in its place.
bool removeEntry(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isSymLink() || !info.isDir() ? QFile::remove(path) : QDir(path).removeRecursively();
}

// A release folder whose files are exactly those its signed MANIFEST lists.
bool isComplete(const QString& folder) {
    if (!AppUpdateInstallScript::isReleaseFolder(folder))
        return false;
    try {
        AppUpdateVerifier::verifySignature(folder);
        return true;
    } catch (const AppUpdateError& error) {
        Z_LOG_NOTICE(folder + QStringLiteral(" is incomplete: ") + error.description());
        return false;
    }
}

} // namespace

AppUpdateInstallScript::AppUpdateInstallScript(QString workRoot, QString currentFolder)
    : m_workRoot(std::move(workRoot)), m_currentFolder(std::move(currentFolder)) {}

QString AppUpdateInstallScript::shellQuoted(const QString& text) {
    Z_TRACE();
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool AppUpdateInstallScript::isReleaseFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + AppUpdateVerifier::bundleFileName);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > AppUpdateVerifier::maxBundleFileBytes)
        return false;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const nlohmann::json info =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!info.is_object())
        return false;
    const auto identifier = info.find("identifier");
    return identifier != info.end() && identifier->is_string() &&
           identifier->get<std::string>() == AppUpdateVerifier::bundleIdentifier.toStdString();
}

void AppUpdateInstallScript::assertReplaceable(const QString& folder) {
    Z_TRACE();
    // Only a release folder may be replaced: the folder above bin/ of a
    // package or a build tree is someone else's (~/.local, /usr).
    if (!isReleaseFolder(folder))
        throw AppUpdateError::bundleNotWritable(folder);
    const QString parent = QFileInfo(folder).absolutePath();
    if (::access(QFile::encodeName(parent).constData(), W_OK) != 0 ||
        ::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        throw AppUpdateError::bundleNotWritable(folder);
}

QString AppUpdateInstallScript::text(const QString& stagedFolder, qint64 pid) const {
    Z_TRACE();
    const QString current = shellQuoted(m_currentFolder);
    const QString staged = shellQuoted(stagedFolder);
    const QString old = shellQuoted(oldFolder());
    const QString fresh = shellQuoted(newFolder());
    const QString outcome = shellQuoted(m_workRoot + QStringLiteral("/last-install.txt"));
    const QString log = shellQuoted(m_workRoot + QStringLiteral("/install.log"));
    const QString root = shellQuoted(m_workRoot);
    const QString pidText = QString::number(pid);

    // The executable at its place in the folder (bin/zorvan in a release).
    const QString executablePath = QCoreApplication::applicationFilePath();
    QString relative = QDir(m_currentFolder).relativeFilePath(executablePath);
    if (executablePath.isEmpty() || relative.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(relative))
        relative = QStringLiteral("bin/zorvan");
    const QString launch = QStringLiteral("/usr/bin/setsid -f ") +
                           shellQuoted(m_currentFolder + QLatin1Char('/') + relative) +
                           QStringLiteral(" </dev/null >/dev/null 2>&1");
    const QString dq = QStringLiteral("\"");
    const auto say = [&dq](const QString& line) { return QStringLiteral("echo ") + dq + line + dq; };
    const auto result = [&say, &outcome](const QString& line) {
        return say(line) + QStringLiteral(" > ") + outcome;
    };
    const QString indent = QStringLiteral("    ");
    // Gives up with the old version in place: no new copy left, the outcome
    // written, the old version started again.
    const auto giveUp = [&](const QString& line) {
        return QStringList{indent + QStringLiteral("/bin/rm -rf ") + fresh, indent + result(line),
                           indent + launch + QStringLiteral(" || true"), indent + QStringLiteral("exit 1")};
    };
    const QString rolledBack =
        QStringLiteral("failed Copying the new version failed, so Zorvan was rolled back.");

    QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Replaces the Zorvan release folder with the staged one once Zorvan has quit:"),
        QStringLiteral("# the new copy is made beside it and swapped in by renames, the old one kept"),
        QStringLiteral("# until then. mv and cp take -T: a folder in the way is never moved or copied into."),
        QStringLiteral("exec >>") + log + QStringLiteral(" 2>&1"),
        say(QStringLiteral("--- install $(/bin/date -u +%Y-%m-%dT%H:%M:%SZ) ---")),
        QString(),
        QStringLiteral("ticks=0"),
        QStringLiteral("while kill -0 ") + pidText + QStringLiteral(" 2>/dev/null; do"),
        QStringLiteral("    ticks=$((ticks + 1))"),
        QStringLiteral("    if [ ") + dq + QStringLiteral("$ticks") + dq + QStringLiteral(" -gt 300 ]; then"),
        QStringLiteral("        ") + say(QStringLiteral("timed out waiting for pid ") + pidText),
        QStringLiteral("        ") +
            result(QStringLiteral("failed Zorvan did not quit, so the update was not installed.")),
        QStringLiteral("        exit 1"),
        QStringLiteral("    fi"),
        QStringLiteral("    /bin/sleep 0.2"),
        QStringLiteral("done"),
        QString(),
        // Complete and on disk before it takes the folder's place.
        QStringLiteral("/bin/rm -rf ") + fresh,
        QStringLiteral("if ! /bin/cp -a -T ") + staged + QLatin1Char(' ') + fresh +
            QStringLiteral(" || ! /bin/sync -f ") + fresh + QStringLiteral("; then"),
        indent + say(QStringLiteral("copy failed, rolling back")),
    };
    lines << giveUp(rolledBack) << QStringLiteral("fi") << QString();
    lines << QStringLiteral("/bin/rm -rf ") + old
          << QStringLiteral("if ! /bin/mv -T ") + current + QLatin1Char(' ') + old + QStringLiteral("; then")
          << indent + say(QStringLiteral("could not move the old bundle aside"))
          << giveUp(QStringLiteral("failed Zorvan could not replace itself. The old version is untouched."))
          << QStringLiteral("fi");
    lines << QStringLiteral("if ! /bin/mv -T ") + fresh + QLatin1Char(' ') + current +
                 QStringLiteral("; then")
          << indent + say(QStringLiteral("could not move the new version into place, rolling back"))
          << indent + QStringLiteral("if ! /bin/mv -T ") + old + QLatin1Char(' ') + current +
                 QStringLiteral("; then")
          << indent + indent + say(QStringLiteral("could not put the old version back"))
          << indent + indent + QStringLiteral("printf ") +
                 shellQuoted(QStringLiteral("failed Copying the new version failed and the old version could "
                                            "not be put back. It is at %s.\\n")) +
                 QLatin1Char(' ') + old + QStringLiteral(" > ") + outcome
          << indent + indent + QStringLiteral("exit 1") << indent + QStringLiteral("fi") << giveUp(rolledBack)
          << QStringLiteral("fi") << QString();
    lines << QStringLiteral("/bin/rm -rf ") + old << result(QStringLiteral("ok"))
          << say(QStringLiteral("installed")) << launch << QString()
          << QStringLiteral("# The staged copy has served its purpose.")
          << QStringLiteral("/bin/rm -rf ") + root + QStringLiteral("/staged");
    return lines.join(QLatin1Char('\n'));
}

void AppUpdateInstallScript::start(const QString& stagedFolder) const {
    Z_TRACE();
    assertReplaceable(m_currentFolder);
    const QString script = text(stagedFolder, QCoreApplication::applicationPid());
    const QString path = m_workRoot + QStringLiteral("/install.sh");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppUpdateError::handoffFailed(file.errorString());
    file.write(script.toUtf8());
    if (!file.commit())
        throw AppUpdateError::handoffFailed(file.errorString());

    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({path});
    process.setWorkingDirectory(m_workRoot);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Its own session: the script outlives the application and its group.
    ChildProcess::prepareDetached(process);
    if (!process.startDetached())
        throw AppUpdateError::handoffFailed(process.errorString());
    Z_LOG_NOTICE(QStringLiteral("handed off to ") + path + QStringLiteral(", waiting for exit"));
}

std::optional<AppUpdateInstallScript::Outcome> AppUpdateInstallScript::consumeOutcome() const {
    Z_TRACE();
    const QString path = m_workRoot + QStringLiteral("/last-install.txt");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxOutcomeBytes);
    file.close();
    QFile::remove(path);
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    return Outcome{text.startsWith(QLatin1String("ok")),
                   blank < 0 ? QString() : trimBlanksAndTabs(text.mid(blank))};
}

std::optional<AppUpdateInstallScript::Outcome> AppUpdateInstallScript::repairInterrupted() const {
    Z_TRACE();
    const QString old = oldFolder();
    const QString fresh = newFolder();
    const bool hasOld = exists(old);
    const bool hasNew = exists(fresh);
    if (!hasOld && !hasNew)
        return std::nullopt;
    Z_LOG_NOTICE(QStringLiteral("an install was cut short at ") + m_currentFolder);

    const auto clearLeftovers = [&] {
        for (const QString& leftover : {old, fresh})
            if (!removeEntry(leftover))
                Z_LOG_ERROR(leftover + QStringLiteral(" could not be removed"));
    };
    if (exists(m_currentFolder) && isComplete(m_currentFolder)) {
        clearLeftovers();
        // A new copy not yet swapped in means the old folder never moved;
        // an old one alone means the swap was done.
        if (hasNew)
            return Outcome{
                false,
                QStringLiteral("The update was interrupted before it was installed. The old version is "
                               "untouched.")};
        return Outcome{true, {}};
    }
    for (const QString& candidate : {old, fresh}) {
        if (!exists(candidate) || !isComplete(candidate))
            continue;
        if (!removeEntry(m_currentFolder) || !QDir().rename(candidate, m_currentFolder))
            break;
        clearLeftovers();
        if (candidate == fresh)
            return Outcome{true, {}};
        return Outcome{false,
                       QStringLiteral("The update was interrupted, so the previous version of Zorvan was "
                                      "put back. Quit and reopen Zorvan to use it.")};
    }
    return Outcome{false,
                   QStringLiteral("The update was interrupted and Zorvan could not put a complete copy "
                                  "of itself back at %1. Download Zorvan again.")
                       .arg(m_currentFolder)};
}
