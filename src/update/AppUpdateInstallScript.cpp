#include "update/AppUpdateInstallScript.h"

#include "support/ChildProcess.h"
#include "support/Log.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateExchange.h"
#include "update/AppUpdateVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxOutcomeBytes = 65536;
constexpr qint64 kMaxJournalBytes = 65536;
constexpr auto kJournalHeader = "zorvan-update-journal 2";
// What an older version wrote: the same, without the folders' identities.
constexpr auto kJournalHeaderWithoutIdentities = "zorvan-update-journal 1";
// How the script tells one folder from another of the same name made later:
// device, inode and birth time to the nanosecond, in UTC ("-" where the
// file system keeps none, which makes it no identity: an inode number is
// soon given to the next folder made).
constexpr auto kIdentityFormat = "%d:%i:%w";
constexpr auto kJournalSuffix = ".update-journal";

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

QString parentOf(const QString& folder) {
    return QFileInfo(folder).absolutePath();
}

QString journalOf(const QString& parent, const QString& target) {
    return parent + QStringLiteral("/.") + target + QLatin1String(kJournalSuffix);
}

// What a journal says: the folder installed into, the folder the script
// made, the build it installs (all names plain names in one parent), and the
// identities of the running folder as it was and of the folder it made.
// After the exchange the running folder's old contents sit at the made
// folder's path: a folder there with either identity is the install's own.
struct Journal {
    QString target;
    QString made;
    QString build;
    QString currentIdentity;
    QString madeIdentity; // empty until the folder is made and recorded
};

// A folder's identity as the script's `TZ=UTC stat -c '%d:%i:%w'` gives it,
// not following a link; none when there is nothing at the path or its file
// system keeps no birth time.
std::optional<QString> identityOf(const QString& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
        !(st.stx_mask & STATX_BTIME))
        return std::nullopt;
    const time_t seconds = time_t(st.stx_btime.tv_sec);
    struct tm utc {};
    if (!::gmtime_r(&seconds, &utc))
        return std::nullopt;
    char birth[64];
    std::snprintf(birth, sizeof birth, "%04d-%02d-%02d %02d:%02d:%02d.%09u +0000", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  unsigned(st.stx_btime.tv_nsec));
    return QStringLiteral("%1:%2:%3")
        .arg(quint64(makedev(st.stx_dev_major, st.stx_dev_minor)))
        .arg(quint64(st.stx_ino))
        .arg(QLatin1String(birth));
}

bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\n'));
}

// A journal that is whole: the header and the three lines (a journal cut
// short while written never had a folder made after it).
std::optional<Journal> readJournal(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.read(kMaxJournalBytes)).split(QLatin1Char('\n'));
    if (lines.value(0) != QLatin1String(kJournalHeader) &&
        lines.value(0) != QLatin1String(kJournalHeaderWithoutIdentities))
        return std::nullopt;
    Journal journal;
    for (const QString& line : lines.mid(1)) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const QString key = line.left(blank);
        const QString value = blank < 0 ? QString() : line.mid(blank + 1);
        if (key == QLatin1String("target"))
            journal.target = value;
        else if (key == QLatin1String("made"))
            journal.made = value;
        else if (key == QLatin1String("build"))
            journal.build = value;
        else if (key == QLatin1String("current-id"))
            journal.currentIdentity = value;
        else if (key == QLatin1String("made-id"))
            journal.madeIdentity = value;
    }
    if (!isPlainName(journal.target) || !isPlainName(journal.made) || journal.build.isEmpty() ||
        !journal.made.startsWith(journal.target + QStringLiteral(".new")))
        return std::nullopt;
    return journal;
}

const QString& interruptedText() {
    static const QString text =
        QStringLiteral("The update was interrupted before it was installed. The old version is untouched.");
    return text;
}

