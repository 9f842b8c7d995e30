#pragma once

// Finding the processes a command started, and stand-ins for a bubblewrap
// that cannot set the sandbox up.

#include "TestSupport.h"
#include "builtin_agent/ZorvanTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <ostream>
#include <string>
#include <vector>

// Failures print the result, not its bytes (one definition for every test
// file that compares results).
inline void PrintTo(const ZorvanToolResult& result, std::ostream* out) {
    *out << (result.isError ? "error: " : "") << '"' << result.output.toStdString() << '"';
}

// A template for a scratch folder outside /tmp, which commands see as an
// empty folder of their own: a scratch HOME the sandbox shows as it is.
// Beside the test program, unless that lies in /tmp itself.
inline QString outsideTmp() {
    const QString beside = QCoreApplication::applicationDirPath();
    const bool inTmp = beside == QLatin1String("/tmp") || beside.startsWith(QLatin1String("/tmp/"));
    return (inTmp ? QStringLiteral("/var/tmp") : beside) + QStringLiteral("/scratch-XXXXXX");
}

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

inline const QString& notInstalledRefusal() {
    static const QString text =
        QStringLiteral("Commands are not run: bubblewrap is not installed (install the bubblewrap package).");
    return text;
}

inline const QString& namespacesRefusal() {
    static const QString text = QStringLiteral(
        "Commands are not run: the kernel does not allow unprivileged user namespaces, which the sandbox "
        "needs (allow them: sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces above 0, "
        "or on Ubuntu kernel.apparmor_restrict_unprivileged_userns=0).");
    return text;
}

// Bubblewraps that cannot set the sandbox up, written into `folder`, with
// the refusal each one's call gives.
struct RefusingBubblewrap {
    std::string name;
    QString program;
    QString refusal;
};
inline std::vector<RefusingBubblewrap> refusingBubblewraps(const QString& folder) {
    const QString real = QStandardPaths::findExecutable(QStringLiteral("bwrap"));
    auto script = [&folder](const char* name, const QString& body) {
        return TestSupport::writeScript(folder + QLatin1Char('/') + QLatin1String(name),
                                        QStringLiteral("#!/bin/sh\n") + body);
    };
    return {
        {"not installed", folder + QStringLiteral("/no-bwrap"), notInstalledRefusal()},
        // The real one where no user namespace may be made (the limit at 0):
        // run inside a sandbox that allows none.
        {"no namespace left",
         script("bwrap-in-no-userns",
                QStringLiteral("exec %1 --unshare-user --disable-userns --ro-bind / / --dev "
                               "/dev --proc /proc -- %1 \"$@\"\n")
                    .arg(real)),
         namespacesRefusal()},
        // What it says unprivileged where the kernel allows no unprivileged
        // user namespace, and under Ubuntu's AppArmor restriction.
        {"unprivileged namespaces off",
         script("bwrap-eperm",
                QStringLiteral(
                    "echo \"bwrap: No permissions to creating new namespace, likely because the kernel "
                    "does not allow non-privileged user namespaces. On e.g. debian this can be enabled "
                    "with 'sysctl kernel.unprivileged_userns_clone=1'.\" >&2\nexit 1\n")),
         namespacesRefusal()},
        {"AppArmor restriction",
         script("bwrap-apparmor",
                QStringLiteral("echo 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n")),
         namespacesRefusal()},
        {"another failure",
         script("bwrap-proc",
                QStringLiteral("echo 'bwrap: Can'\\''t mount proc on /newroot/proc: Operation not "
                               "permitted' >&2\nexit 1\n")),
         QStringLiteral("Commands are not run: bubblewrap could not set up the sandbox on this system "
                        "(check that it runs here: in a terminal, bwrap --ro-bind / / --dev /dev --proc "
                        "/proc true).")},
    };
}
