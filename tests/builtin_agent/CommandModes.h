#pragma once

// The two ways the shell tool runs a command: in the sandbox, and, where
// bubblewrap cannot start, below the reaper. Tests of commands run in both;
// the sandbox only where bubblewrap starts on this machine.

#include "TestSupport.h"
#include "builtin_agent/CommandSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <string>

enum class CommandMode { sandbox, reaper };

inline std::string commandModeName(CommandMode mode) {
    return mode == CommandMode::sandbox ? "sandbox" : "reaper";
}

// Puts the shell tool in `mode`; false when that mode cannot run here.
inline bool useCommandMode(CommandMode mode) {
    CommandSandbox::setProgramForTesting(
        mode == CommandMode::reaper ? QStringLiteral("/nonexistent/zorvan-bwrap") : QString());
    return TestSupport::await(CommandSandbox::available()) == (mode == CommandMode::sandbox);
}

inline constexpr const char* noSandboxHere =
    "bubblewrap cannot start on this machine (not installed, or namespaces refused): "
    "commands run below the reaper, and the sandbox is not tested";

// A number no other program on the machine sleeps for: "sleep <it>" names
// one process of this test run.
inline QString uniqueSeconds(int tag) {
    return QStringLiteral("%1.%2").arg(300 + tag).arg(QCoreApplication::applicationPid());
}

// The processes, other than zombies, whose command line holds `token`.
inline QList<int> processesWith(const QByteArray& token) {
    QList<int> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(token))
            found << entry.toInt();
    }
    return found;
}
