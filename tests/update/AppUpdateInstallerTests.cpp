/*
 * Runs the installer's prepare() against a local TLS server with signed release archives, and
 * checks what it stages, which error it raises and what it leaves on disk. The suite makes one key
 * pair and one release; SetUp() then points the cache and data folders at a temporary folder,
 * enters the key in the settings and starts a server that answers from a table. Tests take a
 * release from serve(), alter its address, its digest or the archive behind it, and run prepare()
 * inside failure(), which gives the error or nothing. The last tests cover the outcome file and
 * handOff().
 */
#include "support/AppSettings.h"
#include "update/AppUpdateDownloader.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateInstaller.h"
#include "update/AppUpdateVerifier.h"

#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace UpdateTestSupport;

namespace {

// A file that cannot be opened reads as empty, which is why the suite's set-up asserts that its
// archives are not empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and System bring in dot files and broken links, so that a forgotten leftover of that sort
// shows up too. A folder that does not exist also gives an empty list.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// lstat looks at a link itself and not at its target. The mask keeps the set-id and sticky bits
// along with the permissions and drops the file type; a path that is missing gives 0.
unsigned modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return unsigned(st.st_mode) & 07777;
}

// How repack() changes an archive; names are entry names.
struct Changes {
    // The type bits belong in it: 0120777 turns a plain file's entry into a symbolic link.
    std::map<std::string, zip_uint32_t> modes;   // the st_mode recorded for an entry
    std::map<std::string, size_t> zeros;         // an entry's content made this many zero bytes
    // Set in the raw bytes once the archive is closed, because libzip itself writes the true
    // sizes.
    std::map<std::string, zip_uint32_t> declare; // the size both headers declare, whatever it holds
    struct Added {
        std::string name;
        zip_uint32_t mode;
        QByteArray content;
    };
    std::vector<Added> add;
    // Bytes of the archive replaced by others of the same length (names).
    std::vector<std::pair<QByteArray, QByteArray>> rename;
};

// For entries marked as Unix the mode sits in the upper 16 bits of the external attributes, so
// 0100644 (0x81A4) is stored as 0x81A40000.
void setMode(zip_t* archive, zip_int64_t index, zip_uint32_t mode) {
    ASSERT_EQ(zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16),
              0);
}

// libzip reads the source only when the archive is closed, after the caller's bytes may be gone,
// so it gets a copy. The final 1 hands that copy over for libzip to free, which is why it comes
// from malloc. At least one byte is allocated, so empty content still has a pointer.
zip_source_t* sourceOf(zip_t* archive, const QByteArray& bytes) {
    void* copy = std::malloc(size_t(std::max<qsizetype>(bytes.size(), 1)));
    std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
    return zip_source_buffer(archive, copy, zip_uint64_t(bytes.size()), 1);
}

// Writes `value` at `offset` of every header, local and central, of entry `name`.
void patchHeaders(QByteArray& raw, const std::string& name, zip_uint32_t value) {
    // Numbers in a zip are little-endian: the bytes 06 00 read as 6. The uchar casts keep bytes
    // above 0x7f from turning negative.
    const auto u16 = [&raw](qsizetype at) { return int(uchar(raw[at])) | int(uchar(raw[at + 1])) << 8; };
    // Offsets count from the signature, and differ between the local and the central header.
    // `size` is the uncompressed size; the compressed size four bytes before it stays as it is, so
    // the packed data can still be found.
    const struct {
        QByteArray signature;
        int nameLength, name, size;
    } headers[] = {{QByteArray("PK\x03\x04", 4), 26, 30, 22}, {QByteArray("PK\x01\x02", 4), 28, 46, 24}};
    // The signature's bytes can also turn up inside packed data, so a hit counts only if the
    // entry's name follows at the right place. The value goes in lowest byte first: 262144 becomes
    // 00 00 04 00.
    for (const auto& header : headers)
        for (qsizetype at = raw.indexOf(header.signature); at >= 0;
             at = raw.indexOf(header.signature, at + 4))
            if (raw.mid(at + header.name, u16(at + header.nameLength)).toStdString() == name)
                for (int i = 0; i < 4; ++i)
                    raw[at + header.size + i] = char((value >> (8 * i)) & 0xff);
}

