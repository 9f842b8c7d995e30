#include "support/AppSettings.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateInstaller.h"
#include "update/AppUpdateVerifier.h"

#include "TestSupport.h"
#include "TlsFileServer.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace UpdateTestSupport;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return unsigned(st.st_mode) & 07777;
}

// A zip archive written entry by entry as given: [name, st_mode, content].
void craftZip(const QString& path, const QJsonArray& spec) {
    const ProgramRun made =
        run(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, zipfile, warnings
warnings.simplefilter("ignore")
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for name, mode, data in json.loads(sys.argv[2]):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = mode << 16
        archive.writestr(info, data)
)"),
                                        path, QString::fromUtf8(QJsonDocument(spec).toJson())});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
}

QJsonArray entry(const QString& name, int mode, const QString& data = {}) {
    return {name, mode, data};
}

class AppUpdateInstallerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(TlsFileServer::trustThrowawayAuthority(s_dir->path()));
        s_publicKey = newKeyPair(s_dir->filePath(QStringLiteral("keys")));
        const QString source = s_dir->filePath(QStringLiteral("release/Zorvan"));
        makeReleaseFolder(source, QStringLiteral("7"), QStringLiteral("exit 0\n"));
        s_release =
            pack(source, s_dir->filePath(QStringLiteral("keys")), s_dir->filePath(QStringLiteral("out")));
        s_archive = readAll(s_dir->filePath(QStringLiteral("out/Zorvan-7.zip")));
        ASSERT_FALSE(s_archive.isEmpty());
        // The same release one folder further down.
        const QString nested = s_dir->filePath(QStringLiteral("nested"));
        QDir().mkpath(nested + QStringLiteral("/outer"));
        ASSERT_EQ(run(QStringLiteral("unzip"),
                      {QStringLiteral("-q"), s_dir->filePath(QStringLiteral("out/Zorvan-7.zip")),
                       QStringLiteral("-d"), nested + QStringLiteral("/outer")})
                      .exitCode,
                  0);
        QProcess zip;
        zip.setWorkingDirectory(nested);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"),
                                          QStringLiteral("nested.zip"), QStringLiteral("outer")});
        ASSERT_TRUE(zip.waitForFinished(60000));
        s_nestedArchive = readAll(nested + QStringLiteral("/nested.zip"));
        ASSERT_FALSE(s_nestedArchive.isEmpty());
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(cache.isValid());
        previousCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        AppSettings settings;
        settings.setValue(AppUpdateVerifier::additionalKeysSetting, QStringList{s_publicKey});
    }
    void TearDown() override {
        qputenv("XDG_CACHE_HOME", previousCache);
        AppSettings().remove(AppUpdateVerifier::additionalKeysSetting);
    }

    // The release served at `path`, its digest that of `body`.
    AppUpdateRelease serve(const QString& path, const QByteArray& body, int status = 200,
                           bool announce = true) {
        server.serve(path, {status, body, announce});
        AppUpdateRelease release = s_release;
        release.url = server.url(path);
        release.sha256 =
            QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        return release;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QString s_publicKey;
    static inline AppUpdateRelease s_release;
    static inline QByteArray s_archive;
    static inline QByteArray s_nestedArchive;

    QTemporaryDir cache;
    QByteArray previousCache;
    TlsFileServer server;
    AppUpdateInstaller installer{QStringLiteral("/nonexistent")};
};

} // namespace

