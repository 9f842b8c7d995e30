/*
 * Stores, per record, one or more fingerprints of a file as strings under one settings group, and
 * later compares an open descriptor with them. A caller builds a fingerprint with `of` (its line
 * count supplied, for instance from `newlines`), stores it with `keep`, gets it back through
 * `read` and passes the list to `lostSince`. Settings access is serialised by one process-wide
 * mutex and, outside the testing pair, first checks that the settings paths are regular files or
 * absent. The descriptor functions touch neither the settings nor the mutex.
 */
#include "sandbox/RecordWitness.h"

#include "support/AppSettings.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace RecordWitness {

namespace {

constexpr auto group = "Sandbox.witness";
constexpr auto sinceKey = "since";

// Our witnesses' writes one at a time: a read-modify-write of the settings.
std::mutex& lock() {
    // Never destroyed, so a thread still writing while the process exits finds a live mutex. It is
    // not recursive: code holding it must not call another function here that locks.
    static auto* m = new std::mutex;
    return *m;
}

// The settings file and the lock file QSettings takes beside it, where
// they lie, are files or nothing yet: QSettings would wait for good on a
// FIFO put there.
std::optional<QString> settingsUsable() {
    const QString settings = AppSettings::filePath();
    for (const QString& path : {settings, settings + QStringLiteral(".lock")}) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
            // Absence is fine, since QSettings can create the file; any other failure makes the
            // settings unusable, with the system's reason.
            if (errno == ENOENT)
                continue;
            return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        }
        if (!S_ISREG(info.st_mode))
            return path + QStringLiteral(": not a file");
    }
    return std::nullopt;
}

// Must stay the inverse of `seenFrom`. Device 5, inode 42, born 0, length 100 and count 3 give
// "5:42:0:100:3"; `keep` joins several of these with spaces, so no field may hold a space or a
// colon.
QString text(const Seen& seen) {
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(seen.device)
        .arg(seen.inode)
        .arg(seen.born)
        .arg(seen.length)
        .arg(seen.count);
}

std::optional<Seen> seenFrom(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 5)
        return std::nullopt;
    Seen seen;
    // One flag per field, because a failed conversion returns 0, which is also a valid value.
    bool ok[5] = {};
    seen.device = parts[0].toULongLong(&ok[0]);
    seen.inode = parts[1].toULongLong(&ok[1]);
    seen.born = parts[2].toLongLong(&ok[2]);
    seen.length = parts[3].toLongLong(&ok[3]);
    seen.count = parts[4].toLongLong(&ok[4]);
    for (const bool read : ok)
        if (!read)
            return std::nullopt;
    return seen;
}

QString keyOf(const char* record) {
    return QLatin1String(group) + QLatin1Char('.') + QLatin1String(record);
}

std::optional<QString> synced(AppSettings& settings) {
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return AppSettings::filePath() + QStringLiteral(": it could not be written");
    return std::nullopt;
}

} // namespace

// Symmetric: a birth time of 0 on either side means unknown, and then device and inode alone
// decide.
bool Seen::sameFile(const Seen& other) const {
    if (inode != other.inode || device != other.device)
        return false;
    // A freed inode is given again at once: the time it was made tells.
    return born == 0 || other.born == 0 || born == other.born;
}

Kept read(const char* record) {
    Kept kept;
    std::lock_guard guard(lock());
    if (auto unusable = settingsUsable()) {
        kept.error = *unusable;
        return kept;
    }
    AppSettings settings;
    if (settings.status() != QSettings::NoError) {
        kept.error = AppSettings::filePath() + QStringLiteral(": it could not be read");
        return kept;
    }
    const QString value = settings.value(keyOf(record)).toString();
    // No stored value is no error: the caller gets an empty `accepted` with both messages empty.
    if (value.isEmpty())
        return kept;
    for (const QString& one : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const std::optional<Seen> seen = seenFrom(one);
        if (!seen) {
            // All or nothing: "5:42:0:100:3 x" drops the first, readable entry too, so a caller
            // never judges by part of a witness.
            kept.accepted.clear();
            kept.garbled = QStringLiteral("the witness of ") + QLatin1String(record) +
                           QStringLiteral(" in ") + AppSettings::filePath() + QStringLiteral(" did not read");
            return kept;
        }
        kept.accepted.push_back(*seen);
    }
    return kept;
}

