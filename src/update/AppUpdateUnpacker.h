#pragma once

// Unpacks a downloaded release archive, trusting nothing of it before its
// signature checks out. The archive holds one release folder at its top (the
// first top-level folder, by name, with a bundle.json). From the archive
// itself, its bundle.json passes the identity checks and its MANIFEST the
// signature check; only then are the files MANIFEST lists written, each
// stopped as soon as it grows past its listed size and checked against its
// listed digest, with its listed mode. Folders are 0755 whatever the archive
// says; entries MANIFEST does not list refuse the archive before anything is
// written. Last, the written folder passes the verifier as a whole.

#include "update/AppUpdateRelease.h"

#include <QString>

class AppUpdateUnpacker {
public:
    AppUpdateUnpacker() = delete;

    struct Unpacked {
        QString folder;         // the release folder
        QString manifestDigest; // SHA-256 of the MANIFEST it was verified with
    };

    // Unpacks the archive open for reading at `archiveFd` (left open) into
    // `destination` (created, 0700: only this user may write there) and
    // returns the release folder in it. Throws extractionFailed (an
    // unreadable archive, a file that cannot be written), bundleNotFound,
    // identityMismatch, downgradeRefused or signatureInvalid; whatever it
    // wrote is removed then.
    static Unpacked unpack(int archiveFd, const QString& destination, const AppUpdateRelease& release,
                           const QString& runningBuild);
    // The same from the archive at a path.
    static Unpacked unpack(const QString& archive, const QString& destination,
                           const AppUpdateRelease& release, const QString& runningBuild);
};