// Whether an install script holds its own file locked, as it does from its
// first line to its last: what it is making must then be left alone.
bool scriptRunning(const QString& script) {
    const int fd = ::open(QFile::encodeName(script).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

} // namespace

AppUpdateInstallScript::AppUpdateInstallScript(QString workRoot, QString currentFolder, QString helper)
    : m_workRoot(std::move(workRoot)), m_currentFolder(std::move(currentFolder)),
      m_helper(std::move(helper)) {}

QString AppUpdateInstallScript::shellQuoted(const QString& text) {
    Z_TRACE();
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

namespace {

std::optional<nlohmann::json> bundleOf(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + AppUpdateVerifier::bundleFileName);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > AppUpdateVerifier::maxBundleFileBytes)
        return std::nullopt;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(AppUpdateVerifier::maxBundleFileBytes);
    nlohmann::json info =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!info.is_object())
        return std::nullopt;
    const auto identifier = info.find("identifier");
    if (identifier == info.end() || !identifier->is_string() ||
        identifier->get<std::string>() != AppUpdateVerifier::bundleIdentifier.toStdString())
        return std::nullopt;
    return info;
}

} // namespace

bool AppUpdateInstallScript::isReleaseFolder(const QString& folder) {
    return bundleOf(folder).has_value();
}

QString AppUpdateInstallScript::buildOf(const QString& folder) {
    const std::optional<nlohmann::json> info = bundleOf(folder);
    if (!info)
        return {};
    const auto build = info->find("build");
    return build != info->end() && build->is_string() ? QString::fromStdString(build->get<std::string>())
                                                      : QString();
}

