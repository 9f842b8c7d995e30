#include "store/WalFrames.h"

#include "store/SqliteVarint.h"

#include <QFile>
#include <QHash>
#include <QtEndian>

#include <QSet>
#include <algorithm>
#include <map>

namespace WalFrames {

namespace {

constexpr qint64 headerSize = 32;
constexpr qint64 frameHeaderSize = 24;
constexpr quint32 magicLittle = 0x377f0682; // checksums over little-endian words
constexpr quint32 magicBig = 0x377f0683;    // over big-endian words
constexpr quint32 formatVersion = 3007000;

quint32 be32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// SQLite's running checksum of the -wal: pairs of 32-bit words.
struct Checksum {
    bool bigEndian = false;
    quint32 s1 = 0;
    quint32 s2 = 0;
    // Each word as one load: a -wal of thousands of frames costs what
    // SQLite's own recovery spends on it.
    void add(const char* bytes, qint64 size) {
        const auto run = [&](auto load) {
            for (qint64 i = 0; i + 8 <= size; i += 8) {
                s1 += load(bytes + i) + s2;
                s2 += load(bytes + i + 4) + s1;
            }
        };
        if (bigEndian)
            run([](const char* at) { return qFromBigEndian<quint32>(at); });
        else
            run([](const char* at) { return qFromLittleEndian<quint32>(at); });
    }
    bool matches(const char* stored) const { return be32(stored) == s1 && be32(stored + 4) == s2; }
};

// The frames of a -wal as SQLite's recovery reads them: while each carries
// the header's salts and continues the running checksum. `frame` is called
// with the page number, the frame's page and whether it is a commit frame;
// returning false stops the walk.
void walk(QFile& file, Reading& reading, quint32* pageSizeOut,
          const std::function<bool(quint32 page, const char* data, bool commit, qint64 at)>& frame) {
    const QByteArray header = file.read(headerSize);
    if (header.size() < headerSize)
        return;
    const quint32 magic = be32(header.constData());
    const quint32 pageSize = be32(header.constData() + 8);
    if ((magic != magicLittle && magic != magicBig) || be32(header.constData() + 4) != formatVersion ||
        pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return;
    Checksum checksum{magic == magicBig};
    checksum.add(header.constData(), 24);
    if (!checksum.matches(header.constData() + 24))
        return;
    reading.validHeader = true;
    if (pageSizeOut)
        *pageSizeOut = pageSize;
    const QByteArray salts = header.mid(16, 8);
    // Read many frames at a time into one buffer: a -wal of thousands of
    // commits is read at the pace of the disk, not of a call or an
    // allocation a frame. A frame cut short at the end is no frame.
    const qint64 frameSize = frameHeaderSize + pageSize;
    QByteArray chunk(frameSize * std::max<qint64>(1, (1 << 20) / frameSize), Qt::Uninitialized);
    qint64 chunkAt = headerSize; // the file offset of the chunk's first frame
    qint64 held = 0;             // whole frames in the chunk
    qint64 next = 0;             // the next of them
    for (qint64 at = headerSize;; at += frameSize) {
        if (next == held) {
            const qint64 got = file.read(chunk.data(), chunk.size());
            held = got > 0 ? got / frameSize : 0;
            next = 0;
            chunkAt = at;
            if (held == 0)
                break;
            // What a short read left past the last whole frame is read again with the next.
            if (got % frameSize != 0 && !file.seek(chunkAt + held * frameSize))
                break;
        }
        const char* data = chunk.constData() + (at - chunkAt);
        ++next;
        const quint32 page = be32(data);
        if (page == 0 || QByteArrayView(data + 8, 8) != QByteArrayView(salts))
            break;
        checksum.add(data, 8);
        checksum.add(data + frameHeaderSize, pageSize);
        if (!checksum.matches(data + 16))
            break;
        const bool commit = be32(data + 4) != 0; // a commit frame: the database size after it
        if (!frame(page, data + frameHeaderSize, commit, at + frameHeaderSize))
            break;
    }
}

} // namespace

namespace {

// One pass over the -wal for read() and index(): the page `pageNumber` as
// each commit that wrote it left it, and, with `last`, where each page's
// image as the last commit left it lies.
Index scan(const QString& walPath, quint32 pageNumber,
           const std::function<void(const QByteArray& image, qint64 commit)>& eachImage, bool untilFirstImage,
           bool withPages) {
    Index index;
    Reading& reading = index.reading;
    QFile file(walPath);
    if (!file.open(QIODevice::ReadOnly))
        return index;
    reading.readable = true;
    // The page as the transaction being read leaves it, and where the
    // pages it wrote lie, until its commit frame.
    std::optional<QByteArray> pending;
    std::map<quint32, qint64> written;
    walk(file, reading, &index.pageSize, [&](quint32 page, const char* data, bool commit, qint64 at) {
        if (withPages)
            written[page] = at;
        if (page == pageNumber)
            pending = QByteArray(data, index.pageSize);
        if (!commit)
            return true;
        ++reading.commits;
        for (const auto& [number, offset] : written)
            index.last[number] = offset;
        written.clear();
        if (pending) {
            if (!reading.firstImage)
                reading.firstImage = pending;
            if (eachImage)
                eachImage(*pending, reading.commits);
            reading.lastImage = std::move(pending);
            pending.reset();
            if (untilFirstImage)
                return false;
        }
        return true;
    });
    return index;
}

} // namespace

Index index(const QString& walPath, quint32 pageNumber,
            const std::function<void(const QByteArray& image, qint64 commit)>& eachImage) {
    return scan(walPath, pageNumber, eachImage, false, true);
}

std::optional<QByteArray> imageAt(const QString& walPath, qint64 at, quint32 pageSize) {
    QFile file(walPath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(at))
        return std::nullopt;
    QByteArray image = file.read(pageSize);
    if (image.size() != qint64(pageSize))
        return std::nullopt;
    return image;
}

Reading read(const QString& walPath, quint32 pageNumber,
             const std::function<void(const QByteArray& image, qint64 commit)>& eachImage,
             bool untilFirstImage) {
    return scan(walPath, pageNumber, eachImage, untilFirstImage, false).reading;
}

bool eachPageAt(const QString& walPath, qint64 commits,
                const std::function<void(quint32 pageNumber, const QByteArray& image)>& each) {
    QFile file(walPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Reading reading;
    quint32 pageSize = 0;
    // Where each page's latest image lies, as of the last commit read.
    QHash<quint32, qint64> committed;
    QHash<quint32, qint64> pending;
    walk(file, reading, &pageSize, [&](quint32 page, const char*, bool commit, qint64 at) {
        pending.insert(page, at);
        if (commit) {
            for (auto it = pending.cbegin(); it != pending.cend(); ++it)
                committed.insert(it.key(), it.value());
            pending.clear();
            ++reading.commits;
        }
        return reading.commits < commits;
    });
    if (reading.commits < commits)
        return false;
    for (auto it = committed.cbegin(); it != committed.cend(); ++it) {
        if (!file.seek(it.value()))
            return false;
        const QByteArray image = file.read(pageSize);
        if (image.size() != qint64(pageSize))
            return false;
        each(it.key(), image);
    }
    return true;
}

bool holdsPages(const QString& walPath, quint32 first, quint32 last) {
    QSet<quint32> written;
    const bool read = eachPageAt(walPath, WalFrames::read(walPath, 0).commits,
                                 [&written](quint32 number, const QByteArray&) { written.insert(number); });
    if (!read)
        return false;
    for (quint32 page = first; page <= last && page != 0; ++page)
        if (!written.contains(page))
            return false;
    return true;
}

bool fileHoldsAStateOf(const QString& walPath, quint32 required,
                       const std::function<std::optional<QByteArray>(quint32 pageNumber)>& filePage) {
    QFile file(walPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Reading reading;
    quint32 pageSize = 0;
    // This transaction's pages, and whether each page the commits so far
    // wrote is in the file as the last of them left it.
    QHash<quint32, QByteArray> pending;
    QHash<quint32, bool> same;
    qint64 differing = 0;
    bool held = false;
    walk(file, reading, &pageSize, [&](quint32 page, const char* data, bool commit, qint64) {
        pending.insert(page, QByteArray(data, pageSize));
        if (!commit)
            return true;
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            const std::optional<QByteArray> inFile = filePage(it.key());
            if (!inFile)
                continue;
            const bool now = *inFile == it.value();
            const auto before = same.constFind(it.key());
            if (before != same.cend() && !before.value())
                --differing;
            if (!now)
                ++differing;
            same.insert(it.key(), now);
        }
        pending.clear();
        held = differing == 0 && same.value(required, false);
        return !held;
    });
    return held;
}

namespace {

// A varint of SQLite's b-tree format at `at`; advances `at`. False past `end`.
bool varint(const unsigned char* data, qint64& at, qint64 end, quint64* value) {
    return SqliteVarint::read(data, at, end, value);
}

} // namespace

std::optional<std::vector<Value>> rowOnLeaf(const QByteArray& page, qint64 rowid, bool firstPage) {
    const auto* data = reinterpret_cast<const unsigned char*>(page.constData());
    const qint64 size = page.size();
    const qint64 top = firstPage ? 100 : 0;
    constexpr unsigned char tableLeaf = 13;
    if (size < top + 8 || data[top] != tableLeaf)
        return std::nullopt;
    const int cells = (data[top + 3] << 8) | data[top + 4];
    // A table leaf keeps a payload whole on the page up to this size.
    const qint64 maxLocal = size - 35;
    for (int cell = 0; cell < cells; ++cell) {
        const qint64 pointerAt = top + 8 + 2 * cell;
        if (pointerAt + 2 > size)
            return std::nullopt;
        qint64 at = (data[pointerAt] << 8) | data[pointerAt + 1];
        quint64 payload = 0;
        quint64 key = 0;
        if (!varint(data, at, size, &payload) || !varint(data, at, size, &key))
            return std::nullopt;
        if (qint64(key) != rowid)
            continue;
        if (payload > quint64(maxLocal) || at + qint64(payload) > size)
            return std::nullopt;
        const qint64 end = at + qint64(payload);
        qint64 typeAt = at;
        quint64 headerBytes = 0;
        if (!varint(data, typeAt, end, &headerBytes) || at + qint64(headerBytes) > end)
            return std::nullopt;
        qint64 valueAt = at + qint64(headerBytes);
        std::vector<Value> values;
        while (typeAt < at + qint64(headerBytes)) {
            quint64 type = 0;
            if (!varint(data, typeAt, at + qint64(headerBytes), &type))
                return std::nullopt;
            Value value;
            qint64 length = 0;
            if (type == 0) {
            } else if (type <= 6 || type == 8 || type == 9) {
                static constexpr int widths[] = {0, 1, 2, 3, 4, 6, 8};
                value.type = Value::Type::integer;
                if (type == 8 || type == 9) {
                    value.integer = qint64(type) - 8;
                } else {
                    length = widths[type];
                    if (valueAt + length > end)
                        return std::nullopt;
                    quint64 bits = data[valueAt] & 0x80 ? ~quint64(0) : 0; // sign-extended
                    for (qint64 i = 0; i < length; ++i)
                        bits = (bits << 8) | data[valueAt + i];
                    value.integer = qint64(bits);
                }
            } else if (type == 7) {
                value.type = Value::Type::real;
                length = 8;
            } else if (type >= 12) {
                value.type = type % 2 ? Value::Type::text : Value::Type::blob;
                length = qint64((type - 12) / 2);
                if (valueAt + length > end)
                    return std::nullopt;
                value.bytes = page.mid(valueAt, length);
            } else {
                return std::nullopt; // reserved types
            }
            valueAt += length;
            if (valueAt > end)
                return std::nullopt;
            values.push_back(std::move(value));
        }
        return values;
    }
    return std::nullopt;
}

} // namespace WalFrames
