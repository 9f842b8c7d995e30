#pragma once

// The process's resident memory as the benchmarks read it: a value of
// /proc/self/status, and its peak while some work runs (sampled every
// millisecond beside the kernel's high-water mark, which is reset first).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long statusKiB(const char* key) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    std::fclose(status);
    return value;
}

// From construction to peakKiB(): the largest resident size seen.
class PeakResident {
public:
    PeakResident() {
        if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", refs); // resets the high-water mark
            std::fclose(refs);
        }
        m_sampler = std::thread([this] {
            while (m_sampling) {
                const long now = statusKiB("VmRSS");
                if (now > m_sampled)
                    m_sampled = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~PeakResident() { stop(); }
    PeakResident(const PeakResident&) = delete;
    PeakResident& operator=(const PeakResident&) = delete;

    long peakKiB() {
        stop();
        return std::max(m_sampled.load(), statusKiB("VmHWM"));
    }

private:
    void stop() {
        m_sampling = false;
        if (m_sampler.joinable())
            m_sampler.join();
    }
    std::atomic<bool> m_sampling{true};
    std::atomic<long> m_sampled{0};
    std::thread m_sampler;
};
