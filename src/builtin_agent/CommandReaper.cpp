#include "builtin_agent/CommandReaper.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr char reaperFlag[] = "--zorvan-command-reaper";

// Every process below this one, from /proc (a parent before its children).
std::vector<pid_t> descendants() {
    std::vector<std::pair<pid_t, pid_t>> processes; // pid, parent
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {};
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[512];
        const ssize_t length = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (length <= 0)
            continue;
        text[length] = '\0';
        // "pid (name) state parent …": the name may hold spaces and parentheses.
        const char* nameEnd = std::strrchr(text, ')');
        char state = 0;
        long parent = 0;
        if (nameEnd && std::sscanf(nameEnd + 1, " %c %ld", &state, &parent) == 2)
            processes.emplace_back(pid_t(pid), pid_t(parent));
    }
    ::closedir(proc);
    std::vector<pid_t> found{::getpid()};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : processes)
            if (parent == found[i])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

void signalDescendants(int number) {
    for (const pid_t pid : descendants())
        ::kill(pid, number);
}

struct Shell {
    pid_t pid = 0;
    bool ended = false;
    int status = 0;
};

// Reaps every child that has ended, keeping the shell's status; false once
// no child is left at all (and so no descendant).
bool reapEnded(Shell& shell) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == shell.pid) {
                shell.ended = true;
                shell.status = status;
            }
            continue;
        }
        return !(pid < 0 && errno == ECHILD);
    }
}

long long nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Ends this process the way the shell ended: its exit status, or its signal.
[[noreturn]] void exitAs(int status) {
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(number);
        ::_exit(128 + number);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

[[noreturn]] void reap(char** command) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // An ignored SIGCHLD would reap the children before their status is read.
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t handled;
    sigset_t previous;
    sigemptyset(&handled);
    for (const int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&handled, number);
    ::sigprocmask(SIG_BLOCK, &handled, &previous);

    const pid_t reaper = ::getpid();
    Shell shell;
    shell.pid = ::fork();
    if (shell.pid < 0) {
        dprintf(STDERR_FILENO, "Failed to launch shell: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    if (shell.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != reaper)
            ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::execvp(command[0], command);
        dprintf(STDERR_FILENO, "Failed to launch shell: %s\n", std::strerror(errno));
        ::_exit(127);
    }

    bool ending = false;  // what is left has had SIGTERM
    long long killAt = 0; // when what is still left gets SIGKILL
    auto end = [&] {
        ending = true;
        signalDescendants(SIGTERM);
        killAt = nowMs() + CommandReaper::graceMs;
    };
    while (reapEnded(shell)) {
        if (shell.ended && !ending)
            end(); // the command is over: nothing it started outlives it
        siginfo_t info;
        int received = 0;
        if (!ending) {
            received = ::sigwaitinfo(&handled, &info);
        } else {
            long long left = killAt - nowMs();
            if (left <= 0) {
                signalDescendants(SIGKILL);
                left = 10; // until the killed are reaped
            }
            const timespec wait{time_t(left / 1000), long(left % 1000) * 1000000};
            received = ::sigtimedwait(&handled, &info, &wait);
        }
        if ((received == SIGTERM || received == SIGINT || received == SIGHUP) && !ending)
            end(); // the call is stopped, timed out, or the app is going
    }
    exitAs(shell.status);
}

// The reaper's entry: glibc hands constructors the program's arguments, so
// the reaper runs before the program's own start-up (main, the Qt
// application) and never reaches it.
__attribute__((constructor)) void enterReaper(int argc, char** argv, char**) {
    if (argc > 2 && std::strcmp(argv[1], reaperFlag) == 0)
        reap(argv + 2);
}

} // namespace

namespace CommandReaper {

QString program() {
    return QStringLiteral("/proc/self/exe");
}

QStringList arguments(const QStringList& command) {
    return QStringList{QString::fromLatin1(reaperFlag)} + command;
}

} // namespace CommandReaper
