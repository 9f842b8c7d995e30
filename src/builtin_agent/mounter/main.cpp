// The sandbox's own mounts of the paths it keeps in a project, made inside
// the sandbox once bubblewrap has set it up, then the command:
//
//   zorvan-sandbox-mounts [--pin FD PATH | --read-only FD PATH]... -- COMMAND...
//
// Bubblewrap reads the whole mount table again at each mount it makes, so a
// project of many kept paths (a repository of hundreds of submodules: each
// one's folder pinned and its `.git` read-only) costs it a time that grows
// with the square of their number. The kernel's mount API needs no table:
// each path is opened without following any link, must be the very folder
// or file the app judged (the descriptor FD, held since), and is mounted on
// itself (with what bubblewrap mounted below it), writable but fixed in
// place, or read-only. Then every capability is given up, so the command
// can neither undo a mount nor make one, and the command runs.
//
// Runs as bubblewrap's command with CAP_SYS_ADMIN and CAP_SETPCAP in the
// sandbox's own user namespaces only. On any failure nothing runs: a
// sentence naming the path goes to standard error (the call's output) and
// the exit status is 125. (Not taken up by the app as a refusal of its own:
// the command could print the same words after it ran.)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/mount.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
};

// `kept.path`, reached through no link, as a descriptor; the program ends
// unless it is the folder or file the app judged.
int openJudged(const Kept& kept) {
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int at = int(::syscall(SYS_openat2, AT_FDCWD, kept.path, &how, sizeof how));
    if (at < 0)
        fail(kept.path, "cannot be opened", errno, true);
    struct stat judged {};
    struct stat found {};
    if (::fstat(kept.fd, &judged) != 0 || ::fstat(at, &found) != 0)
        fail(kept.path, "cannot be looked at", errno, true);
    if (judged.st_dev != found.st_dev || judged.st_ino != found.st_ino)
        fail(kept.path, "is no longer what was judged", ESTALE, true);
    return at;
}

void mount(const Kept& kept) {
    const int at = openJudged(kept);
    const int tree = int(
        ::syscall(SYS_open_tree, at, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH | AT_RECURSIVE));
    if (tree < 0)
        fail(kept.path, "cannot be copied", errno);
    mount_attr attributes{};
    attributes.attr_set = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | (kept.readOnly ? MOUNT_ATTR_RDONLY : 0);
    if (::syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes,
                  sizeof attributes) != 0)
        fail(kept.path, "cannot be made read-only", errno);
    if (::syscall(SYS_move_mount, tree, "", at, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0)
        fail(kept.path, "cannot be mounted", errno);
    ::close(tree);
    ::close(at);
}

// Once all are made: each path holds its judged folder or file still, and a
// mount of it (moved meanwhile, the mount would have gone with it).
void check(const Kept& kept) {
    const int at = openJudged(kept);
    struct statx found {};
    if (::statx(at, "", AT_EMPTY_PATH, 0, &found) != 0)
        fail(kept.path, "cannot be looked at", errno, true);
    if (!(found.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) ||
        !(found.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        fail(kept.path, "was moved while it was mounted", ESTALE, true);
    ::close(at);
    ::close(kept.fd);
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
    std::vector<Kept> kept;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; at += 3) {
        const bool pin = std::strcmp(argv[at], "--pin") == 0;
        if ((!pin && std::strcmp(argv[at], "--read-only") != 0) || at + 2 >= argc)
            fail(argv[at], "is no option of this program", EINVAL);
        char* end = nullptr;
        const long fd = std::strtol(argv[at + 1], &end, 10);
        if (*end != '\0' || fd < 3 || fd > 65535)
            fail(argv[at + 1], "is no descriptor", EINVAL);
        kept.push_back({!pin, int(fd), argv[at + 2]});
    }
    if (at + 1 >= argc)
        fail("command", "none given", EINVAL);
    // Bubblewrap runs its command in a user namespace below the one that
    // owns the sandbox's mounts (so that it can make no further one): the
    // mounts are made in a mount namespace of this one's own, a copy in
    // which bubblewrap's mounts stay locked together.
    if (::unshare(CLONE_NEWNS) != 0)
        fail("mount namespace", "cannot be made", errno);
    for (const Kept& each : kept)
        mount(each);
    for (const Kept& each : kept)
        check(each);
    giveUpCapabilities();
    ::execv(argv[at + 1], argv + at + 1);
    fail(argv[at + 1], "cannot be run", errno);
}