std::optional<QString> AppUpdateInstallScript::replaceBlocker(const QString& folder) {
    // Only a release folder may be replaced: the folder above bin/ of a
    // package or a build tree is someone else's (~/.local, /usr).
    if (!isReleaseFolder(folder))
        return QStringLiteral("This copy of Zorvan was not installed from a release folder, so it cannot "
                              "update itself. Install a new release to update.");
    const QString parent = parentOf(folder);
    if (QFileInfo(folder).fileName().contains(QLatin1Char('\n')) ||
        ::access(QFile::encodeName(parent).constData(), W_OK) != 0 ||
        ::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return AppUpdateError::bundleNotWritable(folder).description();
    return std::nullopt;
}

void AppUpdateInstallScript::assertReplaceable(const QString& folder) {
    Z_TRACE();
    if (replaceBlocker(folder))
        throw AppUpdateError::bundleNotWritable(folder);
    QString reason;
    if (!AppUpdateExchange::canExchangeIn(parentOf(folder), &reason)) {
        Z_LOG_NOTICE(parentOf(folder) + QStringLiteral(": ") + reason);
        throw AppUpdateError::bundleNotWritable(folder);
    }
}

QString AppUpdateInstallScript::journalPath() const {
    return journalOf(parentOf(m_currentFolder), QFileInfo(m_currentFolder).fileName());
}

QString AppUpdateInstallScript::madeFolder() const {
    const QString first = m_currentFolder + QStringLiteral(".new");
    if (!exists(first))
        return first;
    for (int n = 2;; ++n) {
        const QString next = first + QLatin1Char('-') + QString::number(n);
        if (!exists(next))
            return next;
    }
}

QString AppUpdateInstallScript::text(const Staged& staged, qint64 pid) const {
    Z_TRACE();
    const QString madePath = madeFolder();
    const QString current = shellQuoted(m_currentFolder);
    const QString stagedFolder = shellQuoted(staged.folder);
    const QString made = shellQuoted(madePath);
    const QString journal = shellQuoted(journalPath());
    const QString journalDraft = shellQuoted(journalPath() + QStringLiteral(".tmp"));
    const QString outcome = shellQuoted(m_workRoot + QStringLiteral("/last-install.txt"));
    const QString log = shellQuoted(m_workRoot + QStringLiteral("/install.log"));
    const QString root = shellQuoted(m_workRoot);
    const QString self = shellQuoted(m_workRoot + QStringLiteral("/install.sh"));
    const QString pidText = QString::number(pid);
    const QString helper =
        shellQuoted(m_helper.isEmpty() ? QCoreApplication::applicationFilePath() : m_helper);
    const QString identity =
        QStringLiteral("TZ=UTC /usr/bin/stat -c ") + shellQuoted(QLatin1String(kIdentityFormat));

    // The executable at its place in the folder (bin/zorvan in a release).
    const QString executablePath = QCoreApplication::applicationFilePath();
    QString relative = QDir(m_currentFolder).relativeFilePath(executablePath);
    if (executablePath.isEmpty() || relative.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(relative))
        relative = QStringLiteral("bin/zorvan");
    // The lock on this script is let go first: Zorvan, started again, must
    // see the install as ended.
    const QString launch = QStringLiteral("exec 9<&-; /usr/bin/setsid -f ") +
                           shellQuoted(m_currentFolder + QLatin1Char('/') + relative) +
                           QStringLiteral(" </dev/null >/dev/null 2>&1");
    const QString dq = QStringLiteral("\"");
    const auto say = [&dq](const QString& line) { return QStringLiteral("echo ") + dq + line + dq; };
    const auto result = [&say, &outcome](const QString& line) {
        return say(line) + QStringLiteral(" > ") + outcome;
    };
    const QString indent = QStringLiteral("    ");
    // Gives up with the old version in place: the folder it made (if any)
    // and its journal gone, the outcome written, the old version started
    // again. The folder goes before the journal: a journal left by a cut
    // names it by its identity, which no folder made later under its name has.
    const auto giveUp = [&](const QStringList& outcomeLines, bool madeFolder) {
        QStringList lines;
        if (madeFolder)
            lines << indent + QStringLiteral("/bin/rm -rf ") + made;
        lines << indent + QStringLiteral("/bin/rm -f ") + journal;
        for (const QString& line : outcomeLines)
            lines << indent + line;
        lines << indent + launch + QStringLiteral(" || true") << indent + QStringLiteral("exit 1");
        return lines;
    };
    const auto giveUpWith = [&](const QString& line, bool madeFolder) {
        return giveUp({result(line)}, madeFolder);
    };
    const QString untouched =
        QStringLiteral("failed Zorvan could not replace itself. The old version is untouched.");

    QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Replaces the Zorvan release folder with the staged one once Zorvan has quit:"),
        QStringLiteral("# a copy made beside it, checked and exchanged with it in one step. Only the"),
        QStringLiteral("# folder its journal names by its identity is ever removed."),
        QStringLiteral("exec >>") + log + QStringLiteral(" 2>&1"),
        say(QStringLiteral("--- install $(/bin/date -u +%Y-%m-%dT%H:%M:%SZ) ---")),
        QStringLiteral("# Locked while this install runs, so that a start of Zorvan meanwhile leaves it be."),
        QStringLiteral("exec 9<") + self,
        QStringLiteral("if ! /usr/bin/flock -n 9; then"),
        indent + say(QStringLiteral("another install is running")),
        indent + QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("# Until it ends otherwise, the update did not run: a cut from here on says so."),
        result(QStringLiteral("failed ") + interruptedText()),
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
        QStringLiteral("# The record of what this install makes, on disk before anything is made."),
        QStringLiteral("if ! current_id=$(") + identity + QLatin1Char(' ') + current +
            QStringLiteral(") || ! { printf '%s\\n' ") + shellQuoted(QLatin1String(kJournalHeader)) +
            QLatin1Char(' ') +
            shellQuoted(QStringLiteral("target ") + QFileInfo(m_currentFolder).fileName()) +
            QLatin1Char(' ') + shellQuoted(QStringLiteral("made ") + QFileInfo(madePath).fileName()) +
            QLatin1Char(' ') + shellQuoted(QStringLiteral("build ") + staged.build) +
            QStringLiteral(" \"current-id $current_id\" > ") + journalDraft +
            QStringLiteral(" && /bin/sync -f ") + journalDraft + QStringLiteral(" && /bin/mv -T ") +
            journalDraft + QLatin1Char(' ') + journal + QStringLiteral(" && /bin/sync -f ") + journal +
            QStringLiteral("; }; then"),
        indent + say(QStringLiteral("could not write the install journal")),
        indent + QStringLiteral("/bin/rm -f ") + journalDraft,
    };
    lines << giveUpWith(untouched, false) << QStringLiteral("fi");
    lines << QStringLiteral("if ! /bin/mkdir ") + made + QStringLiteral("; then")
          << indent + say(QStringLiteral("could not make the folder for the new version"))
          << giveUpWith(untouched, false) << QStringLiteral("fi");
    lines << QStringLiteral("# What only the folder just made has, so that no folder made later under its")
          << QStringLiteral("# name is taken for it.")
          << QStringLiteral("if ! made_id=$(") + identity + QLatin1Char(' ') + made +
                 QStringLiteral(") || ! { printf 'made-id %s\\n' \"$made_id\" >> ") + journal +
                 QStringLiteral(" && /bin/sync -f ") + journal + QStringLiteral("; }; then")
          << indent + say(QStringLiteral("could not record the folder made for the new version"))
          << giveUpWith(untouched, true) << QStringLiteral("fi");
    // The copy's own error output is the log's tail from here; its last
    // line ends with the system's reason ("No space left on device").
    lines << QStringLiteral("copy_from=$(/usr/bin/wc -c < ") + log + QLatin1Char(')')
          << QStringLiteral("if ! /bin/cp -a -T ") + stagedFolder + QLatin1Char(' ') + made +
                 QStringLiteral(" || ! /bin/sync -f ") + made + QStringLiteral("; then")
          << indent + QStringLiteral("reason=$(/usr/bin/tail -c +$((${copy_from:-0} + 1)) ") + log +
                 QStringLiteral(" | /usr/bin/tail -n 1)")
          << indent + QStringLiteral("reason=${reason##*: }")
          << indent + say(QStringLiteral("copy failed, rolling back"))
          << giveUp({QStringLiteral("if [ -n \"$reason\" ]; then"),
                     indent +
                         QStringLiteral("printf 'failed Copying the new version failed (%s), so Zorvan "
                                        "was rolled back.\\n' \"$reason\" > ") +
                         outcome,
                     QStringLiteral("else"),
                     indent + result(QStringLiteral(
                                  "failed Copying the new version failed, so Zorvan was rolled back.")),
                     QStringLiteral("fi")},
                    true)
          << QStringLiteral("fi") << QString();
    lines << QStringLiteral("# Checked against the MANIFEST that was verified, then exchanged in one step.")
          << helper + QLatin1Char(' ') + QLatin1String(AppUpdateExchange::argument) + QLatin1Char(' ') +
                 shellQuoted(staged.manifestDigest) + QLatin1Char(' ') + made + QLatin1Char(' ') + current
          << QStringLiteral("exchanged=$?")
          << QStringLiteral("if [ \"$exchanged\" -eq ") + QString::number(AppUpdateExchange::notVerified) +
                 QStringLiteral(" ]; then")
          << indent + say(QStringLiteral("the copy is not what was verified, not installed"))
          << giveUpWith(QStringLiteral(
                            "failed The new version changed after it was checked, so Zorvan did not install "
                            "it. The old version is untouched."),
                        true)
          << QStringLiteral("elif [ \"$exchanged\" -ne 0 ]; then")
          << indent + say(QStringLiteral("could not exchange the folders")) << giveUpWith(untouched, true)
          << QStringLiteral("fi") << QString();
    lines << QStringLiteral("# The new version is in place. The journal goes before the folder this install")
          << QStringLiteral(
                 "# made (which now holds the old version), so that nothing names that folder once")
          << QStringLiteral("# it is gone.") << result(QStringLiteral("ok"))
          << QStringLiteral("/bin/rm -f ") + journal << QStringLiteral("/bin/rm -rf ") + made
          << say(QStringLiteral("installed")) << QStringLiteral("# The staged copy has served its purpose.")
          << QStringLiteral("/bin/rm -rf ") + root + QStringLiteral("/staged") << launch;
    return lines.join(QLatin1Char('\n'));
}