// A copy of the archive `source` at `destination`, changed as `changes` says.
void repack(const QString& source, const QString& destination, const Changes& changes) {
    // QFile::copy does not overwrite, and the table of crafted archives uses one path for all its
    // rows.
    QFile::remove(destination);
    ASSERT_TRUE(QFile::copy(source, destination));
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(destination).constData(), 0, &code);
    ASSERT_NE(archive, nullptr) << code;
    // EXPECT and not ASSERT, since the lambda returns a value and ASSERT may only be used where
    // nothing is returned. An index of -1 becomes a huge number that the next libzip call rejects.
    const auto indexOf = [archive](const std::string& name) {
        const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
        EXPECT_GE(index, 0) << name;
        return index;
    };
    for (const auto& [name, mode] : changes.modes)
        setMode(archive, indexOf(name), mode);
    for (const auto& [name, count] : changes.zeros)
        ASSERT_EQ(zip_file_replace(archive, zip_uint64_t(indexOf(name)),
                                   sourceOf(archive, QByteArray(qsizetype(count), '\0')), 0),
                  0);
    for (const Changes::Added& added : changes.add) {
        const zip_int64_t index =
            zip_file_add(archive, added.name.c_str(), sourceOf(archive, added.content), ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        setMode(archive, index, added.mode);
    }
    // libzip writes the changes out only here, so what follows works on the finished file. The raw
    // edits have to come after this, or closing would write over them.
    ASSERT_EQ(zip_close(archive), 0);
    if (changes.declare.empty() && changes.rename.empty())
        return;
    QByteArray raw = readAll(destination);
    // Replaces the name in the local and the central header alike; the equal length keeps the
    // offsets valid. libzip refuses to add a name that is already there, so a duplicate is made by
    // adding zorvaX and turning it into zorvan here. Renames come before the declared sizes, so
    // patchHeaders() has to be given the final names.
    for (const auto& [from, to] : changes.rename)
        raw.replace(from, to);
    for (const auto& [name, size] : changes.declare)
        patchHeaders(raw, name, size);
    writeFile(destination, raw);
}

