/*
 * Stores time intervals per key in a file made of a 64-byte header, a checksummed key table and
 * one flat array of intervals. Mapped::open checks the sizes, loads the keys and keeps the
 * descriptor, through which Mapped::holds searches the array with positioned reads; the free holds
 * does the same over a list in memory. In the other direction, write adds the mapped file's
 * intervals to the folded ones, merges each key's list and replaces the file by a rename. Both
 * searches need lists that merge has put in order, since they decide by a single interval.
 */
#include "sandbox/CallSpanRecord.h"

#include "sandbox/RecordFile.h"
#include "support/FileSync.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CallSpanRecord {

namespace {

constexpr char magic[8] = {'Z', 'S', 'P', 'A', 'N', 'S', '1', '\n'};

// Written and read as raw memory, so the field order and sizes are the file format. The reserved
// words are written as zero and not checked on reading.
struct Header {
    char magic[8];
    quint64 entries;
    quint64 tableBytes;
    quint64 intervals;
    quint64 tableSum;
    quint64 fileBytes;
    quint64 reserved[2];
};
static_assert(sizeof(Header) == 64);

// One record of the key table, followed by the project, kept and file system texts without
// separators, then zeros up to a multiple of 8. `first` is an index into the whole interval array,
// not a byte offset.
struct EntryHead {
    quint32 kind;
    quint32 projectBytes;
    quint32 keptBytes;
    quint32 fileSystemBytes;
    quint64 first;
    quint64 count;
};
static_assert(sizeof(EntryHead) == 32);
static_assert(sizeof(Interval) == 16);

// Each byte is taken as unsigned, so the sum does not depend on whether char is signed.
quint64 sumOf(const char* data, std::size_t size) {
    quint64 sum = 0xcbf29ce484222325ULL; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        sum = (sum ^ quint8(data[i])) * 0x100000001b3ULL;
    return sum;
}

// Rounds up to a multiple of 8: 13 becomes 16, while 16 and 0 stay as they are.
std::size_t padded(std::size_t size) {
    return (size + 7) & ~std::size_t(7);
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// On false, errno tells the reason; a write that takes nothing sets none itself, so it is reported
// as a full disk.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

// Covers the same four fields that Key's equality compares; equal keys must hash alike for QHash
// to find them.
size_t qHash(const Key& key, size_t seed) {
    return qHashMulti(seed, quint32(key.kind), key.project, key.kept, key.fileSystem);
}

bool holds(const Interval* intervals, qsizetype count, qint64 latest, qint64 ctime) {
    // The last that starts by `latest`: ends grow with starts, so no
    // earlier one reaches further.
    const Interval* after = std::upper_bound(intervals, intervals + count, latest,
                                             [](qint64 time, const Interval& i) { return time < i.start; });
    // With {10,20} and {30,40}, latest 25 and ctime 25 pick {10,20}, and 25 is past its end: not
    // held. Latest 30 and ctime 25 pick {30,40}: held. If none starts by `latest`, there is no
    // interval to look at.
    return after != intervals && ctime <= (after - 1)->end;
}

// Works in place: `kept` never passes the element being read, so nothing unread is overwritten.
// {5,9}, {1,3}, {3,6} sort to {1,3}, {3,6}, {5,9} and end as the single {1,9}.
void merge(std::vector<Interval>& intervals) {
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::size_t kept = 0;
    for (const Interval& next : intervals) {
        if (kept > 0 && next.start <= intervals[kept - 1].end)
            intervals[kept - 1].end = std::max(intervals[kept - 1].end, next.end);
        else
            intervals[kept++] = next;
    }
    intervals.resize(kept);
}

Mapped::~Mapped() {
    release();
}

Mapped::Mapped(Mapped&& other) noexcept {
    *this = std::move(other);
}

Mapped& Mapped::operator=(Mapped&& other) noexcept {
    if (this != &other) {
        release();
        // The source gives up the descriptor, so its destructor does not close the one now held
        // here.
        m_fd = std::exchange(other.m_fd, -1);
        m_intervalsAt = other.m_intervalsAt;
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_length = other.m_length;
        m_count = other.m_count;
        m_entries = std::move(other.m_entries);
    }
    return *this;
}

void Mapped::release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_entries.clear();
}

namespace {

// Fills all of `size` or fails; reaching the end of the file early counts as failure. pread leaves
// the descriptor's offset alone, so reads need no seek between them.
bool readAt(int fd, void* into, std::size_t size, qint64 at) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= std::size_t(got);
        at += got;
    }
    return true;
}

} // namespace

