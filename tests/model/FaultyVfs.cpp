/*
 * Registers a copy of SQLite's "unix" VFS as the default, with its own xOpen, so that files opened
 * through it carry a method table that can inject errors. The constructor installs it; after that,
 * calls arm faults in one file-wide record, and the read, write and lock methods look there before
 * they pass the call on to the real file. The other methods forward directly, apart from those for
 * memory maps. Since the record and both VFS pointers are shared by the whole program, one
 * instance should live at a time.
 */
#include "FaultyVfs.h"

#include <QFile>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Tests arm these fields from one thread while SQLite may read them on another, so they are read
// and written under `lock`.
struct Faults {
    std::mutex lock;
    std::string readPath;
    // With -1 no read matches, as SQLite's offsets start at 0.
    sqlite3_int64 readOffset = -1;
    // A queue: the front fault goes to the next matching read and is then removed.
    std::vector<FaultyVfs::Fault> readFaults;
    int readsFailed = 0;
    std::string fullSuffix;
    std::string lockPath;
    int locksToRefuse = 0;
    int locksRefused = 0;
};
Faults faults;

sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs shimVfs;

// `base` must stay first: SQLite holds a sqlite3_file* to this block, and the methods cast that
// pointer back to ShimFile*. The real file's own structure lies directly behind this one.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
    // A pointer rather than a string, because SQLite hands over raw memory and runs no C++
    // constructor or destructor on it; shimOpen allocates the name and shimClose frees it.
    std::string* name;
};

sqlite3_file* real(sqlite3_file* file) {
    return reinterpret_cast<ShimFile*>(file)->real;
}

// An empty suffix matches nothing, so an unset `fullSuffix` fails no write. The length test keeps
// the subtraction below from wrapping round.
bool endsWith(const std::string& text, const std::string& suffix) {
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Frees the name alone; the block that holds both file structures belongs to SQLite.
int shimClose(sqlite3_file* file) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    const int rc = shim->real->pMethods->xClose(shim->real);
    delete shim->name;
    shim->name = nullptr;
    return rc;
}

int shimRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    {
        // The lock ends with this block, before the real read, so slow disk work does not hold up
        // other threads.
        const std::lock_guard lock(faults.lock);
        // As a disk fails every read that reaches a sector it cannot give.
        if (offset <= faults.readOffset && faults.readOffset < offset + amount &&
            !faults.readFaults.empty() && *shim->name == faults.readPath) {
            // A read matches when the armed offset lies inside its range. With 8192 armed, a read
            // of 4096 bytes at 8192 fails, while one at 4096 ends just before it and goes through.
            const FaultyVfs::Fault fault = faults.readFaults.front();
            faults.readFaults.erase(faults.readFaults.begin());
            ++faults.readsFailed;
            if (fault == FaultyVfs::Fault::ioError)
                return SQLITE_IOERR_READ;
            // SQLite expects the part of the buffer a short read did not fill to be zeroed; here
            // that is the whole buffer.
            std::memset(buffer, 0, size_t(amount));
            return SQLITE_IOERR_SHORT_READ;
        }
    }
    return shim->real->pMethods->xRead(shim->real, buffer, amount, offset);
}

int shimWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    {
        const std::lock_guard lock(faults.lock);
        // Unlike the read faults this one is not used up: matching writes fail until the suffix
        // changes or the FaultyVfs is destroyed. The suffix ".repairing" matches
        // "default.store.repairing" but not "default.store.repairing-wal".
        if (endsWith(*shim->name, faults.fullSuffix))
            return SQLITE_FULL;
    }
    return shim->real->pMethods->xWrite(shim->real, buffer, amount, offset);
}

