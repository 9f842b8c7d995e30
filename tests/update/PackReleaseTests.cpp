/*
 * Runs the pack-release script as a separate process and holds what it makes against the
 * application's own update code: the printed feed record is decoded, the archive's digest is
 * checked, and the unpacked folder goes through the bundle verification. One test follows the
 * accepted path from a new key to a verified folder, one gives the script a folder it must refuse,
 * and one runs CMake's install step and reads the bundle.json it leaves. The tests share no files,
 * as each has its own temporary folder. The first also puts a key into the application settings
 * and takes it out at its end.
 */
#include "support/AppSettings.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateVerifier.h"

#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using UpdateTestSupport::packRelease;
using UpdateTestSupport::run;
using ScriptRun = UpdateTestSupport::ProgramRun;

// A file that cannot be opened reads as empty, so the failure shows in the caller's check of the
// content: no lines counted, or JSON that does not parse.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(PackRelease, ArchivePassesEveryCheckOnceItsKeyIsTrusted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ScriptRun key =
        run(packRelease(), {QStringLiteral("--new-key"), dir.filePath(QStringLiteral("keys"))});
    ASSERT_EQ(key.exitCode, 0) << key.err.toStdString();
    // The public key comes on standard output with a line end, which is trimmed; the private half
    // stays in the .pem file.
    const QString publicKey = QString::fromLatin1(key.out.trimmed());
    // In Qt's permission bits 0x0070 is the group and 0x0007 the others. Mode 0600 leaves 0 under
    // this mask, while 0644 would leave 0x0044.
    EXPECT_EQ(QFile(dir.filePath(QStringLiteral("keys/zorvan-release.pem"))).permissions() & 0x0077, 0);

    // A small installed folder, names with a blank and an apostrophe included.
    const QString source = dir.filePath(QStringLiteral("install"));
    QDir().mkpath(source + QStringLiteral("/bin"));
    QDir().mkpath(source + QStringLiteral("/share/it's here"));
    QFile bundle(source + QStringLiteral("/bundle.json"));
    ASSERT_TRUE(bundle.open(QIODevice::WriteOnly));
    bundle.write(R"({"identifier": "io.quintell.zorvan", "version": "1.6", "build": "16"})");
    // Closing flushes QFile's buffer; the packer is another process and would otherwise find an
    // empty or partial file.
    bundle.close();
    TestSupport::writeScript(source + QStringLiteral("/bin/zorvan"), QStringLiteral("exit 0\n"));
    QFile note(source + QStringLiteral("/share/it's here/a note.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("note\n");
    note.close();

    const ScriptRun packed =
        run(packRelease(), {QStringLiteral("--key"), dir.filePath(QStringLiteral("keys/zorvan-release.pem")),
                            QStringLiteral("--folder"), source, QStringLiteral("--url"),
                            QStringLiteral("https://updates.example.com/releases/"), QStringLiteral("--out"),
                            dir.filePath(QStringLiteral("out"))});
    ASSERT_EQ(packed.exitCode, 0) << packed.err.toStdString();
    EXPECT_FALSE(QFile::exists(source + QStringLiteral("/MANIFEST"))) << "the given folder stays as it was";

    const AppUpdateRelease release = AppUpdateRelease::decode(packed.out);
    EXPECT_TRUE(release.isValid());
    EXPECT_EQ(release.version, QStringLiteral("1.6"));
    EXPECT_EQ(release.build, QStringLiteral("16"));
    // The address given ended in a slash, so the archive's name is added to it. The name carries
    // the build, 16, and not the version, 1.6.
    EXPECT_EQ(release.url, QUrl(QStringLiteral("https://updates.example.com/releases/Zorvan-16.zip")));
    const QString archive = dir.filePath(QStringLiteral("out/Zorvan-16.zip"));
    EXPECT_EQ(release.size, QFileInfo(archive).size());
    EXPECT_NO_THROW(AppUpdateVerifier::verifyDigest(archive, release.sha256));

    const ScriptRun unpacked =
        run(QStringLiteral("unzip"),
            {QStringLiteral("-q"), archive, QStringLiteral("-d"), dir.filePath(QStringLiteral("staged"))});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("staged"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Zorvan")});
    const QString folder = dir.filePath(QStringLiteral("staged/Zorvan"));
    // One line for each file put into the folder: bundle.json, bin/zorvan and the note. Folders
    // and the MANIFEST itself add no line, and the last line must be ended too.
    EXPECT_EQ(readAll(folder + QStringLiteral("/MANIFEST")).count('\n'), 3);

    // Turns the thrown error into a value and runs the whole verification anew on each call, so
    // the same folder can be judged before and after the key is added.
    const auto verify = [&] {
        try {
            AppUpdateVerifier::verifyBundle(folder, release, QStringLiteral("15"));
        } catch (const AppUpdateError& error) {
            return std::optional<AppUpdateError>(error);
        }
        return std::optional<AppUpdateError>();
    };
    // The optional must hold an error before the next line looks into it. The kind matters: it
    // shows that the unknown key, and no other check, caused the refusal.
    ASSERT_TRUE(verify());
    EXPECT_EQ(verify()->kind(), AppUpdateError::Kind::signatureInvalid);
    {
        AppSettings settings;
        settings.setValue(AppUpdateVerifier::additionalKeysSetting, QStringList{publicKey});
    }
    EXPECT_EQ(verify(), std::nullopt);
    // Settings outlast the temporary folder. A key left behind would still be there for later
    // tests that expect it to be unknown.
    AppSettings().remove(AppUpdateVerifier::additionalKeysSetting);
}

TEST(PackRelease, RefusesWhatTheVerifierWould) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(
        run(packRelease(), {QStringLiteral("--new-key"), dir.filePath(QStringLiteral("keys"))}).exitCode, 0);
    const QString source = dir.filePath(QStringLiteral("install"));
    QDir().mkpath(source + QStringLiteral("/bin"));
    QFile bundle(source + QStringLiteral("/bundle.json"));
    ASSERT_TRUE(bundle.open(QIODevice::WriteOnly));
    bundle.write(R"({"identifier": "io.quintell.zorvan", "version": "1.6", "build": "16"})");
    bundle.close();
    // Without the link there would be nothing to refuse, so the test stops if it cannot be made.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), source + QStringLiteral("/bin/link")));
    const QStringList arguments{
        QStringLiteral("--key"),    dir.filePath(QStringLiteral("keys/zorvan-release.pem")),
        QStringLiteral("--folder"), source,
        QStringLiteral("--url"),    QStringLiteral("https://updates.example.com/z.zip"),
        QStringLiteral("--out"),    dir.filePath(QStringLiteral("out"))};
    const ScriptRun packed = run(packRelease(), arguments);
    EXPECT_NE(packed.exitCode, 0);
    // The exit code alone would also be nonzero for a bad key or argument; the text ties the
    // failure to the link.
    EXPECT_TRUE(packed.err.contains("neither a file nor a folder")) << packed.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out/Zorvan-16.zip"))));
}

TEST(PackRelease, TheBuildInstallsItsBundleRecord) {
    // The release component of this very build: bundle.json at the folder's
    // root, with the identifier, the project's version and the build.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ScriptRun installed =
        run(QStringLiteral(ZORVAN_CMAKE_COMMAND),
            {QStringLiteral("--install"), QStringLiteral(ZORVAN_BINARY_DIR), QStringLiteral("--component"),
             QStringLiteral("release"), QStringLiteral("--prefix"), dir.path()});
    ASSERT_EQ(installed.exitCode, 0) << installed.err.toStdString();
    // With exceptions turned off, bad or empty input gives a discarded value that is not an
    // object. The check below must come first, as value() throws on anything but an object.
    const nlohmann::json info = nlohmann::json::parse(
        readAll(dir.filePath(QStringLiteral("bundle.json"))).toStdString(), nullptr, false);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info.value("identifier", ""), "io.quintell.zorvan");
    EXPECT_EQ(info.value("build", ""), ZORVAN_EXPECTED_BUILD);
    EXPECT_FALSE(info.value("version", "").empty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("bundle.json")});
}
