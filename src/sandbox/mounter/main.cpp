// The sandbox's own mounts of the paths it keeps in a project, made inside
// the sandbox once bubblewrap has set it up, then the command:
//
//   zorvan-sandbox-mounts --from SOCKET [--pin PATH | --read-only PATH | --stand-in PATH]... -- COMMAND...
//
// Bubblewrap reads the whole mount table again at each mount it makes, so a
// project of many kept paths (a repository of hundreds of submodules: each
// one's folder pinned and its `.git` read-only) costs it a time that grows
// with the square of their number. The kernel's mount API needs no table:
// each path is opened without following any link, must be the very folder
// or file the app judged (its descriptor, held since, comes on the socket
// SOCKET, one for each path in order), and is mounted on itself (with what
// bubblewrap mounted below it), writable but fixed in place, or read-only.
// Then every capability is given up, so the command can neither undo a
// mount nor make one, and the command runs.
//
// A process outside the sandbox can still take a kept path's name from its
// mount: renamed over (a submodule's folder moved back over the empty
// stand-in that held its place), the mount on the old name is dropped by
// the kernel, and the name shows what came in, as writable as the folder
// that holds it. So the program stays beside the command: each kept path
// and each stand-in bubblewrap made (`--stand-in`, no descriptor) must lead
// to its own mount just before the command starts, whenever the kernel
// reports the sandbox's mount table changed while it runs, and once it has
// ended. Where one no longer does, every process of the command is killed
// at once and the call ends with a sentence saying to run it again.
//
// Staying beside the command, it keeps nothing the command can reach: the
// app's descriptors (each opens the project on the system's writable mount,
// and a folder's leads up to the whole home) are closed once its mounts are
// made, with every other descriptor it was given; it is not dumpable, so
// what its descriptors lead to, its memory, environment and root in /proc
// are closed to every process without CAP_SYS_PTRACE over it (no command
// has any), and nothing can trace it; and it is the first process of the
// sandbox's PID namespace (bubblewrap's --as-pid-1, checked here), which
// the kernel sends no signal from inside the namespace that it has no
// handler for (it sets none: a command's SIGSTOP or SIGKILL is dropped),
// and whose end ends every process of the namespace: the command never
// runs on unwatched. As that first process it reaps what the command
// leaves behind.
//
// Runs as bubblewrap's command with CAP_SYS_ADMIN and CAP_SETPCAP in the
// sandbox's own user namespaces only. On any failure nothing runs: a
// sentence naming the path goes to standard error (the call's output) and
// the exit status is 125. (Not taken up by the app as a refusal of its own:
// the command could print the same words after it ran.)

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/mount.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int failed = 125;

// `moved`: a kept path is not what was judged (a command running at the
// same time may have moved it), which a second try gets past.
[[noreturn]] void fail(const char* path, const char* what, int error, bool moved = false) {
    std::fprintf(stderr, "zorvan-sandbox-mounts: the command was not run: %s %s (%s)%s\n", path, what,
                 std::strerror(error),
                 moved ? "; it changed while the sandbox was being set up, perhaps by another command "
                         "running at the same time: run the command again."
                       : ".");
    std::_Exit(failed);
}

struct Kept {
    enum Kind { pin, readOnly, standIn };
    Kind kind;
    int fd;
    const char* path;
    // The mount made of it (of a stand-in: the one bubblewrap made).
    std::uint64_t mount = 0;

    bool held() const { return kind != standIn; }
};

// Each system call costs here: hundreds of paths, a few calls each, in the
// time of every command. Descriptors are closed a batch at a time, in runs.
class Descriptors {
public:
    void add(int fd) {
        m_fds.push_back(fd);
        if (m_fds.size() >= batch)
            close();
    }
    void close() {
        std::sort(m_fds.begin(), m_fds.end());
        for (std::size_t first = 0; first < m_fds.size();) {
            std::size_t last = first;
            while (last + 1 < m_fds.size() && m_fds[last + 1] == m_fds[last] + 1)
                ++last;
            if (::syscall(SYS_close_range, unsigned(m_fds[first]), unsigned(m_fds[last]), 0u) != 0)
                fail("descriptors", "cannot be closed", errno);
            first = last + 1;
        }
        m_fds.clear();
    }

private:
    static constexpr std::size_t batch = 256;
    std::vector<int> m_fds;
};