// Bytes this process has handed to write() so far.
qint64 bytesWritten() {
    // The kernel counts for the whole process since its start, so only the difference between two
    // readings tells what one step wrote.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // From a line such as "wchar: 5120" the first six characters are dropped and the blank
    // trimmed, which leaves 5120.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A test gets its own cache folder, server, answers and installer as members, while the static
// members hold the keys and archives made once for the suite. Tests copy from the static ones and
// must not change them.
class AppUpdateInstallerTest : public ::testing::Test {
protected:
    // The order matters: the key pair has to exist before pack() signs with it, and the nested
    // archive is made from the packed one. A failed ASSERT here leaves the later members empty.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        LocalHttpServer::trustTestAuthority();
        s_publicKey = newKeyPair(s_dir->filePath(QStringLiteral("keys")));
        // Enough content that a few log lines are nothing beside it.
        for (int i = 0; s_data.size() < 256 * 1024; ++i)
            s_data += QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex();
        const QString source = s_dir->filePath(QStringLiteral("release/Zorvan"));
        makeReleaseFolder(source, QStringLiteral("7"), QStringLiteral("exit 0\n"), s_data);
        s_release =
            pack(source, s_dir->filePath(QStringLiteral("keys")), s_dir->filePath(QStringLiteral("out")));
        s_archivePath = s_dir->filePath(QStringLiteral("out/Zorvan-7.zip"));
        s_archive = readAll(s_archivePath);
        ASSERT_FALSE(s_archive.isEmpty());
        // The same release one folder further down.
        const QString nested = s_dir->filePath(QStringLiteral("nested"));
        QDir().mkpath(nested + QStringLiteral("/outer"));
        ASSERT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-q"), s_archivePath, QStringLiteral("-d"),
                                                nested + QStringLiteral("/outer")})
                      .exitCode,
                  0);
        // zip records paths relative to its working directory. Run in `nested`, it gives entries
        // that begin with outer/Zorvan/, one folder below where the installer looks for the
        // release.
        QProcess zip;
        zip.setWorkingDirectory(nested);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"),
                                          QStringLiteral("nested.zip"), QStringLiteral("outer")});
        ASSERT_TRUE(zip.waitForFinished(60000));
        s_nestedArchive = readAll(nested + QStringLiteral("/nested.zip"));
        ASSERT_FALSE(s_nestedArchive.isEmpty());
    }
    // Deleting the object removes the folder on disk, and the keys and archives with it.
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(cache.isValid());
        previousCache = qgetenv("XDG_CACHE_HOME");
        previousData = qgetenv("XDG_DATA_HOME");
        // The installer member was constructed before SetUp() runs, so it has to look up its
        // folders when asked. If it kept them from its constructor, the tests would work in the
        // user's real cache.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(cache.path() + QStringLiteral("/data")));
        // The suite's key is newly made, so the verifier can accept its signatures only through
        // this setting.
        AppSettings settings;
        settings.setValue(AppUpdateVerifier::additionalKeysSetting, QStringList{s_publicKey});
        server.useTestTls();
        // The table is read anew for each request, so a test can add or replace answers while the
        // server runs. A path that is not in it gets a 404.
        server.setHandler([this](const LocalHttpServer::Request& request) {
            return answers.value(request.target, LocalHttpServer::Response::text(404, "not found\n"));
        });
    }
    void TearDown() override {
        // A variable that was not set before comes back as an empty one, which QStandardPaths
        // treats like an unset one.
        qputenv("XDG_CACHE_HOME", previousCache);
        qputenv("XDG_DATA_HOME", previousData);
        // Settings outlast the test object, so the key has to be taken out again or it would still
        // be accepted afterwards.
        AppSettings().remove(AppUpdateVerifier::additionalKeysSetting);
    }

    // The release served at `path`, its digest and size those of `body`.
    AppUpdateRelease serve(const QString& path, const QByteArray& body, int status = 200,
                           bool announce = true) {
        LocalHttpServer::Response answer = LocalHttpServer::Response::text(status, body, "application/zip");
        // Without the announcement the response names no length, and the body ends where the
        // connection closes.
        if (!announce)
            answer.framing = LocalHttpServer::Response::Framing::UntilClose;
        answers.insert(path.toUtf8(), answer);
        // Only address, digest and size are replaced. Since they fit `body`, an altered archive
        // passes the digest check and reaches the checks behind it.
        AppUpdateRelease release = s_release;
        release.url = server.url(path);
        release.sha256 =
            QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        release.size = body.size();
        return release;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QString s_publicKey;
    // 4,096 SHA-256 digests in hex of 64 characters, 262,144 bytes in all. They compress far worse
    // than plain repetition, so the archive keeps a size worth limiting.
    static inline QByteArray s_data;
    static inline AppUpdateRelease s_release;
    static inline QString s_archivePath;
    static inline QByteArray s_archive;
    static inline QByteArray s_nestedArchive;

    QTemporaryDir cache;
    QByteArray previousCache;
    QByteArray previousData;
    LocalHttpServer server;
    // Keyed by request path, such as /gone.zip; inserting a path again replaces its answer.
    QHash<QByteArray, LocalHttpServer::Response> answers;
    // The folder of the running app, which handOff() would replace. prepare() works although it
    // does not exist.
    AppUpdateInstaller installer{QStringLiteral("/nonexistent")};
};

} // namespace

