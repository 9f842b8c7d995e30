#pragma once

// Bubblewrap's program for one call, made from the guarded paths and the
// project: the read-only root, /dev and /proc of its own, the mounts in
// order (a deeper one over a shallower), each kept path bound from the
// descriptor it was judged by, the stand-ins it makes, a copy of the
// exclude file that lists the stand-ins of files, and last the marker
// mount that shows its set-up has ended.

#include "sandbox/BeneathPath.h"
#include "sandbox/MountCheck.h"
#include "sandbox/SandboxGuards.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct SandboxLayout {
    QStringList arguments;
    std::vector<SandboxGuards::Mount> standIns;
    std::vector<SandboxGuards::Mount> kept; // in the project: pinned or read-only
    std::optional<QString> readOnly;        // why the project is read-only
    // The descriptors the arguments name (each once: bubblewrap closes each
    // it has used), and the mounts they make, in order, to check them by.
    std::vector<std::shared_ptr<const BeneathPath::Descriptor>> descriptors;
    std::vector<MountCheck::Expected> expected;
    QString marker; // the last mount: bubblewrap's set-up has ended once it shows
    // Where the project keeps many paths: the program that mounts them in
    // the sandbox (its options, up to "--"), run as bubblewrap's command and
    // the sandbox's first process, with the capabilities it gives up before
    // the command; empty otherwise.
    QStringList mounter;

    // The layout for a call in `workingDirectory`.
    static SandboxLayout of(const QString& workingDirectory);

    // The sandbox's mount program, where it really lies (beside the app as
    // installed, or in this build tree for a program of the tree); empty
    // where it is missing.
    static QString mountProgram();
};
