/*
 * Opens a path just long enough to fsync it; only file() reports whether that worked.
 */
#include "support/FileSync.h"

#include <fcntl.h>
#include <unistd.h>

namespace FileSync {

void folder(const QByteArray& folder) {
    // O_DIRECTORY makes the open fail on anything but a folder.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool file(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace FileSync
