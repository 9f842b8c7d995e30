#pragma once

// The ended spans of the built-in agent's calls as CallSpans keeps them
// once folded: for each project, kept set and file system, the intervals
// in which a call could write, those that overlap merged (a change lies
// in the union exactly where it lay in one of them), sorted so that a
// change is judged by a binary search. On disk a file of fixed-size
// records, searched where it lies rather than read: the first judgement
// of a process reads a few records of it, however many calls it holds.
//
// The file is written whole beside the record and renamed over the last
// one once flushed; one that does not read as a whole counts as unreadable
// (nothing is trusted then), never as empty.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace CallSpanRecord {

struct Interval {
    qint64 start = 0;
    qint64 end = 0;
};

// What an interval says of a change.
enum class Kind : quint32 {
    kernel = 0,     // a change stamped by the kernel's clock
    server = 1,     // a change on `fileSystem`, stamped by its server
    anyTime = 2,    // a change on `fileSystem` at any time (its times a command sets): no intervals
    everything = 3, // any change at all within the intervals (what a record lost or cut short
                    // could have held); `project` says why
};

struct Key {
    Kind kind = Kind::kernel;
    QString project;
    QByteArray kept; // the hash of the kept set; empty: none
    QByteArray fileSystem;
    friend bool operator==(const Key&, const Key&) = default;
};

size_t qHash(const Key& key, size_t seed = 0);

// Whether `intervals` (sorted, merged) hold a change at `ctime`, a time
// that may stand for any moment up to `latest` (a file system that keeps
// whole seconds).
bool holds(const Interval* intervals, qsizetype count, qint64 latest, qint64 ctime);

// `intervals` sorted by start, those that overlap or touch merged.
void merge(std::vector<Interval>& intervals);

// Intervals gathered in memory: those folded since the file was written.
using Folded = QHash<Key, std::vector<Interval>>;

// The file, open: its keys read, its intervals searched in place.
class Mapped {
public:
    struct Entry {
        Key key;
        qint64 first = 0; // index of its first interval in the file
        qint64 count = 0;
    };

    Mapped() = default;
    ~Mapped();
    Mapped(Mapped&& other) noexcept;
    Mapped& operator=(Mapped&& other) noexcept;
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

    // The file at `path` (none there: empty); why it could not be read
    // (`notAFile`: something else lies there).
    static std::optional<QString> open(const QString& path, Mapped& into, bool* notAFile = nullptr);

    const std::vector<Entry>& entries() const { return m_entries; }
    // Whether `entry`'s intervals hold a change (as `holds`); one that
    // cannot be read holds it.
    bool holds(const Entry& entry, qint64 latest, qint64 ctime) const;
    // `entry`'s intervals, appended to `into`; false where they could not be read.
    bool read(const Entry& entry, std::vector<Interval>& into) const;
    quint64 device() const { return m_device; }
    quint64 inode() const { return m_inode; }
    // Whether a file was read; its descriptor, length and count of intervals.
    bool exists() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    qint64 length() const { return m_length; }
    qint64 count() const { return m_count; }

private:
    void release();
    bool intervalAt(qint64 index, Interval& into) const;
    int m_fd = -1;
    qint64 m_intervalsAt = 0; // where the intervals begin
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_length = 0;
    qint64 m_count = 0;
    std::vector<Entry> m_entries;
};

// Told of the new file, flushed, before it is renamed over the old one:
// its descriptor, length and count of intervals; why it must not be, or none.
using BeforeRename = std::function<std::optional<QString>(int fd, qint64 length, qint64 count)>;

// Writes `mapped` and `folded` merged to `path` (through a file beside it,
// flushed, renamed over it, its folder flushed); why it failed, or none.
std::optional<QString> write(const QString& path, const Mapped& mapped, Folded folded,
                             const BeforeRename& beforeRename = {});

} // namespace CallSpanRecord