int shimTruncate(sqlite3_file* file, sqlite3_int64 size) {
    return real(file)->pMethods->xTruncate(real(file), size);
}
int shimSync(sqlite3_file* file, int flags) {
    return real(file)->pMethods->xSync(real(file), flags);
}
int shimFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return real(file)->pMethods->xFileSize(real(file), size);
}
int shimLock(sqlite3_file* file, int level) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    {
        const std::lock_guard lock(faults.lock);
        // Counts down per call at whatever level is asked, so one transaction that climbs through
        // several levels can use up more than one refusal.
        if (faults.locksToRefuse > 0 && *shim->name == faults.lockPath) {
            --faults.locksToRefuse;
            ++faults.locksRefused;
            return SQLITE_BUSY;
        }
    }
    return real(file)->pMethods->xLock(real(file), level);
}
int shimUnlock(sqlite3_file* file, int level) {
    return real(file)->pMethods->xUnlock(real(file), level);
}
int shimCheckReservedLock(sqlite3_file* file, int* out) {
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int shimFileControl(sqlite3_file* file, int op, void* argument) {
    // No memory map: every read passes through xRead.
    if (op == SQLITE_FCNTL_MMAP_SIZE) {
        *static_cast<sqlite3_int64*>(argument) = 0;
        // The 0 written back tells SQLite that the limit in force is no mapping at all.
        return SQLITE_OK;
    }
    return real(file)->pMethods->xFileControl(real(file), op, argument);
}
int shimSectorSize(sqlite3_file* file) {
    return real(file)->pMethods->xSectorSize(real(file));
}
int shimDeviceCharacteristics(sqlite3_file* file) {
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int shimShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int shimShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* file) {
    real(file)->pMethods->xShmBarrier(real(file));
}
int shimShmUnmap(sqlite3_file* file, int deleteFlag) {
    return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}
// A null page with SQLITE_OK means "not mapped", and SQLite then falls back to xRead.
int shimFetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
}
int shimUnfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

// The entries are positional and must keep the order of sqlite3_io_methods. Version 3 is what
// makes SQLite look at the last two, xFetch and xUnfetch.
const sqlite3_io_methods shimMethods = {
    3,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReservedLock,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    shimShmMap,
    shimShmLock,
    shimShmBarrier,
    shimShmUnmap,
    shimFetch,
    shimUnfetch,
};

int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    // The space behind ShimFile is there because the constructor adds the real VFS's szOsFile to
    // the size SQLite allocates.
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->name = nullptr;
    const int rc = realVfs->xOpen(realVfs, name, shim->real, flags, outFlags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open. The shim therefore
    // mirrors the real file: null here means no close will come, so no name may be allocated yet.
    if (!shim->real->pMethods) {
        shim->base.pMethods = nullptr;
        return rc;
    }
    // Temporary files come with a null name, stored as an empty one.
    shim->name = new std::string(name ? name : "");
    shim->base.pMethods = &shimMethods;
    return rc;
}

} // namespace

FaultyVfs::FaultyVfs() {
    realVfs = sqlite3_vfs_find("unix");
    // Copying the whole structure keeps the real VFS's other methods and its pAppData, which those
    // methods rely on.
    shimVfs = *realVfs;
    shimVfs.zName = "faulty";
    shimVfs.pNext = nullptr;
    shimVfs.szOsFile = int(sizeof(ShimFile)) + realVfs->szOsFile;
    shimVfs.xOpen = shimOpen;
    sqlite3_vfs_register(&shimVfs, 1);
}

FaultyVfs::~FaultyVfs() {
    sqlite3_vfs_unregister(&shimVfs);
    // Registering a VFS again with 1 makes it the default once more.
    sqlite3_vfs_register(realVfs, 1);
    const std::lock_guard lock(faults.lock);
    faults.readOffset = -1;
    faults.readFaults.clear();
    faults.readsFailed = 0;
    faults.fullSuffix.clear();
    faults.locksToRefuse = 0;
    faults.locksRefused = 0;
}

void FaultyVfs::failNextReads(const QString& path, qint64 offset, std::vector<Fault> readFaults) {
    const std::lock_guard lock(faults.lock);
    // Compared byte for byte with the name SQLite opened, so `path` must be the full path in the
    // file system's encoding.
    faults.readPath = QFile::encodeName(path).toStdString();
    faults.readOffset = offset;
    faults.readFaults = std::move(readFaults);
    faults.readsFailed = 0;
}

int FaultyVfs::readsFailed() const {
    const std::lock_guard lock(faults.lock);
    return faults.readsFailed;
}

void FaultyVfs::refuseNextLocks(const QString& path, int count) {
    const std::lock_guard lock(faults.lock);
    faults.lockPath = QFile::encodeName(path).toStdString();
    faults.locksToRefuse = count;
    faults.locksRefused = 0;
}

int FaultyVfs::locksRefused() const {
    const std::lock_guard lock(faults.lock);
    return faults.locksRefused;
}

void FaultyVfs::fillDiskFor(const QString& suffix) {
    const std::lock_guard lock(faults.lock);
    faults.fullSuffix = QFile::encodeName(suffix).toStdString();
}