bool Mapped::intervalAt(qint64 index, Interval& into) const {
    return readAt(m_fd, &into, sizeof into, m_intervalsAt + index * qint64(sizeof(Interval)));
}

bool Mapped::holds(const Entry& entry, qint64 latest, qint64 ctime) const {
    // The last that starts by `latest` (as `holds` above), found in place.
    qint64 low = 0;
    // Narrows down to the number of intervals that start by `latest`, reading one per step: about
    // ten reads for a thousand. An entry with no intervals reads nothing and holds nothing.
    qint64 high = entry.count;
    Interval at;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (!intervalAt(entry.first + middle, at))
            return true;
        if (latest < at.start)
            high = middle;
        else
            low = middle + 1;
    }
    if (low == 0)
        return false;
    // Read again, because `at` holds the last interval probed, which may be the one after this.
    return !intervalAt(entry.first + low - 1, at) || ctime <= at.end;
}

// On failure `into` keeps its enlarged size with unfilled elements at the end, so the caller must
// discard it.
bool Mapped::read(const Entry& entry, std::vector<Interval>& into) const {
    const std::size_t had = into.size();
    into.resize(had + std::size_t(entry.count));
    return readAt(m_fd, into.data() + had, std::size_t(entry.count) * sizeof(Interval),
                  m_intervalsAt + entry.first * qint64(sizeof(Interval)));
}

std::optional<QString> Mapped::open(const QString& path, Mapped& into, bool* notAFile) {
    into = Mapped();
    const RecordFile::Opened opened = RecordFile::open(QFile::encodeName(path), O_RDONLY);
    if (notAFile)
        *notAFile = opened.notAFile;
    // A missing file is no error: `into` stays empty and exists() is false.
    if (opened.fd < 0)
        return opened.missing ? std::nullopt : std::optional(path + QStringLiteral(": ") + opened.problem);
    const int fd = opened.fd;
    // Owned by `into` from here on, so resetting it in `broken` also closes the descriptor.
    into.m_fd = fd;
    const struct stat& info = opened.info;
    into.m_device = info.st_dev;
    into.m_inode = info.st_ino;
    const auto broken = [&path, &into] {
        into = Mapped();
        return path + QStringLiteral(": it does not read as a whole");
    };
    const std::size_t size = std::size_t(info.st_size);
    const std::size_t table = sizeof(Header);
    Header header{};
    // Refusing a file shorter than the header first keeps `size - table` below from wrapping. The
    // interval count is then bounded by division before it is multiplied. A 40-byte table and two
    // intervals must give exactly 64 + 40 + 32 = 136 bytes.
    if (size < table || !readAt(fd, &header, sizeof header, 0))
        return broken();
    // A key table past 64 MiB is none this app wrote.
    if (std::memcmp(header.magic, magic, sizeof magic) != 0 || header.fileBytes != size ||
        header.tableBytes > size - table || header.tableBytes % 8 != 0 ||
        header.tableBytes > 64 * 1024 * 1024 ||
        header.intervals > (size - table - header.tableBytes) / sizeof(Interval) ||
        table + header.tableBytes + header.intervals * sizeof(Interval) != size)
        return broken();
    // The sum covers the key table alone; the intervals are checked only by the space they take.
    QByteArray text(qsizetype(header.tableBytes), Qt::Uninitialized);
    if (!readAt(fd, text.data(), std::size_t(text.size()), qint64(table)) ||
        sumOf(text.constData(), std::size_t(text.size())) != header.tableSum)
        return broken();
    into.m_intervalsAt = qint64(table + header.tableBytes);
    into.m_length = qint64(size);
    into.m_count = qint64(header.intervals);
    const char* bytes = text.constData();
    std::size_t at = 0;
    const std::size_t end = std::size_t(text.size());
    for (quint64 i = 0; i < header.entries; ++i) {
        EntryHead head{};
        if (end - at < sizeof head)
            return broken();
        std::memcpy(&head, bytes + at, sizeof head);
        at += sizeof head;
        const std::size_t texts = std::size_t(head.projectBytes) + head.keptBytes + head.fileSystemBytes;
        // The kind is checked before it is cast to the enum, and `first` before it is subtracted,
        // so that the range check cannot wrap.
        if (head.kind > quint32(Kind::everything) || end - at < padded(texts) ||
            head.first > header.intervals || head.count > header.intervals - head.first)
            return broken();
        Entry entry;
        entry.key.kind = Kind(head.kind);
        entry.key.project = QString::fromUtf8(bytes + at, head.projectBytes);
        entry.key.kept = QByteArray(bytes + at + head.projectBytes, head.keptBytes);
        entry.key.fileSystem =
            QByteArray(bytes + at + head.projectBytes + head.keptBytes, head.fileSystemBytes);
        entry.first = qint64(head.first);
        entry.count = qint64(head.count);
        into.m_entries.push_back(std::move(entry));
        at += padded(texts);
    }
    if (at != end)
        return broken();
    return std::nullopt;
}

