#pragma once

// What the app's own processes outside the sandbox read or run, where it
// really lies (links resolved, also where it is missing): Zorvan's settings
// and folders, the login shell's start-up files, git's global
// configuration and the programs it names, ssh's configuration, the agent
// CLIs' user settings, and the folders on the login shell's PATH. A project
// that holds any of it is read-only to commands as a whole.

#include <QString>

#include <optional>
#include <vector>

namespace OutsideReaders {

struct Reader {
    QString path;
    QString what;
    bool folder; // a project inside it is its too
    // Named in a form that cannot be placed (`path` as written): it may lie
    // in any project.
    bool anywhere = false;
};

// Everything read, judged with the login environment as it is now
// (`project`, when given, is the project judged with it).
std::vector<Reader> of(const QString& project = {});

// Why commands may not write `project` (a canonical path) at all: it holds
// what programs outside the sandbox run or read as settings whatever its
// name (the home folder, a hidden folder of it, the app's own files or
// program, any of the above). None otherwise.
std::optional<QString> readOnlyReason(const QString& project);

} // namespace OutsideReaders
