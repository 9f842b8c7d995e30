/*
 * Prepares an update in the work folder and hands it to the install script. prepare takes the
 * install lock, then prepareLocked empties the work folder, downloads the archive, and checks and
 * unpacks it through one open descriptor. After a successful prepare the lock stays in m_lock
 * until handOff passes it to the script; a failure in prepare lets it go. Slow file work runs off
 * the calling thread on values copied into lambdas, because this object may be destroyed while a
 * step is awaited.
 */
#include "update/AppUpdateInstaller.h"

#include "support/Log.h"
#include "support/OffThread.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateUnpacker.h"
#include "update/AppUpdateVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The build as part of a file name: anything but plain characters (a "/"
// from the feed included) becomes "_".
QString fileNamePart(const QString& build) {
    QString part;
    // Works on UTF-16 units, so a character outside the basic plane becomes two underscores. A
    // leading dot is replaced last, which keeps the part from being a hidden name or "..": "../7"
    // turns into ".._7" here and "_._7" on return.
    for (const QChar c : build)
        part +=
            (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' || c == u'_' || c == u'+'
                ? c
                : QChar(u'_');
    return part.startsWith(QLatin1Char('.')) ? QLatin1Char('_') + part.mid(1) : part;
}

QString defaultRunningFolder() {
    const QDir executableFolder(QCoreApplication::applicationDirPath());
    // An executable in /opt/zorvan/bin gives /opt/zorvan. Outside a "bin" folder, as in a build
    // tree, the executable's own folder is taken, and isReleaseFolder decides later whether that
    // can be updated.
    if (executableFolder.dirName() == QLatin1String("bin"))
        return QFileInfo(executableFolder.absolutePath()).absolutePath();
    return executableFolder.absolutePath();
}

// Returns a reference to one static slot, so the setter assigns through it. It is shared by all
// installers of the process and stays empty unless a test fills it.
std::function<void(const QString&)>& afterDigestCheck() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// Whether two stats name the same file, unchanged.
bool sameFile(const struct stat& a, const struct stat& b) {
    // The change time is compared besides the modification time because a program can set the
    // latter back, while a write or a rename over the path still shows in the former or in the
    // inode. The access time is left out, since hashing and unpacking read the file themselves.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Checks the archive's digest and unpacks it through one descriptor, so
// what is unpacked is what was hashed; the file at the path must still be
// that file, unchanged, once it is unpacked.
AppUpdateInstallScript::Staged checkAndUnpack(const QString& archive, const QString& expected,
                                              const QString& staged, const AppUpdateRelease& release,
                                              const QString& runningBuild) {
    const QByteArray path = QFile::encodeName(archive);
    // O_NOFOLLOW makes the open fail when the archive's name is a symbolic link. From here on the
    // digest check and the unpacking use this descriptor, not the path.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw AppUpdateError::downloadFailed(QString::fromLocal8Bit(std::strerror(errno)));
    const auto closeArchive = qScopeGuard([fd] { ::close(fd); });
    struct stat before {};
    // Taken before the hash, so a change at any time from here to the end of the unpacking shows
    // up in the comparison below.
    if (::fstat(fd, &before) != 0)
        throw AppUpdateError::downloadFailed(QString::fromLocal8Bit(std::strerror(errno)));
    AppUpdateVerifier::verifyDigest(fd, expected);
    if (afterDigestCheck())
        afterDigestCheck()(archive);
    AppUpdateUnpacker::Unpacked unpacked = AppUpdateUnpacker::unpack(fd, staged, release, runningBuild);
    struct stat open {};
    struct stat named {};
    // Two questions are asked: fstat tells whether the opened file was altered in place, lstat
    // whether the path now names another file. As lstat does not follow links, a link put at the
    // path counts as a different file as well.
    if (::fstat(fd, &open) != 0 || ::lstat(path.constData(), &named) != 0 || !sameFile(before, open) ||
        !sameFile(before, named)) {
        // The unpacked folder came from a file that changed, so it must not stay behind as a
        // staged release.
        QDir(staged).removeRecursively();
        throw AppUpdateError::downloadFailed(QStringLiteral(
            "The download changed after its checksum was checked, so Zorvan did not install it."));
    }
    return {unpacked.folder, unpacked.manifestDigest, release.build};
}

// Removes whatever is at `root` (a link itself, never what it points to)
// and creates the folder anew, for this user alone.
void resetFolder(const QString& root) {
    const QFileInfo info(root);
    // exists() follows links and is false for one that points nowhere, hence the separate
    // isSymLink(). Without it a dangling link would be left in place and mkpath would run into it.
    if (info.exists() || info.isSymLink()) {
        const bool removed =
            info.isSymLink() || !info.isDir() ? QFile::remove(root) : QDir(root).removeRecursively();
        if (!removed)
            throw AppUpdateError::extractionFailed(QStringLiteral("%1 could not be removed.").arg(root));
    }
    // mkpath creates missing parents too and leaves the mode to the umask; the chmod then sets
    // 0700 on the last folder only.
    if (!QDir().mkpath(root) || ::chmod(QFile::encodeName(root).constData(), 0700) != 0)
        throw AppUpdateError::extractionFailed(QStringLiteral("%1 could not be created.").arg(root));
}

} // namespace

AppUpdateInstaller::AppUpdateInstaller(QString runningFolder, QObject* parent, QString exchangeHelper)
    : QObject(parent),
      m_runningFolder(runningFolder.isEmpty() ? defaultRunningFolder() : std::move(runningFolder)),
      m_exchangeHelper(std::move(exchangeHelper)) {}

bool AppUpdateInstaller::runsFromReleaseFolder() const {
    return AppUpdateInstallScript::isReleaseFolder(m_runningFolder);
}

std::optional<QString> AppUpdateInstaller::installBlocker() const {
    return AppUpdateInstallScript::replaceBlocker(m_runningFolder);
}

void AppUpdateInstaller::assertReplaceable() const {
    AppUpdateInstallScript::assertReplaceable(m_runningFolder);
}

void AppUpdateInstaller::setAfterDigestCheckForTests(std::function<void(const QString&)> hook) {
    afterDigestCheck() = std::move(hook);
}

QString AppUpdateInstaller::workRoot() const {
    // The identifier is fixed: it names the folder whatever the application
    // calls itself.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
           AppUpdateVerifier::bundleIdentifier + QStringLiteral("/Updates");
}

QString AppUpdateInstaller::stateFolder() const {
    // Zorvan's data folder, hidden from every agent command like the store.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           AppUpdateVerifier::bundleIdentifier + QStringLiteral("/update");
}

AppUpdateInstallScript AppUpdateInstaller::installScript() const {
    return AppUpdateInstallScript(workRoot(), stateFolder(), m_runningFolder, m_exchangeHelper);
}

void AppUpdateInstaller::takeLock() {
    // Makes the call repeatable: handOff calls it again after prepare and goes on with the same
    // lock. Taking it anew would also open a gap for another install.
    if (m_lock.state() == AppUpdateInstallScript::Lock::State::held)
        return;
    // A state other than held is kept in m_lock, where the failed case below reads its reason. The
    // next call then tries again.
    m_lock = AppUpdateInstallScript::Lock::take(stateFolder());
    switch (m_lock.state()) {
    case AppUpdateInstallScript::Lock::State::held:
        return;
    case AppUpdateInstallScript::Lock::State::busy:
        throw AppUpdateError::handoffFailed(QStringLiteral(
            "Another update of Zorvan is being installed. Wait until it has finished and Zorvan has started "
            "again."));
    case AppUpdateInstallScript::Lock::State::failed:
        break;
    }
    throw AppUpdateError::handoffFailed(m_lock.reason());
}

std::optional<AppUpdateInstaller::Outcome> AppUpdateInstaller::consumeLastOutcome() {
    Z_TRACE();
    return installScript().consumeOutcome();
}

QCoro::Task<std::optional<AppUpdateInstaller::Outcome>> AppUpdateInstaller::repairInterruptedInstall() {
    Z_TRACE();
    // The script object is copied into the lambda, so the worker does not depend on this installer
    // staying alive.
    const AppUpdateInstallScript script = installScript();
    // Telling a complete folder from a cut one reads it whole.
    auto repair = Awaiters::offThread([script] { return script.repairInterrupted(); });
    co_return co_await std::move(repair);
}

void AppUpdateInstaller::removePartialDownloads() {
    AppUpdateDownloader::removePartialFiles(workRoot());
}

QCoro::Task<AppUpdateInstaller::Staged> AppUpdateInstaller::prepare(AppUpdateRelease release,
                                                                    QString runningBuild, Progress progress) {
    Z_TRACE();
    // Watches for this object's destruction during the wait, since the catch block below would
    // otherwise touch a member of a deleted object.
    QPointer<AppUpdateInstaller> self(this);
    // Nothing of another install running is touched.
    takeLock();
    try {
        co_return co_await prepareLocked(std::move(release), std::move(runningBuild), std::move(progress));
    } catch (...) {
        // If the installer is gone, its m_lock was destroyed with it and has let the lock go
        // already.
        if (self)
            m_lock.release();
        throw;
    }
}

QCoro::Task<AppUpdateInstaller::Staged>
AppUpdateInstaller::prepareLocked(AppUpdateRelease release, QString runningBuild, Progress progress) {
    QPointer<AppUpdateInstaller> self(this);
    // Taken once, so that every later step, on whichever thread, uses the same path without asking
    // this object.
    const QString root = workRoot();
    // An outcome never read belongs to an install before this one.
    QFile::remove(installScript().outcomePath());
    // Has to come before the download, which writes into this folder, and also removes a staged
    // release or archive of an earlier attempt.
    auto reset = Awaiters::offThread([root] { resetFolder(root); });
    co_await std::move(reset);
    if (!self)
        throw AppUpdateError::downloadFailed(QStringLiteral("The update was cancelled."));

    const QString archive =
        root + QStringLiteral("/Zorvan-") + fileNamePart(release.build) + QStringLiteral(".zip");
    auto download = AppUpdateDownloader::download(release, archive, progress);
    co_await std::move(download);
    if (!self)
        throw AppUpdateError::downloadFailed(QStringLiteral("The update was cancelled."));

    // isValid accepts the digest in either case, so it is brought to lower case before it reaches
    // the check.
    const QString expected = release.sha256.toLower();
    const QString staged = root + QStringLiteral("/staged");
    // Everything is captured by value, and no check of the installer follows the last wait because
    // no member is used after it.
    auto unpack = Awaiters::offThread([archive, expected, staged, release, runningBuild] {
        // Unpacked or refused, the archive is of no further use.
        const auto removeArchive = qScopeGuard([archive] { QFile::remove(archive); });
        return checkAndUnpack(archive, expected, staged, release, runningBuild);
    });
    co_return co_await std::move(unpack);
}

void AppUpdateInstaller::resetWorkRoot() {
    Z_TRACE();
    resetFolder(workRoot());
}

void AppUpdateInstaller::removeStaged() {
    QDir(workRoot() + QStringLiteral("/staged")).removeRecursively();
}

void AppUpdateInstaller::handOff(const Staged& staged, qint64 pid) {
    Z_TRACE();
    // After prepare this changes nothing. Called without it, handOff takes the lock itself or
    // throws handoffFailed.
    takeLock();
    // Started or not, the lock is the script's or no one's now.
    const auto release = qScopeGuard([this] { m_lock.release(); });
    // A pid of 0 stands for this process. The script waits for that process to end, so the caller
    // has to quit once this returns.
    installScript().start(staged, m_lock, pid ? pid : QCoreApplication::applicationPid());
}
