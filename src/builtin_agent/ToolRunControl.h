#pragma once

// What a send holds of the command its shell tool runs, so that a stop and
// the app's quit end the command's whole process group (what it started in
// the background included). Lives on the runner's thread.

#include <QPointer>
#include <QProcess>

#include <sys/types.h>

class ToolRunControl {
public:
    // How long the group gets to end on SIGTERM before SIGKILL.
    static constexpr int stopGraceMs = 2000;
    static constexpr int quitGraceMs = 300;

    // The user stopped the run: ends the running command's group (SIGTERM
    // now, SIGKILL after the grace); the command's result says so.
    void stop();
    // The app quits: ends the running command's group before returning,
    // SIGKILL after a short grace, with no event loop to wait in.
    void endNow();

    bool stopped() const { return m_stopped; }

    // The shell tool's bookkeeping: the command's shell, given before it is
    // started (its group is known from the moment it is forked), and taken
    // back when it has ended.
    void commandStarting(QProcess* shell) { m_shell = shell; }
    void commandEnded() { m_shell = nullptr; }

private:
    pid_t runningGroup() const;

    QPointer<QProcess> m_shell;
    bool m_stopped = false;
};
