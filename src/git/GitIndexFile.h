#pragma once

// A repository's index file read as it is on disk, without libgit2: its
// entries (versions 2, 3 and 4, prefix-compressed paths included) and the
// cached trees, checked against the file's checksum. Gives no answer for
// anything it does not fully understand (another version, a required
// extension such as a split or sparse index, an unknown flag, entries out of
// order, a wrong checksum): the caller then lets libgit2 read the index whole.
//
// Lets a read look at the entries of the paths that may have changed only,
// and hand libgit2 a small index of just those (see smallIndex()).
//
//   if (auto file = GitIndexFile::read(path)) { for (size_t i = 0; i < file->size(); ++i) file->path(i); }

#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2/index.h>

// Reads exactly `size` bytes from `fd` into `into`; false on an error or an
// early end (a file cut short while read).
bool readWhole(int fd, char* into, size_t size);

class GitIndexFile {
public:
    // Whether a file is checked against its checksum as it is read (none
    // when it does not match), or later by checksumMatches(): a big file's
    // sum can then be taken on another thread while its entries are used.
    enum class Checksum { checked, later };

    // The index file at `path`; none when missing, unreadable or not
    // understood in full.
    static std::shared_ptr<const GitIndexFile> read(const std::string& path,
                                                    Checksum checksum = Checksum::checked);
    // Reads the entries of `bytes`, the whole content of an index file,
    // whose stat data is `disk`.
    static std::shared_ptr<const GitIndexFile> parse(std::string bytes, const struct stat& disk,
                                                     Checksum checksum = Checksum::checked);
    // Whether the file's content matches its checksum.
    bool checksumMatches() const;
    // The file's size in bytes.
    size_t bytes() const { return m_size; }

    // The entries, in path order, then by stage.
    size_t size() const { return m_count; }
    // The path of entry `i`; valid while this object is.
    const char* path(size_t i) const { return m_slots[i].path; }
    // Entry `i` in full, its path as path(i).
    git_index_entry entry(size_t i) const;
    // The cached trees ("TREE" extension) as stored; empty when there are none.
    std::string_view cacheTree() const { return m_cacheTree; }
    // Whether `path` names an attributes file.
    static bool isAttributesFile(std::string_view path);
    // Whether the index holds an attributes file.
    bool hasAttributesFiles() const { return !m_attributes.empty(); }
    // Whether an entry is only intended to be added.
    bool hasIntentToAdd() const { return m_intentToAdd; }
    // When the file was last changed, as it was read: files changed since
    // cannot be told apart by their stat data.
    const timespec& modified() const { return m_stat.st_mtim; }
    // Whether `disk` (a stat of the same path) is still the file read.
    bool sameFile(const struct stat& disk) const;

    // The position of the first entry not before `path`.
    size_t lowerBound(std::string_view path) const;

    // A new in-memory index holding the entries of `paths` (literal, sorted
    // and unique: files, and folders standing for everything below them) and
    // every attributes file, which libgit2 consults from the index. Entries
    // that may have changed unseen since the file was written (racy) get a
    // modification time no file has, so that libgit2 reads their content.
    // Null when libgit2 refuses an entry.
    git_index* smallIndex(const std::vector<std::string>& paths) const;

    ~GitIndexFile();
    GitIndexFile(const GitIndexFile&) = delete;
    GitIndexFile& operator=(const GitIndexFile&) = delete;

private:
    GitIndexFile() = default;
    bool parse(const char* data, size_t size, Checksum checksum);

    // Memory mapped in one go, for the file and the entries: a block from
    // the allocator would be faulted in page by page, which costs more than
    // reading the file.
    struct Mapping {
        void* data = nullptr;
        size_t size = 0;
    };
    static Mapping map(size_t size);

    std::string m_bytes; // the file when given as bytes
    Mapping m_file;      // the file when read from disk
    std::string m_paths; // v4 paths, rebuilt from their compressed form
    Mapping m_entryRoom;
    struct Slot {
        const char* raw;  // the entry in the file
        const char* path; // its path, NUL-terminated
    };
    const char* m_data = nullptr; // the whole file, as read or given
    size_t m_size = 0;
    Slot* m_slots = nullptr;
    size_t m_count = 0;
    std::vector<size_t> m_attributes; // the entries of attributes files
    std::string_view m_cacheTree;
    bool m_intentToAdd = false;
    struct stat m_stat {};
};
