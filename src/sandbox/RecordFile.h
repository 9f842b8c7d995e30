#pragma once

// The app's own records in its data folder (the calls' spans, their
// intervals, the repositories judged written), opened as what they must
// be: a file, reached through no link, never waited on. A FIFO, a folder or
// a link put in a record's place is told apart at once (a FIFO's open
// would wait for a writer or reader for good); every lock on a record is
// waited for no longer than a fold of a large record takes.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace RecordFile {

struct Opened {
    int fd = -1;
    struct stat info {};
    bool missing = false;  // nothing there
    bool notAFile = false; // a FIFO, a folder, a link, a socket or a device there
    QString problem;       // why there is no descriptor, for the user
};

// `name` opened with `flags` (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC added),
// checked to be a regular file once open. The caller closes `fd`.
Opened open(const QByteArray& name, int flags, mode_t mode = 0600);

// Takes the lock `how` (LOCK_SH or LOCK_EX) on `fd` within ten seconds;
// false past that (another process holds it).
bool lockWithin(int fd, int how);

// `name` opened as open() does and locked `how` within ten seconds, as the
// file the name holds once it is locked (another process's fold renames a
// new one over it: then that one). Past the wait, no descriptor and why.
Opened openLocked(const QByteArray& name, int flags, int how, mode_t mode = 0600);

// Whether `fd` still holds what `name` names (another process's fold
// renames a new file over it).
bool stillNamed(int fd, const QByteArray& name);

// What `mode` is, for the user ("a FIFO", "a folder" …).
QString kindOf(mode_t mode);

// Moves what lies at `path` aside, beside it, under a name that says when
// (its content stays within reach); the new name, or empty where it could
// not be moved.
QString setAside(const QString& path);

} // namespace RecordFile
