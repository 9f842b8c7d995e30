#include "update/AppUpdateInstallScript.h"

#include "support/Log.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateExchange.h"
#include "update/AppUpdateVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxOutcomeBytes = 65536;
constexpr qint64 kMaxJournalBytes = 65536;
constexpr auto kJournalHeader = "zorvan-update-journal 3";
constexpr int kTokenBytes = 16;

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

QString parentOf(const QString& folder) {
    return QFileInfo(folder).absolutePath();
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A small file of ours, read whole: a plain file (no link followed), at
// most `limit` bytes; none otherwise.
std::optional<QByteArray> readPlainFile(const QString& path, qint64 limit) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.read(limit);
}

// What a journal says: the folder installed into and the folder the script
// made (absolute paths, the second the first's name with ".new" or
// ".new-<n>"), the build it installs, the SHA-256 of the MANIFEST it was
// verified with, and the token the script wrote into what it made. After
// the exchange the running folder's old contents sit at the made folder's
// path, with the same token.
struct Journal {
    QString target;
    QString made;
    QString build;
    QString manifestDigest;
    QString token;
};

bool isHex(const QString& text, qsizetype size) {
    if (text.size() != size)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

std::optional<Journal> readJournal(const QString& path) {
    const std::optional<QByteArray> bytes = readPlainFile(path, kMaxJournalBytes);
    if (!bytes)
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
    if (lines.value(0) != QLatin1String(kJournalHeader))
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
        else if (key == QLatin1String("manifest"))
            journal.manifestDigest = value;
        else if (key == QLatin1String("token"))
            journal.token = value;
    }
    static const QRegularExpression madeSuffix(QStringLiteral(R"(^\.new(-[0-9]+)?$)"));
    const bool madeBeside = journal.made.startsWith(journal.target) &&
                            madeSuffix.match(journal.made.mid(journal.target.size())).hasMatch();
    if (!QDir::isAbsolutePath(journal.target) || QDir::cleanPath(journal.target) != journal.target ||
        journal.target == QLatin1String("/") || !madeBeside || journal.build.isEmpty() ||
        !isHex(journal.token, 2 * kTokenBytes))
        return std::nullopt;
    return journal;
}

const QString& interruptedText() {
    static const QString text =
        QStringLiteral("The update was interrupted before it was installed. The old version is untouched.");
    return text;
}

QString tokenFileOf(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(AppUpdateInstallScript::tokenFileName);
}

// Whether `folder` is a folder (not a link) that carries `token`.
bool carriesToken(const QString& folder, const QString& token) {
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const std::optional<QByteArray> found = readPlainFile(tokenFileOf(folder), 4 * kTokenBytes);
    return found && QString::fromLatin1(found->trimmed()) == token;
}

enum class Removal { gone, notOurs, failed };

// Removes a folder an install made when it carries the install's token:
// everything in it but the token, then the token, then the folder, so that
// a cut on the way leaves a folder still known by it. An empty folder goes
// too: it is the install's, cut before its token was written, or holds
// nothing to lose. Any other folder stays.
Removal removeMade(const QString& folder, const QString& token) {
    if (!exists(folder))
        return Removal::gone;
    const QByteArray path = QFile::encodeName(folder);
    if (!carriesToken(folder, token))
        return ::rmdir(path.constData()) == 0 ? Removal::gone : Removal::notOurs;
    const QString tokenFile = tokenFileOf(folder);
    const QFileInfoList inside =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    bool removed = true;
    for (const QFileInfo& entry : inside) {
        if (entry.absoluteFilePath() == tokenFile)
            continue;
        removed = (entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                       : QFile::remove(entry.absoluteFilePath())) &&
                  removed;
    }
    if (!removed || !QFile::remove(tokenFile) || ::rmdir(path.constData()) != 0)
        return Removal::failed;
    return Removal::gone;
}

