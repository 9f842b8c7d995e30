#pragma once

// Turns an offered release into a verified release folder staged on disk,
// and hands the replacement of the running folder to an install script that
// outlives the application. Everything it makes lives in one work folder,
// ~/.cache/io.quintell.zorvan/Updates:
//
//     Zorvan-<build>.zip   the download (gone once the folder is verified)
//     staged/              the unpacked release folder
//     install.sh           the install script
//     install.log          what the script printed
//     last-install.txt     the script's outcome line, read at the next start
//
// The running folder is the release folder above the executable's "bin/".

#include "update/AppUpdateRelease.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AppUpdateInstaller : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        bool succeeded = false;
        QString message;
        bool operator==(const Outcome& other) const = default;
    };
    // A fraction between 0 and 1; called on the thread that calls prepare().
    using Progress = std::function<void(double)>;

    // `runningFolder` stands for the folder this executable runs from (tests).
    explicit AppUpdateInstaller(QString runningFolder = {}, QObject* parent = nullptr);

    QString workRoot() const;
    QString runningFolder() const { return m_runningFolder; }
    // Whether the running folder is a release folder (only those update).
    bool runsFromReleaseFolder() const;

    // The outcome of the last install, or none; the outcome file is deleted.
    std::optional<Outcome> consumeLastOutcome();

    // Resets the work folder, downloads the archive, checks its digest and
    // entries, unpacks it into staged/, locates and verifies the release
    // folder; returns its path. Throws AppUpdateError.
    QCoro::Task<QString> prepare(AppUpdateRelease release, QString runningBuild, Progress progress);

    // Writes the install script and starts it, detached, in its own session.
    // Throws bundleNotWritable or handoffFailed. The caller quits right after.
    void handOff(const QString& stagedFolder);

    // The steps, on their own.
    QCoro::Task<QString> downloadZip(AppUpdateRelease release, Progress progress);
    // Checks every entry first (names inside the folder, files and folders
    // only, no name twice), then writes them with their permission bits.
    static void extract(const QString& archive, const QString& destination);
    // The first top-level folder, by name, that holds bundle.json.
    static QString locateBundle(const QString& folder);
    // A release folder of Zorvan that this user may move and replace.
    static void assertReplaceable(const QString& folder);
    void resetWorkRoot();
    QString installScript(const QString& currentFolder, const QString& stagedFolder, qint64 pid) const;
    static QString shellQuoted(const QString& text);

private:
    QString m_runningFolder;
};
