#include "builtin_agent/MountCheck.h"

#include "builtin_agent/ProtectedPaths.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <sys/sysmacros.h>

namespace MountCheck {

namespace {

using ProtectedPaths::within;

// One line of a mount table (/proc/…/mountinfo).
struct MountLine {
    dev_t device;
    QString root;  // the folder mounted, within its file system
    QString point; // where, in the table's namespace
    QByteArray type;
};

// A path as a mount table writes it: space, tab, line feed and backslash
// as octal escapes.
QString unescaped(const QByteArray& field) {
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool number = false;
            const int code = field.mid(i + 1, 3).toInt(&number, 8);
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

std::optional<std::vector<MountLine>> mountTable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::vector<MountLine> lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-", 6);
        if (fields.size() < 7 || separator < 0 || separator + 1 >= fields.size())
            continue;
        const QList<QByteArray> numbers = fields.at(2).split(':');
        if (numbers.size() != 2)
            continue;
        lines.push_back({::makedev(numbers.at(0).toUInt(), numbers.at(1).toUInt()), unescaped(fields.at(3)),
                         unescaped(fields.at(4)), fields.at(separator + 1)});
    }
    return lines;
}

} // namespace

Result check(pid_t init, const std::vector<Expected>& listed, const QString& marker) {
    const auto sandbox =
        mountTable(QStringLiteral("/proc/") + QString::number(init) + QStringLiteral("/mountinfo"));
    if (!sandbox)
        return Result::otherwise;
    // Until the last mount shows at its place bubblewrap is not done.
    if (std::none_of(sandbox->cbegin(), sandbox->cend(),
                     [&marker](const MountLine& line) { return line.point == marker; }))
        return Result::pending;
    const auto host = mountTable(QStringLiteral("/proc/self/mountinfo"));
    if (!host)
        return Result::otherwise;
    QSet<dev_t> hostDevices;
    QHash<QString, int> hostMounts; // device, root and place, as the app sees them
    const auto key = [](const MountLine& line) {
        return QString::number(line.device) + QChar(0) + line.root + QChar(0) + line.point;
    };
    for (const MountLine& line : *host) {
        hostDevices.insert(line.device);
        ++hostMounts[key(line)];
    }
    std::vector<bool> found(listed.size(), false);
    QHash<QString, int> copies;
    for (const MountLine& line : *sandbox) {
        // One of ours, where it was listed and of what was listed.
        bool ours = false;
        for (std::size_t i = 0; i < listed.size() && !ours; ++i) {
            const Expected& expected = listed[i];
            if (found[i] || expected.path != line.point)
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

} // namespace MountCheck
