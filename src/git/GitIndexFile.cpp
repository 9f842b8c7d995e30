#include "git/GitIndexFile.h"

#include "git/GitHandles.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <git2/oid.h>

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kChecksumSize = 20; // SHA-1; other object formats are not read
constexpr size_t kStatSize = 40;     // ten 32-bit fields
constexpr size_t kFlagsOffset = kStatSize + GIT_OID_RAWSZ;
constexpr uint16_t kKnownExtendedFlags = GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE;
constexpr std::string_view kAttributesName = ".gitattributes";

uint32_t bigEndian32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}
uint16_t bigEndian16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(u[0] << 8 | u[1]);
}

bool knownMode(uint32_t mode) {
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK ||
           mode == GIT_FILEMODE_COMMIT;
}

// Version 4's path compression: how many bytes to drop from the end of the
// previous path, in git's offset encoding.
bool readStrip(const char*& p, const char* end, size_t& value) {
    if (p == end)
        return false;
    auto byte = static_cast<unsigned char>(*p++);
    value = byte & 0x7f;
    while (byte & 0x80) {
        if (p == end || value > (SIZE_MAX >> 8))
            return false;
        byte = static_cast<unsigned char>(*p++);
        value = ((value + 1) << 7) | (byte & 0x7f);
    }
    return true;
}

} // namespace

