#pragma once

// The install script: a POSIX shell script written to the work folder as
// install.sh and started, in its own session, right before Zorvan quits.
// Once Zorvan's process is gone it
//
//   1. writes its journal in Zorvan's own state folder
//      (~/.local/share/io.quintell.zorvan/update, 0700), naming the folder
//      it installs into, the one folder it is about to make, the build it
//      installs and a secret token of 128 random bits;
//   2. makes that folder beside the running one (<folder>.new, or
//      <folder>.new-2 and so on when a folder of that name is there already,
//      which is never touched), writes the token into it (a 0600 file), and
//      copies the staged release into it;
//   3. writes the token into the running folder too, so that the old
//      version carries it once exchanged, and has the executable (its
//      internal argument --update-exchange, see AppUpdateExchange) check the
//      copy against the MANIFEST that was verified and exchange it with the
//      running folder in one step;
//   4. writes a one-line outcome to last-install.txt in the state folder
//      ("ok" or "failed <message>"; from its start until then, that the
//      update was interrupted), removes the folder it made (which now holds
//      the old version, its token last), then its journal, and starts
//      Zorvan again.
//
// At every instant the running folder's path holds one complete release.
// What a script cut short leaves behind (a power loss, a kill) is only what
// its journal names, and repairInterrupted() removes it at the next start,
// also when that start runs from the folder the script made: a folder only
// when it carries the journal's token (or is empty), so a folder anyone put
// at that path is never taken for it. Nothing anyone else can read or write
// is trusted: not a folder's device, inode or times, not a file beside the
// release. The token reaches the script only in its text, in the work
// folder (0700), and never appears on a command line, which every user may
// read.
//
// One install runs at a time: the lock on install.lock in the state folder,
// which nothing replaces, is taken by Zorvan before it prepares an update
// and handed to the script as its descriptor 9, which holds it to its end.
// A start of Zorvan meanwhile touches nothing of the install.
// The script calls every tool by its absolute path.

#include "update/AppUpdateError.h"
#include "update/AppUpdateVerifier.h"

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

    // The one lock of installs, on install.lock in the state folder: held
    // by the object that took it (and by a script it was handed to) until
    // released or destroyed.
    class Lock {
    public:
        enum class State { held, busy, failed };
        // Takes the lock without waiting; busy while an install holds it,
        // failed (with the reason) when the state folder is not Zorvan's own
        // or the lock file cannot be opened.
        static Lock take(const QString& stateFolder);
        Lock() = default;
        Lock(Lock&& other) noexcept;
        Lock& operator=(Lock&& other) noexcept;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock();

        State state() const { return m_state; }
        const QString& reason() const { return m_reason; }
        int descriptor() const { return m_fd; }
        void release();

    private:
        State m_state = State::failed;
        QString m_reason;
        int m_fd = -1;
    };

    // The script lives in `workRoot`, keeps its journal, lock and outcome in
    // `stateFolder`, and replaces `currentFolder`; `helper` is the program it
    // runs with --update-exchange (empty: this executable).
    AppUpdateInstallScript(QString workRoot, QString stateFolder, QString currentFolder, QString helper = {});

    // The name of the file that carries an install's token in the folders it made.
    static constexpr auto tokenFileName = AppUpdateVerifier::installTokenFileName;
    // Creates the state folder when missing; whether it is this user's own
    // folder (no link), 0700, with the reason in `reason` when not.
    static bool prepareStateFolder(const QString& stateFolder, QString* reason = nullptr);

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
    // The same as the error assertReplaceable throws for it.
    static std::optional<AppUpdateError> refusal(const QString& folder);
    // A release folder of Zorvan that this user may replace: the cheap
    // checks, then two folders made and exchanged beside it for a trial.
    // Throws bundleNotWritable otherwise.
    static void assertReplaceable(const QString& folder);

    // The script that replaces the current folder with `staged` once process
    // `pid` has ended; its token is new each time.
    QString text(const Staged& staged, qint64 pid) const;
    // Writes the script and starts it, detached, handing it `lock` (which
    // must be held) to keep until it ends. Throws bundleNotWritable or
    // handoffFailed.
    void start(const Staged& staged, const Lock& lock, qint64 pid) const;

    // Whether an install holds the lock now: its outcome and what it makes
    // are not to be touched.
    bool installRunning() const;
    // The outcome the last script left, or none; its file is deleted.
    std::optional<Outcome> consumeOutcome() const;
    // Puts right what a script cut short left: with a journal in the state
    // folder, the folder it made is removed when it carries the journal's
    // token (or is empty), the token is taken out of the folder installed
    // into, and the journal goes; the work folder's staged release goes
    // too. A token an install left in the running folder goes, journal or
    // not (a cut right after the exchange, the folder moved since). Says, judged by what is on disk, whether
    // the new version is in place, or where it went; none when there is no journal. While an install runs it
    // does nothing.
    std::optional<Outcome> repairInterrupted() const;

    QString journalPath() const;
    QString outcomePath() const;
    // The folder an install would make now: the first of <folder>.new,
    // <folder>.new-2, … that does not exist.
    QString madeFolder() const;

private:
    QString m_workRoot;
    QString m_stateFolder;
    QString m_currentFolder;
    QString m_helper;
};
