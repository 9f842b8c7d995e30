/*
 * Turns a signed release archive into an unpacked release folder and hands back that folder's path
 * with the digest of its MANIFEST. The archive's directory is listed first, then bundle.json,
 * MANIFEST and the signature are read into memory and checked, and the plan matches every entry
 * with MANIFEST. Only then are files written, each streamed through Writer while its size and
 * digest are held to its MANIFEST entry, and the result is verified again from disk. Failures are
 * thrown as AppUpdateError, which tells an archive that cannot be read or written from one that is
 * not what was signed.
 */
#include "update/AppUpdateUnpacker.h"

#include "support/Log.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateVerifier.h"
#include "update/UpdateLibraries.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Manifest = AppUpdateVerifier::Manifest;
using ManifestEntry = AppUpdateVerifier::ManifestEntry;

// Every file and every folder an entry of its own, and the two signature files.
constexpr zip_int64_t kMaxEntries = 2 * zip_int64_t(AppUpdateVerifier::maxFiles) + 2;
// 1 MiB: the most that is asked of an entry in one read, and the size of the buffers in readEntry
// and unpackFile.
constexpr size_t kChunk = 1048576;

// Closes the archive without writing anything back to it, which zip_close could do.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

// An open entry reads through its archive, so it has to be closed before the archive is. The
// functions below keep it as a local and only borrow the archive, which gives that order.
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// One line of the archive's directory. Names stay raw bytes in std::string, so lookups and
// comparisons are exact; they become QString only for messages and for the path handed back.
struct ArchiveEntry {
    zip_uint64_t index = 0;
    std::string name;
    std::optional<zip_uint64_t> size; // as the archive declares it
    mode_t type = 0;                  // S_IFMT bits the archive records, if any
};