std::optional<QString> write(const QString& path, const Mapped& mapped, Folded folded,
                             const BeforeRename& beforeRename) {
    // Indexing creates a key that only the file has, so even one without intervals is carried
    // over. `folded` is this function's own copy.
    for (const Mapped::Entry& entry : mapped.entries())
        if (!mapped.read(entry, folded[entry.key]))
            return QStringLiteral("the intervals could not be read again");
    QByteArray table;
    quint64 count = 0;
    // Points into `folded`, which must not gain or lose keys until the lists are written. Their
    // order has to match the table's, as each `first` is the running count: lists of 3 and 2
    // intervals start at 0 and 3.
    std::vector<const std::vector<Interval>*> order;
    for (auto it = folded.begin(); it != folded.end(); ++it) {
        // Merged before the head is filled in, since merging can shrink the count.
        merge(it.value());
        const QByteArray project = it.key().project.toUtf8();
        const EntryHead head{quint32(it.key().kind),
                             quint32(project.size()),
                             quint32(it.key().kept.size()),
                             quint32(it.key().fileSystem.size()),
                             count,
                             quint64(it.value().size())};
        table.append(reinterpret_cast<const char*>(&head), sizeof head);
        const QByteArray texts = project + it.key().kept + it.key().fileSystem;
        table.append(texts);
        table.append(
            QByteArray(qsizetype(padded(std::size_t(texts.size())) - std::size_t(texts.size())), '\0'));
        count += it.value().size();
        order.push_back(&it.value());
    }
    Header header{};
    std::memcpy(header.magic, magic, sizeof magic);
    header.entries = quint64(folded.size());
    header.tableBytes = quint64(table.size());
    header.intervals = count;
    header.tableSum = sumOf(table.constData(), std::size_t(table.size()));
    header.fileBytes = sizeof header + quint64(table.size()) + count * sizeof(Interval);

    const QByteArray name = QFile::encodeName(path);
    // With O_EXCL below, a name already taken fails instead of being overwritten.
    const QByteArray temporary =
        name + ".new-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return path + QStringLiteral(": ") + errorText(errno);
    bool written = writeAll(fd, reinterpret_cast<const char*>(&header), sizeof header) &&
                   writeAll(fd, table.constData(), std::size_t(table.size()));
    for (const std::vector<Interval>* intervals : order)
        written = written && writeAll(fd, reinterpret_cast<const char*>(intervals->data()),
                                      intervals->size() * sizeof(Interval));
    // errno is still that of the failed write, because no further write is tried after one fails.
    const int error = !written ? errno : ::fsync(fd) != 0 ? errno : 0;
    // Called while the descriptor is open and the old file still in place, so a refusal leaves the
    // record as it was.
    const std::optional<QString> refused =
        error == 0 && beforeRename ? beforeRename(fd, qint64(header.fileBytes), qint64(count)) : std::nullopt;
    ::close(fd);
    if (refused) {
        ::unlink(temporary.constData());
        return refused;
    }
    if (error != 0 || ::rename(temporary.constData(), name.constData()) != 0) {
        // Saved before unlink, which may change errno.
        const int failed = error != 0 ? error : errno;
        ::unlink(temporary.constData());
        return path + QStringLiteral(": ") + errorText(failed);
    }
    // Flushes the folder, as the rename is a change to it and not to the file synced above.
    FileSync::folder(QFile::encodeName(QFileInfo(path).path()));
    return std::nullopt;
}

} // namespace CallSpanRecord
