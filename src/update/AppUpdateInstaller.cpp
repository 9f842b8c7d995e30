#include "update/AppUpdateInstaller.h"

#include "support/Awaiters.h"
#include "support/ChildProcess.h"
#include "support/Http.h"
#include "support/Log.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <nlohmann/json.hpp>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kDownloadTimeout = std::chrono::seconds(60);
// Bounds on what an archive may unpack to; a release is far below both.
constexpr zip_int64_t kMaxEntries = 100000;
constexpr zip_uint64_t kMaxUnpackedBytes = zip_uint64_t(4) << 30;
constexpr qint64 kMaxOutcomeBytes = 65536;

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

QString trimBlanksAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// --- unpacking -----------------------------------------------------------

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

struct PlannedEntry {
    zip_uint64_t index = 0;
    std::string path; // relative, without a trailing "/"
    bool folder = false;
    mode_t mode = 0;
    zip_uint64_t size = 0;
};

[[noreturn]] void refuseArchive(const QString& reason) {
    throw AppUpdateError::extractionFailed(reason);
}

QString shownName(const std::string& name) {
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// Splits a stored name into its pieces; none when it is absolute, has an
// empty, "." or ".." piece, or is empty.
std::optional<std::vector<std::string>> pieces(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view piece = name.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return std::nullopt;
        result.emplace_back(piece);
        start = end + 1;
    }
    return result;
}

// Every entry, checked before anything is written.
std::vector<PlannedEntry> planEntries(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || count > kMaxEntries)
        refuseArchive(QStringLiteral("The archive holds too many entries."));
    std::vector<PlannedEntry> plan;
    std::map<std::string, bool> kinds; // path → folder
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            refuseArchive(QString::fromUtf8(zip_strerror(archive)));
        std::string name(stat.name);
        bool folder = !name.empty() && name.back() == '/';
        if (folder)
            name.pop_back();
        const auto parts = pieces(name);
        if (!parts)
            refuseArchive(
                QStringLiteral("The entry %1 points outside the folder.").arg(shownName(stat.name)));

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes);
        mode_t mode = folder ? 0755 : 0644;
        if (system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
            const mode_t stored = mode_t(attributes >> 16);
            const mode_t type = stored & S_IFMT;
            if (type == S_IFDIR)
                folder = true;
            else if (type != S_IFREG && type != 0)
                refuseArchive(
                    QStringLiteral("The entry %1 is neither a file nor a folder.").arg(shownName(name)));
            else if (folder && type == S_IFREG)
                refuseArchive(
                    QStringLiteral("The entry %1 is neither a file nor a folder.").arg(shownName(name)));
            mode = stored & 0777; // never a set-id or sticky bit
        }
        if (kinds.contains(name))
            refuseArchive(QStringLiteral("The archive holds %1 twice.").arg(shownName(name)));
        kinds.emplace(name, folder);
        if (!folder) {
            total += (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
            if (total > kMaxUnpackedBytes)
                refuseArchive(QStringLiteral("The archive unpacks to more than 4 GiB."));
        }
        plan.push_back({zip_uint64_t(i), name, folder, mode, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0});
    }
    // A file cannot also be a folder that other entries lie in.
    for (const PlannedEntry& entry : plan) {
        for (size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            const auto parent = kinds.find(entry.path.substr(0, slash));
            if (parent != kinds.end() && !parent->second)
                refuseArchive(QStringLiteral("The entry %1 lies inside the file %2.")
                                  .arg(shownName(entry.path), shownName(parent->first)));
        }
    }
    return plan;
}