QString shown(const std::string& name) {
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The archive cannot be read or written out.
[[noreturn]] void broken(const QString& reason) {
    throw AppUpdateError::extractionFailed(reason);
}

// The archive is not what was signed.
[[noreturn]] void notSigned(const QString& reason) {
    throw AppUpdateError::signatureInvalid(reason);
}

// Sorts libzip's open error into one of the two refusals: a duplicate name counts as not signed,
// anything else as unreadable.
[[noreturn]] void brokenWith(int code) {
    // libzip finds a name given twice while it reads the directory.
    if (code == ZIP_ER_EXISTS)
        notSigned(QStringLiteral("The archive lists a file twice."));
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    broken(text);
}

// The archive read through its own descriptor, a duplicate of `fd`: the
// file that was hashed, whatever its path names by now.
ZipArchive openArchive(int fd) {
    if (const QString& failure = UpdateLibraries::zipFailure(); !failure.isEmpty())
        broken(failure);
    // A duplicated descriptor shares its file offset with the original, so this rewind holds for
    // both. It is needed because whoever hashed the file may have left the offset at its end.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        broken(errnoText());
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        broken(errnoText());
    int code = 0;
    // ZIP_CHECKCONS makes libzip compare the directory with the entries' own headers and fail on a
    // mismatch. On success the archive owns the duplicate; on failure it is still ours to close.
    ZipArchive archive(zip_fdopen(own, ZIP_CHECKCONS, &code));
    if (!archive) {
        ::close(own);
        brokenWith(code);
    }
    return archive;
}

std::vector<ArchiveEntry> listEntries(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // Checked before the reserve below: a negative count would turn into a huge size_t, and a
    // large one would allocate whatever the archive claims.
    if (count < 0 || count > kMaxEntries)
        broken(QStringLiteral("The archive holds too many entries."));
    std::vector<ArchiveEntry> entries;
    entries.reserve(size_t(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            broken(QString::fromUtf8(zip_strerror(archive)));
        ArchiveEntry entry{zip_uint64_t(i), stat.name, std::nullopt, 0};
        // A size the archive does not declare stays empty rather than 0, so plan can refuse it
        // instead of taking it for an empty file.
        if (stat.valid & ZIP_STAT_SIZE)
            entry.size = stat.size;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Unix archives keep st_mode in the upper 16 bits. 0x81A40000 shifted by 16 is 0x81A4,
        // octal 0100644, and masking leaves S_IFREG; a symbolic link would leave S_IFLNK. Entries
        // from other systems keep 0, which plan accepts as unstated.
        if (zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX)
            entry.type = mode_t(attributes >> 16) & S_IFMT;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The first top-level folder, by name, that holds bundle.json; hidden ones
// are passed over.
std::optional<std::string> releaseFolderOf(const std::vector<ArchiveEntry>& entries) {
    const std::string bundle = '/' + AppUpdateVerifier::bundleFileName.toStdString();
    std::optional<std::string> first;
    for (const ArchiveEntry& entry : entries) {
        // Only the first slash counts, and all that follows must be the bundle name:
        // "r/bundle.json" gives "r", while "r/sub/bundle.json" and "/bundle.json" are passed over.
        const size_t slash = entry.name.find('/');
        if (slash == 0 || slash == std::string::npos ||
            entry.name.compare(slash, std::string::npos, bundle) != 0)
            continue;
        const std::string folder = entry.name.substr(0, slash);
        // Passing over a leading dot also rules out "." and "..", so the folder name cannot lead
        // out of the destination. Keeping the smallest name makes the choice independent of the
        // order of entries.
        if (folder.front() != '.' && (!first || folder < *first))
            first = folder;
    }
    return first;
}

// The pointer goes into `entries`, so the vector must outlive it and stay unchanged.
const ArchiveEntry* findEntry(const std::vector<ArchiveEntry>& entries, const std::string& name) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&name](const ArchiveEntry& e) { return e.name == name; });
    return found == entries.end() ? nullptr : &*found;
}

// An entry's bytes, read whole; none when it holds more than `limit`,
// whatever its header declares.
std::optional<QByteArray> readEntry(zip_t* archive, const ArchiveEntry& entry, qint64 limit) {
    const ZipFile file(zip_fopen_index(archive, entry.index, 0));
    if (!file)
        broken(QString::fromUtf8(zip_strerror(archive)));
    QByteArray bytes;
    QByteArray chunk(qsizetype(kChunk), Qt::Uninitialized);
    for (;;) {
        const zip_int64_t count = zip_fread(file.get(), chunk.data(), kChunk);
        if (count < 0)
            broken(QString::fromUtf8(zip_file_strerror(file.get())));
        if (count == 0)
            return bytes;
        // The limit is inclusive and is tested before the append, so the result never grows past
        // it. An empty entry gives an empty array, which is different from none.
        if (bytes.size() + count > limit)
            return std::nullopt;
        bytes.append(chunk.constData(), qsizetype(count));
    }
}

// Borrows from both the entry list and the manifest; unpack keeps the two unchanged until the last
// file is written.
struct PlannedFile {
    const ArchiveEntry* entry;
    std::string path; // relative to the release folder
    const ManifestEntry* listed;
};

// Matches the archive's entries with MANIFEST before anything is written:
// every listed file once, in the size MANIFEST gives; nothing else but
// MANIFEST, its signature and folders, which come from the files' paths.
std::vector<PlannedFile> plan(const std::vector<ArchiveEntry>& entries, const std::string& folder,
                              const Manifest& manifest) {
    const std::string prefix = folder + '/';
    const std::set<std::string> signatureFiles{prefix + AppUpdateVerifier::manifestFileName.toStdString(),
                                               prefix + AppUpdateVerifier::signatureFileName.toStdString()};
    std::vector<PlannedFile> files;
    std::set<std::string> seen;
    for (const ArchiveEntry& entry : entries) {
        // Names are recorded before any entry is skipped, so a folder or signature file given
        // twice is refused too, and the check for missing files below can use the same set.
        if (!seen.insert(entry.name).second)
            notSigned(QStringLiteral("The archive lists a file twice."));
        // bundle.json is not among the exceptions: it must be listed in MANIFEST like any other
        // file, which is what ties the identity read from it to the signature.
        if (entry.name.ends_with('/') || signatureFiles.contains(entry.name))
            continue;
        // With folder "r", "r/bin/x" becomes "bin/x". An entry outside the folder is looked up as
        // an empty path, and the message names it in full.
        const std::string path =
            entry.name.starts_with(prefix) ? entry.name.substr(prefix.size()) : std::string();
        const auto listed = manifest.find(path);
        if (listed == manifest.end())
            notSigned(QStringLiteral("%1 is not listed in MANIFEST.").arg(shown(entry.name)));
        if (entry.type != 0 && entry.type != S_IFREG)
            notSigned(QStringLiteral("%1 is not a plain file.").arg(shown(path)));
        if (!entry.size || qint64(*entry.size) != listed->second.size)
            notSigned(QStringLiteral("%1 differs from MANIFEST.").arg(shown(path)));
        files.push_back({&entry, path, &listed->second});
    }
    // The loop above showed that each file entry is listed; this one shows the reverse, that each
    // listed file has an entry.
    for (const auto& [path, listed] : manifest)
        if (!seen.contains(prefix + path))
            notSigned(QStringLiteral("%1 is missing.").arg(shown(path)));
    return files;
}

// Writes files and folders below one root, never through a link, and never
// over anything that exists.
class Writer {
public:
    explicit Writer(std::string root) : m_root(std::move(root)) {}

    // Creates the folders of `relative`'s parent, piece by piece.
    void makeParents(const std::string& relative) {
        // For "r/a/b.txt" this creates "r" and then "r/a"; the last piece is left to the caller. A
        // path ending in a slash has its last folder created as well.
        for (size_t slash = relative.find('/'); slash != std::string::npos;
             slash = relative.find('/', slash + 1)) {
            const std::string folder = m_root + '/' + relative.substr(0, slash);
            if (m_folders.contains(folder))
                continue;
            // A folder that exists but was not made by this Writer fails here with EEXIST, so
            // nothing is unpacked into a folder or link found in place. 0700 keeps it private
            // until setFolderModes.
            if (::mkdir(folder.c_str(), 0700) != 0)
                broken(QStringLiteral("%1 could not be created: %2").arg(shown(folder), errnoText()));
            m_folders.insert(folder);
        }
    }

    // The caller owns the descriptor. O_EXCL refuses any existing name, links included, and the
    // file stays at 0600 until finish gives it its final mode.
    int create(const std::string& relative) {
        makeParents(relative);
        const std::string path = m_root + '/' + relative;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            broken(QStringLiteral("%1 could not be created: %2").arg(shown(relative), errnoText()));
        return fd;
    }

    static void write(int fd, const char* data, size_t size, const std::string& relative) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
        // interrupted by a signal before writing anything is repeated.
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                broken(QStringLiteral("%1 could not be written: %2").arg(shown(relative), errnoText()));
            done += size_t(n);
        }
    }

    // fchmod is not subject to the umask, unlike the mode given to open, so the file gets exactly
    // the mode asked for. It comes after the contents, so an incomplete file keeps 0600.
    static void finish(int fd, unsigned mode, const std::string& relative) {
        if (::fchmod(fd, mode_t(mode)) != 0)
            broken(QStringLiteral("%1 could not be written: %2").arg(shown(relative), errnoText()));
    }

    // Every folder gets 0755: its mode is never the archive's to choose.
    void setFolderModes() const {
        for (const std::string& folder : m_folders)
            if (::chmod(folder.c_str(), 0755) != 0)
                broken(QStringLiteral("%1 could not be set up: %2").arg(shown(folder), errnoText()));
    }

