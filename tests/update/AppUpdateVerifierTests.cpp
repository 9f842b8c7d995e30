/*
 * Exercises the update verifier against real files and freshly made Ed25519 keys. The helpers at
 * the top build a release folder, compute its MANIFEST in the expected layout and sign it, so a
 * test can alter the files, the MANIFEST or the signature separately. Trust reaches the verifier
 * through a persistent application setting: the fixture stores its own public key there before a
 * test and removes it afterwards. A folder must be signed after its last intended change, since
 * the MANIFEST records modes, sizes and digests as they are at that moment. The remaining tests
 * cover file digests on their own and, in a separate process, what happens when the crypto and zip
 * libraries cannot be loaded.
 */
#include "support/AppSettings.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateVerifier.h"

#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The caller owns the returned key through the smart pointer. The context is needed only while the
// key is being made, so it is freed here.
Key generateKey() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EXPECT_EQ(EVP_PKEY_keygen_init(context), 1);
    EXPECT_EQ(EVP_PKEY_keygen(context, &key), 1);
    EVP_PKEY_CTX_free(context);
    return Key(key);
}

// Gives the form the trusted-keys setting holds: the 32 raw bytes of the public key as base64
// text, without any PEM or DER wrapping.
QString publicKeyText(const Key& key) {
    QByteArray raw(32, Qt::Uninitialized);
    // In and out: OpenSSL reads the buffer's capacity from it and writes back the number of bytes
    // used.
    size_t length = size_t(raw.size());
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length),
              1);
    return QString::fromLatin1(raw.toBase64());
}

// Ed25519 signs a whole message in one call and does its own hashing. That is why the digest
// argument of EVP_DigestSignInit is null and no update calls precede EVP_DigestSign. The signature
// is a raw 64 bytes.
QByteArray sign(const Key& key, const QByteArray& message) {
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             size_t(message.size())),
              1);
    EVP_MD_CTX_free(context);
    return signature;
}

// Creates missing parent folders and replaces earlier content. Without permissions a new file gets
// the mode the umask yields, and an existing file keeps its own.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT returns from this helper only. The test is marked as failed, but its caller
    // carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// MANIFEST as the packer writes it: every regular file but the manifest
// and its signature, sorted by path bytes.
QByteArray manifestOf(const QString& folder) {
    // Kept as encoded bytes rather than QString, so that sorting and output follow the names as
    // they are on disk.
    QList<QByteArray> paths;
    // Hidden files are included, so a dot file present when the folder is signed gets a line of
    // its own. Folders get none, so an empty folder leaves no trace in the MANIFEST.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(folder).relativeFilePath(it.next());
        // The comparison is with the path relative to the folder, so only the two files at the top
        // are left out. A MANIFEST further down would be listed.
        if (path != QStringLiteral("MANIFEST") && path != QStringLiteral("MANIFEST.sig"))
            paths.append(QFile::encodeName(path));
    }
    // For the fixture's folder the order is bin/zorvan, bundle.json, share/zorvan/read me.txt.
    // Several expected messages below depend on which line comes first and on there being three.
    std::sort(paths.begin(), paths.end());
    QByteArray manifest;
    for (const QByteArray& path : paths) {
        struct stat st {};
        ::lstat(QFile::encodeName(folder + QLatin1Char('/')).append(path).constData(), &st);
        // Each line holds mode, size, digest and path. The mask drops the file type, so 0100755
        // becomes "755" and is padded to "0755". The path comes last because it may contain
        // blanks: "0644 6 <digest> share/zorvan/read me.txt".
        manifest +=
            QByteArray::number(st.st_mode & 07777, 8).rightJustified(4, '0') + ' ' +
            QByteArray::number(qint64(st.st_size)) + ' ' +
            AppUpdateVerifier::digest(folder + QLatin1Char('/') + QFile::decodeName(path)).toLatin1() + ' ' +
            path + '\n';
    }
    return manifest;
}

// Takes the MANIFEST as an argument instead of computing it, so a test can put a valid signature
// on content that must be refused for what it says.
void writeSigned(const QString& folder, const QByteArray& manifest, const Key& key) {
    writeFile(folder + QStringLiteral("/MANIFEST"), manifest);
    writeFile(folder + QStringLiteral("/MANIFEST.sig"), sign(key, manifest));
}

