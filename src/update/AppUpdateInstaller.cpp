#include "update/AppUpdateInstaller.h"

#include "support/Log.h"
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
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

// Runs `work` on the thread pool and hands back its value or its error.
template <typename F> QCoro::Task<std::invoke_result_t<F>> offThread(F work) {
    using T = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<T>) {
        QFuture<std::exception_ptr> future = QtConcurrent::run([work]() -> std::exception_ptr {
            try {
                work();
                return {};
            } catch (...) {
                return std::current_exception();
            }
        });
        const std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        using Result = std::pair<std::optional<T>, std::exception_ptr>;
        QFuture<Result> future = QtConcurrent::run([work]() -> Result {
            try {
                return {work(), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        });
        Result result = co_await future;
        if (result.second)
            std::rethrow_exception(result.second);
        co_return std::move(*result.first);
    }
}

// The build as part of a file name: anything but plain characters (a "/"
// from the feed included) becomes "_".
QString fileNamePart(const QString& build) {
    QString part;
    for (const QChar c : build)
        part +=
            (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' || c == u'_' || c == u'+'
                ? c
                : QChar(u'_');
    return part.startsWith(QLatin1Char('.')) ? QLatin1Char('_') + part.mid(1) : part;
}

QString defaultRunningFolder() {
    const QDir executableFolder(QCoreApplication::applicationDirPath());
    if (executableFolder.dirName() == QLatin1String("bin"))
        return QFileInfo(executableFolder.absolutePath()).absolutePath();
    return executableFolder.absolutePath();
}

// Removes whatever is at `root` (a link itself, never what it points to)
// and creates the folder anew.
void resetFolder(const QString& root) {
    const QFileInfo info(root);
    if (info.exists() || info.isSymLink()) {
        const bool removed =
            info.isSymLink() || !info.isDir() ? QFile::remove(root) : QDir(root).removeRecursively();
        if (!removed)
            throw AppUpdateError::extractionFailed(QStringLiteral("%1 could not be removed.").arg(root));
    }
    if (!QDir().mkpath(root))
        throw AppUpdateError::extractionFailed(QStringLiteral("%1 could not be created.").arg(root));
}

} // namespace

AppUpdateInstaller::AppUpdateInstaller(QString runningFolder, QObject* parent)
    : QObject(parent),
      m_runningFolder(runningFolder.isEmpty() ? defaultRunningFolder() : std::move(runningFolder)) {}

bool AppUpdateInstaller::runsFromReleaseFolder() const {
    return AppUpdateInstallScript::isReleaseFolder(m_runningFolder);
}

QString AppUpdateInstaller::workRoot() const {
    // The identifier is fixed: it names the folder whatever the application
    // calls itself.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
           AppUpdateVerifier::bundleIdentifier + QStringLiteral("/Updates");
}

AppUpdateInstallScript AppUpdateInstaller::installScript() const {
    return AppUpdateInstallScript(workRoot(), m_runningFolder);
}

std::optional<AppUpdateInstaller::Outcome> AppUpdateInstaller::consumeLastOutcome() {
    Z_TRACE();
    return installScript().consumeOutcome();
}

QCoro::Task<std::optional<AppUpdateInstaller::Outcome>> AppUpdateInstaller::repairInterruptedInstall() {
    Z_TRACE();
    const AppUpdateInstallScript script = installScript();
    // Telling a complete folder from a cut one reads it whole.
    auto repair = offThread([script] { return script.repairInterrupted(); });
    co_return co_await std::move(repair);
}

void AppUpdateInstaller::removePartialDownloads() {
    AppUpdateDownloader::removePartialFiles(workRoot());
}

QCoro::Task<QString> AppUpdateInstaller::prepare(AppUpdateRelease release, QString runningBuild,
                                                 Progress progress) {
    Z_TRACE();
    QPointer<AppUpdateInstaller> self(this);
    const QString root = workRoot();
    auto reset = offThread([root] { resetFolder(root); });
    co_await std::move(reset);
    if (!self)
        throw AppUpdateError::downloadFailed(QStringLiteral("The update was cancelled."));

    const QString archive =
        root + QStringLiteral("/Zorvan-") + fileNamePart(release.build) + QStringLiteral(".zip");
    auto download = AppUpdateDownloader::download(release, archive, progress);
    co_await std::move(download);
    if (!self)
        throw AppUpdateError::downloadFailed(QStringLiteral("The update was cancelled."));

    const QString expected = release.sha256.toLower();
    const QString staged = root + QStringLiteral("/staged");
    auto unpack = offThread([archive, expected, staged, release, runningBuild] {
        // Unpacked or refused, the archive is of no further use.
        const auto removeArchive = qScopeGuard([archive] { QFile::remove(archive); });
        AppUpdateVerifier::verifyDigest(archive, expected);
        return AppUpdateUnpacker::unpack(archive, staged, release, runningBuild);
    });
    co_return co_await std::move(unpack);
}

void AppUpdateInstaller::resetWorkRoot() {
    Z_TRACE();
    resetFolder(workRoot());
}

void AppUpdateInstaller::handOff(const QString& stagedFolder) {
    Z_TRACE();
    installScript().start(stagedFolder);
}