// `kept.path`, reached through no link, mounted on itself: a copy of it
// (with what bubblewrap mounted below), unless it is not the folder or file
// the app judged.
void mount(Kept& kept, Descriptors& opened) {
    struct stat judged {};
    if (::fstat(kept.fd, &judged) != 0)
        fail(kept.path, "cannot be looked at", errno, true);
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int at = int(::syscall(SYS_openat2, AT_FDCWD, kept.path, &how, sizeof how));
    if (at < 0)
        fail(kept.path, "cannot be opened", errno, true);
    const int tree = int(
        ::syscall(SYS_open_tree, at, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH | AT_RECURSIVE));
    if (tree < 0)
        fail(kept.path, "cannot be copied", errno);
    struct statx copied {};
    if (::statx(tree, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &copied) != 0)
        fail(kept.path, "cannot be looked at", errno, true);
    if ((copied.stx_mask & (STATX_INO | STATX_MNT_ID)) != (STATX_INO | STATX_MNT_ID))
        fail(kept.path, "cannot be looked at", ENOTSUP);
    if (makedev(copied.stx_dev_major, copied.stx_dev_minor) != judged.st_dev ||
        copied.stx_ino != judged.st_ino)
        fail(kept.path, "is no longer what was judged", ESTALE, true);
    kept.mount = copied.stx_mnt_id;
    mount_attr attributes{};
    attributes.attr_set =
        MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | (kept.kind == Kept::readOnly ? MOUNT_ATTR_RDONLY : 0);
    if (::syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes,
                  sizeof attributes) != 0)
        fail(kept.path, "cannot be made read-only", errno);
    if (::syscall(SYS_move_mount, tree, "", at, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0)
        fail(kept.path, "cannot be mounted", errno);
    opened.add(at);
    opened.add(tree);
    // The app's own, which reaches past every mount: not kept a moment longer.
    opened.add(kept.fd);
    kept.fd = -1;
}

// Once all are made: each path leads to the very mount made of it (moved
// meanwhile, the mount would have gone with it). A link on the way is seen
// where it matters: the app keeps each folder on the way from the project
// to a kept path as a kept path itself, whose own path must lead to its own
// mount, and no command runs in this sandbox yet.
bool leadsToItsMount(const Kept& kept) {
    struct statx found {};
    return ::statx(AT_FDCWD, kept.path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &found) == 0 &&
           (found.stx_mask & STATX_MNT_ID) && found.stx_mnt_id == kept.mount;
}

void check(const Kept& kept) {
    if (!leadsToItsMount(kept))
        fail(kept.path, "was moved while it was mounted", ESTALE, true);
}

// A stand-in bubblewrap made: its path must be the root of a mount (once
// renamed over, the name is a plain folder or file of the project's).
// Looked at once this program's own mounts are made (a stand-in below a
// pinned folder lies in the copy mounted there).
void noteStandIn(Kept& kept) {
    struct statx found {};
    if (::statx(AT_FDCWD, kept.path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &found) != 0)
        fail(kept.path, "cannot be looked at", errno, true);
    if (!(found.stx_mask & STATX_MNT_ID) || !(found.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        fail(kept.path, "cannot be looked at", ENOTSUP);
    if (!(found.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        fail(kept.path, "was replaced from outside the sandbox while it was set up", ESTALE, true);
    kept.mount = found.stx_mnt_id;
}

// The first kept path that no longer leads to its own mount; none.
const Kept* moved(const std::vector<Kept>& kept) {
    for (const Kept& each : kept)
        if (!leadsToItsMount(each))
            return &each;
    return nullptr;
}

[[noreturn]] void stopped(const char* path, bool ended) {
    std::fprintf(stderr,
                 "zorvan-sandbox-mounts: %s %s was moved or replaced from outside the sandbox while the "
                 "command ran, so the sandbox no longer kept it from the command%s; run the command again.\n",
                 ended ? "the command ran, but" : "the command was stopped:", path,
                 ended ? " (what the command did there counts as the call's)" : "");
    std::_Exit(failed);
}

// Runs the command as a child and watches the kept paths until it has
// ended; returns its status as a shell gives it (a signal's as 128 and its
// number: the first process of a namespace cannot raise one on itself).
// Whatever else ends meanwhile is reaped; whatever still lives when the
// command has ended is killed before the last look.
[[noreturn]] void runWatched(char** command, std::vector<Kept>& kept) {
    // Children's ends are read from a descriptor: no handler, so no signal
    // from the command reaches this process (one it queues here only wakes
    // the reaping).
    sigset_t ends;
    sigset_t before;
    ::sigemptyset(&ends);
    ::sigaddset(&ends, SIGCHLD);
    if (::sigprocmask(SIG_BLOCK, &ends, &before) != 0)
        fail("the command's end", "cannot be watched", errno);
    const int children = ::signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK);
    if (children < 0)
        fail("the command's end", "cannot be watched", errno);
    // The kernel marks the table read from here whenever a mount is made
    // or dropped in this namespace (a rename over a mount point drops it).
    const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (table < 0)
        fail("/proc/self/mountinfo", "cannot be opened", errno);
    // Looked at once the table is watched: a change after it is seen there.
    for (Kept& each : kept) {
        if (each.held())
            check(each);
        else
            noteStandIn(each);
    }
    const pid_t child = ::fork();
    if (child < 0)
        fail("command", "cannot be started", errno);
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::execv(command[0], command);
        fail(command[0], "cannot be run", errno);
    }
    // The command's output is its own: this program writes only a refusal.
    ::close(STDIN_FILENO);
    const auto stop = [](const Kept* gone) {
        // Every process of the sandbox but this one.
        ::kill(-1, SIGKILL);
        stopped(gone->path, false);
    };
    int status = 0;
    for (bool ended = false; !ended;) {
        pollfd watched[2]{{table, POLLPRI, 0}, {children, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ::kill(-1, SIGKILL);
            fail("the sandbox's mounts", "cannot be watched", errno);
        }
        // (Each poll that reports a change takes it as seen.)
        if (watched[0].revents & (POLLPRI | POLLERR))
            if (const Kept* gone = moved(kept))
                stop(gone);
        if (watched[1].revents & POLLIN) {
            signalfd_siginfo pending[8];
            while (::read(children, pending, sizeof pending) > 0) {
            }
            int each = 0;
            for (pid_t reaped; (reaped = ::waitpid(-1, &each, WNOHANG)) > 0;)
                if (reaped == child) {
                    status = each;
                    ended = true;
                }
        }
    }
    // What the command left running goes now (as it would with this
    // program's exit), so that none of it starts a write after the last look.
    ::kill(-1, SIGKILL);
    // A kept path taken after the last event seen (a rename away moves the
    // mount with the name, which the table does not report).
    if (const Kept* gone = moved(kept))
        stopped(gone->path, true);
    if (WIFSIGNALED(status))
        std::_Exit(128 + WTERMSIG(status));
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : failed);
}

// The app's descriptor of each kept path, in order, from the socket `from`
// (the app sent them all before bubblewrap started, and closed its end):
// each closed once its mount is made; the socket closed here.
void receive(int from, std::vector<Kept>& kept) {
    std::size_t received = 0;
    std::size_t next = 0; // the next kept path that has a descriptor
    for (;;) {
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(253 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            break;
        if (got < 0)
            fail("the app's descriptors", "cannot be received", errno);
        for (cmsghdr* rights = CMSG_FIRSTHDR(&message); rights; rights = CMSG_NXTHDR(&message, rights)) {
            if (rights->cmsg_level != SOL_SOCKET || rights->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (rights->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(rights) + i * sizeof(int), sizeof fd);
                while (next < kept.size() && !kept[next].held())
                    ++next;
                if (next < kept.size())
                    kept[next++].fd = fd;
                ++received;
            }
        }
        if (message.msg_flags & MSG_CTRUNC)
            fail("the app's descriptors", "were cut short", EMSGSIZE);
    }
    if (received !=
        std::size_t(std::count_if(kept.begin(), kept.end(), [](const Kept& each) { return each.held(); })))
        fail("the app's descriptors", "are not one for each path", EINVAL);
    ::close(from);
}

// Every capability given up, the bounding set included: what runs next
// has none and can gain none.
void giveUpCapabilities() {
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        fail("capabilities", "the ambient set cannot be cleared", errno);
    for (int capability = 0; capability <= 63; ++capability)
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL)
            fail("capabilities", "the bounding set cannot be cleared", errno);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, none) != 0)
        fail("capabilities", "cannot be given up", errno);
    __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, left) != 0)
        fail("capabilities", "cannot be read", errno);
    for (const auto& set : left)
        if (set.effective || set.permitted || set.inheritable)
            fail("capabilities", "some are left", EPERM);
}

} // namespace

