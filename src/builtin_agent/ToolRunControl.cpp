#include "builtin_agent/ToolRunControl.h"

#include "support/ChildProcess.h"
#include "support/Log.h"

#include <cerrno>
#include <csignal>
#include <thread>

pid_t ToolRunControl::runningGroup() const {
    // The shell leads a session and group of its own (ChildProcess::prepare).
    return m_shell && m_shell->state() != QProcess::NotRunning ? pid_t(m_shell->processId()) : 0;
}

void ToolRunControl::stop() {
    Z_TRACE();
    m_stopped = true;
    if (const pid_t group = runningGroup(); group > 0)
        ChildProcess::terminateGroup(group, stopGraceMs);
}

void ToolRunControl::endNow() {
    Z_TRACE();
    m_stopped = true;
    const pid_t group = runningGroup();
    if (group <= 0)
        return;
    ::kill(-group, SIGTERM);
    // The shell stays a zombie member until it is reaped, so the wait may run
    // its full length; SIGKILL then ends whatever did not listen.
    for (int waited = 0; waited < quitGraceMs; waited += 20) {
        if (::kill(-group, 0) != 0 && errno == ESRCH)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-group, SIGKILL);
}
