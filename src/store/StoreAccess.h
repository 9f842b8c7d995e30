#pragma once

// What this user can do with the store's files, and what to do where they
// cannot. A store this user cannot write (a read-only folder, files of
// another user's, as a start under sudo leaves them) opens read-only: it
// reads as it is, nothing is kept aside or saved. Where SQLite cannot read
// the -wal beside it (another user's -wal or -shm, a -wal without its -shm
// in a read-only folder), the store file opens alone, read-only, and the
// reason says what is not shown. The advice names whose the files are and
// one command that gives back the store's whole folder (the store, its -wal
// and -shm, which SQLite makes with the store's owner and mode, and the
// folder itself), so one round of advice is enough.

#include <QString>
#include <QStringList>

struct StoreAccess {
    // Why the store opens read-only and what to do; empty: it can be written.
    QString readOnlyReason;
    // SQLite cannot read the -wal beside it: the store file is read alone.
    bool fileAlone = false;

    static StoreAccess judge(const QString& storePath);
    // What to do about the files of the store named by `suffixes` that this
    // user cannot read or write.
    static QString ownershipAdvice(const QString& storePath, const QStringList& suffixes);
};
