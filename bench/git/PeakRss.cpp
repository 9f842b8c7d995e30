// bench_git_memory's measure of another program's memory: runs a command
// `count` times in `dir` and prints the largest peak resident memory (kB) of
// the runs, then that of `true`, the floor below which no peak can be told.
// A spawned program's peak counts its parent's resident memory at the spawn,
// so this parent is kept small: no Qt, nothing but the C library.
//
//   bench_git_peak_rss <count> <dir> <command> [arguments…]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

long peak(char** argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? long(usage.ru_maxrss) : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || chdir(argv[2]) != 0)
        return 2;
    long largest = 0;
    for (int i = 0, count = std::atoi(argv[1]); i < count; ++i) {
        const long one = peak(argv + 3);
        if (one < 0)
            return 1;
        largest = std::max(largest, one);
    }
    char name[] = "true";
    char* floor[] = {name, nullptr};
    std::printf("%ld %ld\n", largest, peak(floor));
    return 0;
}