// Follows a good release through download, checks and unpacking, down to the modes of single files
// and the build and manifest digest reported back.
TEST_F(AppUpdateInstallerTest, PrepareStagesAVerifiedFolder) {
    AppUpdateRelease release = serve(QStringLiteral("/Zorvan-7.zip"), s_archive);
    release.sha256 = release.sha256.toUpper(); // the feed may write it in capitals
    QList<double> progress;
    const AppUpdateInstaller::Staged staged = TestSupport::await(installer.prepare(
        release, QStringLiteral("6"), [&progress](double fraction) { progress.append(fraction); }));
    const QString folder = staged.folder;

    const QString root = installer.workRoot();
    EXPECT_EQ(root, cache.path() + QStringLiteral("/io.quintell.zorvan/Updates"));
    EXPECT_EQ(folder, root + QStringLiteral("/staged/Zorvan"));
    // Exactly one entry: the downloaded archive has to be deleted once it is unpacked, or it would
    // show up beside the staged folder.
    EXPECT_EQ(entries(root), QStringList{QStringLiteral("staged")}) << "the archive is gone";
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/staged")), 0700u) << "only this user may write there";
    EXPECT_EQ(staged.build, QStringLiteral("7"));
    EXPECT_EQ(staged.manifestDigest,
              AppUpdateVerifier::digestOf(readAll(folder + QStringLiteral("/MANIFEST"))));
    EXPECT_EQ(readAll(folder + QStringLiteral("/share/zorvan/data")), s_data);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/bin/zorvan")), 0755u);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/share/zorvan/data")), 0644u);
    // Asserted first because last() must not be called on an empty list. Further down, equal
    // neighbours are allowed, but a fraction that falls is not.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(AppUpdateInstallerTest, DownloadsThatFailOrSaySomethingElse) {
    using Kind = AppUpdateError::Kind;
    // serve() runs while this table is built, so the answers are all in place before the first
    // prepare().
    const struct {
        const char* what;
        AppUpdateRelease release;
        // std::nullopt means that prepare() has to succeed, as it does for a body sent without a
        // length.
        std::optional<Kind> kind;
        QString description; // checked when given
        // Whether progress is reported at all. A 404 reports none, and neither does a body of
        // unannounced length, although the feed gave its size.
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
             // Well-formed but wrong, and in capitals, so that the error's copy of it shows the
             // conversion to lower case.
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
        // Only after an error: the row that succeeds leaves its staged folder behind, and the next
        // prepare() clears it.
        if (error) {
            EXPECT_EQ(entries(installer.workRoot()), QStringList()) << c.what << ": nothing of it is kept";
        }
    }
}

TEST_F(AppUpdateInstallerTest, ARedirectToPlainHttpIsNotFollowed) {
    LocalHttpServer plain;
    // This server has no TLS and would hand out the genuine archive. Digest and signature would
    // therefore pass, and only the address can be the reason for the refusal.
    plain.setHandler(
        [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::text(200, s_archive); });
    const QUrl target = plain.url(QStringLiteral("/Zorvan-7.zip"));
    LocalHttpServer::Response redirect = LocalHttpServer::Response::text(302, {});
    redirect.headers.append({"Location", target.toEncoded()});
    answers.insert("/moved.zip", redirect);
    AppUpdateRelease release = serve(QStringLiteral("/Zorvan-7.zip"), s_archive);
    release.url = server.url(QStringLiteral("/moved.zip"));

    const auto error =
        failure([&] { TestSupport::await(installer.prepare(release, QStringLiteral("6"), {})); });
    EXPECT_EQ(error,
              AppUpdateError::downloadFailed(QStringLiteral("The server redirected to ") + target.toString() +
                                             QStringLiteral(", which Zorvan does not connect to.")));
    // One request in all: the redirect is neither followed nor the download tried a second time.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(plain.requests().size(), 0) << "no connection to the plain address";
    EXPECT_EQ(entries(installer.workRoot()), QStringList());
}