// Holds one unsigned release folder, version 1.5 and build 5, and the key trusted to sign it.
// Tests call signFolder themselves once the content is as they want it.
class AppUpdateVerifierTest : public ::testing::Test {
protected:
    // Also called directly by a test that rebuilds the folder for each case, so it must work more
    // than once on the same object. The key and the temporary folder stay the same between such
    // calls.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("Zorvan"));
        writeBundle(
            QStringLiteral(R"({"identifier": "io.quintell.zorvan", "version": "1.5", "build": "5"})"));
        // The mode is spelled out as 0755 so that it does not depend on the umask. Cases below
        // search the MANIFEST for exactly that text.
        writeFile(folder + QStringLiteral("/bin/zorvan"), "#!/bin/sh\nexit 0\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // Six bytes long, under a name with a blank. A case below relies on the size, and the
        // blank checks that the path is read to the end of the line.
        writeFile(folder + QStringLiteral("/share/zorvan/read me.txt"), "hello\n");
        // Has no line in the MANIFEST, yet the signed folder must pass: an empty folder is not an
        // unlisted entry.
        QDir().mkpath(folder + QStringLiteral("/share/empty"));
        release.version = QStringLiteral("1.5");
        release.build = QStringLiteral("5");
        trust({publicKeyText(key)});
    }
    // The setting outlives the fixture object, so without this a later test would still trust this
    // test's key.
    void TearDown() override {
        AppSettings settings;
        settings.remove(AppUpdateVerifier::additionalKeysSetting);
        settings.sync();
    }

    void writeBundle(const QString& json) {
        writeFile(folder + QStringLiteral("/bundle.json"), json.toUtf8());
    }
    void signFolder() { writeSigned(folder, manifestOf(folder), key); }
    // Takes a QVariant because tests store a single text, a list of texts, or an invalid value
    // standing for no setting at all.
    static void trust(const QVariant& keys) {
        AppSettings settings;
        settings.setValue(AppUpdateVerifier::additionalKeysSetting, keys);
        settings.sync();
    }

    QTemporaryDir dir;
    QString folder;
    // Made once per fixture object, and GoogleTest builds a new object for each test, so no two
    // tests share a key.
    Key key = generateKey();
    AppUpdateRelease release;
};

using UpdateTestSupport::failure;

} // namespace

TEST(AppUpdateVerifierDigest, EmptyAndChunkedFilesAgainstOpenSsl) {
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.zip"));
    writeFile(empty, QByteArray());
    EXPECT_EQ(AppUpdateVerifier::digest(empty),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    // Several chunks and a partial one; compared with OpenSSL's one-shot digest.
    QByteArray bytes(int(2.5 * 1048576) + 7, Qt::Uninitialized);
    // The i / 7 term keeps blocks from repeating. Byte 0 is 0, while byte 1048576 is 36: its
    // product with 131 is a multiple of 256, and 1048576 / 7 = 149796, which leaves 36. A block
    // read twice or out of order therefore changes the digest.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    const QString big = dir.filePath(QStringLiteral("big.zip"));
    writeFile(big, bytes);
    unsigned char expected[32];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(bytes.constData(), size_t(bytes.size()), expected, &length, EVP_sha256(), nullptr),
              1);
    const QString expectedHex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(expected), int(length)).toHex());
    EXPECT_EQ(AppUpdateVerifier::digest(big), expectedHex);
    EXPECT_NO_THROW(AppUpdateVerifier::verifyDigest(big, expectedHex));

    // Has the length and alphabet of a real digest, so it can be refused only because it differs.
    // The error names the expected digest first, then the actual one.
    const QString wrong = QString(64, QLatin1Char('0'));
    EXPECT_EQ(failure([&] { AppUpdateVerifier::verifyDigest(big, wrong); }),
              AppUpdateError::digestMismatch(wrong, expectedHex));
    // The installer lower-cases the feed's digest; the check itself is exact.
    EXPECT_EQ(failure([&] { AppUpdateVerifier::verifyDigest(big, expectedHex.toUpper()); })->kind(),
              AppUpdateError::Kind::digestMismatch);
    // A file that cannot be read gives an error of its own, not the digest of empty input.
    EXPECT_EQ(failure([&] { AppUpdateVerifier::digest(dir.filePath(QStringLiteral("none.zip"))); })->kind(),
              AppUpdateError::Kind::downloadFailed);
}

