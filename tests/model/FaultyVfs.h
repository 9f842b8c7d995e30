#pragma once

// A layer over SQLite's own file layer (the "unix" VFS), made the default
// for connections opened while it is installed, that fails chosen reads and
// writes as a failing disk does: one read of a page that comes back short
// (zeroes, SQLITE_IOERR_SHORT_READ, which SQLite reads as the page) or fails
// (SQLITE_IOERR_READ), and writes to a file that meet a full disk. Memory
// maps are refused, so every read passes through it.
//
//   FaultyVfs vfs;                                     // installed while it lives
//   vfs.failNextRead(path, (page - 1) * 4096, FaultyVfs::Fault::shortRead);
//   vfs.fillDiskFor(".repairing");

#include <QString>

class FaultyVfs {
public:
    enum class Fault { shortRead, ioError };

    FaultyVfs();
    ~FaultyVfs();
    FaultyVfs(const FaultyVfs&) = delete;
    FaultyVfs& operator=(const FaultyVfs&) = delete;

    // The next read of the file at `path` at `offset` fails, once.
    void failNextRead(const QString& path, qint64 offset, Fault fault);
    // Whether the armed read has failed.
    bool readFailed() const;
    // Writes to files whose name ends with `suffix` fail as a full disk.
    void fillDiskFor(const QString& suffix);
};