TEST_F(AppUpdateInstallerTest, ADownloadLongerThanTheFeedSaidIsCutOff) {
    // Far more than announced: streamed without a length and never ended,
    // or with a length above the feed's.
    LocalHttpServer::Response endless = LocalHttpServer::Response::text(200, {}, "application/zip");
    // The body has no stated length and the connection stays open after it, so prepare() can
    // return only if the downloader breaks off by itself.
    endless.framing = LocalHttpServer::Response::Framing::UntilClose;
    endless.body = LocalHttpServer::split(QByteArray(4 << 20, 'z'), {65536});
    endless.holdOpen = true;
    // Here the response states 4,194,304 bytes against the 1,000 in the release.
    LocalHttpServer::Response longer = LocalHttpServer::Response::text(200, QByteArray(4 << 20, 'z'));
    for (const auto& [what, answer] :
         {std::pair{"endless", endless}, std::pair{"announced longer", longer}}) {
        SCOPED_TRACE(what);
        answers.insert("/big.zip", answer);
        // Only the size of 1,000 and the digest are wanted from this call; the address is then
        // pointed at the big answer.
        AppUpdateRelease release = serve(QStringLiteral("/small.zip"), QByteArray(1000, 'z'));
        release.url = server.url(QStringLiteral("/big.zip"));
        const auto error =
            failure([&] { TestSupport::await(installer.prepare(release, QStringLiteral("6"), {})); });
        ASSERT_TRUE(error);
        EXPECT_EQ(
            error->description(),
            QStringLiteral("The download failed. The server sent more than the 1000 bytes that the update "
                           "feed announced."));
        EXPECT_EQ(entries(installer.workRoot()), QStringList()) << "the partial file is gone";
    }
    // A release that names no size still gets an upper bound, the fixed ceiling.
    EXPECT_EQ(AppUpdateDownloader::limit(AppUpdateRelease()), AppUpdateDownloader::ceiling);
}

TEST_F(AppUpdateInstallerTest, SecondPrepareWipesTheFirstsLeftovers) {
    const AppUpdateRelease good = serve(QStringLiteral("/Zorvan-7.zip"), s_archive);
    TestSupport::await(installer.prepare(good, QStringLiteral("6"), {}));
    const QString root = installer.workRoot();
    writeFile(installer.installScript().outcomePath(), "failed Something\n");
    writeFile(root + QStringLiteral("/install.log"), "--- install ---\n");
    writeFile(root + QStringLiteral("/install.sh"), "exit 0\n");

    // The second prepare() fails at its download. The folder is empty all the same, which shows
    // that the clearing does not depend on a new release arriving.
    const AppUpdateRelease gone = serve(QStringLiteral("/gone.zip"), "missing", 404);
    EXPECT_TRUE(failure([&] { TestSupport::await(installer.prepare(gone, QStringLiteral("6"), {})); }));
    EXPECT_EQ(entries(root), QStringList());
    // The outcome file lies outside the work folder, so the listing above does not cover it. An
    // old failure must not be reported as the result of a later attempt.
    EXPECT_EQ(installer.consumeLastOutcome(), std::nullopt);

    // A partial download a crash left behind goes at the next check.
    writeFile(root + QStringLiteral("/Zorvan-7.zip.part"), "cut short");
    writeFile(root + QStringLiteral("/install.log"), "kept\n");
    installer.removePartialDownloads();
    // Only the .part file goes; the log of an earlier install stays readable.
    EXPECT_EQ(entries(root), QStringList{QStringLiteral("install.log")});
}

