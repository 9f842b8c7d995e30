/*
 * Reaches folders one component at a time from an open descriptor, refusing links on the way, and
 * reads and replaces files. A walk starts at a descriptor such as the one openRoot gives and
 * returns the folder it reached, still open; replaceFile then works relative to such a folder, so
 * renaming a parent meanwhile does not redirect it. Failures come back as errno values, or as an
 * empty result from realPath and readRegularFile.
 */
#include "sandbox/BeneathPath.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BeneathPath {

Descriptor::~Descriptor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // Leaves the other at -1, so that only one of the two closes the descriptor.
        m_fd = other.release();
    }
    return *this;
}

int Descriptor::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

namespace {

// One component opened from `folder` as it is: a link is refused, not
// followed, and anything but a folder is no step further.
int openStep(int folder, const QByteArray& name, Descriptor& opened) {
    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so the check below can tell
    // a link (ELOOP) from a plain file (ENOTDIR).
    const int fd = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    Descriptor step(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return errno;
    if (S_ISLNK(status.st_mode))
        return ELOOP;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    opened = std::move(step);
    return 0;
}

} // namespace

Walk openRoot(const QString& path) {
    // Links in the root's own path are followed; the refusal begins with the components below it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {{}, 0, errno};
    return {Descriptor(fd), 0, 0};
}

Walk walk(int from, const QStringList& components, bool create) {
    Walk reached;
    // A duplicate, so the caller keeps `from`, and an empty list yields a descriptor of the
    // starting folder at depth 0.
    const int start = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (start < 0)
        return {{}, 0, errno};
    reached.folder = Descriptor(start);
    // Hands back the deepest folder reached along with the error: for a/b/c with c absent and
    // `create` off, that is b, depth 2 and ENOENT.
    const auto stop = [&reached](int error) {
        reached.error = error;
        return std::move(reached);
    };
    for (const QString& component : components) {
        const QByteArray name = QFile::encodeName(component);
        // Each name must be exactly one step down; ".." or a slash would let a single open leave
        // the folder or pass through unchecked ones.
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
            return stop(EINVAL);
        Descriptor next;
        int error = openStep(reached.folder.get(), name, next);
        if (error == ENOENT && create) {
            // Another process may make it meanwhile: theirs is taken as it
            // is, and refused the same way when it is a link.
            if (::mkdirat(reached.folder.get(), name.constData(), 0777) != 0 && errno != EEXIST)
                return stop(errno);
            error = openStep(reached.folder.get(), name, next);
        }
        if (error != 0)
            return stop(error);
        reached.folder = std::move(next);
        ++reached.depth;
    }
    return reached;
}

QString realPath(int fd) {
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link, target.data(), size_t(target.size()));
    // readlink cuts a long target without saying so, so a full buffer counts as failure. Targets
    // that are no path, such as a pipe's "pipe:[123]", are refused too.
    if (length <= 0 || length >= target.size() || target[0] != '/')
        return {};
    target.truncate(length);
    return QFile::decodeName(target);
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit, struct stat* judged) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type is judged only
    // afterwards, on the open descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const Descriptor file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    if (judged)
        *judged = status;
    // Takes at most the first `limit` bytes: a size of 10 with limit 4 reads 4. `limit` must not
    // be negative, as clamp needs ordered bounds.
    QByteArray bytes(qsizetype(std::clamp<qint64>(status.st_size, 0, limit)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // an error, or the file shrank meanwhile
        filled += got;
    }
    // Cuts off the part of the buffer that was never filled.
    bytes.truncate(filled);
    return bytes;
}

// Writes a temporary file in the same folder and renames it over `name`, so a reader sees the old
// content or the whole new one. Returns 0 or an errno value.
int replaceFile(int folder, const QByteArray& name, const QByteArray& bytes, std::optional<mode_t> mode) {
    QByteArray temporary;
    Descriptor file;
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        temporary = ".zorvan-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        // A new file gets the process's default mode; an existing one keeps
        // its own, set before anything is written.
        const int fd = ::openat(folder, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666);
        if (fd >= 0)
            file = Descriptor(fd);
        else if (errno != EEXIST)
            return errno;
    }
    if (!file.valid())
        return EEXIST;
    // Takes the error by value, so it is read before unlinkat can change errno.
    const auto failed = [&](int error) {
        ::unlinkat(folder, temporary.constData(), 0);
        return error;
    };
    // fchmod ignores the umask, unlike the mode given at creation; the mask keeps permission bits
    // only, so 04755 becomes 0755.
    if (mode && ::fchmod(file.get(), *mode & 0777) != 0)
        return failed(errno);
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t wrote =
            ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return failed(errno);
        written += wrote;
    }
    // Flushed before the rename, so that the name does not come to stand for content not yet
    // written out.
    if (::fsync(file.get()) != 0)
        return failed(errno);
    // Released first, so the destructor does not close the same number again.
    if (::close(file.release()) != 0)
        return failed(errno);
    // Where `name` is a link, the link itself is replaced, not the file it points to.
    if (::renameat(folder, temporary.constData(), folder, name.constData()) != 0)
        return failed(errno);
    return 0;
}

} // namespace BeneathPath
