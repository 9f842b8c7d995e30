#pragma once

// When the built-in agent's calls could write, kept where no call reaches
// (the app's data folder, hidden from commands and file tools): each call's
// span is written, and made durable, before its command or file tool may
// write anything, and closed only once everything the call ran has ended. A
// span never closed (the app quit, crashed or was killed during the call)
// counts as open, "could have written until now", until a later process
// has seen every process of that call gone.
//
// A span's bounds are read as the file systems the call could write stamp
// a change: the kernel's clock for a local file system; a file made on the
// file system itself for one whose server sets its times (NFS); and a file
// system whose change times a command can set (FUSE, FAT, SMB) is recorded
// as written, with no time that could clear anything on it.
//
// The git panel judges a repository by it (WrittenRepositories): a change
// time of what git would run or read settings from that lies in a span is a
// change a call may have made.
//
//   const CallSpans::Opened opened = CallSpans::open(project, kept);  // off the GUI thread
//   if (!opened.span) return refusal(opened.refusal);
//   … the call …
//   CallSpans::close(*opened.span);   // once every process of it is gone

#include "support/ProjectFolders.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace CallSpans {

// How the times of a file system compare with a span's.
enum class Clock {
    kernel, // a local file system: the kernel stamps changes with its own clock
    server, // NFS: the server stamps them; compared with times read there
    none,   // a command can set them (FUSE, FAT, SMB …): nothing on it is cleared by a time
};

struct Span {
    QByteArray id;
    QString record; // the record that holds its start (where its end is written)
};

struct Opened {
    std::optional<Span> span;
    QString refusal; // without a span: why none could be recorded
};

// Records that a call may write in the project folder `project` (canonical)
// from now on, its sandbox keeping `kept` read-only (whatever lies below
// them), made durable before it returns. Without a span, the call must not
// run. Blocks (a write and its flush): not on the GUI thread.
Opened open(const QString& project, const QList<ProjectFolders::Identity>& kept);

// The call's sandbox runs with `init` as the first process of its own PID
// namespace: recorded, so that a later process can tell whether anything
// of the call still lives.
void sandboxStarted(const Span& span, pid_t init);

// Every process of the span's call has ended (or none ever ran).
// Blocks: not on the GUI thread.
void close(const Span& span);

// At the exit, the spans of this process's calls whose sandboxes still
// live are handed to a closer process of their own, which writes each end
// when it really comes, however long after the app has gone.

// The span's call outlived the wait for its end (a process of it stuck in
// the kernel): `process`, a pidfd of the process whose end is the call's
// (its sandbox's init), is taken over and watched for as long as the app
// runs, and the span closed once it has ended, however late.
void closeWhenEnded(const Span& span, int process);

// A file's last change, as its file system stamped it.
struct Change {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 ctimeNs = 0; // since 1970
    // Where the change is known only by bounds (a folder made when its
    // file system keeps no such time): the earliest it may have been, the
    // latest being `ctimeNs`. Negative: exactly at `ctimeNs`.
    qint64 earliestNs = -1;
    Clock clock = Clock::kernel;
    QByteArray fileSystem; // which one, where its clock is not the kernel's
};

// The file system `path` lies on, for Change: its clock, and its name where
// that is not the kernel's. Reads the mount table once per file system.
std::pair<Clock, QByteArray> fileSystemOf(const QString& path, dev_t device);

// A span in which a call could have made a change.
struct Found {
    QString project;         // where the call ran
    qint64 startNs = 0;      // the span's start, as the kernel's clock read it
    bool open = false;       // never seen to end
    bool running = false;    // open, and the app that opened it still runs it
    QStringList still;       // what of its call still runs, where that is known
    bool unreadable = false; // the record itself could not be read: anything may have been written
    bool lost = false;       // the change lies where the record lost or cut short what it held
    QString why;             // the record's error, or what it lost
};

// Whether the identities of a span's `kept` hold what changed (the change
// was made below a folder that call could not write).
using Kept = std::function<bool(const QList<ProjectFolders::Identity>& kept)>;

// The first span in which `change` could have been a call's, that `kept`
// does not clear and that the panel's own writes (vouch) do not explain.
std::optional<Found> during(const Change& change, const Kept& kept);

// The app's own git wrote `change` in a repository it trusted when it
// started (no call could reach what it wrote): not a call's.
void vouch(const Change& change);

// Closes the spans that processes gone since left open, where no process
// of their calls still lives; how many such spans stay open. Blocks: not
// on the GUI thread.
int closeLeftOpen();

// The project folders of the calls that may be writing now (spans open,
// of this process or another). Blocks: not on the GUI thread.
QStringList openProjects();

// The kernel's clock now (as file systems stamp changes), since 1970.
qint64 nowNs();

// Folds the spans that ended into the intervals the judgement needs, and
// rewrites the record without them (done by itself as the record grows).
// Whether it was done. Blocks: not on the GUI thread.
bool fold();

// A record the judgement rests on beside this one (the repositories
// judged written) lost what it held (`why`, for the user): every change
// from the first span until now counts as a call's, until the user trusts
// each repository again. Why that could not be written down, or none.
// Blocks: not on the GUI thread.
std::optional<QString> recordLoss(const QString& why);

// Tests: the record file (the intervals' file lies beside it); the record
// read again from the files, as by a process just started.
QString recordPath();
void forgetForTesting();

} // namespace CallSpans
