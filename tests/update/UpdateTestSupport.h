#pragma once

// Helpers of the self-update tests: readable errors, running the packer and
// other programs, and small release folders.

#include "update/AppUpdateError.h"
#include "update/AppUpdateRelease.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <ostream>

inline void PrintTo(const AppUpdateError& error, std::ostream* out) {
    *out << error.what();
}

namespace UpdateTestSupport {

struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (two minutes at most).
ProgramRun run(const QString& program, const QStringList& arguments);

// scripts/pack-release of this checkout.
QString packRelease();

void writeFile(const QString& path, const QByteArray& bytes);

// A release folder: bundle.json naming Zorvan with `build`, an executable
// bin/zorvan with `launcherBody` (a shell script), and share/zorvan/data.
void makeReleaseFolder(const QString& folder, const QString& build, const QString& launcherBody,
                       const QByteArray& data = "data\n");

// A key pair made by pack-release in `folder`; returns the public key text.
QString newKeyPair(const QString& folder);

// Packs `folder` with the private key of newKeyPair(keyFolder) into `outFolder`;
// returns the feed record it printed.
AppUpdateRelease pack(const QString& folder, const QString& keyFolder, const QString& outFolder);

// Makes `folder` a signed release folder, as packing with the private key of
// newKeyPair(keyFolder) and unpacking would: MANIFEST and MANIFEST.sig
// added, nothing writable by group or others.
void signFolder(const QString& folder, const QString& keyFolder);

// The error `check` throws, or none.
std::optional<AppUpdateError> failure(const std::function<void()>& check);

} // namespace UpdateTestSupport

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
