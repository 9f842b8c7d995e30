#pragma once

// The install script: a POSIX shell script written to the work folder as
// install.sh and started, in its own session, right before Zorvan quits.
// Once Zorvan's process is gone it
//
//   1. writes its record, the journal <parent>/.<folder name>.update-journal,
//      naming the one folder it is about to make, the build it installs and
//      the running folder's identity (device, inode, birth time);
//   2. makes that folder beside the running one (<folder>.new, or
//      <folder>.new-2 and so on when a folder of that name is there already,
//      which is never touched), adds its identity to the journal, and copies
//      the staged release into it;
//   3. has the executable (its internal argument --update-exchange, see
//      AppUpdateExchange) check the copy against the MANIFEST that was
//      verified and exchange it with the running folder in one step;
//   4. writes a one-line outcome to last-install.txt ("ok" or "failed
//      <message>"; from its start until then, that the update was
//      interrupted), removes its journal, then the folder it made (which now
//      holds the old version), and starts Zorvan again.
//
// At every instant the running folder's path holds one complete release.
// What a script cut short leaves behind (a power loss, a kill) is only what
// its journal names, and repairInterrupted() removes just that at the next
// start, also when that start runs from the folder the script made: a
// folder at the named path only when it has one of the recorded identities,
// so a folder made under that name since is never taken for it. The script
// holds its own file locked while it runs, and a start meanwhile touches
// nothing of it. It calls every tool by its absolute path.

#include <QString>

#include <optional>

class AppUpdateInstallScript {
public:
    struct Outcome {
        bool succeeded = false;
        QString message;
        bool operator==(const Outcome& other) const = default;
    };

    // A release folder that passed every check, as the installer staged it.
    struct Staged {
        QString folder;
        QString manifestDigest; // SHA-256 of the MANIFEST it was verified with
        QString build;
    };

    // The script lives in `workRoot` and replaces `currentFolder`; `helper`
    // is the program it runs with --update-exchange (empty: this executable).
    AppUpdateInstallScript(QString workRoot, QString currentFolder, QString helper = {});

    // Every apostrophe becomes '\'' and the whole is put in apostrophes, so
    // any text reaches the shell as one word.
    static QString shellQuoted(const QString& text);
    // Whether `folder` is a release folder of Zorvan (only those update).
    static bool isReleaseFolder(const QString& folder);
    // The build a release folder's bundle.json names, or the empty text.
    static QString buildOf(const QString& folder);
    // Why `folder` cannot be replaced, found cheaply (no release folder, a
    // place this user cannot write to), or none.
    static std::optional<QString> replaceBlocker(const QString& folder);
    // A release folder of Zorvan that this user may replace: the cheap
    // checks, then two folders made and exchanged beside it for a trial.
    // Throws bundleNotWritable otherwise.
    static void assertReplaceable(const QString& folder);

    // The script that replaces the current folder with `staged` once process
    // `pid` has ended.
    QString text(const Staged& staged, qint64 pid) const;
    // Writes the script and starts it, detached. Throws bundleNotWritable or
    // handoffFailed.
    void start(const Staged& staged) const;

    // Whether an install script is running now (it holds its own file
    // locked): its outcome and what it makes are not to be touched.
    bool installRunning() const;
    // The outcome the last script left, or none; its file is deleted.
    std::optional<Outcome> consumeOutcome() const;
    // Puts right what a script cut short left: with a journal beside the
    // current folder (or naming the current folder as the one it made), the
    // folder it made is removed, when the folder at its path is still the
    // install's by its identity, and the journal with it. Says whether the
    // new version is in place; none when no journal names this folder, or
    // while an install runs. Folders no journal names are never looked at.
    std::optional<Outcome> repairInterrupted() const;

    // The journal of an install into the current folder.
    QString journalPath() const;
    // The folder an install would make now: the first of <folder>.new,
    // <folder>.new-2, … that does not exist.
    QString madeFolder() const;

private:
    QString m_workRoot;
    QString m_currentFolder;
    QString m_helper;
};
