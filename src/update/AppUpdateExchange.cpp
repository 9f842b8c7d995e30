/*
 * Swaps two folders in one kernel call and offers this both as functions and as a small
 * command-line mode. The command verifies the copy, then exchanges it, and maps each failure to
 * its own exit status. The trial in canExchangeIn() goes through the same call on two empty
 * folders, so it meets the same limits of kernel and file system. Failures travel in errno, which
 * is why it is saved around clean-up.
 */
#include "update/AppUpdateExchange.h"

#include "support/FileSync.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateVerifier.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
// The kernel's own flag value, for C library headers that do not define it.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

int renameExchange(const char* first, const char* second) {
#ifdef SYS_renameat2
    return int(::syscall(SYS_renameat2, AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE));
#else
    // Lets callers report a missing system call just as if the running kernel had refused it.
    errno = ENOSYS;
    return -1;
#endif
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    // "/opt/app" gives "/opt", "/app" gives "/", and "app" gives ".". A trailing slash would make
    // the folder its own parent.
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

bool AppUpdateExchange::handles(int argc, char** argv) {
    return argc > 1 && std::strcmp(argv[1], argument) == 0;
}

bool AppUpdateExchange::exchange(const QString& first, const QString& second) {
    const QByteArray a = QFile::encodeName(first);
    const QByteArray b = QFile::encodeName(second);
    if (renameExchange(a.constData(), b.constData()) != 0)
        return false;
    // A rename is durable only once the folders holding the names are synced; a shared parent
    // needs this once.
    FileSync::folder(parentOf(a));
    if (parentOf(a) != parentOf(b))
        FileSync::folder(parentOf(b));
    return true;
}

bool AppUpdateExchange::canExchangeIn(const QString& parent, QString* reason) {
    const QByteArray base = QFile::encodeName(parent) + "/.zorvan-update-check-XXXXXX";
    // mkdtemp writes the chosen name into its buffer, so each folder needs a template of its own.
    QByteArray first = base;
    QByteArray second = base;
    const auto fail = [reason](const QByteArray& what) {
        if (reason)
            *reason =
                QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    if (!::mkdtemp(first.data()))
        return fail("a folder could not be made there");
    if (!::mkdtemp(second.data())) {
        // rmdir may change errno, and fail() reads it for the reason.
        const int saved = errno;
        ::rmdir(first.constData());
        errno = saved;
        return fail("a folder could not be made there");
    }
    const bool exchanged = renameExchange(first.constData(), second.constData()) == 0;
    const int saved = errno;
    ::rmdir(first.constData());
    ::rmdir(second.constData());
    errno = saved;
    return exchanged || fail("its file system cannot exchange two folders");
}

int AppUpdateExchange::main(int argc, char** argv) {
    if (argc != 5 || !handles(argc, argv)) {
        std::fprintf(stderr, "usage: %s %s <MANIFEST sha256> <copy> <folder>\n", argv[0], argument);
        return usage;
    }
    const QString digest = QString::fromLatin1(argv[2]);
    const QString copy = QFile::decodeName(argv[3]);
    const QString folder = QFile::decodeName(argv[4]);
    try {
        // Checked directly before the exchange, to keep the time in which the copy could still
        // change short.
        AppUpdateVerifier::verifyCopy(copy, digest);
    } catch (const AppUpdateError& error) {
        std::fprintf(stderr, "%s is not what was verified: %s\n", argv[3], error.what());
        return notVerified;
    }
    if (!exchange(copy, folder)) {
        std::fprintf(stderr, "%s and %s could not be exchanged: %s\n", argv[3], argv[4],
                     std::strerror(errno));
        return notExchanged;
    }
    return exchanged;
}
