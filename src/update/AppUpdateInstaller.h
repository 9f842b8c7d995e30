#pragma once

// Turns an offered release into a verified release folder staged on disk,
// and hands the replacement of the running folder to an install script that
// outlives the application. Everything it makes lives in one work folder,
// ~/.cache/io.quintell.zorvan/Updates:
//
//     Zorvan-<build>.zip   the download (gone once unpacked or refused)
//     staged/              the unpacked release folder (gone when refused)
//     install.sh           the install script
//     install.log          what the script printed
//     last-install.txt     the script's outcome line, read at the next start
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

#include <optional>

class AppUpdateInstaller : public QObject {
    Q_OBJECT
public:
    using Outcome = AppUpdateInstallScript::Outcome;
    using Progress = AppUpdateDownloader::Progress;

    // `runningFolder` stands for the folder this executable runs from (tests).
    explicit AppUpdateInstaller(QString runningFolder = {}, QObject* parent = nullptr);

    QString workRoot() const;
    QString runningFolder() const { return m_runningFolder; }
    // Whether the running folder is a release folder (only those update).
    bool runsFromReleaseFolder() const;
    // The script that replaces the running folder from the work folder.
    AppUpdateInstallScript installScript() const;

    // The outcome of the last install, or none; the outcome file is deleted.
    std::optional<Outcome> consumeLastOutcome();
    // Puts right what an install cut short left beside the running folder,
    // off the calling thread; says what it found, none when nothing was left.
    QCoro::Task<std::optional<Outcome>> repairInterruptedInstall();
    // Removes what a download cut short left in the work folder.
    void removePartialDownloads();

    // Resets the work folder, downloads the archive, checks its digest,
    // unpacks and verifies it into staged/; returns the release folder's
    // path. Throws AppUpdateError.
    QCoro::Task<QString> prepare(AppUpdateRelease release, QString runningBuild, Progress progress);

    // Writes the install script and starts it, detached, in its own session.
    // Throws bundleNotWritable or handoffFailed. The caller quits right after.
    void handOff(const QString& stagedFolder);

    void resetWorkRoot();

private:
    QString m_runningFolder;
};
