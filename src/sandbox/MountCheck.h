#pragma once

// The check of a sandbox's mount table against what was listed for it:
// once bubblewrap has set the sandbox up (and before it runs the command),
// every mount must be where it was listed and of what was listed, and no
// other may be there, so that a path exchanged for a link meanwhile never
// lends a mount to another folder.

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>
#include <vector>

namespace MountCheck {

// One line of a mount table (/proc/…/mountinfo).
struct Line {
    dev_t device;
    QString root;  // the folder mounted, within its file system
    QString point; // where, in the table's namespace
    QByteArray type;
    QByteArray source; // as the file system names it ("server:/export", "user@host:")
};

// The mount table at `path` (/proc/self/mountinfo); none where it cannot be read.
std::optional<std::vector<Line>> table(const QString& path);

// A mount as listed: where, and what it must be.
struct Expected {
    enum Kind {
        bind,       // of a folder or file on `device`
        tmpfs,      // a fresh, empty file system
        data,       // a file bubblewrap made from what we handed it
        unbindable, // a descriptor that could not be handed on: never as listed
    };
    QString path;
    Kind kind;
    dev_t device;
};

enum class Result {
    pending,   // bubblewrap is still setting up
    asListed,  // every mount is as listed, and no other is there
    otherwise, // a mount is missing, elsewhere, or of something else
};

// The sandbox whose init (bubblewrap's "child-pid") is `init`, checked
// against `listed`; bubblewrap's set-up has ended once the mount at
// `marker`, made last, shows.
Result check(pid_t init, const std::vector<Expected>& listed, const QString& marker);

// Whether the sandbox's init waits to read `fd` (bubblewrap's block
// descriptor, read once its set-up is over, old root gone and all); none
// where its system call cannot be read.
std::optional<bool> readingFrom(pid_t init, int fd);

// Whether the mount at `marker` shows in the sandbox's own root: bubblewrap
// then has made every mount and moved into that root, and its table can be
// checked. Two stats, where reading the table costs a line per mount;
// true where the sandbox's root cannot be looked into (the table decides).
bool markerShows(pid_t init, const QString& marker);

} // namespace MountCheck
