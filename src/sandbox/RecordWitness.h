#pragma once

// What the app keeps, away from its data folder (in its settings), of each
// record a judgement of calls' writes rests on: which file it is (device,
// inode, when it was made), how long it was and how many lines that length
// held when last written. A record that is gone, shorter, another file or
// rewritten where it was written is then told from one that never existed:
// what it held is lost, and the judgement counts that against trust
// (CallSpans). A cleanup of the data folder, or a home restored without it,
// leaves the settings; a record only grows between the writes that keep
// its witness, so a witness that lags behind it says less, never more.
//
// A witness may accept two files at once: the one in place and the one a
// fold is about to rename over it, so that no reader in another process
// takes the fold for a replacement.
//
// Blocks (the settings file is read and written): not on the GUI thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace RecordWitness {

// One state of a record as written: the file, and a prefix of it.
struct Seen {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 born = 0;   // when the file was made, where its file system says (0: not)
    qint64 length = 0; // bytes written then
    qint64 count = 0;  // newlines in those bytes (or a count the record states of itself)

    // Whether the file `other` describes is this one.
    bool sameFile(const Seen& other) const;
};

// The names of the records (their files in the app's data folder).
inline constexpr auto callSpans = "call-spans";
inline constexpr auto intervals = "call-spans.intervals";
inline constexpr auto writtenRepositories = "written-repositories";

struct Kept {
    std::vector<Seen> accepted; // empty: no record was witnessed there
    QString error;              // the settings could not be read: nothing can be told
    QString garbled;            // the witness itself does not read (why): what it kept is lost
};

// What the settings keep of `record`.
Kept read(const char* record);

// Keeps `accepted` as what `record` is now (empty: no record); why it could
// not be kept, or none. Made durable before it returns.
std::optional<QString> keep(const char* record, const std::vector<Seen>& accepted);

// The file the descriptor `fd` holds, `length` bytes of it holding `count`.
Seen of(int fd, qint64 length, qint64 count);

// The newlines in the bytes of `fd` from `from` to `to`; none where they
// could not all be read.
std::optional<qint64> newlines(int fd, qint64 from, qint64 to);

// Why the record at `path`, open as `fd` and `length` bytes long now, is
// not what `accepted` kept (gone short, another file, rewritten where it
// was written), for the user; none where it is.
std::optional<QString> lostSince(const std::vector<Seen>& accepted, int fd, qint64 length,
                                 const QString& path);

// Since when the records may hold a call's span: the start of the first
// one recorded since the witness was kept (0: an older record adopted,
// which may hold any). None before any.
std::optional<qint64> since();
std::optional<QString> keepSince(qint64 since);

// Tests: what the settings keep of the records, taken and given back.
struct Saved {
    QStringList keys;
    QList<QVariant> values;
};
Saved saveForTesting();
void restoreForTesting(const Saved& saved);

} // namespace RecordWitness
