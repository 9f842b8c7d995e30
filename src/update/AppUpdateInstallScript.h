#pragma once

// The install script: a POSIX shell script written to the work folder as
// install.sh and started, in its own session, right before Zorvan quits. Once
// Zorvan's process is gone it copies the staged release next to the running
// folder (<folder>.new), swaps the two by renames, keeping the old one at
// <folder>.old until the new one is in place, starts Zorvan again and leaves
// a one-line outcome in last-install.txt: "ok" or "failed <message>". It
// calls every tool by its absolute path. What a script cut short leaves
// behind (a power loss, a kill) is put right at the next start by
// repairInterrupted().

#include <QString>

#include <optional>

class AppUpdateInstallScript {
public:
    struct Outcome {
        bool succeeded = false;
        QString message;
        bool operator==(const Outcome& other) const = default;
    };

    // The script lives in `workRoot`, and replaces `currentFolder`.
    AppUpdateInstallScript(QString workRoot, QString currentFolder);

    // Every apostrophe becomes '\'' and the whole is put in apostrophes, so
    // any text reaches the shell as one word.
    static QString shellQuoted(const QString& text);
    // Whether `folder` is a release folder of Zorvan (only those update).
    static bool isReleaseFolder(const QString& folder);
    // A release folder of Zorvan that this user may move and replace; throws
    // bundleNotWritable otherwise.
    static void assertReplaceable(const QString& folder);

    // The script that replaces the current folder with `stagedFolder` once
    // process `pid` has ended.
    QString text(const QString& stagedFolder, qint64 pid) const;
    // Writes the script and starts it, detached. Throws bundleNotWritable or
    // handoffFailed.
    void start(const QString& stagedFolder) const;

    // The outcome the last script left, or none; its file is deleted.
    std::optional<Outcome> consumeOutcome() const;
    // Leaves one complete release at the current folder's path when a
    // script was cut short: the new one once it was swapped in whole, else
    // the old one. Says what it found; none when nothing was left over.
    std::optional<Outcome> repairInterrupted() const;

    QString oldFolder() const { return m_currentFolder + QStringLiteral(".old"); }
    QString newFolder() const { return m_currentFolder + QStringLiteral(".new"); }

private:
    QString m_workRoot;
    QString m_currentFolder;
};