TEST_F(AppUpdateVerifierTest, BundleChecksInOrder) {
    // The offered build must match bundle.json as text, so 1.2 and 1.2.0 differ. The running build
    // is compared by number: 5 equals 5.0, and 5 is older than 12 although it sorts after it as
    // text. A build that is not newer is refused as a downgrade.
    const struct {
        const char* what;
        QString bundle; // bundle.json, or empty for none
        QString offered;
        QString running;
        std::optional<AppUpdateError> expected;
    } cases[] = {
        {"another identifier", QStringLiteral(R"({"identifier": "org.example.other", "build": "5"})"), "5",
         "4", AppUpdateError::identityMismatch(QStringLiteral("It identifies itself as org.example.other."))},
        {"no identifier", QStringLiteral(R"({"build": "5"})"), "5", "4",
         AppUpdateError::identityMismatch(QStringLiteral("It identifies itself as no identifier."))},
        {"empty build", QStringLiteral(R"({"identifier": "io.quintell.zorvan", "build": ""})"), "5", "4",
         AppUpdateError::identityMismatch(QStringLiteral("It carries no build number."))},
        {"build not text", QStringLiteral(R"({"identifier": "io.quintell.zorvan", "build": 5})"), "5", "4",
         AppUpdateError::identityMismatch(QStringLiteral("It carries no build number."))},
        {"1.2 against 1.2.0", QStringLiteral(R"({"identifier": "io.quintell.zorvan", "build": "1.2.0"})"),
         "1.2", "1.1",
         AppUpdateError::identityMismatch(
             QStringLiteral("The feed offered build 1.2 but the download is build 1.2.0."))},
        {"equal build", QStringLiteral(R"({"identifier": "io.quintell.zorvan", "build": "5"})"), "5", "5.0",
         AppUpdateError::downgradeRefused(QStringLiteral("5"), QStringLiteral("5.0"))},
        {"older build", QStringLiteral(R"({"identifier": "io.quintell.zorvan", "build": "5"})"), "5", "12",
         AppUpdateError::downgradeRefused(QStringLiteral("5"), QStringLiteral("12"))},
        {"not an object", QStringLiteral(R"(["io.quintell.zorvan"])"), "5", "4",
         AppUpdateError::bundleNotFound()},
        {"no bundle.json", QString(), "5", "4", AppUpdateError::bundleNotFound()},
    };
    for (const auto& c : cases) {
        // Unsigned: each of these fails before the signature is looked at.
        QFile::remove(folder + QStringLiteral("/bundle.json"));
        // An empty text means the file stays removed, which is not the same as a bundle.json
        // without content.
        if (!c.bundle.isEmpty())
            writeBundle(c.bundle);
        release.build = c.offered;
        EXPECT_EQ(failure([&] { AppUpdateVerifier::verifyBundle(folder, release, c.running); }), c.expected)
            << c.what;
    }
    // A folder that does not exist gives the same error as one without bundle.json.
    EXPECT_EQ(
        failure([&] { AppUpdateVerifier::verifyBundle(dir.filePath(QStringLiteral("none")), release, "4"); }),
        AppUpdateError::bundleNotFound());
}

