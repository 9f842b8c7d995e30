#include "sandbox/SandboxLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

using Mount = SandboxGuards::Mount;
using Expected = MountCheck::Expected;
using ProtectedPaths::depth;
using ProtectedPaths::existing;
using ProtectedPaths::parentOf;
using ProtectedPaths::within;

// The device a path lies on; 0 when it cannot be read.
dev_t deviceOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// A pattern of git's exclude files that names exactly `relative`.
QByteArray excludePattern(const QString& relative) {
    QByteArray pattern = "/";
    for (const char c : QFile::encodeName(relative)) {
        if (std::strchr("\\*?[]!# ", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern + '\n';
}

// The stand-ins of files among `standIns`, by the exclude file of the
// repository that holds each (`info/exclude` of its common git folder,
// where that file exists): the patterns that name them.
std::map<QString, QByteArray> standInExcludes(const std::vector<Mount>& standIns) {
    std::map<QString, QByteArray> excludes;
    for (const Mount& standIn : standIns) {
        if (standIn.kind != Mount::standInFile)
            continue;
        for (QString folder = QFileInfo(standIn.path).path(); folder != QLatin1String("/");
             folder = QFileInfo(folder).path()) {
            const QString dotGit = folder + QStringLiteral("/.git");
            const QFileInfo info(dotGit);
            if (!info.exists() && !info.isSymLink())
                continue;
            QString gitDir = dotGit;
            if (info.isFile()) {
                const QByteArray line = BeneathPath::readRegularFile(dotGit, 4096)
                                            .value_or(QByteArray())
                                            .split('\n')
                                            .value(0)
                                            .trimmed();
                if (!line.startsWith("gitdir:"))
                    break;
                gitDir = QDir(folder).absoluteFilePath(QFile::decodeName(line.mid(7).trimmed()));
            }
            if (const auto common = BeneathPath::readRegularFile(gitDir + QStringLiteral("/commondir"), 4096))
                gitDir = QDir(gitDir).absoluteFilePath(QFile::decodeName(common->trimmed()));
            const QString exclude = QDir::cleanPath(gitDir + QStringLiteral("/info/exclude"));
            struct stat status {};
            if (::lstat(QFile::encodeName(exclude).constData(), &status) == 0 && S_ISREG(status.st_mode))
                excludes[exclude] += excludePattern(standIn.path.mid(folder.size() + 1));
            break;
        }
    }
    return excludes;
}

// Up to this many kept paths in a project bubblewrap mounts itself; past
// it the sandbox's own program does (bubblewrap reads the whole mount table
// again at each mount: 400 of them take it about 150 ms, the program 10).
constexpr std::size_t mountsForBubblewrap = 32;

// The mount program, unless it lies in `project`, where commands could
// replace it (a project holding it is read-only whole, as for every program
// the app runs outside: this is the same rule, read where it is used).
QString mounterProgram(const QString& project) {
    const QString program = SandboxLayout::mountProgram();
    return program.isEmpty() || within(program, project) ? QString() : program;
}

// The end of a socket from which the mount program receives `descriptors`,
// in order; none where they cannot be sent. Inherited, each of hundreds of
// descriptors would be copied into every process bubblewrap makes (and
// closed as each ends: some milliseconds a call); sent, they reach the
// program alone.
std::shared_ptr<const BeneathPath::Descriptor> handToMounter(const std::vector<int>& descriptors) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    auto from = std::make_shared<const BeneathPath::Descriptor>(ends[0]);
    const BeneathPath::Descriptor to(ends[1]);
    // The kernel's most to a message.
    constexpr std::size_t perMessage = 253;
    for (std::size_t first = 0; first < descriptors.size(); first += perMessage) {
        const std::size_t count = std::min(perMessage, descriptors.size() - first);
        char byte = 0;
        iovec data{&byte, 1};
        std::vector<char> control(CMSG_SPACE(count * sizeof(int)));
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(rights), descriptors.data() + first, count * sizeof(int));
        if (::sendmsg(to.get(), &message, MSG_NOSIGNAL) != 1)
            return nullptr;
    }
    return from;
}

} // namespace

QString SandboxLayout::mountProgram() {
    static const QString name = QStringLiteral("zorvan-sandbox-mounts");
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (programFolder.isEmpty())
        return {};
    QStringList candidates{QDir::cleanPath(programFolder + QLatin1Char('/') +
                                           QStringLiteral(ZORVAN_MODULE_RELATIVE_DIR) + QLatin1Char('/') +
                                           name)};
    if (within(existing(programFolder), existing(QStringLiteral(ZORVAN_BUILD_DIR))))
        candidates << QStringLiteral(ZORVAN_MODULE_BUILD_DIR) + QLatin1Char('/') + name;
    for (const QString& candidate : candidates) {
        const QString real = existing(candidate);
        const QFileInfo info(real);
        if (!real.isEmpty() && info.isFile() && info.isExecutable())
            return real;
    }
    return {};
}