// Takes the token out of the folder installed into, where the script wrote
// it for the exchange to carry.
void removeTokenFrom(const QString& folder, const QString& token) {
    if (carriesToken(folder, token))
        QFile::remove(tokenFileOf(folder));
}

// Removes the token an install left in the release Zorvan runs from, which
// no install works on now (its lock is held): a cut between the exchange
// and the token's removal leaves it, and once the folder is moved no
// journal names it. Only a file as an install writes it goes.
void removeLeftToken(const QString& folder) {
    const std::optional<QByteArray> line = readPlainFile(tokenFileOf(folder), 4 * kTokenBytes);
    if (line && line->size() == 2 * kTokenBytes + 1 && line->endsWith('\n') &&
        isHex(QString::fromLatin1(line->chopped(1)), 2 * kTokenBytes))
        QFile::remove(tokenFileOf(folder));
}

QString newToken() {
    quint32 words[kTokenBytes / 4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// Starts `/bin/sh script` in `folder`, in a session of its own and with no
// parent left to wait for it, its standard input, output and error on the
// null device and `lockFd` as its descriptor 9, which it inherits and so
// holds the lock on to its end (QProcess hands a detached child no
// descriptor of ours). False with the reason when it could not start.
bool startDetached(const QByteArray& script, const QByteArray& folder, int lockFd, QString* reason) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *reason = errnoText();
        return false;
    }
    const char* const argv[] = {"/bin/sh", script.constData(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &plain, nullptr);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const bool ready = null >= 0 && ::dup2(null, 0) == 0 && ::dup2(null, 1) == 1 &&
                           ::dup2(null, 2) == 2 &&
                           (lockFd == 9 ? ::fcntl(9, F_SETFD, 0) == 0 : ::dup2(lockFd, 9) == 9) &&
                           ::chdir(folder.constData()) == 0;
        if (ready)
            ::execv(argv[0], const_cast<char* const*>(argv));
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (child < 0) {
        *reason = errnoText();
        ::close(report[0]);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == ssize_t(sizeof error) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *reason = got == ssize_t(sizeof error) ? QString::fromLocal8Bit(std::strerror(error))
                                               : QStringLiteral("/bin/sh could not be started.");
        return false;
    }
    return true;
}

} // namespace

AppUpdateInstallScript::Lock AppUpdateInstallScript::Lock::take(const QString& stateFolder) {
    Lock lock;
    if (!prepareStateFolder(stateFolder, &lock.m_reason))
        return lock;
    const QString path = stateFolder + QStringLiteral("/install.lock");
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lock.m_reason = QStringLiteral("%1 could not be opened: %2").arg(path, errnoText());
        return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        lock.m_reason =
            busy ? QString() : QStringLiteral("%1 could not be locked: %2").arg(path, errnoText());
        ::close(fd);
        lock.m_state = busy ? State::busy : State::failed;
        return lock;
    }
    lock.m_fd = fd;
    lock.m_state = State::held;
    return lock;
}

AppUpdateInstallScript::Lock::Lock(Lock&& other) noexcept
    : m_state(other.m_state), m_reason(std::move(other.m_reason)), m_fd(std::exchange(other.m_fd, -1)) {
    other.m_state = State::failed;
}

AppUpdateInstallScript::Lock& AppUpdateInstallScript::Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        release();
        m_state = std::exchange(other.m_state, State::failed);
        m_reason = std::move(other.m_reason);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

AppUpdateInstallScript::Lock::~Lock() {
    release();
}

void AppUpdateInstallScript::Lock::release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_state == State::held)
        m_state = State::failed;
}

bool AppUpdateInstallScript::prepareStateFolder(const QString& stateFolder, QString* reason) {
    const QByteArray path = QFile::encodeName(stateFolder);
    if (!exists(stateFolder) && !QDir().mkpath(stateFolder)) {
        if (reason)
            *reason = QStringLiteral("%1 could not be created.").arg(stateFolder);
        return false;
    }
    // Only a folder no one else can write to holds what an install trusts.
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)) {
        if (reason)
            *reason = QStringLiteral("%1 is not a folder of this user's own.").arg(stateFolder);
        return false;
    }
    return true;
}