TEST_F(AppUpdateVerifierTest, SignedFolderPassesAndForeignOneIsNotZorvan) {
    signFolder();
    EXPECT_EQ(failure([&] { AppUpdateVerifier::verifyBundle(folder, release, QStringLiteral("4")); }),
              std::nullopt);

    // A foreign folder whose signature is bad too reports who it is.
    writeBundle(QStringLiteral(R"({"identifier": "org.example.other", "build": "5"})"));
    // The rewritten bundle.json no longer matches the signed MANIFEST, so two checks would fail.
    // Getting the identity error shows that identity is examined before the signature.
    const auto error =
        failure([&] { AppUpdateVerifier::verifyBundle(folder, release, QStringLiteral("4")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AppUpdateError::Kind::identityMismatch);
}

TEST_F(AppUpdateVerifierTest, ChangedFoldersFailTheSignature) {
    // A well-formed key that is not in the setting: its signature is mathematically valid, yet
    // nobody trusted made it.
    const Key stranger = generateKey();
    const QString readme = folder + QStringLiteral("/share/zorvan/read me.txt");
    const QString tool = folder + QStringLiteral("/bin/zorvan");
    const auto resign = [this](const QByteArray& extraLine) {
        writeSigned(folder, manifestOf(folder) + extraLine, key);
    };
    // MANIFEST signed with every mode `from` written as `to`.
    const auto remode = [this](const char* from, const char* to) {
        // Captures by value because the closure runs later, from the table, when the arguments of
        // the outer call are gone. Changing "0644 " alters both bundle.json and the read me, and
        // the error names bundle.json, which is listed first.
        return [this, from, to] {
            QByteArray manifest = manifestOf(folder);
            manifest.replace(from, to);
            writeSigned(folder, manifest, key);
        };
    };
    const struct {
        const char* what;
        std::function<void()> change;
        QString reason;
        // Signed, but what MANIFEST lists is refused: the description says
        // so, not that the signature is bad.
        bool listed = false;
    } cases[] = {
        {"a changed byte", [&] { writeFile(readme, "hellO\n"); },
         "share/zorvan/read me.txt differs from MANIFEST."},
        {"a changed mode",
         [&] { QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner); },
         "bin/zorvan has mode 0700 but MANIFEST says 0755."},
        {"an added file", [&] { writeFile(folder + QStringLiteral("/share/extra"), "x"); },
         "share/extra is not listed in MANIFEST."},
        {"a removed file", [&] { QFile::remove(readme); }, "share/zorvan/read me.txt is missing."},
        {"a symlink",
         [&] { QFile::link(QStringLiteral("/etc/hostname"), folder + QStringLiteral("/share/zorvan/link")); },
         "share/zorvan/link is neither a file nor a folder."},
        {"a listed file replaced by a symlink",
         [&] {
             // The old file must go first, as a link cannot be made over an existing name.
             QFile::remove(readme);
             // The link leads to a real file inside the folder, so it is refused for being a link
             // and not for where it points.
             QFile::link(QStringLiteral("../../bundle.json"), readme);
         },
         "share/zorvan/read me.txt is neither a file nor a folder."},
        {"a .. path", [&] { resign("0644 1 " + QByteArray(64, 'a') + " share/../../outside\n"); },
         "MANIFEST lists share/../../outside, which leaves the folder or is not a plain path.", true},
        {"an absolute path", [&] { resign("0644 1 " + QByteArray(64, 'a') + " /etc/passwd\n"); },
         "MANIFEST lists /etc/passwd, which leaves the folder or is not a plain path.", true},
        {"a . segment", [&] { resign("0644 1 " + QByteArray(64, 'a') + " ./bin/zorvan\n"); },
         "MANIFEST lists ./bin/zorvan, which leaves the folder or is not a plain path.", true},
        {"a repeated path",
         [&] {
             // Takes the first line, which is bin/zorvan's, and appends it again as the fourth.
             const QByteArray manifest = manifestOf(folder);
             resign(manifest.left(manifest.indexOf('\n') + 1));
         },
         "MANIFEST lists bin/zorvan twice.", true},
        {"a set-id mode", remode("0755 ", "4755 "), "MANIFEST gives bin/zorvan a set-id or sticky bit.",
         true},
        {"a mode others may write to", remode("0755 ", "0757 "),
         "MANIFEST makes bin/zorvan writable by group or others.", true},
        {"a mode the group may write to", remode("0644 ", "0664 "),
         "MANIFEST makes bundle.json writable by group or others.", true},
        {"a malformed line", [&] { resign("0644 short bin/x\n"); }, "MANIFEST line 4 is malformed.", true},
        {"a line without its size", [&] { resign("0644 " + QByteArray(64, 'a') + " bin/x\n"); },
         "MANIFEST line 4 is malformed.", true},
        {"a size that differs",
         [&] {
             QByteArray manifest = manifestOf(folder);
             // The blanks on both sides confine the change to the size field. The digest stays
             // correct, so only the size check can notice.
             manifest.replace(" 6 ", " 7 "); // "hello\n" is six bytes
             writeSigned(folder, manifest, key);
         },
         "share/zorvan/read me.txt differs from MANIFEST."},
        {"an unknown key", [&] { writeSigned(folder, manifestOf(folder), stranger); },
         "No trusted key signed MANIFEST."},
        {"a signature of other bytes",
         [&] { writeFile(folder + QStringLiteral("/MANIFEST"), manifestOf(folder) + "\n"); },
         "No trusted key signed MANIFEST."},
        {"no signature", [&] { QFile::remove(folder + QStringLiteral("/MANIFEST.sig")); },
         "MANIFEST.sig is missing or not a plain file."},
        {"no manifest", [&] { QFile::remove(folder + QStringLiteral("/MANIFEST")); },
         "MANIFEST is missing or not a plain file."},
    };
    // Cases share one temporary folder. It is deleted each time because SetUp rewrites only its
    // own files: an added file would survive, and writing through a leftover symlink would
    // overwrite the link's target.
    for (const auto& c : cases) {
        // A fresh, signed copy of the folder for each change.
        ASSERT_EQ(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), folder}), 0);
        SetUp();
        signFolder();
        // The untouched folder must verify first, so that a later failure can come only from the
        // change.
        ASSERT_EQ(failure([&] { AppUpdateVerifier::verifySignature(folder); }), std::nullopt) << c.what;
        c.change();
        // The bundle's identity and build are in order against a running build 4, so the error
        // comes from the MANIFEST or its signature. The cases do not alter bundle.json itself.
        const auto error =
            failure([&] { AppUpdateVerifier::verifyBundle(folder, release, QStringLiteral("4")); });
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error, c.listed ? AppUpdateError::manifestRefused(c.reason)
                                  : AppUpdateError::signatureInvalid(c.reason))
            << c.what;
    }
}

