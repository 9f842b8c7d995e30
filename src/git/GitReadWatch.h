#pragma once

// Keeps a read of a working tree from waiting for good on a file that never
// opens: a FIFO (or a device, a hung mount) where libgit2 opens a file it
// reads (.gitignore, .gitattributes, .gitmodules), which a call may leave
// in a project. Opening a FIFO waits for a writer that may never come.
//
// Each thread that reads for the working-copy reader watches itself for as
// long as it reads. While any does, a watchdog thread looks at them: one
// that has sat in one open() without running for longer than an ordinary
// open ever takes is interrupted (a signal whose handler does nothing, so
// the open fails with EINTR, and libgit2 takes the file as missing: empty,
// as a FIFO reads). Once one was, the rest of that read is hurried, and
// so is any later open of a file given up on before: a project full of
// such files, or read again, costs a read little more than their count.
// The read learns which files it gave up on.
//
//   GitReadWatch watch;                       // the reader's thread, for one read
//   … libgit2 …
//   details.notice = watch.notice();
//
//   auto read = GitReadWatch::current();      // a helper of the same read
//   pool.start([read] { GitReadWatch helping(read); … });

#include <QString>

#include <chrono>
#include <memory>

class GitReadWatch {
public:
    struct Read;

    // Watches the calling thread for a read of its own, or for the read it
    // is already part of.
    GitReadWatch();
    // Watches the calling thread as part of `read` (none: a read of its own).
    explicit GitReadWatch(std::shared_ptr<Read> read);
    ~GitReadWatch();
    GitReadWatch(const GitReadWatch&) = delete;
    GitReadWatch& operator=(const GitReadWatch&) = delete;

    // The read the calling thread is part of; none outside one.
    static std::shared_ptr<Read> current();

    // What the read gave up on so far, said for the user; empty when nothing.
    QString notice() const;

    // How long a thread may sit in one open() before it is interrupted: far
    // longer than an open of a file on a disk or a healthy network mount
    // takes, far shorter than anyone waits for a panel.
    static constexpr std::chrono::milliseconds patience{500};

private:
    std::shared_ptr<Read> m_read;
    bool m_registered = false;
};
