#pragma once

// A second process that exchanges folders and links under the tests, as a
// command of the agent (or of another call) could.

#include <QByteArray>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// A child process that exchanges each pair of paths (RENAME_EXCHANGE: the
// folder and the link trade names at once) until it is ended, counting its
// rounds where the test can see them.
class Swapper {
public:
    explicit Swapper(const std::vector<std::pair<QByteArray, QByteArray>>& pairs) : m_pairs(pairs) {
        void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        m_rounds = new (shared) std::atomic<long>(0);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here: the parent's other threads may
            // hold locks this copy of them would wait on forever.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            for (;;) {
                for (const auto& [first, second] : m_pairs)
                    if (::renameat2(AT_FDCWD, first.constData(), AT_FDCWD, second.constData(),
                                    RENAME_EXCHANGE) != 0)
                        ::_exit(2);
                m_rounds->fetch_add(1);
            }
        }
    }
    ~Swapper() {
        stop();
        if (m_rounds)
            ::munmap(m_rounds, sizeof(std::atomic<long>));
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool started() const { return m_pid > 0; }
    long rounds() const { return m_rounds->load(); }
    bool running() {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0)
            return true;
        m_pid = -1; // reaped, or never started
        return false;
    }

private:
    std::vector<std::pair<QByteArray, QByteArray>> m_pairs;
    std::atomic<long>* m_rounds = nullptr;
    pid_t m_pid = -1;
};