void AppUpdateInstallScript::start(const Staged& staged) const {
    Z_TRACE();
    assertReplaceable(m_currentFolder);
    const QString script = text(staged, QCoreApplication::applicationPid());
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

bool AppUpdateInstallScript::installRunning() const {
    return scriptRunning(m_workRoot + QStringLiteral("/install.sh"));
}

std::optional<AppUpdateInstallScript::Outcome> AppUpdateInstallScript::consumeOutcome() const {
    Z_TRACE();
    // A running install has not said its last word yet.
    if (installRunning())
        return std::nullopt;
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
    if (installRunning())
        return std::nullopt;
    const QString parent = parentOf(m_currentFolder);
    const QString name = QFileInfo(m_currentFolder).fileName();
    // The journal of an install into this folder, or of the install that
    // made this folder (<target>.new or <target>.new-<n>).
    QStringList candidates{journalOf(parent, name)};
    static const QRegularExpression madeName(QStringLiteral(R"(^(.+)\.new(-[0-9]+)?$)"));
    if (const QRegularExpressionMatch match = madeName.match(name); match.hasMatch())
        candidates << journalOf(parent, match.captured(1));

    for (const QString& path : candidates) {
        const QString draft = path + QStringLiteral(".tmp");
        if (!exists(path)) {
            // A journal cut short before it was put in place: nothing was made.
            if (path == candidates.first() && exists(draft))
                QFile::remove(draft);
            continue;
        }
        const std::optional<Journal> journal = readJournal(path);
        if (!journal) {
            if (path != candidates.first())
                continue;
            // Ours by its name, but not whole: written before anything was made.
            Z_LOG_NOTICE(QStringLiteral("an install record cut short at ") + path);
            QFile::remove(draft);
            QFile::remove(path);
            return Outcome{false, interruptedText()};
        }
        if (journal->target != name && journal->made != name)
            continue;

        Z_LOG_NOTICE(QStringLiteral("an install was cut short at ") + parent + QLatin1Char('/') +
                     journal->target);
        const QString target = parent + QLatin1Char('/') + journal->target;
        const QString made = parent + QLatin1Char('/') + journal->made;
        // Whether what is at the made folder's path now is the install's
        // own: the folder it made, or the old version it moved there. A
        // folder of that name made by anyone later is neither.
        const auto madeIs = [&made](const QString& recorded) {
            const std::optional<QString> identity = identityOf(made);
            return identity && !recorded.isEmpty() && *identity == recorded;
        };
        // The exchange leaves a complete folder at the target's path; should
        // it be missing there all the same, the copy takes its place whole.
        if (!isReleaseFolder(target) && madeIs(journal->madeIdentity) && buildOf(made) == journal->build)
            AppUpdateExchange::exchange(made, target);
        const bool installed = buildOf(target) == journal->build;
        const bool ours = madeIs(journal->madeIdentity) || madeIs(journal->currentIdentity);
        if (ours && !removeEntry(made)) {
            Z_LOG_ERROR(made + QStringLiteral(" could not be removed"));
            return Outcome{false, QStringLiteral("The update was interrupted and Zorvan could not remove %1, "
                                                 "which it made for the update.")
                                      .arg(made)};
        }
        if (!ours && exists(made))
            Z_LOG_NOTICE(made + QStringLiteral(" is not the folder the update made, so it stays"));
        QFile::remove(draft);
        QFile::remove(path);
        if (journal->made == name && ours)
            return Outcome{false,
                           (installed ? QStringLiteral("The update was installed at %1.")
                                      : QStringLiteral("The update was interrupted before it was installed."))
                                   .arg(target) +
                               QStringLiteral(" This copy was left over from it and is gone now: quit Zorvan "
                                              "and open it from %1.")
                                   .arg(target)};
        if (installed)
            return Outcome{true, {}};
        return Outcome{false, interruptedText()};
    }
    return std::nullopt;
}
