#include "sandbox/MountCheck.h"

#include "sandbox/ProtectedPaths.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

namespace MountCheck {

namespace {

using ProtectedPaths::within;

// A path as a mount table writes it: space, tab, line feed and backslash
// as octal escapes.
QString unescaped(QByteArrayView field) {
    if (!field.contains('\\'))
        return QFile::decodeName(field.toByteArray());
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool number = false;
            const int code = field.sliced(i + 1, 3).toByteArray().toInt(&number, 8);
            if (number) {
                bytes += char(code);
                i += 3;
                continue;
            }
        }
        bytes += field.at(i);
    }
    return QFile::decodeName(bytes);
}

} // namespace

// A table of a few hundred lines (a project of many submodules) read in
// one pass: the fields each line needs, nothing split into lists.
std::optional<std::vector<Line>> table(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    std::vector<Line> lines;
    for (QByteArrayView rest(text); !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        // "id parent major:minor root point options [optional…] - type source super"
        QByteArrayView fields[7];
        qsizetype count = 0;
        QByteArrayView tail = line;
        while (count < 5 && !tail.isEmpty()) {
            const qsizetype space = tail.indexOf(' ');
            fields[count++] = space < 0 ? tail : tail.first(space);
            tail = space < 0 ? QByteArrayView() : tail.sliced(space + 1);
        }
        const qsizetype separator = tail.indexOf(" - ");
        if (count < 5 || separator < 0)
            continue;
        // "type source super-options"
        QByteArrayView type = tail.sliced(separator + 3);
        QByteArrayView source;
        if (const qsizetype space = type.indexOf(' '); space >= 0) {
            source = type.sliced(space + 1);
            type = type.first(space);
            source = source.first(source.indexOf(' ') < 0 ? source.size() : source.indexOf(' '));
        }
        const qsizetype colon = fields[2].indexOf(':');
        if (colon < 0)
            continue;
        lines.push_back({::makedev(fields[2].first(colon).toUInt(), fields[2].sliced(colon + 1).toUInt()),
                         unescaped(fields[3]), unescaped(fields[4]), type.toByteArray(),
                         QFile::encodeName(unescaped(source))});
    }
    return lines;
}

Result check(pid_t init, const std::vector<Expected>& listed, const QString& marker) {
    const auto sandbox =
        table(QStringLiteral("/proc/") + QString::number(init) + QStringLiteral("/mountinfo"));
    if (!sandbox)
        return Result::otherwise;
    // Until the last mount shows at its place bubblewrap is not done.
    if (std::none_of(sandbox->cbegin(), sandbox->cend(),
                     [&marker](const Line& line) { return line.point == marker; }))
        return Result::pending;
    const auto host = table(QStringLiteral("/proc/self/mountinfo"));
    if (!host)
        return Result::otherwise;
    QSet<dev_t> hostDevices;
    QHash<QString, int> hostMounts; // device, root and place, as the app sees them
    const auto key = [](const Line& line) {
        return QString::number(line.device) + QChar(0) + line.root + QChar(0) + line.point;
    };
    for (const Line& line : *host) {
        hostDevices.insert(line.device);
        ++hostMounts[key(line)];
    }
    std::vector<bool> found(listed.size(), false);
    QMultiHash<QString, std::size_t> listedAt; // hundreds in a project of many submodules
    for (std::size_t i = listed.size(); i-- > 0;)
        listedAt.insert(listed[i].path, i);
    QHash<QString, int> copies;
    for (const Line& line : *sandbox) {
        // One of ours, where it was listed and of what was listed.
        bool ours = false;
        for (auto at = listedAt.constFind(line.point);
             at != listedAt.cend() && at.key() == line.point && !ours; ++at) {
            const std::size_t i = *at;
            const Expected& expected = listed[i];
            if (found[i])
                continue;
            if ((expected.kind == Expected::bind && expected.device == line.device) ||
                (expected.kind == Expected::data && !hostDevices.contains(line.device)) ||
                (expected.kind == Expected::tmpfs && line.type == "tmpfs" &&
                 !hostDevices.contains(line.device)))
                ours = found[i] = true;
        }
        if (ours)
            continue;
        // Bubblewrap's own /dev and /proc: fresh file systems, and the
        // system's device files at their places.
        const bool fresh = !hostDevices.contains(line.device);
        if (within(line.point, QStringLiteral("/dev")) &&
            ((fresh && (line.type == "tmpfs" || line.type == "devpts" || line.type == "mqueue")) ||
             (line.point.startsWith(QLatin1String("/dev/")) && line.root == line.point.mid(4) &&
              QStringList{QStringLiteral("/null"), QStringLiteral("/zero"), QStringLiteral("/full"),
                          QStringLiteral("/random"), QStringLiteral("/urandom"), QStringLiteral("/tty")}
                  .contains(line.root))))
            continue;
        if (within(line.point, QStringLiteral("/proc")) && fresh && line.type == "proc")
            continue;
        // The system's mounts as the root's bind copies them: each as often
        // as the app has it, doubled by each of our binds above it (a bind
        // takes along what is mounted below its source).
        const QString mount = key(line);
        int allowed = hostMounts.value(mount);
        for (const Expected& expected : listed)
            if (expected.kind == Expected::bind && line.point != expected.path &&
                within(line.point, expected.path))
                allowed = std::min(allowed * 2, 1 << 20);
        if (++copies[mount] > allowed)
            return Result::otherwise;
    }
    return std::all_of(found.cbegin(), found.cend(), [](bool seen) { return seen; }) ? Result::asListed
                                                                                     : Result::otherwise;
}

std::optional<bool> readingFrom(pid_t init, int fd) {
    QFile file(QStringLiteral("/proc/") + QString::number(init) + QStringLiteral("/syscall"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "number first-argument …", or "running".
    const QList<QByteArray> fields = file.read(256).trimmed().split(' ');
    bool number = false;
    const long call = fields.value(0).toLong(&number);
    if (!number)
        return fields.value(0) == "running" ? std::optional(false) : std::nullopt;
    bool argument = false;
    const qulonglong first = fields.value(1).toULongLong(&argument, 16);
    return call == SYS_read && argument && first == qulonglong(fd);
}

bool markerShows(pid_t init, const QString& marker) {
    const QByteArray root = "/proc/" + QByteArray::number(init) + "/root";
    struct stat below {};
    if (::stat((root + "/tmp").constData(), &below) != 0)
        return errno != ENOENT; // where its root cannot be looked into, the table says
    struct stat mounted {};
    return ::stat((root + QFile::encodeName(marker)).constData(), &mounted) == 0 &&
           mounted.st_dev != below.st_dev;
}

} // namespace MountCheck