TEST_F(AppUpdateInstallerTest, PrepareStagesAVerifiedFolder) {
    AppUpdateRelease release = serve(QStringLiteral("/Zorvan-7.zip"), s_archive);
    release.sha256 = release.sha256.toUpper(); // the feed may write it in capitals
    QList<double> progress;
    const QString folder = TestSupport::await(installer.prepare(
        release, QStringLiteral("6"), [&progress](double fraction) { progress.append(fraction); }));

    const QString root = installer.workRoot();
    EXPECT_EQ(root, cache.path() + QStringLiteral("/io.quintell.zorvan/Updates"));
    EXPECT_EQ(folder, root + QStringLiteral("/staged/Zorvan"));
    EXPECT_EQ(entries(root), QStringList{QStringLiteral("staged")}) << "the archive is gone";
    EXPECT_EQ(readAll(folder + QStringLiteral("/share/zorvan/data")), "data\n");
    EXPECT_EQ(modeOf(folder + QStringLiteral("/bin/zorvan")), 0755u);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(AppUpdateInstallerTest, DownloadsThatFailOrSaySomethingElse) {
    using Kind = AppUpdateError::Kind;
    const struct {
        const char* what;
        AppUpdateRelease release;
        std::optional<Kind> kind;
        QString description; // checked when given
        bool progress;
    } cases[] = {
        {"404", serve(QStringLiteral("/gone.zip"), QByteArray(), 404), Kind::downloadFailed,
         QStringLiteral("The download failed. The server answered 404."), false},
        {"no length",
         serve(QStringLiteral("/unannounced.zip"), s_archive, 200, false),
         std::nullopt,
         {},
         false},
        {"corrupt",
         serve(QStringLiteral("/corrupt.zip"), "PK\x03\x04 this is no archive at all"),
         Kind::extractionFailed,
         {},
         true},
        {"one level down", serve(QStringLiteral("/nested.zip"), s_nestedArchive), Kind::bundleNotFound,
         QStringLiteral("The download contained no Zorvan app."), true},
        {"another digest",
         [this] {
             AppUpdateRelease release = serve(QStringLiteral("/Zorvan-7.zip"), s_archive);
             release.sha256 = QString(64, QLatin1Char('A'));
             return release;
         }(),
         Kind::digestMismatch,
         {},
         true},
    };
    for (const auto& c : cases) {
        QList<double> progress;
        const auto error = failure([&] {
            TestSupport::await(installer.prepare(
                c.release, QStringLiteral("6"), [&progress](double fraction) { progress.append(fraction); }));
        });
        EXPECT_EQ(error ? std::optional<Kind>(error->kind()) : std::nullopt, c.kind)
            << c.what << ": " << (error ? error->what() : "no error");
        if (error && !c.description.isEmpty()) {
            EXPECT_EQ(error->description(), c.description) << c.what;
        }
        EXPECT_EQ(!progress.isEmpty(), c.progress) << c.what;
        if (error && error->kind() == Kind::digestMismatch) {
            EXPECT_EQ(error->first(), QString(64, QLatin1Char('a'))) << "the feed's digest, lower-cased";
        }
    }
}

TEST_F(AppUpdateInstallerTest, SecondPrepareWipesTheFirstsLeftovers) {
    const AppUpdateRelease good = serve(QStringLiteral("/Zorvan-7.zip"), s_archive);
    TestSupport::await(installer.prepare(good, QStringLiteral("6"), {}));
    const QString root = installer.workRoot();
    writeFile(root + QStringLiteral("/last-install.txt"), "failed Something\n");
    writeFile(root + QStringLiteral("/install.log"), "--- install ---\n");
    writeFile(root + QStringLiteral("/install.sh"), "exit 0\n");

    const AppUpdateRelease gone = serve(QStringLiteral("/gone.zip"), "missing", 404);
    EXPECT_TRUE(failure([&] { TestSupport::await(installer.prepare(gone, QStringLiteral("6"), {})); }));
    for (const QString& name : entries(root))
        EXPECT_TRUE(name.endsWith(QLatin1String(".part"))) << name.toStdString() << " was left";
    EXPECT_EQ(installer.consumeLastOutcome(), std::nullopt);
}

TEST_F(AppUpdateInstallerTest, CraftedArchivesAreRefusedBeforeAnythingIsWritten) {
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QString staged = dir.filePath(QStringLiteral("work/staged"));
    const int file = 0100644;
    const int link = 0120777;
    const struct {
        const char* what;
        QJsonArray spec;
    } cases[] = {
        {"a .. entry",
         {entry(QStringLiteral("Zorvan/good"), file, "x"), entry(QStringLiteral("../x"), file, "x")}},
        {"an absolute entry",
         {entry(QStringLiteral("Zorvan/good"), file, "x"), entry(outside + "/abs", file, "x")}},
        {"a symlink entry",
         {entry(QStringLiteral("Zorvan/good"), file, "x"), entry(QStringLiteral("Zorvan/l"), link, outside)}},
        {"a symlink, then a file through it",
         {entry(QStringLiteral("Zorvan/good"), file, "x"), entry(QStringLiteral("Zorvan/l"), link, outside),
          entry(QStringLiteral("Zorvan/l/planted"), file, "x")}},
        {"a name twice",
         {entry(QStringLiteral("Zorvan/good"), file, "x"), entry(QStringLiteral("Zorvan/good"), file, "y")}},
        {"a file inside a file",
         {entry(QStringLiteral("Zorvan/good"), file, "x"),
          entry(QStringLiteral("Zorvan/good/inner"), file, "y")}},
    };
    for (const auto& c : cases) {
        const QString archive = dir.filePath(QStringLiteral("crafted.zip"));
        craftZip(archive, c.spec);
        const auto error = failure([&] { AppUpdateInstaller::extract(archive, staged); });
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->kind(), AppUpdateError::Kind::extractionFailed) << c.what;
        EXPECT_EQ(entries(staged), QStringList()) << c.what;
        EXPECT_EQ(entries(outside), QStringList()) << c.what;
        EXPECT_EQ(entries(dir.filePath(QStringLiteral("work"))), QStringList{QStringLiteral("staged")})
            << c.what;
    }

    // Modes survive without set-id or sticky bits; a read-only folder stays
    // open to its owner so it can be replaced later.
    const QString archive = dir.filePath(QStringLiteral("modes.zip"));
    craftZip(archive,
             {entry(QStringLiteral("Zorvan/"), 040555), entry(QStringLiteral("Zorvan/tool"), 0104755, "t"),
              entry(QStringLiteral("Zorvan/notes"), 0100600, "n")});
    AppUpdateInstaller::extract(archive, staged);
    EXPECT_EQ(modeOf(staged + QStringLiteral("/Zorvan/tool")), 0755u);
    EXPECT_EQ(modeOf(staged + QStringLiteral("/Zorvan/notes")), 0600u);
    EXPECT_EQ(modeOf(staged + QStringLiteral("/Zorvan")), 0755u);
    EXPECT_EQ(readAll(staged + QStringLiteral("/Zorvan/tool")), "t");
}