// Creates a folder below `root` piece by piece, never through a link.
void makeFolders(const std::string& root, const std::string& relative) {
    std::string path = root;
    size_t start = 0;
    while (start < relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        path += '/' + relative.substr(start, end - start);
        if (::mkdir(path.c_str(), 0700) != 0) {
            struct stat st {};
            if (errno != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                refuseArchive(
                    QStringLiteral("%1 could not be created: %2").arg(shownName(path), errnoText()));
        }
        start = end + 1;
    }
}

void writeEntry(zip_t* archive, const std::string& root, const PlannedEntry& entry) {
    const size_t slash = entry.path.rfind('/');
    if (slash != std::string::npos)
        makeFolders(root, entry.path.substr(0, slash));
    const std::string path = root + '/' + entry.path;
    // O_EXCL with O_NOFOLLOW: nothing that exists, a link least of all, is
    // written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        refuseArchive(QStringLiteral("%1 could not be created: %2").arg(shownName(entry.path), errnoText()));
    zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
    if (!file) {
        ::close(fd);
        refuseArchive(QString::fromUtf8(zip_strerror(archive)));
    }
    std::vector<char> buffer(1 << 20);
    zip_uint64_t written = 0;
    QString failure;
    for (;;) {
        const zip_int64_t count = zip_fread(file, buffer.data(), buffer.size());
        if (count < 0) {
            failure = QString::fromUtf8(zip_file_strerror(file));
            break;
        }
        if (count == 0)
            break;
        for (zip_int64_t done = 0; done < count;) {
            const ssize_t n = ::write(fd, buffer.data() + done, size_t(count - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failure = errnoText();
                break;
            }
            done += n;
        }
        if (!failure.isEmpty())
            break;
        written += zip_uint64_t(count);
    }
    zip_fclose(file);
    if (failure.isEmpty() && written != entry.size)
        failure = QStringLiteral("its size differs from the archive's record");
    if (failure.isEmpty() && ::fchmod(fd, entry.mode) != 0)
        failure = errnoText();
    if (::close(fd) != 0 && failure.isEmpty())
        failure = errnoText();
    if (!failure.isEmpty())
        refuseArchive(QStringLiteral("%1 could not be written: %2").arg(shownName(entry.path), failure));
}

// --- the running folder ---------------------------------------------------

QString defaultRunningFolder() {
    const QDir executableFolder(QCoreApplication::applicationDirPath());
    if (executableFolder.dirName() == QLatin1String("bin"))
        return QFileInfo(executableFolder.absolutePath()).absolutePath();
    return executableFolder.absolutePath();
}

bool isReleaseFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + AppUpdateVerifier::bundleFileName);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1048576)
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
    return isReleaseFolder(m_runningFolder);
}

QString AppUpdateInstaller::workRoot() const {
    // The identifier is fixed: it names the folder whatever the application
    // calls itself.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
           AppUpdateVerifier::bundleIdentifier + QStringLiteral("/Updates");
}