private:
    std::string m_root;
    std::set<std::string> m_folders;
};

// Closes the descriptor on every way out, including a throw halfway through a file. It must not be
// copied, or the descriptor would be closed twice.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Streams one listed file out of the archive, refusing it at the first byte
// past its listed size and when its digest differs.
void unpackFile(zip_t* archive, Writer& writer, const std::string& root, const PlannedFile& file) {
    const FdCloser out{writer.create(root + '/' + file.path)};
    const ZipFile in(zip_fopen_index(archive, file.entry->index, 0));
    if (!in)
        broken(QString::fromUtf8(zip_strerror(archive)));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(kChunk);
    qint64 written = 0;
    const qint64 size = file.listed->size;
    // With a listed size of 5 the first read asks for 6 bytes. An entry of 5 then yields 0 on the
    // next read, which asks for 1, and the loop ends; a sixth byte trips the check below before it
    // is written. As `written` never passes `size`, at least one byte is asked for, so a count of
    // 0 can only mean the end.
    for (;;) {
        // One byte more than may come is enough to tell an entry that runs on.
        const size_t wanted = size_t(std::min<qint64>(qint64(kChunk), size - written + 1));
        const zip_int64_t count = zip_fread(in.get(), buffer.data(), wanted);
        if (count < 0)
            broken(QString::fromUtf8(zip_file_strerror(in.get())));
        if (count == 0)
            break;
        if (written + count > size)
            notSigned(QStringLiteral("%1 is larger than MANIFEST says.").arg(shown(file.path)));
        hash.addData(QByteArrayView(buffer.data(), qsizetype(count)));
        Writer::write(out.fd, buffer.data(), size_t(count), file.path);
        written += count;
    }
    // Catches an entry that ended early as well as altered contents. toHex gives lowercase digits,
    // so the listed digest has to be lowercase to match.
    if (written != size || hash.result().toHex().toStdString() != file.listed->digest)
        notSigned(QStringLiteral("%1 differs from MANIFEST.").arg(shown(file.path)));
    Writer::finish(out.fd, file.listed->mode, file.path);
}

// For MANIFEST and its signature, which MANIFEST does not list and which therefore have no planned
// mode; both get 0644.
void writeWhole(Writer& writer, const std::string& relative, const QByteArray& bytes) {
    const FdCloser out{writer.create(relative)};
    Writer::write(out.fd, bytes.constData(), size_t(bytes.size()), relative);
    Writer::finish(out.fd, 0644, relative);
}

} // namespace

