#pragma once

// Shortens how long the app waits for a login shell's start-up files while
// it lives (LoginShell::startUpTimeout), so that a test of start-up files
// that never finish ends in seconds; then restores it.

#include "support/LoginShell.h"

#include <chrono>

class ShortStartUp {
public:
    explicit ShortStartUp(std::chrono::milliseconds bound) : m_saved(LoginShell::startUpTimeout()) {
        LoginShell::setStartUpTimeout(bound);
    }
    ~ShortStartUp() { LoginShell::setStartUpTimeout(m_saved); }
    ShortStartUp(const ShortStartUp&) = delete;
    ShortStartUp& operator=(const ShortStartUp&) = delete;

private:
    std::chrono::milliseconds m_saved;
};
