#pragma once

// Decides whether a downloaded update may replace the running application:
// the archive must have the digest the feed announced, and the unpacked
// release folder must be Zorvan's, exactly the announced build, newer than
// the running one, and signed.
//
// A release folder holds, at its root, "bundle.json" (identifier, version,
// build), "MANIFEST" and "MANIFEST.sig". MANIFEST lists every other file of
// the folder, one line each, sorted by path bytes:
//
//     <octal mode> <size in bytes> <SHA-256, lower-case hex> <path relative to the folder>
//
// MANIFEST.sig is an Ed25519 signature of MANIFEST's exact bytes by a
// trusted key: the built-in release key, or one that the setting
// AppUpdate.additionalSigningKeys adds (base64 raw public keys).
//
// Every operation is synchronous and throws AppUpdateError.

#include "update/AppUpdateRelease.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <string>

class AppUpdateVerifier {
public:
    AppUpdateVerifier() = delete;

    inline static const QString bundleIdentifier = QStringLiteral("io.quintell.zorvan");
    inline static const QString bundleFileName = QStringLiteral("bundle.json");
    inline static const QString manifestFileName = QStringLiteral("MANIFEST");
    inline static const QString signatureFileName = QStringLiteral("MANIFEST.sig");
    // The one file a copy an install made may hold beyond its MANIFEST: the
    // install's token, at its top, a 0600 plain file (AppUpdateInstallScript).
    static constexpr auto installTokenFileName = ".zorvan-update-token";
    inline static const QString additionalKeysSetting = QStringLiteral("AppUpdate.additionalSigningKeys");
    // The small files of a release are read whole, never beyond these sizes.
    static constexpr qint64 maxBundleFileBytes = 1048576;
    static constexpr qint64 maxManifestBytes = 16 * 1048576;
    static constexpr qint64 signatureBytes = 64;
    // The most files a release may hold: MANIFEST's lines, and the files
    // (and, apart, the folders) the walk of a release folder finds.
    static constexpr int maxFiles = 100000;

    struct ManifestEntry {
        unsigned mode = 0;
        qint64 size = 0;
        std::string digest; // 64 lower-case hex digits
    };
    // Path relative to the release folder → what MANIFEST says of it.
    using Manifest = std::map<std::string, ManifestEntry>;

    // SHA-256 of the file as 64 lower-case hex digits; fails with downloadFailed.
    static QString digest(const QString& filePath);
    // The same of the file open for reading at `fd` (read from its start, left open).
    static QString digest(int fd);
    // Fails with downloadFailed or digestMismatch(expected, actual).
    static void verifyDigest(const QString& filePath, const QString& expected);
    static void verifyDigest(int fd, const QString& expected);
    // Identity, build, downgrade, then signature, in that order.
    static void verifyBundle(const QString& folder, const AppUpdateRelease& release,
                             const QString& runningBuild);
    // The identity, build and downgrade checks on bundle.json's bytes; fails
    // with bundleNotFound, identityMismatch or downgradeRefused.
    static void verifyIdentity(const QByteArray& bundleFile, const AppUpdateRelease& release,
                               const QString& runningBuild);
    // The signed manifest against an installed release folder; fails with
    // signatureInvalid, or manifestRefused when the signed MANIFEST lists
    // what is not installed. Beyond what MANIFEST lists, the folder may hold
    // the token an install cut short left in it (see installTokenFileName),
    // never anything else; a download (verifyBundle) may not hold even that.
    static void verifySignature(const QString& folder);
    // The install's last check, right before the exchange: the folder's
    // MANIFEST is the one verified (its SHA-256 is `manifestDigest`) and the
    // folder is exactly what it lists: the same files with the same contents
    // and modes, nothing more but the install's token, every folder 0755.
    // Fails with signatureInvalid.
    static void verifyCopy(const QString& folder, const QString& manifestDigest);
    // SHA-256 of bytes as 64 lower-case hex digits.
    static QString digestOf(const QByteArray& bytes);
    // MANIFEST's lines, once a trusted key is found to have signed its exact
    // bytes; fails with signatureInvalid, or with manifestRefused when its
    // lines are malformed or ask for what Zorvan does not install.
    static Manifest verifyManifest(const QByteArray& manifest, const QByteArray& signature);

    // The raw 32-byte Ed25519 keys a release may be signed with: the
    // built-in one first, then those of the setting. The setting can add
    // keys, never remove or replace the built-in one.
    static QList<QByteArray> trustedKeys();
    static QByteArray builtInKey();

private:
    static void verifySigned(const QString& folder, bool installed);
};