std::optional<QString> keep(const char* record, const std::vector<Seen>& accepted) {
    std::lock_guard guard(lock());
    if (auto unusable = settingsUsable())
        return unusable;
    AppSettings settings;
    if (accepted.empty()) {
        // An empty list removes the key, which `read` then reports as never witnessed.
        settings.remove(keyOf(record));
    } else {
        QStringList texts;
        for (const Seen& seen : accepted)
            texts << text(seen);
        settings.setValue(keyOf(record), texts.join(QLatin1Char(' ')));
    }
    return synced(settings);
}

Seen of(int fd, qint64 length, qint64 count) {
    Seen seen;
    seen.length = length;
    seen.count = count;
    struct statx info {};
    // An empty path with AT_EMPTY_PATH asks about the descriptor itself, so a rename of the path
    // cannot mislead it. On failure device, inode and birth time stay 0.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &info) == 0) {
        seen.device = makedev(info.stx_dev_major, info.stx_dev_minor);
        seen.inode = info.stx_ino;
        // The mask tells whether the file system supplied a birth time. It is kept in nanoseconds:
        // 2 s and 5 ns become 2000000005.
        if (info.stx_mask & STATX_BTIME)
            seen.born = qint64(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
    }
    return seen;
}

std::optional<qint64> newlines(int fd, qint64 from, qint64 to) {
    qint64 count = 0;
    char buffer[64 * 1024];
    for (qint64 at = from; at < to;) {
        // `pread` leaves the descriptor's own offset alone. A range of 100000 bytes takes reads of
        // at most 65536 and then 34464; a short read only moves `at` less far.
        const ssize_t got = ::pread(fd, buffer, size_t(std::min<qint64>(sizeof buffer, to - at)), at);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before `to`; a partial count would pass for a full one, so
        // none is returned.
        if (got <= 0)
            return std::nullopt;
        for (const char* p = buffer;
             (p = static_cast<const char*>(std::memchr(p, '\n', size_t(buffer + got - p)))); ++p)
            ++count;
        at += got;
    }
    return count;
}

std::optional<QString> lostSince(const std::vector<Seen>& accepted, int fd, qint64 length,
                                 const QString& path) {
    const Seen now = of(fd, length, 0);
    // Any accepted state may match, which lets either side of a fold's rename pass. An empty list
    // matches nothing and so reports a replaced file.
    const auto same = std::find_if(accepted.cbegin(), accepted.cend(),
                                   [&now](const Seen& one) { return one.sameFile(now); });
    if (same == accepted.cend())
        return path +
               QStringLiteral(" was not the file the app had written there (another file took its place)");
    if (length < same->length)
        return path + QStringLiteral(" was cut short, from %1 to %2 bytes").arg(same->length).arg(length);
    // Only the witnessed prefix is counted, so growth is no loss: with 100 bytes and 3 newlines
    // kept, a file now 150 bytes long must still hold 3 in its first 100. An unreadable prefix
    // compares unequal as well.
    if (newlines(fd, 0, same->length) != same->count)
        return path + QStringLiteral(" had been rewritten where the app had written it");
    return std::nullopt;
}

std::optional<qint64> since() {
    std::lock_guard guard(lock());
    if (settingsUsable())
        return std::nullopt;
    AppSettings settings;
    bool ok = false;
    const qint64 value = settings.value(keyOf(sinceKey)).toLongLong(&ok);
    // A missing or non-numeric value gives none, while a stored 0 is returned as 0, which has its
    // own meaning.
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<QString> keepSince(qint64 since) {
    std::lock_guard guard(lock());
    if (auto unusable = settingsUsable())
        return unusable;
    AppSettings settings;
    settings.setValue(keyOf(sinceKey), since);
    return synced(settings);
}

Saved saveForTesting() {
    std::lock_guard guard(lock());
    AppSettings settings;
    Saved saved;
    for (const char* record : {callSpans, intervals, writtenRepositories, sinceKey}) {
        const QString key = keyOf(record);
        saved.keys << key;
        // A key that was not set is saved as an invalid QVariant, keeping both lists aligned by
        // index; `restoreForTesting` removes such a key rather than writing an empty value.
        saved.values << settings.value(key);
        settings.remove(key);
    }
    settings.sync();
    return saved;
}

void restoreForTesting(const Saved& saved) {
    std::lock_guard guard(lock());
    AppSettings settings;
    for (qsizetype i = 0; i < saved.keys.size(); ++i) {
        if (saved.values[i].isValid())
            settings.setValue(saved.keys[i], saved.values[i]);
        else
            settings.remove(saved.keys[i]);
    }
    settings.sync();
}

} // namespace RecordWitness
