#pragma once

// What a store's -wal holds, read as SQLite's own recovery reads it: the
// header, then frame after frame while each carries the header's salts and
// continues the running checksum; frames after the last commit frame among
// them are no part of the database. Read in one pass, in time proportional
// to the -wal, keeping only the images of one page.
//
//   const WalFrames::Reading log = WalFrames::read(storePath + "-wal", stampPage);
//   if (log.firstImage) ... // the page as the -wal's first commit that wrote it left it
//
// Only the -wal is opened here, never the store file, whose descriptors
// SQLite alone holds (closing one would drop its locks).

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace WalFrames {

struct Reading {
    bool readable = false;    // the -wal could be opened and read
    bool validHeader = false; // a header SQLite takes (else the -wal holds nothing)
    qint64 commits = 0;       // valid commit frames
    // The page as the first commit that wrote it left it, and as the last one did.
    std::optional<QByteArray> firstImage;
    std::optional<QByteArray> lastImage;
};

// `eachImage`, when given, is called with the page as every commit that
// wrote it left it, in order, with that commit's number (1: the -wal's
// first); the images are not kept. `untilFirstImage`: the reading stops at
// the first commit that wrote the page (its counts then go that far).
Reading read(const QString& walPath, quint32 pageNumber,
             const std::function<void(const QByteArray& image, qint64 commit)>& eachImage = {},
             bool untilFirstImage = false);

// What read() gives, with where each page's image as the -wal's last commit
// left it lies, in one pass.
struct Index {
    Reading reading;
    quint32 pageSize = 0;
    std::map<quint32, qint64> last; // page number → offset of its image
};
Index index(const QString& walPath, quint32 pageNumber,
            const std::function<void(const QByteArray& image, qint64 commit)>& eachImage = {});
// A page image at `at` (an offset Index gives).
std::optional<QByteArray> imageAt(const QString& walPath, qint64 at, quint32 pageSize);

// Every page the -wal's first `commits` commits wrote, as the last of them
// that wrote it left it: the database a checkpoint of those commits leaves,
// where it differs from the file beside it. Called once per page, in no
// order; false when the -wal does not hold that many commits.
bool eachPageAt(const QString& walPath, qint64 commits,
                const std::function<void(quint32 pageNumber, const QByteArray& image)>& each);

// Whether the -wal's commits write every page from `first` to `last`.
bool holdsPages(const QString& walPath, quint32 first, quint32 last);

// Whether the store file holds one of the -wal's own states: after some
// commit, every page the -wal's commits up to it wrote, as the last of them
// left it, is as `filePage` gives the file's (a page it does not give, past
// the file's end, is not asked), `required` among them. In one pass.
bool fileHoldsAStateOf(const QString& walPath, quint32 required,
                       const std::function<std::optional<QByteArray>(quint32 pageNumber)>& filePage);

// One value of a record as SQLite stores it.
struct Value {
    enum class Type { null, integer, real, text, blob };
    Type type = Type::null;
    qint64 integer = 0;
    QByteArray bytes; // text and blob
};

// The row `rowid` of a table b-tree leaf page (page 1 skips the file
// header), its values by column. Nothing when the page is no table leaf or
// does not hold the row whole on the page.
std::optional<std::vector<Value>> rowOnLeaf(const QByteArray& page, qint64 rowid, bool firstPage = false);

} // namespace WalFrames
