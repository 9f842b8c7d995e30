#include "git/GitStatPass.h"

#include "git/GitHandles.h"
#include "git/GitIndexFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

// Below this many indexed files one thread walks the tree: starting more
// costs more than they save.
constexpr size_t kMinEntriesForThreads = 8000;
// A folder with at least this many entries below it is worth handing to
// another thread; smaller ones are walked by the thread that found them.
constexpr size_t kMinEntriesPerTask = 200;
// At most this many folders wait for a thread, each holding its descriptor.
constexpr size_t kMaxQueuedTasks = 64;
constexpr unsigned kMaxThreads = 4; // more cost CPU in the kernel and gain no time

constexpr unsigned kFileMode = 0100644;
constexpr unsigned kExecutableMode = 0100755;
constexpr unsigned kLinkMode = 0120000;
constexpr unsigned kGitlinkMode = 0160000;

// One folder of the tree to walk: its open descriptor, its path with a
// trailing slash ("" for the top) and the index entries below it.
struct Folder {
    int fd = -1;
    std::string prefix;
    size_t first = 0;
    size_t last = 0;
};

// A name in a folder of the index: a file (with its stages) or a folder.
struct Child {
    std::string_view name;
    bool folder = false;
    size_t first = 0;
    size_t last = 0;
};

// What one thread of a walk keeps: what it found, and its buffer for folder
// listings (not a thread-local: a thread's first thread-local object with a
// destructor waits out any library being loaded meanwhile).
struct Walker {
    std::vector<std::string> found;
    std::vector<char> names = std::vector<char>(32768);
};

struct DiskName {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

bool sameTime(const git_index_time& time, const timespec& disk) {
    return time.seconds == int32_t(disk.tv_sec) && time.nanoseconds == uint32_t(disk.tv_nsec);
}

// The index's mode for what is on disk; 0 for what a file entry cannot be.
unsigned indexMode(mode_t disk) {
    if (S_ISREG(disk))
        return (disk & S_IXUSR) ? kExecutableMode : kFileMode;
    if (S_ISLNK(disk))
        return kLinkMode;
    return 0;
}

class Walk {
public:
    Walk(const GitIndexFile& index, time_t racyFrom, size_t minEntriesPerTask)
        : m_index(index), m_racyFrom(racyFrom), m_minEntriesPerTask(minEntriesPerTask) {}

    // Walks `top` and everything below it on `threads` threads.
    std::optional<std::vector<std::string>> run(Folder top, int threads) {
        if (threads < 2) {
            Walker walker;
            walk(top, walker);
            m_found = std::move(walker.found);
            return result();
        }
        m_parallel = true;
        m_queue.push_back(std::move(top));
        m_pending = 1;
        std::vector<std::thread> workers;
        for (int i = 1; i < threads; ++i)
            workers.emplace_back([this] { work(); });
        work();
        for (std::thread& worker : workers)
            worker.join();
        return result();
    }

private:
    std::optional<std::vector<std::string>> result() {
        if (m_failed)
            return std::nullopt;
        return std::move(m_found);
    }