AppUpdateInstallScript::AppUpdateInstallScript(QString workRoot, QString stateFolder, QString currentFolder,
                                               QString helper)
    : m_workRoot(std::move(workRoot)), m_stateFolder(std::move(stateFolder)),
      m_currentFolder(std::move(currentFolder)), m_helper(std::move(helper)) {}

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
    if (const auto refused = refusal(folder))
        return refused->description();
    return std::nullopt;
}

std::optional<AppUpdateError> AppUpdateInstallScript::refusal(const QString& folder) {
    if (!isReleaseFolder(folder))
        return AppUpdateError::bundleNotWritable(folder);
    // The install's journal keeps the path on a line of its own.
    if (folder.contains(QLatin1Char('\n')))
        return AppUpdateError::bundleNotWritable(
            folder, QStringLiteral("the path holds a line break, which its installer cannot record. Move "
                                   "the release folder to a path without one, and try again."));
    const QString parent = parentOf(folder);
    if (::access(QFile::encodeName(parent).constData(), W_OK) != 0 ||
        ::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return AppUpdateError::bundleNotWritable(folder);
    return std::nullopt;
}

void AppUpdateInstallScript::assertReplaceable(const QString& folder) {
    Z_TRACE();
    if (const auto refused = refusal(folder))
        throw *refused;
    QString reason;
    if (!AppUpdateExchange::canExchangeIn(parentOf(folder), &reason)) {
        Z_LOG_NOTICE(parentOf(folder) + QStringLiteral(": ") + reason);
        throw AppUpdateError::bundleNotWritable(folder);
    }
}

QString AppUpdateInstallScript::journalPath() const {
    return m_stateFolder + QStringLiteral("/journal");
}

QString AppUpdateInstallScript::outcomePath() const {
    return m_stateFolder + QStringLiteral("/last-install.txt");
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
    const QString madeToken = shellQuoted(tokenFileOf(madePath));
    const QString currentToken = shellQuoted(tokenFileOf(m_currentFolder));
    const QString journal = shellQuoted(journalPath());
    const QString journalDraft = shellQuoted(journalPath() + QStringLiteral(".tmp"));
    const QString outcome = shellQuoted(outcomePath());
    const QString lockFile = shellQuoted(m_stateFolder + QStringLiteral("/install.lock"));
    const QString log = shellQuoted(m_workRoot + QStringLiteral("/install.log"));
    const QString root = shellQuoted(m_workRoot);
    const QString pidText = QString::number(pid);
    const QString helper =
        shellQuoted(m_helper.isEmpty() ? QCoreApplication::applicationFilePath() : m_helper);

    // The executable at its place in the folder (bin/zorvan in a release).
    const QString executablePath = QCoreApplication::applicationFilePath();
    QString relative = QDir(m_currentFolder).relativeFilePath(executablePath);
    if (executablePath.isEmpty() || relative.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(relative))
        relative = QStringLiteral("bin/zorvan");
    // The lock is let go first: Zorvan, started again, must see the install
    // as ended.
    const QString launch = QStringLiteral("exec 9>&-; /usr/bin/setsid -f ") +
                           shellQuoted(m_currentFolder + QLatin1Char('/') + relative) +
                           QStringLiteral(" </dev/null >/dev/null 2>&1");
    const QString dq = QStringLiteral("\"");
    const auto say = [&dq](const QString& line) { return QStringLiteral("echo ") + dq + line + dq; };
    const auto result = [&say, &outcome](const QString& line) {
        return say(line) + QStringLiteral(" > ") + outcome;
    };
    const QString indent = QStringLiteral("    ");
    // Gives up with the old version in place: the token out of the running
    // folder, the folder it made (if any) gone, then its journal (kept when
    // that folder could not be removed, for the next start to finish), the
    // outcome written, the old version started again.
    const auto giveUp = [&](const QStringList& outcomeLines, bool madeFolder) {
        QStringList lines{indent + QStringLiteral("/bin/rm -f ") + currentToken};
        lines << indent + (madeFolder ? QStringLiteral("remove_made && ") : QString()) +
                     QStringLiteral("/bin/rm -f ") + journal;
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
        QStringLiteral("# a copy made beside it, checked and exchanged with it in one step. Only a"),
        QStringLiteral("# folder that carries this install's token is ever removed."),
        QStringLiteral("umask 077"),
        QStringLiteral("exec >>") + log + QStringLiteral(" 2>&1"),
        say(QStringLiteral("--- install $(/bin/date -u +%Y-%m-%dT%H:%M:%SZ) ---")),
        QStringLiteral("# One install at a time: Zorvan hands over the lock it took as descriptor 9,"),
        QStringLiteral("# held to the end; run otherwise, the script takes it here."),
        QStringLiteral("if ! { true >&9; } 2>/dev/null; then exec 9>>") + lockFile + QStringLiteral("; fi"),
        QStringLiteral("if ! /usr/bin/flock -n 9; then"),
        indent + say(QStringLiteral("another install is running")),
        indent + QStringLiteral("exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("# What marks the folders this install makes. Written by the shell itself, it"),
        QStringLiteral("# never appears on a command line, which every user can read."),
        QStringLiteral("token=") + newToken(),
        QStringLiteral("# Removes the folder this install made when it carries the token: its token"),
        QStringLiteral("# last, so that a cut on the way leaves a folder the next start still knows."),
        QStringLiteral("# An empty one goes too; any other stays. Fails only when one of its own stays."),
        QStringLiteral("remove_made() {"),
        indent + QStringLiteral("if [ -d ") + made + QStringLiteral(" ] && [ ! -L ") + made +
            QStringLiteral(" ] && IFS= read -r found 2>/dev/null < ") + madeToken +
            QStringLiteral(" && [ \"$found\" = \"$token\" ]; then"),
        indent + indent + QStringLiteral("for entry in ") + made + QStringLiteral("/* ") + made +
            QStringLiteral("/.[!.]* ") + made + QStringLiteral("/..?*; do"),
        indent + indent + indent + QStringLiteral("[ \"$entry\" = ") + madeToken +
            QStringLiteral(" ] && continue"),
        indent + indent + indent +
            QStringLiteral("if [ -e \"$entry\" ] || [ -L \"$entry\" ]; then /bin/rm -rf -- \"$entry\" || "
                           "return 1; fi"),
        indent + indent + QStringLiteral("done"),
        indent + indent + QStringLiteral("/bin/rm -f ") + madeToken + QStringLiteral(" && /bin/rmdir ") +
            made,
        indent + QStringLiteral("else"),
        indent + indent + QStringLiteral("/bin/rmdir ") + made + QStringLiteral(" 2>/dev/null"),
        indent + indent + QStringLiteral("return 0"),
        indent + QStringLiteral("fi"),
        QStringLiteral("}"),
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
        QStringLiteral("# The record of what this install makes, with its token, on disk before"),
        QStringLiteral("# anything is made."),
        QStringLiteral("if ! { printf '%s\\n' ") + shellQuoted(QLatin1String(kJournalHeader)) +
            QLatin1Char(' ') + shellQuoted(QStringLiteral("target ") + m_currentFolder) + QLatin1Char(' ') +
            shellQuoted(QStringLiteral("made ") + madePath) + QLatin1Char(' ') +
            shellQuoted(QStringLiteral("build ") + staged.build) + QLatin1Char(' ') +
            shellQuoted(QStringLiteral("manifest ") + staged.manifestDigest) +
            QStringLiteral(" \"token $token\" > ") + journalDraft + QStringLiteral(" && /bin/sync -f ") +
            journalDraft + QStringLiteral(" && /bin/mv -T ") + journalDraft + QLatin1Char(' ') + journal +
            QStringLiteral(" && /bin/sync -f ") + journal + QStringLiteral("; }; then"),
        indent + say(QStringLiteral("could not write the install journal")),
        indent + QStringLiteral("/bin/rm -f ") + journalDraft,
    };
    lines << giveUpWith(untouched, false) << QStringLiteral("fi");
    // A folder of that name made meanwhile by anyone else is not this
    // install's: mkdir fails, and the giving up leaves it be.
    lines << QStringLiteral("if ! /bin/mkdir ") + made + QStringLiteral("; then")
          << indent + say(QStringLiteral("could not make the folder for the new version"))
          << giveUpWith(untouched, false) << QStringLiteral("fi");
    lines << QStringLiteral("if ! printf '%s\\n' \"$token\" > ") + madeToken + QStringLiteral("; then")
          << indent + say(QStringLiteral("could not mark the folder made for the new version"))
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
    lines << QStringLiteral("# The old version carries the token too, so that once exchanged it is known")
          << QStringLiteral("# as this install's at the made folder's path.")
          << QStringLiteral("if ! printf '%s\\n' \"$token\" > ") + currentToken + QStringLiteral("; then")
          << indent + say(QStringLiteral("could not mark the running folder")) << giveUpWith(untouched, true)
          << QStringLiteral("fi");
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
    lines << QStringLiteral("# The new version is in place, the token it carried taken out. The folder")
          << QStringLiteral("# this install made (which now holds the old version) goes before the journal")
          << QStringLiteral("# that names it; should it stay, the journal stays for the next start.")
          << QStringLiteral("/bin/rm -f ") + currentToken << result(QStringLiteral("ok"))
          << QStringLiteral("remove_made && /bin/rm -f ") + journal << say(QStringLiteral("installed"))
          << QStringLiteral("# The staged copy has served its purpose.")
          << QStringLiteral("/bin/rm -rf ") + root + QStringLiteral("/staged") << launch;
    return lines.join(QLatin1Char('\n'));
}

void AppUpdateInstallScript::start(const Staged& staged, const Lock& lock, qint64 pid) const {
    Z_TRACE();
    assertReplaceable(m_currentFolder);
    if (lock.state() != Lock::State::held)
        throw AppUpdateError::handoffFailed(QStringLiteral("The install lock is not held."));
    const QString script = text(staged, pid);
    const QString path = m_workRoot + QStringLiteral("/install.sh");
    // It holds the install's token: for this user's eyes alone.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        throw AppUpdateError::handoffFailed(file.errorString());
    file.write(script.toUtf8());
    if (!file.commit())
        throw AppUpdateError::handoffFailed(file.errorString());

    QString failure;
    if (!startDetached(QFile::encodeName(path), QFile::encodeName(m_workRoot), lock.descriptor(), &failure))
        throw AppUpdateError::handoffFailed(failure);
    Z_LOG_NOTICE(QStringLiteral("handed off to ") + path + QStringLiteral(", waiting for exit"));
}

bool AppUpdateInstallScript::installRunning() const {
    return Lock::take(m_stateFolder).state() == Lock::State::busy;
}

std::optional<AppUpdateInstallScript::Outcome> AppUpdateInstallScript::consumeOutcome() const {
    Z_TRACE();
    // A running install has not said its last word yet; a state folder that
    // is not this user's own says nothing Zorvan can trust.
    const Lock lock = Lock::take(m_stateFolder);
    if (lock.state() != Lock::State::held)
        return std::nullopt;
    const std::optional<QByteArray> bytes = readPlainFile(outcomePath(), kMaxOutcomeBytes);
    if (!bytes)
        return std::nullopt;
    QFile::remove(outcomePath());
    const QString text = QString::fromUtf8(*bytes).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    return Outcome{text.startsWith(QLatin1String("ok")),
                   blank < 0 ? QString() : trimBlanksAndTabs(text.mid(blank))};
}

std::optional<AppUpdateInstallScript::Outcome> AppUpdateInstallScript::repairInterrupted() const {
    Z_TRACE();
    // Held while it works: no install starts meanwhile, none runs now.
    const Lock lock = Lock::take(m_stateFolder);
    if (lock.state() != Lock::State::held)
        return std::nullopt;
    // A staged release outlives only an install that failed or never ran;
    // with no install running, nothing needs it.
    QDir(m_workRoot + QStringLiteral("/staged")).removeRecursively();
    const QString path = journalPath();
    // A draft is written before anything is made.
    QFile::remove(path + QStringLiteral(".tmp"));
    if (!exists(path)) {
        removeLeftToken(m_currentFolder);
        return std::nullopt;
    }
    const std::optional<Journal> journal = readJournal(path);
    if (!journal) {
        // Put in place whole, so a journal that does not read is no script's
        // of this version: nothing it names is touched.
        Z_LOG_NOTICE(QStringLiteral("an install record that does not read at ") + path);
        QFile::remove(path);
        return Outcome{false, interruptedText()};
    }

    Z_LOG_NOTICE(QStringLiteral("an install was cut short at ") + journal->target);
    const QString& target = journal->target;
    const QString& made = journal->made;
    // The exchange leaves a complete folder at the target's path; should it
    // be missing there all the same, the copy takes its place whole, once
    // it is checked again against the MANIFEST that was verified.
    if (!isReleaseFolder(target) && carriesToken(made, journal->token) && buildOf(made) == journal->build) {
        try {
            AppUpdateVerifier::verifyCopy(made, journal->manifestDigest);
            AppUpdateExchange::exchange(made, target);
        } catch (const AppUpdateError& error) {
            Z_LOG_NOTICE(made + QStringLiteral(" is not what was verified: ") + error.description());
        }
    }
    // What is on disk says how far the install came, not the journal: once
    // exchanged, the made folder holds the old version, with the token.
    const QString madeBuild = carriesToken(made, journal->token) ? buildOf(made) : QString();
    const bool exchanged = !madeBuild.isEmpty() && madeBuild != journal->build;
    // The new version where it was put, or where the user has moved it since
    // and starts it from: the running folder, carrying this install's token.
    const QString running = QDir::cleanPath(m_currentFolder);
    const bool movedHere = running != target && running != made && carriesToken(running, journal->token) &&
                           buildOf(running) == journal->build;
    const bool installed = buildOf(target) == journal->build || movedHere;
    removeTokenFrom(target, journal->token);
    const bool ours = carriesToken(made, journal->token);
    switch (removeMade(made, journal->token)) {
    case Removal::failed:
        Z_LOG_ERROR(made + QStringLiteral(" could not be removed"));
        return Outcome{false, QStringLiteral("The update was interrupted and Zorvan could not remove %1, "
                                             "which it made for the update.")
                                  .arg(made)};
    case Removal::notOurs:
        Z_LOG_NOTICE(made + QStringLiteral(" is not the folder the update made, so it stays"));
        break;
    case Removal::gone:
        break;
    }
    QFile::remove(path);
    removeLeftToken(running);
    if (ours && running == made)
        return Outcome{false,
                       (installed ? QStringLiteral("The update was installed at %1.")
                                  : QStringLiteral("The update was interrupted before it was installed."))
                               .arg(target) +
                           QStringLiteral(" This copy was left over from it and is gone now: quit Zorvan "
                                          "and open it from %1.")
                               .arg(target)};
    if (installed)
        return Outcome{true, {}};
    if (exchanged)
        return Outcome{false, QStringLiteral("The update was installed at %1, and that folder has been moved "
                                             "since. The old version it replaced is gone.")
                                  .arg(target)};
    return Outcome{false, interruptedText()};
}
