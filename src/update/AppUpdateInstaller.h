#pragma once

// Turns an offered release into a verified release folder staged on disk,
// and hands the replacement of the running folder to an install script that
// outlives the application. Everything it makes lives in one work folder,
// ~/.cache/io.quintell.zorvan/Updates:
//
//     Zorvan-<build>.zip   the download (gone once unpacked or refused)
//     staged/              the unpacked release folder (gone when refused), 0700
//     install.sh           the install script (0600: it holds the install's token)
//     install.log          what the script printed
//
// What the updater trusts lives apart, in its state folder
// ~/.local/share/io.quintell.zorvan/update (0700), which no prepare resets
// and no agent command sees: install.lock (one install at a time), the
// script's journal, and last-install.txt, its outcome, read at the next
// start (see AppUpdateInstallScript).
//
// The running folder is the release folder above the executable's "bin/".
// The work itself is done by AppUpdateDownloader (the download),
// AppUpdateUnpacker (unpacking and verifying) and AppUpdateInstallScript.

#include "update/AppUpdateDownloader.h"
#include "update/AppUpdateInstallScript.h"
#include "update/AppUpdateRelease.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AppUpdateInstaller : public QObject {
    Q_OBJECT
public:
    using Outcome = AppUpdateInstallScript::Outcome;
    using Staged = AppUpdateInstallScript::Staged;
    using Progress = AppUpdateDownloader::Progress;

    // `runningFolder` stands for the folder this executable runs from, and
    // `exchangeHelper` for this executable in the install script (tests).
    explicit AppUpdateInstaller(QString runningFolder = {}, QObject* parent = nullptr,
                                QString exchangeHelper = {});

    QString workRoot() const;
    QString stateFolder() const;
    QString runningFolder() const { return m_runningFolder; }
    // Whether the running folder is a release folder (only those update).
    bool runsFromReleaseFolder() const;
    // Why the running folder cannot be replaced (the cheap checks), or none.
    std::optional<QString> installBlocker() const;
    // Throws bundleNotWritable unless the running folder can be replaced:
    // the cheap checks, then a trial exchange of two folders beside it.
    void assertReplaceable() const;
    // The script that replaces the running folder from the work folder.
    AppUpdateInstallScript installScript() const;

    // The outcome of the last install, or none; the outcome file is deleted.
    std::optional<Outcome> consumeLastOutcome();
    // Puts right what an install cut short left beside the running folder,
    // and removes a staged release a failed install left, off the calling
    // thread; says what it found, none when nothing was left.
    QCoro::Task<std::optional<Outcome>> repairInterruptedInstall();
    // Removes what a download cut short left in the work folder.
    void removePartialDownloads();

    // Takes the install lock (refused with handoffFailed while another
    // install holds it), resets the work folder (0700), downloads the
    // archive, and through one open descriptor of it checks its digest and
    // unpacks and verifies it into staged/; refuses it when the file at its
    // path is no longer the one that was checked. Returns the release folder
    // with what it was verified with, the lock kept for the hand-off.
    // Throws AppUpdateError, the lock let go.
    QCoro::Task<Staged> prepare(AppUpdateRelease release, QString runningBuild, Progress progress);

    // Writes the install script and starts it, detached, in its own session,
    // handing it the install lock; the script waits for process `pid` (this
    // one) to end. Throws bundleNotWritable or handoffFailed. The caller
    // quits right after.
    void handOff(const Staged& staged, qint64 pid = 0);

    void resetWorkRoot();
    // Removes staged/ (after a hand-off that failed).
    void removeStaged();

    // Tests: called with the archive's path between its digest check and
    // its unpacking.
    static void setAfterDigestCheckForTests(std::function<void(const QString&)> hook);

private:
    // Takes the install lock for this installer, or throws handoffFailed.
    void takeLock();
    QCoro::Task<Staged> prepareLocked(AppUpdateRelease release, QString runningBuild, Progress progress);

    QString m_runningFolder;
    QString m_exchangeHelper;
    AppUpdateInstallScript::Lock m_lock;
};
