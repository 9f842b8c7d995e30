#pragma once

// A layer over SQLite's own file layer (the "unix" VFS), made the default
// for connections opened while it is installed, that fails chosen reads and
// writes as a failing disk does: reads of a page that come back short
// (zeroes, SQLITE_IOERR_SHORT_READ, which SQLite reads as the page) or fail
// (SQLITE_IOERR_READ), writes to a file that meet a full disk, and locks
// refused as when another connection holds the file's lock (SQLITE_BUSY).
// Memory maps are refused, so every read passes through it.
//
//   FaultyVfs vfs;                                     // installed while it lives
//   vfs.failNextReads(path, (page - 1) * 4096, {FaultyVfs::Fault::shortRead});
//   vfs.fillDiskFor(".repairing");

#include <QString>

#include <vector>

class FaultyVfs {
public:
    enum class Fault { shortRead, ioError };

    FaultyVfs();
    ~FaultyVfs();
    FaultyVfs(const FaultyVfs&) = delete;
    FaultyVfs& operator=(const FaultyVfs&) = delete;

    // The next reads of the file at `path` at `offset` fail, one fault each, in turn.
    void failNextReads(const QString& path, qint64 offset, std::vector<Fault> faults);
    // How many of the armed reads have failed.
    int readsFailed() const;
    // Writes to files whose name ends with `suffix` fail as a full disk.
    void fillDiskFor(const QString& suffix);
    // The next `count` locks asked of the file at `path` are refused as busy.
    void refuseNextLocks(const QString& path, int count);
    // How many locks were refused.
    int locksRefused() const;
};