TEST_F(AppUpdateInstallerTest, NothingOfAnArchiveIsTrustedBeforeItsSignature) {
    // What the signed release unpacks to, in all.
    qint64 declaredTotal = 0;
    const QString unpacked = s_dir->filePath(QStringLiteral("unpacked"));
    // -o makes unzip overwrite without asking, as a question would leave it waiting for an answer.
    ASSERT_EQ(run(QStringLiteral("unzip"),
                  {QStringLiteral("-q"), QStringLiteral("-o"), s_archivePath, QStringLiteral("-d"), unpacked})
                  .exitCode,
              0);
    for (QDirIterator it(unpacked, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        declaredTotal += QFileInfo(it.next()).size();

    const std::string data = "Zorvan/share/zorvan/data";
    // Folder entries carry a trailing slash in the archive, and zip_name_locate finds them only
    // under that exact name.
    const QStringList folders{QStringLiteral("Zorvan/"), QStringLiteral("Zorvan/bin/"),
                              QStringLiteral("Zorvan/share/"), QStringLiteral("Zorvan/share/zorvan/")};
    const auto folderModes = [&folders](zip_uint32_t mode) {
        Changes changes;
        for (const QString& folder : folders)
            changes.modes[folder.toStdString()] = mode;
        return changes;
    };
    // 16,777,216 zero bytes, which pack down to very little, against the 262,144 bytes that
    // MANIFEST lists for the file.
    const size_t bomb = 16 << 20;
    // The crafted archives are served with their own digest, so the refusals come from the checks
    // on content. Of the two rows that swell the listed file, the first patches its headers back
    // to 262,144, so they look right and the excess shows only on unpacking; in the second the
    // headers admit to 16 MiB.
    const struct {
        const char* what;
        Changes changes;
        QString refusal; // empty: it installs
    } cases[] = {
        {"folders 0777", folderModes(040777), {}},
        {"folders 0775, as packed under umask 002", folderModes(040775), {}},
        {"an entry larger than it declares",
         {.zeros = {{data, bomb}}, .declare = {{data, zip_uint32_t(s_data.size())}}},
         QStringLiteral("share/zorvan/data is larger than MANIFEST says.")},
        {"an honest bomb in a listed entry",
         {.zeros = {{data, bomb}}},
         QStringLiteral("share/zorvan/data differs from MANIFEST.")},
        {"an unlisted file",
         {.add = {{"Zorvan/share/zorvan/planted", 0100644, "x"}}},
         QStringLiteral("Zorvan/share/zorvan/planted is not listed in MANIFEST.")},
        {"an unlisted honest bomb",
         {.add = {{"Zorvan/share/bomb", 0100644, QByteArray(qsizetype(bomb), '\0')}}},
         QStringLiteral("Zorvan/share/bomb is not listed in MANIFEST.")},
        {"an entry outside the folder",
         {.add = {{"../planted", 0100644, "x"}}},
         QStringLiteral("../planted is not listed in MANIFEST.")},
        {"a file listed twice",
         {.add = {{"Zorvan/bin/zorvaX", 0100755, "#!/bin/sh\nexit 0\n"}},
          .rename = {{"Zorvan/bin/zorvaX", "Zorvan/bin/zorvan"}}},
         QStringLiteral("The archive lists a file twice.")},
        {"a listed file made a link",
         {.modes = {{"Zorvan/bin/zorvan", 0120777}}},
         QStringLiteral("bin/zorvan is not a plain file.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString crafted = s_dir->filePath(QStringLiteral("crafted.zip"));
        repack(s_archivePath, crafted, c.changes);
        const QByteArray body = readAll(crafted);
        const AppUpdateRelease release = serve(QStringLiteral("/crafted.zip"), body);

        const qint64 before = bytesWritten();
        QString folder;
        const auto error = failure(
            [&] { folder = TestSupport::await(installer.prepare(release, QStringLiteral("6"), {})).folder; });
        const qint64 written = bytesWritten() - before;
        // Allows for the archive and its listed content twice over, with room for logs. Unpacking
        // 16 MiB of zeros to disk before refusing them would go far past that, so this also checks
        // when the refusal comes.
        EXPECT_LT(written, 2 * (declaredTotal + body.size()));
        if (c.refusal.isEmpty()) {
            // error->what() is evaluated only if the assertion fails, and then there is an error
            // to read.
            ASSERT_EQ(error, std::nullopt) << error->what();
            // The folders come out as 0755 whatever mode the archive records, so 0777 or 0775
            // never reaches the staged release.
            for (const QString& name : folders)
                EXPECT_EQ(modeOf(installer.workRoot() + QStringLiteral("/staged/") + name), 0755u)
                    << name.toStdString();
        } else {
            // The whole error is compared, so a refusal for some other reason does not pass.
            EXPECT_EQ(error, AppUpdateError::signatureInvalid(c.refusal));
            EXPECT_EQ(entries(installer.workRoot()), QStringList()) << "what it wrote is gone";
        }
    }
}

TEST_F(AppUpdateInstallerTest, AnArchiveChangedAfterItsDigestCheckIsRefused) {
    // Another signed archive of the same build, the same size or not.
    const QString other = s_dir->filePath(QStringLiteral("other/Zorvan"));
    QByteArray data = s_data;
    // The data consists of hex digits, so an X is sure to change it while its length stays the
    // same.
    data[0] = 'X';
    makeReleaseFolder(other, QStringLiteral("7"), QStringLiteral("exit 0\n"), data);
    // Signed with the same key for the same build, so its signature and manifest would pass. Only
    // noticing that the file is no longer the one whose digest was checked can refuse it.
    pack(other, s_dir->filePath(QStringLiteral("keys")), s_dir->filePath(QStringLiteral("other")));
    const QByteArray otherArchive = readAll(s_dir->filePath(QStringLiteral("other/Zorvan-7.zip")));
    ASSERT_FALSE(otherArchive.isEmpty());
    // Two ways to change a file: a rename puts another file at the path while an open handle still
    // reads the old one, and a write in place alters what an open handle reads.
    const struct {
        const char* what;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"another archive moved to its path",
         [&](const QString& archive) {
             writeFile(archive + QStringLiteral(".swap"), otherArchive);
             ASSERT_EQ(::rename(QFile::encodeName(archive + QStringLiteral(".swap")).constData(),
                                QFile::encodeName(archive).constData()),
                       0);
         }},
        {"written over in place",
         [&](const QString& archive) {
             // ReadWrite does not truncate, so the file stays the same one on disk and bytes past
             // the new content remain.
             QFile file(archive);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write(otherArchive);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AppUpdateRelease release = serve(QStringLiteral("/Zorvan-7.zip"), s_archive);
        AppUpdateInstaller::setAfterDigestCheckForTests(c.change);
        const auto error =
            failure([&] { TestSupport::await(installer.prepare(release, QStringLiteral("6"), {})); });
        // The hook is static and would act on later tests too, so it is cleared before the checks.
        AppUpdateInstaller::setAfterDigestCheckForTests({});
        EXPECT_EQ(error,
                  AppUpdateError::downloadFailed(QStringLiteral(
                      "The download changed after its checksum was checked, so Zorvan did not install it.")));
        EXPECT_EQ(entries(installer.workRoot()), QStringList()) << "nothing of it is kept";
    }
}

TEST_F(AppUpdateInstallerTest, AFailedWriteSaysWhy) {
    // A file-size limit below the archive's size: the write fails, and the
    // signal that would end the process is not sent.
    const AppUpdateRelease release = serve(QStringLiteral("/Zorvan-7.zip"), s_archive);
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    struct rlimit limited = previous;
    // Only the soft limit is lowered; an unprivileged process may raise it again up to the hard
    // limit, so the old value can be restored. Half the archive's size makes the download break
    // off midway.
    limited.rlim_cur = rlim_t(s_archive.size() / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // failure() catches the update error, so the limit is put back before the checks. Until then
    // it holds for whatever file this process writes.
    const auto error =
        failure([&] { TestSupport::await(installer.prepare(release, QStringLiteral("6"), {})); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // The error carries the system's own text for EFBIG, not a general one.
    EXPECT_EQ(error, AppUpdateError::downloadFailed(QString::fromLocal8Bit(std::strerror(EFBIG))));
    EXPECT_EQ(entries(installer.workRoot()), QStringList());
}

// While another install holds the lock (a real second process here), a
// prepare is refused before it resets or downloads anything.
TEST_F(AppUpdateInstallerTest, PrepareWaitsForNoOtherInstall) {
    const AppUpdateRelease release = serve(QStringLiteral("/Zorvan-7.zip"), s_archive);
    QString folder;
    {
        // Staged by another copy of Zorvan, which holds the lock while it lives.
        AppUpdateInstaller other(QStringLiteral("/nonexistent"));
        folder = TestSupport::await(other.prepare(release, QStringLiteral("6"), {})).folder;
    }
    // The shell command below locks this same file. `other` has been destroyed by then, which
    // frees the lock, so flock -n, which fails instead of waiting, can take it. Descriptor 9 stays
    // open across exec, so the sleep keeps holding it.
    const QString lock = installer.stateFolder() + QStringLiteral("/install.lock");
    QProcess holder;
    // One process, which holds the lock until it is killed.
    holder.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 9>>\"$1\" && flock -n 9 && echo held && exec sleep 60"),
                  QStringLiteral("sh"), lock});
    // "held" is printed only once the lock is taken. Without this wait prepare() could get there
    // first and succeed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder.readAllStandardOutput().contains("held"); }, 20000));
    const qsizetype requests = server.requests().size();

    EXPECT_EQ(
        failure([&] { TestSupport::await(installer.prepare(release, QStringLiteral("6"), {})); }),
        AppUpdateError::handoffFailed(QStringLiteral("Another update of Zorvan is being installed. Wait "
                                                     "until it has finished and Zorvan has started again.")));
    // An unchanged count shows that the refusal came before any download.
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "what the other install staged stays";

    // The kernel frees the lock when the process ends. Waiting for that end keeps the next
    // prepare() from meeting a lock still held.
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(failure([&] { TestSupport::await(installer.prepare(release, QStringLiteral("6"), {})); }),
              std::nullopt);
}

TEST_F(AppUpdateInstallerTest, LastOutcome) {
    // Text other than blanks gives an outcome in these rows: "okay" counts as success, and
    // "failed" alone as a failure with an empty reason. A file of blanks counts as no file.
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
    const QString path = installer.installScript().outcomePath();
    QDir().mkpath(installer.stateFolder());
    for (const auto& c : cases) {
        // With nullptr nothing is written, and the path is free because the round before consumed
        // its file.
        if (c.file)
            writeFile(path, c.file);
        // Reading the outcome also removes its file, even one that held only blanks, so a result
        // is reported once.
        EXPECT_EQ(installer.consumeLastOutcome(), c.expected) << (c.file ? c.file : "(no file)");
        EXPECT_FALSE(QFile::exists(path)) << (c.file ? c.file : "(no file)");
    }
    // Where an older version kept it, in the work folder, or a link in its
    // place: nothing is shown.
    writeFile(installer.workRoot() + QStringLiteral("/last-install.txt"), "failed Call 555-0100 now.\n");
    // The link leads to a readable "failed" line, so getting no outcome shows that the link is not
    // followed.
    ASSERT_TRUE(QFile::link(installer.workRoot() + QStringLiteral("/last-install.txt"), path));
    EXPECT_EQ(installer.consumeLastOutcome(), std::nullopt);
}

TEST_F(AppUpdateInstallerTest, HandOffRefusesAFolderThatIsNoRelease) {
    QTemporaryDir dir;
    // Two ways not to be a release: `plain` has the program but no bundle.json, and `foreign` has
    // a bundle.json with another identifier.
    const QString plain = dir.filePath(QStringLiteral("local"));
    writeFile(plain + QStringLiteral("/bin/zorvan"), "");
    const QString foreign = dir.filePath(QStringLiteral("foreign"));
    writeFile(foreign + QStringLiteral("/bundle.json"),
              R"({"identifier": "org.example.other", "build": "9"})");
    for (const QString& folder : {plain, foreign}) {
        AppUpdateInstaller refusing(folder);
        // The staged folder named here does not exist and the other fields are empty. The error is
        // still about the app's own folder, so that is checked first.
        EXPECT_EQ(failure([&] {
                      refusing.handOff({dir.filePath(QStringLiteral("staged/Zorvan")), {}, {}});
                  }),
                  AppUpdateError::bundleNotWritable(folder));
        // The refusal has to come before the install script is written, so that nothing is left
        // that could be run.
        EXPECT_FALSE(QFile::exists(refusing.workRoot() + QStringLiteral("/install.sh")));
    }
    EXPECT_EQ(AppUpdateError::bundleNotWritable(plain).description(),
              QStringLiteral("Zorvan cannot replace itself at ") + plain +
                  QStringLiteral(
                      ". Run Zorvan from its release folder in a place you can write to, and try again."));
}
