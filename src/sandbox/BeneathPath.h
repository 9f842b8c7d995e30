#pragma once

// Files reached beneath a folder held open, for paths that come from outside
// while other processes may change the folder. Each component is opened from
// the descriptor of the one before it, never following a symbolic link and
// never climbing with "..", so a rename or a link made between a check and
// the use cannot lead anywhere else: what is judged is the descriptor held,
// and the work is done through it, never by opening the path again.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace BeneathPath {

// An owned file descriptor, closed with it.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

// What a walk reached: the deepest folder opened (O_PATH), how many of the
// components that took, and why it stopped short (an errno: ELOOP where a
// component is a symbolic link, ENOTDIR where it is no folder); 0 when it
// reached the end.
struct Walk {
    Descriptor folder;
    qsizetype depth = 0;
    int error = 0;
};

// The folder at `path`, links in its own path followed: the root the rest
// is opened beneath.
Walk openRoot(const QString& path);

// Opens the folders `components` (names, none of them "." or "..") one
// beneath the other from `from`; with `create`, makes each that is missing.
Walk walk(int from, const QStringList& components, bool create);

// Where the file `fd` refers to lies now: its absolute path as the kernel
// knows it; empty when that cannot be read.
QString realPath(int fd);

// The first `limit` bytes of the regular file at `path` (links followed),
// opened without blocking and judged by the descriptor: a FIFO, a device or
// a folder named there is no file, and neither is what cannot be opened.
// For the files the sandbox reads itself in a project, where a command may
// have put anything under a name git uses. `status`, when given, gets the
// descriptor's own stat data.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit, struct stat* status = nullptr);

// Replaces (or creates) `name` in `folder` whole, or leaves it as it was: a
// temporary made beside it, synced, then renamed over it. `mode` is the
// mode bits to keep; none for a new file (the process's default). 0 or the
// errno of the failure.
int replaceFile(int folder, const QByteArray& name, const QByteArray& bytes, std::optional<mode_t> mode);

} // namespace BeneathPath