bool readWhole(int fd, char* into, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t got = ::read(fd, into + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

bool GitIndexFile::isAttributesFile(std::string_view path) {
    if (!path.ends_with(kAttributesName))
        return false;
    return path.size() == kAttributesName.size() || path[path.size() - kAttributesName.size() - 1] == '/';
}

GitIndexFile::~GitIndexFile() {
    for (const Mapping& mapping : {m_file, m_entryRoom})
        if (mapping.data)
            munmap(mapping.data, mapping.size);
}

GitIndexFile::Mapping GitIndexFile::map(size_t size) {
    if (size == 0)
        return {};
    void* data =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return data == MAP_FAILED ? Mapping{} : Mapping{data, size};
}

std::shared_ptr<const GitIndexFile> GitIndexFile::read(const std::string& path, Checksum checksum) {
    // A FIFO in its place is no index (and is not waited on).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    // Read, not mapped: a file mapped and then cut short by another program
    // would kill us on the next touch.
    std::shared_ptr<GitIndexFile> file(new GitIndexFile);
    bool ok = fstat(fd, &file->m_stat) == 0 && S_ISREG(file->m_stat.st_mode) &&
              (file->m_file = map(size_t(file->m_stat.st_size))).data;
    auto* bytes = static_cast<char*>(file->m_file.data);
    ok = ok && readWhole(fd, bytes, file->m_file.size);
    close(fd);
    if (!ok || !file->parse(bytes, file->m_file.size, checksum))
        return nullptr;
    return file;
}

std::shared_ptr<const GitIndexFile> GitIndexFile::parse(std::string bytes, const struct stat& disk,
                                                        Checksum checksum) {
    std::shared_ptr<GitIndexFile> file(new GitIndexFile);
    file->m_bytes = std::move(bytes);
    file->m_stat = disk;
    if (!file->parse(file->m_bytes.data(), file->m_bytes.size(), checksum))
        return nullptr;
    return file;
}

bool GitIndexFile::checksumMatches() const {
    const QByteArray sum = QCryptographicHash::hash(QByteArrayView(m_data, qsizetype(m_size - kChecksumSize)),
                                                    QCryptographicHash::Sha1);
    return std::memcmp(sum.constData(), m_data + m_size - kChecksumSize, kChecksumSize) == 0;
}

bool GitIndexFile::parse(const char* const data, const size_t size, Checksum checksum) {
    if (size < kHeaderSize + kChecksumSize || std::memcmp(data, "DIRC", 4) != 0)
        return false;
    m_data = data;
    m_size = size;
    if (checksum == Checksum::checked && !checksumMatches())
        return false;
    const uint32_t version = bigEndian32(data + 4);
    if (version < 2 || version > 4)
        return false;
    const uint32_t count = bigEndian32(data + 8);
    const char* p = data + kHeaderSize;
    const char* const end = data + size - kChecksumSize;
    if (size_t(end - p) / (kFlagsOffset + 2) < count)
        return false;
    // Each entry is kept as where it lies in the file and its path, and
    // read in full only when asked for: a few bytes to write per entry, not
    // a whole libgit2 entry.
    m_entryRoom = map(count * sizeof(Slot));
    if (count > 0 && !m_entryRoom.data)
        return false;
    Slot* const slots = static_cast<Slot*>(m_entryRoom.data);
    m_slots = slots;
    m_count = count;
    std::vector<size_t> pathOffsets; // version 4: where each path starts in m_paths
    std::string_view previous;
    int previousStage = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (size_t(end - p) < kFlagsOffset + 2)
            return false;
        slots[i].raw = p;
        if (!knownMode(bigEndian32(p + 24)))
            return false; // a folder of a sparse index, or unknown
        const uint16_t flags = bigEndian16(p + kFlagsOffset);
        const int stage = (flags & GIT_INDEX_ENTRY_STAGEMASK) >> GIT_INDEX_ENTRY_STAGESHIFT;
        const char* name = p + kFlagsOffset + 2;
        if (flags & GIT_INDEX_ENTRY_EXTENDED) {
            if (version < 3 || end - name < 2)
                return false;
            const uint16_t extended = bigEndian16(name);
            if (extended & ~kKnownExtendedFlags)
                return false;
            m_intentToAdd = m_intentToAdd || (extended & GIT_INDEX_ENTRY_INTENT_TO_ADD);
            name += 2;
        }
        size_t strip = 0;
        if (version == 4 && (!readStrip(name, end, strip) || strip > previous.size()))
            return false;
        const char* nul = static_cast<const char*>(std::memchr(name, '\0', size_t(end - name)));
        if (!nul)
            return false;
        std::string_view path;
        if (version == 4) {
            // The previous path lives in the same string: make room first,
            // so that it stays where it is while it is copied.
            std::string& paths = m_paths;
            const size_t start = paths.size();
            const size_t kept = previous.size() - strip;
            const size_t previousStart = pathOffsets.empty() ? 0 : pathOffsets.back();
            const size_t needed = start + kept + size_t(nul - name) + 1;
            if (needed > paths.capacity())
                paths.reserve(std::max(needed, paths.capacity() * 2));
            paths.append(paths.data() + previousStart, kept);
            paths.append(name, nul);
            paths.push_back('\0');
            pathOffsets.push_back(start);
            previous = std::string_view(paths).substr(previousStart, previous.size());
            path = std::string_view(paths).substr(start, needed - start - 1);
            p = nul + 1;
        } else {
            path = std::string_view(name, size_t(nul - name));
            slots[i].path = name;
            // Entries are padded with NULs to a multiple of eight bytes.
            const size_t length = (size_t(name - p) + path.size() + 8) & ~size_t(7);
            if (length > size_t(end - p))
                return false;
            p += length;
        }
        if (path.empty())
            return false;
        // In path order, then by stage, as everything after relies on.
        if (i > 0) {
            const int order = previous.compare(path);
            if (order > 0 || (order == 0 && previousStage >= stage))
                return false;
        }
        if (isAttributesFile(path))
            m_attributes.push_back(i);
        previous = path;
        previousStage = stage;
    }
    // Version 4's paths were appended to one string: point at them only now.
    for (size_t i = 0; i < pathOffsets.size(); ++i)
        slots[i].path = m_paths.data() + pathOffsets[i];

    while (p != end) {
        if (end - p < 8)
            return false;
        const uint32_t size = bigEndian32(p + 4);
        if (size > size_t(end - p - 8))
            return false;
        // An extension named in lower case must be understood to read the
        // index right (a split index, a sparse one); others may be skipped.
        if (std::memcmp(p, "TREE", 4) == 0)
            m_cacheTree = std::string_view(p + 8, size);
        else if (p[0] < 'A' || p[0] > 'Z')
            return false;
        p += 8 + size;
    }
    return true;
}

bool GitIndexFile::sameFile(const struct stat& disk) const {
    return disk.st_ino == m_stat.st_ino && disk.st_dev == m_stat.st_dev && disk.st_size == m_stat.st_size &&
           disk.st_mtim.tv_sec == m_stat.st_mtim.tv_sec && disk.st_mtim.tv_nsec == m_stat.st_mtim.tv_nsec &&
           disk.st_ctim.tv_sec == m_stat.st_ctim.tv_sec && disk.st_ctim.tv_nsec == m_stat.st_ctim.tv_nsec;
}

git_index_entry GitIndexFile::entry(size_t i) const {
    const char* p = m_slots[i].raw;
    git_index_entry entry{};
    entry.ctime = {int32_t(bigEndian32(p)), bigEndian32(p + 4)};
    entry.mtime = {int32_t(bigEndian32(p + 8)), bigEndian32(p + 12)};
    entry.dev = bigEndian32(p + 16);
    entry.ino = bigEndian32(p + 20);
    entry.mode = bigEndian32(p + 24);
    entry.uid = bigEndian32(p + 28);
    entry.gid = bigEndian32(p + 32);
    entry.file_size = bigEndian32(p + 36);
    // Copied by hand rather than by git_oid_fromraw: the stat pass reads
    // entries while libgit2 is still loading, and would wait for it.
    static_assert(sizeof entry.id.id == GIT_OID_RAWSZ);
    std::memcpy(entry.id.id, p + kStatSize, GIT_OID_RAWSZ);
    entry.flags = bigEndian16(p + kFlagsOffset);
    if (entry.flags & GIT_INDEX_ENTRY_EXTENDED)
        entry.flags_extended = bigEndian16(p + kFlagsOffset + 2);
    entry.path = m_slots[i].path;
    return entry;
}

size_t GitIndexFile::lowerBound(std::string_view path) const {
    size_t first = 0;
    size_t count = m_count;
    while (count > 0) {
        const size_t half = count / 2;
        if (std::string_view(m_slots[first + half].path) < path) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

git_index* GitIndexFile::smallIndex(const std::vector<std::string>& paths) const {
    std::vector<size_t> chosen = m_attributes;
    const size_t count = m_count;
    for (const std::string& path : paths) {
        for (size_t i = lowerBound(path); i < count && path == m_slots[i].path; ++i)
            chosen.push_back(i);
        const std::string prefix = path + '/';
        for (size_t i = lowerBound(prefix);
             i < count && std::strncmp(m_slots[i].path, prefix.c_str(), prefix.size()) == 0; ++i)
            chosen.push_back(i);
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());

    git_index* raw = nullptr;
    if (git_index_new(&raw) != 0 || !raw)
        return nullptr;
    GitHandles::Index index(raw);
    for (const size_t i : chosen) {
        git_index_entry entry = this->entry(i);
        // libgit2 knows nothing of when this file was written: an entry it
        // would trust by its stat data, but that git would call racy, must
        // not match any file's.
        if (entry.mtime.seconds >= m_stat.st_mtim.tv_sec) {
            entry.mtime.seconds = INT32_MIN;
            entry.mtime.nanoseconds = UINT32_MAX;
        }
        if (git_index_add(index.get(), &entry) != 0)
            return nullptr;
    }
    return index.release();
}