TEST_F(AppUpdateInstallerTest, LastOutcome) {
    const struct {
        const char* file; // nullptr: no file
        std::optional<AppUpdateInstaller::Outcome> expected;
    } cases[] = {
        {"ok\n", AppUpdateInstaller::Outcome{true, {}}},
        {"okay", AppUpdateInstaller::Outcome{true, {}}},
        {"failed Zorvan did not quit, so the update was not installed.\n",
         AppUpdateInstaller::Outcome{
             false, QStringLiteral("Zorvan did not quit, so the update was not installed.")}},
        {"failed", AppUpdateInstaller::Outcome{false, {}}},
        {"\n  \n\t\n", std::nullopt},
        {nullptr, std::nullopt},
    };
    const QString path = installer.workRoot() + QStringLiteral("/last-install.txt");
    for (const auto& c : cases) {
        if (c.file)
            writeFile(path, c.file);
        EXPECT_EQ(installer.consumeLastOutcome(), c.expected) << (c.file ? c.file : "(no file)");
        EXPECT_FALSE(QFile::exists(path)) << (c.file ? c.file : "(no file)");
    }
}

TEST_F(AppUpdateInstallerTest, HandOffRefusesAFolderThatIsNoRelease) {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("local"));
    writeFile(plain + QStringLiteral("/bin/zorvan"), "");
    const QString foreign = dir.filePath(QStringLiteral("foreign"));
    writeFile(foreign + QStringLiteral("/bundle.json"),
              R"({"identifier": "org.example.other", "build": "9"})");
    for (const QString& folder : {plain, foreign}) {
        AppUpdateInstaller refusing(folder);
        EXPECT_EQ(failure([&] { refusing.handOff(dir.filePath(QStringLiteral("staged/Zorvan"))); }),
                  AppUpdateError::bundleNotWritable(folder));
        EXPECT_FALSE(QFile::exists(refusing.workRoot() + QStringLiteral("/install.sh")));
    }
    EXPECT_EQ(AppUpdateError::bundleNotWritable(plain).description(),
              QStringLiteral("Zorvan cannot replace itself at ") + plain +
                  QStringLiteral(
                      ". Run Zorvan from its release folder in a place you can write to, and try again."));
}