    void work() {
        Walker walker;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_pending == 0; });
            if (m_queue.empty())
                break;
            Folder folder = std::move(m_queue.back());
            m_queue.pop_back();
            lock.unlock();
            walk(folder, walker);
            lock.lock();
            if (--m_pending == 0)
                m_wake.notify_all();
        }
        m_found.insert(m_found.end(), std::make_move_iterator(walker.found.begin()),
                       std::make_move_iterator(walker.found.end()));
    }

    // Hands `folder` to another thread when it is big enough and there is
    // room; false: the caller walks it itself.
    bool share(Folder& folder) {
        if (!m_parallel || folder.last - folder.first < m_minEntriesPerTask)
            return false;
        const std::lock_guard lock(m_mutex);
        if (m_queue.size() >= kMaxQueuedTasks)
            return false;
        m_queue.push_back(std::move(folder));
        ++m_pending;
        m_wake.notify_one();
        return true;
    }

    // The names in `index` folder [first, last) one level below `prefix`.
    std::vector<Child> children(const Folder& folder) const {
        std::vector<Child> result;
        const size_t skip = folder.prefix.size();
        for (size_t i = folder.first; i < folder.last;) {
            const char* rest = m_index.path(i) + skip;
            const char* slash = std::strchr(rest, '/');
            const std::string_view name(rest, slash ? size_t(slash - rest) : std::strlen(rest));
            size_t j = i + 1;
            // The index is sorted by path: what shares this name is one run.
            while (j < folder.last) {
                const char* next = m_index.path(j) + skip;
                if (std::strncmp(next, name.data(), name.size()) != 0 ||
                    next[name.size()] != (slash ? '/' : '\0'))
                    break;
                ++j;
            }
            result.push_back({name, slash != nullptr, i, j});
            i = j;
        }
        std::sort(result.begin(), result.end(),
                  [](const Child& a, const Child& b) { return a.name < b.name; });
        return result;
    }

    // Whether an indexed file's stat data says it may have changed.
    bool fileChanged(int dirFd, const Child& child) const {
        if (child.last - child.first != 1)
            return true; // the stages of a conflict
        const git_index_entry held = m_index.entry(child.first);
        const git_index_entry* entry = &held;
        if (GIT_INDEX_ENTRY_STAGE(entry) != 0 || entry->mode == kGitlinkMode ||
            (entry->flags & GIT_INDEX_ENTRY_VALID) ||
            (entry->flags_extended & (GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE)))
            return true;
        struct stat disk {};
        const std::string name(child.name);
        if (fstatat(dirFd, name.c_str(), &disk, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        return indexMode(disk.st_mode) != entry->mode || entry->file_size != uint32_t(disk.st_size) ||
               !sameTime(entry->mtime, disk.st_mtim) || !sameTime(entry->ctime, disk.st_ctim) ||
               entry->ino != uint32_t(disk.st_ino) || entry->uid != disk.st_uid ||
               entry->gid != disk.st_gid || disk.st_mtim.tv_sec >= m_racyFrom;
    }

    void walk(Folder& folder, Walker& walker) {
        std::vector<std::string>& found = walker.found;
        std::vector<DiskName> disk;
        if (!readNames(folder, walker.names, disk)) {
            close(folder.fd);
            if (folder.prefix.empty())
                m_failed = true;
            else
                found.push_back(folder.prefix.substr(0, folder.prefix.size() - 1));
            return;
        }
        std::sort(disk.begin(), disk.end(),
                  [](const DiskName& a, const DiskName& b) { return a.name < b.name; });
        const std::vector<Child> indexed = children(folder);
        const int fd = folder.fd;

        auto onDisk = disk.begin();
        bool untracked = false;
        for (const Child& child : indexed) {
            while (onDisk != disk.end() && std::string_view(onDisk->name) < child.name) {
                found.push_back(folder.prefix + (onDisk++)->name); // not in the index
                untracked = true;
            }
            const bool present = onDisk != disk.end() && std::string_view(onDisk->name) == child.name;
            const unsigned char type = present ? (onDisk++)->type : static_cast<unsigned char>(DT_UNKNOWN);
            if (!present) {
                found.push_back(folder.prefix + std::string(child.name)); // missing
            } else if (!child.folder) {
                if (fileChanged(fd, child))
                    found.push_back(folder.prefix + std::string(child.name));
            } else {
                // Only a real folder is walked; a file, a link or anything
                // else where the index has a folder is libgit2's to classify.
                const std::string name(child.name);
                const int childFd =
                    type == DT_DIR || type == DT_UNKNOWN
                        ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                        : -1;
                if (childFd < 0) {
                    found.push_back(folder.prefix + name);
                    continue;
                }
                Folder below{childFd, folder.prefix + name + '/', child.first, child.last};
                if (!share(below))
                    walk(below, walker);
            }
        }
        for (; onDisk != disk.end(); ++onDisk) {
            found.push_back(folder.prefix + onDisk->name);
            untracked = true;
        }
        // libgit2 enters a folder of the working tree only when its index, as
        // the paths limit it, holds something below: one indexed file (its
        // stat data unchanged, so it costs a stat) opens the way to the names
        // beside it.
        if (untracked && !folder.prefix.empty() && folder.first < folder.last)
            found.emplace_back(m_index.path(folder.first));
        close(fd);
    }

    // The names in `folder` ("." and "..", and ".git" at the top, left out),
    // read from its descriptor directly: a directory stream would cost two
    // more calls into the kernel and a buffer of its own for every folder.
    // False when the folder cannot be read to its end.
    static bool readNames(const Folder& folder, std::vector<char>& buffer, std::vector<DiskName>& names) {
        for (;;) {
            const ssize_t got = getdents64(folder.fd, buffer.data(), buffer.size());
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
                    (folder.prefix.empty() && std::strcmp(name, ".git") == 0))
                    continue;
                names.push_back({name, entry->d_type});
            }
        }
    }

    const GitIndexFile& m_index;
    const time_t m_racyFrom;
    const size_t m_minEntriesPerTask;
    std::vector<std::string> m_found;
    bool m_failed = false; // the top folder could not be read
    bool m_parallel = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Folder> m_queue;
    int m_pending = 0;
};

// Settings under which libgit2 matches paths or modes otherwise than byte
// for byte and bit for bit.
bool settingsMatchPlainly(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0 || !raw)
        return false;
    const std::unique_ptr<git_config, GitHandles::Freer<git_config, git_config_free>> config(raw);
    int ignoreCase = 0;
    int symlinks = 1;
    int precompose = 0;
    const auto read = [&](const char* name, int& value) {
        const int rc = git_config_get_bool(&value, config.get(), name);
        return rc == 0 || rc == GIT_ENOTFOUND;
    };
    return read("core.ignorecase", ignoreCase) && read("core.symlinks", symlinks) &&
           read("core.precomposeunicode", precompose) && !ignoreCase && symlinks && !precompose;
}

} // namespace

namespace GitStatPass {

bool matchesPlainly(git_repository* repo) {
    return settingsMatchPlainly(repo);
}

std::optional<std::vector<std::string>> changedPaths(const std::string& workdir, const GitIndexFile& index,
                                                     int threads, struct stat* walked) {
    const size_t count = index.size();
    const int top = open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return std::nullopt;
    if (walked && fstat(top, walked) != 0) {
        close(top);
        return std::nullopt;
    }
    int used = threads;
    if (used <= 0)
        used =
            count >= kMinEntriesForThreads ? std::min(kMaxThreads, std::thread::hardware_concurrency()) : 1;
    Walk walk(index, index.modified().tv_sec, threads > 0 ? 1 : kMinEntriesPerTask);
    return walk.run(Folder{top, {}, 0, count}, int(used));
}

std::optional<std::vector<std::string>> changedPaths(git_repository* repo, const GitIndexFile& index,
                                                     int threads) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir || !matchesPlainly(repo))
        return std::nullopt;
    return changedPaths(std::string(workdir), index, threads);
}

} // namespace GitStatPass
