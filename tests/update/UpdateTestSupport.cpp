/*
 * Builds release folders, keys and archives for the update tests by running the pack-release
 * script and the system's unzip and cp. The usual path is a plain folder, then a key pair, then
 * packing or signing with that key; signing is itself a packing followed by an unpacking over the
 * original folder. Failures are recorded by gtest checks inside the helpers, so they need a
 * running test.
 */
#include "UpdateTestSupport.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace UpdateTestSupport {

ProgramRun run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    // A program ended by a signal reports -1, so a check for 0 fails although there is no real
    // exit code.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QString packRelease() {
    return QDir::cleanPath(TestSupport::testData(QStringLiteral("../../scripts/pack-release")));
}

// Missing parent folders are made and old content is replaced. The ASSERT leaves just this
// function; the caller goes on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

void makeReleaseFolder(const QString& folder, const QString& build, const QString& launcherBody,
                       const QByteArray& data) {
    writeFile(folder + QStringLiteral("/bundle.json"),
              QStringLiteral(R"({"identifier": "io.quintell.zorvan", "version": "2.0", "build": "%1"})")
                  .arg(build)
                  .toUtf8());
    const QString launcher = folder + QStringLiteral("/bin/zorvan");
    writeFile(launcher, "#!/bin/sh\n" + launcherBody.toUtf8());
    // Mode 0755: executable for all, writable for the owner alone. The file must exist by now, as
    // permissions are set on the file and not on the name.
    QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther);
    writeFile(folder + QStringLiteral("/share/zorvan/data"), data);
}

QString newKeyPair(const QString& folder) {
    const ProgramRun made = run(packRelease(), {QStringLiteral("--new-key"), folder});
    // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    return QString::fromLatin1(made.out.trimmed());
}

AppUpdateRelease pack(const QString& folder, const QString& keyFolder, const QString& outFolder) {
    const ProgramRun packed =
        run(packRelease(),
            {QStringLiteral("--key"), keyFolder + QStringLiteral("/zorvan-release.pem"),
             QStringLiteral("--folder"), folder, QStringLiteral("--url"),
             QStringLiteral("https://updates.example.com/releases/"), QStringLiteral("--out"), outFolder});
    EXPECT_EQ(packed.exitCode, 0) << packed.err.toStdString();
    return AppUpdateRelease::decode(packed.out);
}

void signFolder(const QString& folder, const QString& keyFolder) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const AppUpdateRelease release = pack(folder, keyFolder, scratch.path());
    const ProgramRun unzipped =
        run(QStringLiteral("unzip"),
            {QStringLiteral("-q"),
             scratch.filePath(QStringLiteral("Zorvan-")) + release.build + QStringLiteral(".zip"),
             QStringLiteral("-d"), scratch.filePath(QStringLiteral("unpacked"))});
    ASSERT_EQ(unzipped.exitCode, 0) << unzipped.err.toStdString();
    // The folder goes only after unpacking has succeeded. Starting from nothing means a file the
    // archive lacks cannot stay behind.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // With -T the target is the folder itself; without it, cp would put a Zorvan folder inside a
    // target that exists. The -a keeps the modes unzip set.
    const ProgramRun copied =
        run(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("-T"),
                                   scratch.filePath(QStringLiteral("unpacked/Zorvan")), folder});
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
}

// Exceptions of other types pass through to the caller and are not turned into a result.
std::optional<AppUpdateError> failure(const std::function<void()>& check) {
    try {
        check();
    } catch (const AppUpdateError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace UpdateTestSupport
