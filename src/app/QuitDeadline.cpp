#include "app/QuitDeadline.h"

#include <atomic>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace QuitDeadline {

void arm(std::chrono::milliseconds limit) {
    static std::atomic<bool> armed = false;
    if (armed.exchange(true))
        return;
    // A thread of its own, which nothing joins and which touches nothing of
    // the process's objects (they are being destroyed meanwhile).
    std::thread([limit] {
        std::this_thread::sleep_for(limit);
        constexpr const char* said = "Zorvan: quitting took longer than it may (a folder on a mount that "
                                     "stopped answering?); the process ends now\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said, std::strlen(said));
        ::_exit(0);
    }).detach();
}

} // namespace QuitDeadline