std::optional<AppUpdateInstaller::Outcome> AppUpdateInstaller::consumeLastOutcome() {
    Z_TRACE();
    const QString path = workRoot() + QStringLiteral("/last-install.txt");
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

QCoro::Task<QString> AppUpdateInstaller::prepare(AppUpdateRelease release, QString runningBuild,
                                                 Progress progress) {
    Z_TRACE();
    QPointer<AppUpdateInstaller> self(this);
    const QString root = workRoot();
    auto reset = offThread([root] { resetFolder(root); });
    co_await std::move(reset);
    if (!self)
        throw AppUpdateError::downloadFailed(QStringLiteral("The update was cancelled."));

    auto download = downloadZip(release, progress);
    const QString archive = co_await std::move(download);
    if (!self)
        throw AppUpdateError::downloadFailed(QStringLiteral("The update was cancelled."));

    const QString expected = release.sha256.toLower();
    const QString staged = root + QStringLiteral("/staged");
    auto unpack = offThread([archive, expected, staged, release, runningBuild] {
        AppUpdateVerifier::verifyDigest(archive, expected);
        extract(archive, staged);
        const QString folder = locateBundle(staged);
        AppUpdateVerifier::verifyBundle(folder, release, runningBuild);
        return folder;
    });
    const QString folder = co_await std::move(unpack);
    QFile::remove(archive);
    co_return folder;
}

void AppUpdateInstaller::resetWorkRoot() {
    Z_TRACE();
    resetFolder(workRoot());
}

QCoro::Task<QString> AppUpdateInstaller::downloadZip(AppUpdateRelease release, Progress progress) {
    Z_TRACE();
    const QString destination =
        workRoot() + QStringLiteral("/Zorvan-") + fileNamePart(release.build) + QStringLiteral(".zip");
    const QString partial = destination + QStringLiteral(".part");
    QFile::remove(partial);
    auto file = std::make_shared<QFile>(partial);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw AppUpdateError::downloadFailed(file->errorString());

    QNetworkRequest request(release.url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        Http::manager().get(request), [](QNetworkReply* r) { r->deleteLater(); });
    Http::setTransferTimeout(reply.get(), kDownloadTimeout);

    // Straight from the network to the file, never held whole in memory.
    auto writeFailure = std::make_shared<QString>();
    QNetworkReply* raw = reply.get();
    const QObject guard;
    QObject::connect(raw, &QNetworkReply::readyRead, &guard, [raw, file, writeFailure] {
        const QByteArray bytes = raw->readAll();
        if (writeFailure->isEmpty() && file->write(bytes) != bytes.size()) {
            *writeFailure = file->errorString();
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, &guard,
                     [raw, progress](qint64 received, qint64 total) {
                         // Without an announced length the network layer still reports the
                         // received bytes as the total once it is done: no progress then.
                         if (total >= 1 && progress && raw->hasRawHeader("Content-Length"))
                             progress(double(received) / double(total));
                     });
    Awaiters::OneShot<> finished;
    QObject::connect(raw, &QNetworkReply::finished, &guard, [finished] { finished.resolve(); });
    if (!raw->isFinished())
        co_await finished;

    if (!writeFailure->isEmpty())
        throw AppUpdateError::downloadFailed(*writeFailure);
    if (Http::timedOut(raw))
        throw AppUpdateError::downloadFailed(QStringLiteral("The server sent nothing for 60 seconds."));
    if (const auto failure = Http::transportError(raw))
        throw AppUpdateError::downloadFailed(*failure);
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        throw AppUpdateError::downloadFailed(QStringLiteral("The server answered ") +
                                             QString::number(status.toInt()) + QLatin1Char('.'));
    const QByteArray rest = raw->readAll();
    if (file->write(rest) != rest.size() || !file->flush())
        throw AppUpdateError::downloadFailed(file->errorString());
    file->close();

    QFile::remove(destination);
    if (!QFile::rename(partial, destination))
        throw AppUpdateError::downloadFailed(
            QStringLiteral("%1 could not be moved into place.").arg(destination));
    co_return destination;
}

void AppUpdateInstaller::extract(const QString& archivePath, const QString& destination) {
    Z_TRACE();
    if (!QDir().mkpath(destination))
        throw AppUpdateError::extractionFailed(QStringLiteral("%1 could not be created.").arg(destination));
    int code = 0;
    ZipArchive archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw AppUpdateError::extractionFailed(text);
    }
    const std::vector<PlannedEntry> plan = planEntries(archive.get());

    const std::string root = QFile::encodeName(destination).toStdString();
    for (const PlannedEntry& entry : plan) {
        if (entry.folder)
            makeFolders(root, entry.path);
        else
            writeEntry(archive.get(), root, entry);
    }
    // Folders get their modes last, deepest first, so a read-only one was
    // still open for its files; the owner keeps full rights, so the folder
    // can later be replaced and removed.
    std::vector<const PlannedEntry*> folders;
    for (const PlannedEntry& entry : plan)
        if (entry.folder)
            folders.push_back(&entry);
    std::sort(folders.begin(), folders.end(),
              [](const PlannedEntry* a, const PlannedEntry* b) { return a->path.size() > b->path.size(); });
    for (const PlannedEntry* entry : folders)
        if (::chmod((root + '/' + entry->path).c_str(), entry->mode | 0700) != 0)
            refuseArchive(
                QStringLiteral("%1 could not be set up: %2").arg(shownName(entry->path), errnoText()));
}

QString AppUpdateInstaller::locateBundle(const QString& folder) {
    Z_TRACE();
    const QDir dir(folder);
    if (!dir.exists())
        throw AppUpdateError::bundleNotFound();
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : names) {
        const QFileInfo bundle(dir.filePath(name) + QLatin1Char('/') + AppUpdateVerifier::bundleFileName);
        if (bundle.isFile() && !bundle.isSymLink())
            return dir.filePath(name);
    }
    throw AppUpdateError::bundleNotFound();
}

void AppUpdateInstaller::assertReplaceable(const QString& folder) {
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

void AppUpdateInstaller::handOff(const QString& stagedFolder) {
    Z_TRACE();
    const QString current = m_runningFolder;
    assertReplaceable(current);
    const QString script = installScript(current, stagedFolder, QCoreApplication::applicationPid());
    const QString path = workRoot() + QStringLiteral("/install.sh");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppUpdateError::handoffFailed(file.errorString());
    file.write(script.toUtf8());
    if (!file.commit())
        throw AppUpdateError::handoffFailed(file.errorString());

    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({path});
    process.setWorkingDirectory(workRoot());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Its own session: the script outlives the application and its group.
    ChildProcess::prepareDetached(process);
    if (!process.startDetached())
        throw AppUpdateError::handoffFailed(process.errorString());
    Z_LOG_NOTICE(QStringLiteral("handed off to ") + path + QStringLiteral(", waiting for exit"));
}

QString AppUpdateInstaller::shellQuoted(const QString& text) {
    Z_TRACE();
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString AppUpdateInstaller::installScript(const QString& currentFolder, const QString& stagedFolder,
                                          qint64 pid) const {
    Z_TRACE();
    const QString root = workRoot();
    const QString current = shellQuoted(currentFolder);
    const QString staged = shellQuoted(stagedFolder);
    const QString old = shellQuoted(currentFolder + QStringLiteral(".old"));
    const QString outcome = shellQuoted(root + QStringLiteral("/last-install.txt"));
    const QString log = shellQuoted(root + QStringLiteral("/install.log"));
    const QString rootQuoted = shellQuoted(root);
    const QString pidText = QString::number(pid);

    // The executable at its place in the folder (bin/zorvan in a release).
    const QString executablePath = QCoreApplication::applicationFilePath();
    QString relative = QDir(currentFolder).relativeFilePath(executablePath);
    if (executablePath.isEmpty() || relative.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(relative))
        relative = QStringLiteral("bin/zorvan");
    const QString launch = QStringLiteral("setsid -f ") +
                           shellQuoted(currentFolder + QLatin1Char('/') + relative) +
                           QStringLiteral(" </dev/null >/dev/null 2>&1");
    const QString dq = QStringLiteral("\"");

    const QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Replaces the Zorvan release folder with the staged one once Zorvan has quit,"),
        QStringLiteral("# keeping the old folder until the new one is complete. mv and cp take -T:"),
        QStringLiteral("# a folder left in the way is never moved or copied into."),
        QStringLiteral("exec >>") + log + QStringLiteral(" 2>&1"),
        QStringLiteral("echo ") + dq + QStringLiteral("--- install $(date -u +%Y-%m-%dT%H:%M:%SZ) ---") + dq,
        QString(),
        QStringLiteral("ticks=0"),
        QStringLiteral("while kill -0 ") + pidText + QStringLiteral(" 2>/dev/null; do"),
        QStringLiteral("    ticks=$((ticks + 1))"),
        QStringLiteral("    if [ ") + dq + QStringLiteral("$ticks") + dq + QStringLiteral(" -gt 300 ]; then"),
        QStringLiteral("        echo ") + dq + QStringLiteral("timed out waiting for pid ") + pidText + dq,
        QStringLiteral("        echo ") + dq +
            QStringLiteral("failed Zorvan did not quit, so the update was not installed.") + dq +
            QStringLiteral(" > ") + outcome,
        QStringLiteral("        exit 1"),
        QStringLiteral("    fi"),
        QStringLiteral("    sleep 0.2"),
        QStringLiteral("done"),
        QString(),
        QStringLiteral("rm -rf ") + old,
        QStringLiteral("if ! mv -T ") + current + QLatin1Char(' ') + old + QStringLiteral("; then"),
        QStringLiteral("    echo ") + dq + QStringLiteral("could not move the old bundle aside") + dq,
        QStringLiteral("    echo ") + dq +
            QStringLiteral("failed Zorvan could not replace itself. The old version is untouched.") + dq +
            QStringLiteral(" > ") + outcome,
        QStringLiteral("    ") + launch + QStringLiteral(" || true"),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("if ! cp -a -T ") + staged + QLatin1Char(' ') + current + QStringLiteral("; then"),
        QStringLiteral("    echo ") + dq + QStringLiteral("copy failed, rolling back") + dq,
        QStringLiteral("    rm -rf ") + current,
        QStringLiteral("    if ! mv -T ") + old + QLatin1Char(' ') + current + QStringLiteral("; then"),
        QStringLiteral("        echo ") + dq + QStringLiteral("could not put the old version back") + dq,
        QStringLiteral("        printf ") +
            shellQuoted(
                QStringLiteral("failed Copying the new version failed and the old version could not be "
                               "put back. It is at %s.\\n")) +
            QLatin1Char(' ') + old + QStringLiteral(" > ") + outcome,
        QStringLiteral("        exit 1"),
        QStringLiteral("    fi"),
        QStringLiteral("    echo ") + dq +
            QStringLiteral("failed Copying the new version failed, so Zorvan was rolled back.") + dq +
            QStringLiteral(" > ") + outcome,
        QStringLiteral("    ") + launch + QStringLiteral(" || true"),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("rm -rf ") + old,
        QStringLiteral("echo ") + dq + QStringLiteral("ok") + dq + QStringLiteral(" > ") + outcome,
        QStringLiteral("echo ") + dq + QStringLiteral("installed") + dq,
        launch,
        QString(),
        QStringLiteral("# The staged copy has served its purpose."),
        QStringLiteral("rm -rf ") + rootQuoted + QStringLiteral("/staged"),
    };
    return lines.join(QLatin1Char('\n'));
}