int main(int argc, char** argv) {
    // Before anything is received: nothing of the sandbox reads or traces
    // this process through /proc or ptrace.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        fail("the mount program", "cannot be closed to the command", errno);
    // The watch rests on the kernel's rules for a namespace's first process.
    if (::getpid() != 1)
        fail("the mount program", "is not the first process of the sandbox", EINVAL);
    if (argc < 3 || std::strcmp(argv[1], "--from") != 0)
        fail("--from", "is missing", EINVAL);
    char* end = nullptr;
    const long from = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || from < 3 || from > 65535)
        fail(argv[2], "is no descriptor", EINVAL);
    std::vector<Kept> kept;
    int at = 3;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; at += 2) {
        Kept::Kind kind = Kept::pin;
        if (std::strcmp(argv[at], "--read-only") == 0)
            kind = Kept::readOnly;
        else if (std::strcmp(argv[at], "--stand-in") == 0)
            kind = Kept::standIn;
        else if (std::strcmp(argv[at], "--pin") != 0)
            fail(argv[at], "is no option of this program", EINVAL);
        if (at + 1 >= argc)
            fail(argv[at], "is no option of this program", EINVAL);
        kept.push_back({kind, -1, argv[at + 1]});
    }
    if (at + 1 >= argc)
        fail("command", "none given", EINVAL);
    receive(int(from), kept);
    // Bubblewrap runs its command in a user namespace below the one that
    // owns the sandbox's mounts (so that it can make no further one): the
    // mounts are made in a mount namespace of this one's own, a copy in
    // which bubblewrap's mounts stay locked together.
    if (::unshare(CLONE_NEWNS) != 0)
        fail("mount namespace", "cannot be made", errno);
    Descriptors opened;
    for (Kept& each : kept)
        if (each.held())
            mount(each, opened);
    opened.close();
    giveUpCapabilities();
    // Every descriptor but the standard ones, whatever gave it: the app's
    // are closed above, and nothing else this program was given stays
    // beside the command either.
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        fail("descriptors", "cannot be closed", errno);
    runWatched(argv + at + 1, kept);
}