// `archiveFd` stays the caller's to close, though its offset is moved. The destination may exist
// already, but not with the release folder in it.
AppUpdateUnpacker::Unpacked AppUpdateUnpacker::unpack(int archiveFd, const QString& destination,
                                                      const AppUpdateRelease& release,
                                                      const QString& runningBuild) {
    Z_TRACE();
    // mkpath accepts an existing folder and leaves its mode alone, so the mode is set separately.
    if (!QDir().mkpath(destination) || ::chmod(QFile::encodeName(destination).constData(), 0700) != 0)
        broken(QStringLiteral("%1 could not be created.").arg(destination));
    // A refused archive leaves nothing behind.
    auto removeWritten = qScopeGuard([destination] { QDir(destination).removeRecursively(); });

    const ZipArchive archive = openArchive(archiveFd);
    const std::vector<ArchiveEntry> entries = listEntries(archive.get());
    const std::optional<std::string> folder = releaseFolderOf(entries);
    if (!folder)
        throw AppUpdateError::bundleNotFound();

    // Small files, read from the archive into memory: nothing is written
    // before the signature checks out.
    const auto small = [&](const QString& name, qint64 limit) -> std::optional<QByteArray> {
        const ArchiveEntry* entry = findEntry(entries, *folder + '/' + name.toStdString());
        return entry ? readEntry(archive.get(), *entry, limit) : std::nullopt;
    };
    // A bundle file over the limit is reported like one that is absent, since `small` gives none
    // for both. The same holds for MANIFEST and its signature below.
    const std::optional<QByteArray> bundle =
        small(AppUpdateVerifier::bundleFileName, AppUpdateVerifier::maxBundleFileBytes);
    if (!bundle)
        throw AppUpdateError::bundleNotFound();
    // This rejects a wrong build early, on bytes not yet covered by the signature. They are
    // covered once plan finds bundle.json in MANIFEST and unpackFile has matched its digest.
    AppUpdateVerifier::verifyIdentity(*bundle, release, runningBuild);
    const std::optional<QByteArray> manifestBytes =
        small(AppUpdateVerifier::manifestFileName, AppUpdateVerifier::maxManifestBytes);
    if (!manifestBytes)
        notSigned(QStringLiteral("MANIFEST is missing or not a plain file."));
    const std::optional<QByteArray> signature =
        small(AppUpdateVerifier::signatureFileName, AppUpdateVerifier::signatureBytes);
    if (!signature)
        notSigned(QStringLiteral("MANIFEST.sig is missing or not a plain file."));
    const Manifest manifest = AppUpdateVerifier::verifyManifest(*manifestBytes, *signature);
    const std::vector<PlannedFile> files = plan(entries, *folder, manifest);

    Writer writer(QFile::encodeName(destination).toStdString());
    // The trailing slash makes the release folder itself count as a parent, so it is created here.
    writer.makeParents(*folder + '/');
    for (const PlannedFile& file : files)
        unpackFile(archive.get(), writer, *folder, file);
    // These are the bytes that were verified above, written from memory rather than read from the
    // archive a second time.
    writeWhole(writer, *folder + '/' + AppUpdateVerifier::manifestFileName.toStdString(), *manifestBytes);
    writeWhole(writer, *folder + '/' + AppUpdateVerifier::signatureFileName.toStdString(), *signature);
    writer.setFolderModes();

    // The folder as it now lies on disk, checked whole once more.
    const QString unpacked = destination + QLatin1Char('/') + shown(*folder);
    // Comes last because it needs the final modes and both signature files in place. Until it
    // passes, the guard above still removes the whole destination, along with anything it held
    // before.
    AppUpdateVerifier::verifyBundle(unpacked, release, runningBuild);
    removeWritten.dismiss();
    return {unpacked, AppUpdateVerifier::digestOf(*manifestBytes)};
}

// Opens the archive by path and passes on the descriptor. The library check comes first so that
// its failure is reported ahead of any trouble opening the file.
AppUpdateUnpacker::Unpacked AppUpdateUnpacker::unpack(const QString& archive, const QString& destination,
                                                      const AppUpdateRelease& release,
                                                      const QString& runningBuild) {
    if (const QString& failure = UpdateLibraries::zipFailure(); !failure.isEmpty())
        broken(failure);
    const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        broken(errnoText());
    // Closing here does not disturb the archive, which reads through its own duplicate and is gone
    // by the time the call below returns.
    const FdCloser close{fd};
    return unpack(fd, destination, release, runningBuild);
}