SandboxLayout SandboxLayout::of(const QString& workingDirectory) {
    const QString project = existing(workingDirectory);
    SandboxGuards::Guards guards = SandboxGuards::of(project);
    std::vector<Mount> mounts{{QStringLiteral("/tmp"), Mount::empty}};
    if (!project.isEmpty() && guards.project)
        mounts.push_back({project, guards.readOnly ? Mount::readOnly : Mount::writable, guards.project});
    for (const Mount& mount : guards.mounts)
        mounts.push_back(mount);
    // A stand-in of an earlier call not yet removed is one still, while it
    // is only what the sandbox made (filled since, it is the user's).
    for (Mount& mount : mounts)
        if (mount.kind == Mount::readOnly)
            if (const auto kind = SandboxGuards::standInAt(mount.path)) {
                struct stat found {};
                if (::lstat(QFile::encodeName(mount.path).constData(), &found) == 0 &&
                    SandboxGuards::isStandIn(mount.path, found))
                    mount.kind = *kind;
            }
    // A deeper mount goes over a shallower one: a hidden folder inside the
    // project folder stays hidden, a project inside a hidden folder shows.
    {
        std::vector<std::pair<int, Mount>> ordered; // each depth counted once
        ordered.reserve(mounts.size());
        for (Mount& mount : mounts)
            ordered.emplace_back(depth(mount.path), std::move(mount));
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < ordered.size(); ++i)
            mounts[i] = std::move(ordered[i].second);
    }

    SandboxLayout result;
    result.readOnly = std::move(guards.readOnly);
    QStringList& args = result.arguments;
    QStringList& mounted = result.mounter;
    args << QStringLiteral("--ro-bind") << QStringLiteral("/") << QStringLiteral("/")
         << QStringLiteral("--dev") << QStringLiteral("/dev") << QStringLiteral("--proc")
         << QStringLiteral("/proc");
    std::vector<Mount> made;
    QHash<QString, std::size_t> madeAt; // the last made at each path
    // A bind from what was judged: bubblewrap gets the descriptor (its copy,
    // which it closes once bound) and mounts exactly that folder or file.
    std::unordered_set<const BeneathPath::Descriptor*> named;
    // `mount`'s descriptor, handed on once (a descriptor named twice would be
    // closed by its first bind); none, and the call refused, where it fails.
    const auto handOn = [&result,
                         &named](const Mount& mount) -> std::shared_ptr<const BeneathPath::Descriptor> {
        std::shared_ptr<const BeneathPath::Descriptor> held = mount.descriptor;
        if (!named.insert(held.get()).second)
            held = std::make_shared<const BeneathPath::Descriptor>(::fcntl(held->get(), F_DUPFD_CLOEXEC, 0));
        if (!held->valid()) {
            result.expected.push_back({mount.path, Expected::unbindable, 0});
            return nullptr;
        }
        result.descriptors.push_back(held);
        return held;
    };
    const auto bindHeld = [&result, &args, &handOn](const Mount& mount, bool writable) {
        dev_t device = mount.device;
        struct stat info {};
        if (device == 0 && ::fstat(mount.descriptor->get(), &info) == 0)
            device = info.st_dev;
        if (device == 0) {
            // Nothing is bound in its place: the call is refused, as for
            // a mount not made as listed.
            result.expected.push_back({mount.path, Expected::unbindable, 0});
            return;
        }
        const auto held = handOn(mount);
        if (!held)
            return;
        args << (writable ? QStringLiteral("--bind-fd") : QStringLiteral("--ro-bind-fd"))
             << QString::number(held->get()) << mount.path;
        result.expected.push_back({mount.path, Expected::bind, device});
    };
    // Made by the mount program once bubblewrap is done, from the held
    // descriptor, in the same order: the descriptors go to it alone, over a
    // socket (see `handToMounter`).
    std::vector<int> toMounter;
    const auto mountLater = [&result, &mounted, &toMounter](const Mount& mount) {
        if (!mount.descriptor->valid()) {
            result.expected.push_back({mount.path, Expected::unbindable, 0});
            return;
        }
        toMounter.push_back(mount.descriptor->get());
        mounted << (mount.kind == Mount::readOnly ? QStringLiteral("--read-only") : QStringLiteral("--pin"))
                << mount.path;
    };
    const auto bindOurs = [&result, &args](const QString& source, const QString& path) {
        args << QStringLiteral("--ro-bind") << source << path;
        result.expected.push_back({path, Expected::bind, deviceOf(source)});
    };
    const auto tmpfs = [&result, &args](const QString& path) {
        args << QStringLiteral("--tmpfs") << path;
        result.expected.push_back({path, Expected::tmpfs, 0});
    };
    // The kept paths inside the project that the mount program would make.
    const auto byMounter = [&project](const Mount& mount) {
        return (mount.kind == Mount::pinned || mount.kind == Mount::readOnly) && mount.descriptor &&
               !project.isEmpty() && mount.path != project && within(mount.path, project);
    };
    QString mounter;
    if (std::size_t(std::count_if(mounts.begin(), mounts.end(), byMounter)) > mountsForBubblewrap)
        mounter = mounterProgram(project);
    for (const Mount& mount : mounts) {
        if (within(mount.path, QStringLiteral("/dev")) || within(mount.path, QStringLiteral("/proc")))
            continue;
        // What an empty folder already hides needs nothing more (nor does
        // the same folder twice). The deepest mount made at or above it:
        // its folders looked up, not every mount made compared.
        const Mount* below = nullptr;
        for (QString folder = mount.path; !below; folder = parentOf(folder)) {
            if (const auto found = madeAt.constFind(folder); found != madeAt.cend())
                below = &made[*found];
            if (folder == QLatin1String("/"))
                break;
        }
        if (mount.kind != Mount::writable && mount.path != project && below && below->kind == Mount::empty)
            continue;
        if (below && below->path == mount.path && below->kind == mount.kind)
            continue;
        switch (mount.kind) {
        case Mount::empty:
            tmpfs(mount.path);
            break;
        case Mount::emptyFile:
            // An empty file in its place (a device would refuse even a read
            // on bubblewrap's nodev mounts: a shell would complain at start).
            bindOurs(SandboxGuards::emptyFile(), mount.path);
            break;
        case Mount::writable:
        case Mount::pinned:
        case Mount::readOnly:
            if (!mounter.isEmpty() && byMounter(mount))
                mountLater(mount);
            else if (mount.descriptor)
                bindHeld(mount, mount.kind != Mount::readOnly);
            else // never by path: the call is refused
                result.expected.push_back({mount.path, Expected::unbindable, 0});
            break;
        case Mount::standInFile:
            bindOurs(SandboxGuards::emptyFile(), mount.path);
            break;
        case Mount::standInFolder:
            if (const QString empty = SandboxGuards::emptyFolder(); !empty.isEmpty()) {
                bindOurs(empty, mount.path);
            } else {
                tmpfs(mount.path);
                args << QStringLiteral("--remount-ro") << mount.path;
            }
            break;
        }
        // The mount program watches the stand-ins in the project too: a
        // name renamed over from outside loses bubblewrap's mount.
        if ((mount.kind == Mount::standInFolder || mount.kind == Mount::standInFile) && !mounter.isEmpty() &&
            !project.isEmpty() && within(mount.path, project) && mount.path != project)
            mounted << QStringLiteral("--stand-in") << mount.path;
        if (mount.kind == Mount::standInFolder || mount.kind == Mount::standInFile)
            result.standIns.push_back(mount);
        else if ((mount.kind == Mount::pinned || mount.kind == Mount::readOnly) && !project.isEmpty() &&
                 mount.path != project && within(mount.path, project))
            result.kept.push_back(mount);
        madeAt.insert(mount.path, made.size());
        made.push_back(mount);
    }
    // The agent's own git lists no stand-in of a file as new: each is added
    // to the exclude file of the repository that holds it, as the sandbox
    // shows that file (a copy, read-only; nothing changes in `.git`).
    for (const auto& [exclude, patterns] : standInExcludes(result.standIns)) {
        QByteArray text = BeneathPath::readRegularFile(exclude, 1024 * 1024).value_or(QByteArray());
        if (!text.isEmpty() && !text.endsWith('\n'))
            text += '\n';
        text += "# held in place for this command by Zorvan's sandbox\n" + patterns;
        const int fd = ::memfd_create("exclude", MFD_CLOEXEC);
        if (fd < 0)
            continue;
        auto data = std::make_shared<const BeneathPath::Descriptor>(fd);
        if (::write(fd, text.constData(), size_t(text.size())) != text.size() ||
            ::lseek(fd, 0, SEEK_SET) != 0)
            continue;
        args << QStringLiteral("--ro-bind-data") << QString::number(fd) << exclude;
        result.descriptors.push_back(std::move(data));
        result.expected.push_back({exclude, Expected::data, 0});
    }
    if (!mounted.isEmpty()) {
        const auto from = handToMounter(toMounter);
        if (from) {
            mounted = QStringList{mounter, QStringLiteral("--from"), QString::number(from->get())} + mounted +
                      QStringList{QStringLiteral("--")};
            result.descriptors.push_back(from);
        } else { // nothing runs
            mounted.clear();
            result.expected.push_back({project, Expected::unbindable, 0});
        }
    }
    // Made last: once it shows in the sandbox's mount table where it
    // belongs, bubblewrap has made every mount above and left its set-up
    // root, and the table can be checked.
    result.marker = QStringLiteral("/tmp/.sandbox-") + QString::number(::getpid()) + QLatin1Char('-') +
                    QString::number(QRandomGenerator::global()->generate64(), 36);
    tmpfs(result.marker);
    return result;
}