// An install cut short may leave its token in the release it put in place:
// an installed release keeps verifying with it, and with nothing else of
// that name; a download holds no token of any form.
TEST_F(AppUpdateVerifierTest, AnInstallsTokenIsTheOnlyExtraAnInstalledReleaseMayHold) {
    // Mode 0600. The same content at 0644 is refused, so the token's mode counts as much as its
    // text.
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions everyone = owner | QFile::ReadGroup | QFile::ReadOther;
    const struct {
        const char* what;
        QByteArray content;
        QFile::Permissions permissions;
        bool installedMayHoldIt;
    } cases[] = {
        {"a token line, 0600", QByteArray(32, 'a') + "\n", owner, true},
        {"a token line others may read", QByteArray(32, 'a') + "\n", everyone, false},
        {"no line feed", QByteArray(32, 'a'), owner, false},
        {"capitals", QByteArray(32, 'A') + "\n", owner, false},
        {"more than a token", QByteArray(32, 'a') + "\n#!/bin/sh\n", owner, false},
        {"empty", QByteArray(), owner, false},
    };
    const QString token = folder + QLatin1Char('/') + QLatin1String(AppUpdateVerifier::installTokenFileName);
    const auto refused =
        AppUpdateError::signatureInvalid(QStringLiteral(".zorvan-update-token is not listed in MANIFEST."));
    // Signing has to come before the token is written, because manifestOf lists hidden files and
    // would make the token an ordinary listed file.
    signFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(token);
        writeFile(token, c.content, c.permissions);
        // verifySignature stands for the check of an installed release and tolerates the one
        // well-formed token. verifyBundle, the check of a download, refuses the same folder in
        // every case.
        EXPECT_EQ(failure([&] { AppUpdateVerifier::verifySignature(folder); }),
                  c.installedMayHoldIt ? std::nullopt : std::optional(refused));
        EXPECT_EQ(failure([&] { AppUpdateVerifier::verifyBundle(folder, release, QStringLiteral("4")); }),
                  refused);
    }
    // Nowhere but at the top.
    QFile::remove(token);
    // Content and mode are those of the accepted case, so only its place in the folder can make it
    // fail.
    const QString deeper =
        folder + QStringLiteral("/share/") + QLatin1String(AppUpdateVerifier::installTokenFileName);
    writeFile(deeper, QByteArray(32, 'a') + "\n", owner);
    EXPECT_EQ(failure([&] { AppUpdateVerifier::verifySignature(folder); }),
              AppUpdateError::signatureInvalid(
                  QStringLiteral("share/.zorvan-update-token is not listed in MANIFEST.")));
}

