/*
 * Gives each test its own committed history and fresh stores. The constructor commits on main,
 * pushes it with tracking and then creates feature, which so has no upstream; the working tree
 * stays clean until a test writes to it or calls makeChanges.
 */
#pragma once

// A real repository with staged, unstaged, renamed and untracked files, a
// bare remote it tracks, and the stores a panel needs.

#include "../../shell/SettingsFixture.h"
#include "../GitTestRepo.h"
#include "TestSupport.h"

#include "git/GitStore.h"
#include "shell/ConfigStore.h"
#include "shell/WindowState.h"

#include <QTest>

class GitViewsFixture : public SettingsFixture {
protected:
    // The order matters: pushing main and branching from it both need the first commit.
    GitViewsFixture() : remote(true) {
        repo.write(QStringLiteral("README.md"), "one\ntwo\nthree\n");
        repo.write(QStringLiteral("src/app/main.c"), "int main() { return 0; }\n");
        repo.write(QStringLiteral("old.txt"), "moved content\nline two\nline three\n");
        repo.commitAll(QStringLiteral("Initial commit"));
        repo.git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), remote.path()});
        repo.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("-u"),
                  QStringLiteral("origin"), QStringLiteral("main")});
        repo.git({QStringLiteral("branch"), QStringLiteral("feature")});
    }

    // Staged README change, unstaged main.c change, a rename, an untracked file.
    void makeChanges() {
        // Against the commit this is 2 lines added ("2" and "four") and 1 removed ("two").
        repo.write(QStringLiteral("README.md"), "one\n2\nthree\nfour\n");
        repo.git({QStringLiteral("add"), QStringLiteral("README.md")});
        repo.write(QStringLiteral("src/app/main.c"), "int main() { return 1; }\n");
        // git mv stages the rename itself, so no add is needed.
        repo.git({QStringLiteral("mv"), QStringLiteral("old.txt"), QStringLiteral("new.txt")});
        repo.write(QStringLiteral("notes/todo.txt"), "todo\n");
    }

    // Keeps the event loop running and returns as soon as the predicate holds, or false once the
    // time is up.
    template <typename Predicate> static bool waitFor(Predicate predicate, int ms = 20000) {
        return QTest::qWaitFor(predicate, ms);
    }

    // Members are destroyed in reverse order, so the stores go before the repositories they were
    // used on.
    GitTestRepo repo;
    GitTestRepo remote;
    GitStore store;
    WindowState windowState;
    ConfigStore config;
};
