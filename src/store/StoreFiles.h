#pragma once

// What the store's three files are (`default.store`, its -wal and its -shm),
// judged by path: on Linux, closing any descriptor of a file drops every
// POSIX lock the process holds on it, SQLite's included, and another process
// could then delete the -wal in use. So nothing here opens the store file
// beside SQLite: it is made once (exclusively, mode 0600, before any
// connection exists), afterwards only its mode and its companions' are set,
// and files are moved aside by name, together, under one free name.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace StoreFiles {

// The store file where SQLite writes it: a link (or a chain of them)
// followed to its target, its folder's own links resolved, once, so that
// the -wal, the -shm, the copies kept aside and a repaired store are all
// where SQLite puts them beside the file itself. A path that is no link is
// given back absolute.
QString resolved(const QString& storePath);

// The suffixes of the three files: none, "-wal" and "-shm".
const QStringList& suffixes();

// A -wal no longer than its header holds no frame: nothing to replay.
constexpr qint64 walHeaderSize = 32;

struct Facts {
    bool exists = false;
    bool isDirectory = false;
    qint64 size = 0;
};
Facts facts(const QString& path);

// A file as this user may use it.
struct Access {
    bool exists = false;
    bool isDirectory = false;
    bool readable = false;
    bool writable = false;
    uid_t owner = 0;
};
Access access(const QString& path);

// Makes the store file (mode 0600) where none is; never opens an existing one.
void createPrivate(const QString& storePath);
// SQLite gives -wal and -shm the mode of the store file; a store made by
// another tool, or a -wal copied beside it, may be readable by others, so
// every file is set to 0600; so are the three files of a copy kept aside
// (`storePath` its name).
void makePrivate(const QString& storePath);

// A free name for the three files of a store kept aside:
// `<store>.corrupt-<UTC time>`, with -2, -3… when that is taken.
QString asideName(const QString& storePath);
// Moves the three files (those that exist) aside under one free name, this
// user's alone (0600); returns it.
QString moveAside(const QString& storePath);

// The store's three files as a user reads them in advice: "default.store,
// default.store-wal and default.store-shm in <folder>".
QString text(const QString& storePath);

// Whether `folder` cannot be written to (a read-only mount, or no write
// permission for this user).
bool isReadOnlyFolder(const QString& folder);

QString userName(uid_t uid);

// The store files this process has open: nothing but SQLite may open a
// descriptor of one while a container over it lives.
void noteOpened(const QString& storePath);
void noteClosed(const QString& storePath);
bool isOpenHere(const QString& storePath);

} // namespace StoreFiles