TEST_F(AppUpdateVerifierTest, BuiltInKeyIsAlwaysTrusted) {
    const QByteArray builtIn = AppUpdateVerifier::builtInKey();
    ASSERT_EQ(builtIn.size(), 32);
    const QString other = publicKeyText(key);
    // The count includes the built-in key. Malformed entries are dropped one by one without
    // spoiling the rest of the list, so "%%%", a good key and a blank give 2. Sixteen bytes are
    // valid base64 but too short for a key, and a repeated key counts once.
    const struct {
        const char* what;
        QVariant setting;
        int count;
    } cases[] = {
        {"absent", QVariant(), 1},
        {"empty", QString(), 1},
        {"malformed", QStringLiteral("not base64 !"), 1},
        {"too short", QString::fromLatin1(QByteArray(16, 'k').toBase64()), 1},
        {"the built-in key again", QString::fromLatin1(builtIn.toBase64()), 1},
        {"other keys among malformed ones", QStringList{QStringLiteral("%%%"), other, QStringLiteral(" ")},
         2},
    };
    for (const auto& c : cases) {
        trust(c.setting);
        const QList<QByteArray> keys = AppUpdateVerifier::trustedKeys();
        // Stops the test before first() is called, which must not happen on an empty list.
        ASSERT_FALSE(keys.isEmpty()) << c.what;
        EXPECT_EQ(keys.first(), builtIn) << c.what;
        EXPECT_EQ(keys.size(), c.count) << c.what;
    }
    // Without the setting, the throwaway key no longer verifies.
    trust(QVariant());
    // The signature is correct, but its key has just left the setting, so this fails on trust
    // alone.
    signFolder();
    EXPECT_EQ(failure([&] { AppUpdateVerifier::verifySignature(folder); }),
              AppUpdateError::signatureInvalid(QStringLiteral("No trusted key signed MANIFEST.")));
}

// Where libcrypto and libzip cannot be loaded (broken copies come first on
// the library path of a process that does not link them), the update is
// refused, and the refusal names the library.
TEST(AppUpdateLibraries, UnloadableLibrariesRefuseTheUpdateNamingThem) {
    QTemporaryDir libraries;
    ASSERT_TRUE(libraries.isValid());
    // The order matters: the first name is expected in the signature refusal, the second in the
    // extraction refusal.
    const QStringList sonames = QStringLiteral(ZORVAN_UPDATE_LIBRARY_SONAMES).split(QLatin1Char(','));
    ASSERT_EQ(sonames.size(), 2);
    for (const QString& soname : sonames)
        writeFile(libraries.filePath(soname), "not a library\n");

    // A separate program is needed because this test uses OpenSSL itself, so its own process
    // already has that library loaded.
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Must be in place before the start, since the dynamic loader reads it when a process begins.
    // It replaces any inherited value, so the text files written above are found first.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries.path());
    helper.setProcessEnvironment(environment);
    helper.start(
        QStringLiteral(ZORVAN_HELPER_WITHOUT_LIBRARIES),
        {libraries.filePath(QStringLiteral("release.zip")), libraries.filePath(QStringLiteral("out"))});
    ASSERT_TRUE(helper.waitForFinished(60000));
    // The helper reports refusals on standard output and still exits with 0. Any other status
    // means that it did not get through both steps.
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    const QStringList said = QString::fromUtf8(helper.readAllStandardOutput()).split(QLatin1Char('\n'));
    ASSERT_GE(said.size(), 2);
    // The description for an empty reason serves as the fixed beginning of the message. The
    // library's name must then appear in the detail that follows it.
    EXPECT_TRUE(said[0].startsWith(AppUpdateError::signatureInvalid({}).description()))
        << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(sonames[0])) << said[0].toStdString();
    EXPECT_TRUE(said[1].startsWith(AppUpdateError::extractionFailed({}).description()))
        << said[1].toStdString();
    EXPECT_TRUE(said[1].contains(sonames[1])) << said[1].toStdString();
    // The refusal must also leave no release folder behind in the output place.
    EXPECT_FALSE(QFileInfo::exists(libraries.filePath(QStringLiteral("out/Zorvan"))));
}
