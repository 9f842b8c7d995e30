// The sandbox's own mounts of the paths it keeps in a project, made inside
// the sandbox once bubblewrap has set it up, then the command:
//
//   zorvan-sandbox-mounts --from SOCKET [--pin PATH | --read-only PATH]... -- COMMAND...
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
// Runs as bubblewrap's command with CAP_SYS_ADMIN and CAP_SETPCAP in the
// sandbox's own user namespaces only. On any failure nothing runs: a
// sentence naming the path goes to standard error (the call's output) and
// the exit status is 125. (Not taken up by the app as a refusal of its own:
// the command could print the same words after it ran.)

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/mount.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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
    bool readOnly;
    int fd;
    const char* path;
    // The mount made of it.
    std::uint64_t mount = 0;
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
    attributes.attr_set = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | (kept.readOnly ? MOUNT_ATTR_RDONLY : 0);
    if (::syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes,
                  sizeof attributes) != 0)
        fail(kept.path, "cannot be made read-only", errno);
    if (::syscall(SYS_move_mount, tree, "", at, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0)
        fail(kept.path, "cannot be mounted", errno);
    opened.add(at);
    opened.add(tree);
}

// Once all are made: each path leads to the very mount made of it (moved
// meanwhile, the mount would have gone with it). A link on the way is seen
// where it matters: the app keeps each folder on the way from the project
// to a kept path as a kept path itself, whose own path must lead to its own
// mount, and no command runs in this sandbox yet.
void check(const Kept& kept) {
    struct statx found {};
    if (::statx(AT_FDCWD, kept.path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &found) != 0)
        fail(kept.path, "cannot be looked at", errno, true);
    if (!(found.stx_mask & STATX_MNT_ID) || found.stx_mnt_id != kept.mount)
        fail(kept.path, "was moved while it was mounted", ESTALE, true);
}

// The app's descriptor of each kept path, in order, from the socket `from`
// (the app sent them all before bubblewrap started, and closed its end):
// each closed at the command's start; the socket closed here.
void receive(int from, std::vector<Kept>& kept) {
    std::size_t received = 0;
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
                if (received < kept.size())
                    kept[received].fd = fd;
                ++received;
            }
        }
        if (message.msg_flags & MSG_CTRUNC)
            fail("the app's descriptors", "were cut short", EMSGSIZE);
    }
    if (received != kept.size())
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
    if (argc < 3 || std::strcmp(argv[1], "--from") != 0)
        fail("--from", "is missing", EINVAL);
    char* end = nullptr;
    const long from = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || from < 3 || from > 65535)
        fail(argv[2], "is no descriptor", EINVAL);
    std::vector<Kept> kept;
    int at = 3;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; at += 2) {
        const bool pin = std::strcmp(argv[at], "--pin") == 0;
        if ((!pin && std::strcmp(argv[at], "--read-only") != 0) || at + 1 >= argc)
            fail(argv[at], "is no option of this program", EINVAL);
        kept.push_back({!pin, -1, argv[at + 1]});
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
        mount(each, opened);
    opened.close();
    // (The app's descriptors, which reach the project outside the sandbox,
    // were received to be closed at the command's start: none reaches it.)
    for (const Kept& each : kept)
        check(each);
    giveUpCapabilities();
    ::execv(argv[at + 1], argv + at + 1);
    fail(argv[at + 1], "cannot be run", errno);
}
