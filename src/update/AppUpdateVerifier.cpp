/*
 * Checks an update in stages: a file's SHA-256, the identity in bundle.json, an Ed25519 signature
 * over MANIFEST's bytes, then the folder on disk against MANIFEST's lines. verifyBundle and
 * verifySignature meet in verifySigned, which reads MANIFEST and its signature, has verifyManifest
 * find a matching key and parse the lines, and hands the entries to verifyTree. verifyCopy reaches
 * verifyTree without a signature check, relying on a MANIFEST digest its caller kept from an
 * earlier verification. Nothing is kept between calls, and the first failed check throws.
 */
#include "update/AppUpdateVerifier.h"

#include "support/AppSettings.h"
#include "support/Log.h"
#include "update/AppUpdateError.h"
#include "update/UpdateLibraries.h"

#include <QCryptographicHash>
#include <QFile>
#include <QVariant>

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZORVAN_UPDATE_SIGNING_KEY
#define ZORVAN_UPDATE_SIGNING_KEY ""
#endif

namespace {

namespace fs = std::filesystem;

constexpr qint64 kChunk = 1048576;
// A release holds a few hundred files; this bound only keeps a hostile
// download from costing unbounded memory.
constexpr int kMaxFiles = AppUpdateVerifier::maxFiles;
constexpr qsizetype kKeyBytes = 32;

// For messages only: bytes that are not UTF-8 come out as replacement characters, so the checks
// compare the raw std::string instead.
QString shown(const std::string& path) {
    return QString::fromUtf8(path.data(), qsizetype(path.size()));
}

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// lstat describes a link itself, not its target, so callers that ask for a regular file or a
// folder turn a link away. None stands for any failure, not just a missing path.
std::optional<struct stat> lstatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// SHA-256 of an open file in chunks; none with the failure's text in `error`.
std::optional<QString> openFileDigest(QFile& file, QString& error) {
    // Hashing starts at the file's current position, so the caller must hand the file over at its
    // start: fileDigest has just opened it, digest(int) seeks first.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(chunk.data(), kChunk);
        // read answers -1 on failure and 0 at the end. Taking the two as one would pass off the
        // digest of a partly read file as that of the whole.
        if (count < 0) {
            error = file.errorString();
            return std::nullopt;
        }
        if (count == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), count));
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QString> fileDigest(const QString& filePath, QString& error) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    return openFileDigest(file, error);
}

// The whole of a small regular file (never through a link), or none.
std::optional<QByteArray> readSmallFile(const std::string& path, qint64 limit) {
    const auto st = lstatOf(path);
    // The size is tested before opening, so an oversized file costs no read. An empty file passes
    // and gives an empty array, which is not the same as none.
    if (!st || !S_ISREG(st->st_mode) || st->st_size > limit)
        return std::nullopt;
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file may have grown since lstat. Asking for one byte more than the limit shows it: with
    // a limit of 64, 65 bytes coming back mean the file is too long.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        return std::nullopt;
    return bytes;
}

// Ed25519 does its own hashing, hence the null digest type and the single EVP_DigestVerify over
// the whole message. A key of the wrong length gives no EVP_PKEY and so answers false.
bool signedBy(const QByteArray& key, const QByteArray& message, const QByteArray& signature) {
    EVP_PKEY* publicKey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                      reinterpret_cast<const unsigned char*>(key.constData()),
                                                      size_t(key.size()));
    if (!publicKey) {
        ERR_clear_error();
        return false;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Both calls must answer exactly 1: a failure can also be negative, which a plain truth test
    // would take for success. A context that could not be made ends up false as well, and
    // EVP_MD_CTX_free accepts null.
    const bool verified =
        context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, publicKey) == 1 &&
        EVP_DigestVerify(
            context, reinterpret_cast<const unsigned char*>(signature.constData()), size_t(signature.size()),
            reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(publicKey);
    // A failed check leaves entries in OpenSSL's per-thread error queue, where later OpenSSL code
    // on this thread could take them for its own.
    ERR_clear_error();
    return verified;
}

// Blanks around the text are allowed; a character inside it that is not base64 fails the decoding
// instead of being skipped. 32 raw bytes make 44 base64 characters with padding. The DER form of
// the same key decodes too, but to 44 bytes, and is refused.
std::optional<QByteArray> decodeKey(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kKeyBytes)
        return std::nullopt;
    return decoded.decoded;
}

// noreturn matters to the callers: they refuse when an optional is empty and use its value on the
// next line without an else.
[[noreturn]] void refuse(const QString& reason) {
    throw AppUpdateError::signatureInvalid(reason);
}

// MANIFEST is signed, but what it lists is not installed.
[[noreturn]] void refuseListed(const QString& reason) {
    throw AppUpdateError::manifestRefused(reason);
}

// Empty text passes, so callers check the length as well. Upper-case digits fail because digests
// are compared as text with the lower-case ones computed here.
bool isLowerHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A path that stays inside the folder: relative, no empty, "." or ".." piece.
bool isPlainRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return false;
    // Each piece between slashes is tested whole: "bin/../x" fails at its second piece, while
    // "..a" passes. For "lib/" the last piece starts at the end of the text and is empty, so a
    // trailing slash is refused too.
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string_view piece =
            path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// A decimal number of at most 15 digits (below 2^53), or none.
std::optional<qint64> decimal(std::string_view text) {
    // The length bound rules out overflow before any arithmetic: the largest value is
    // 999999999999999. Signs and blanks fail; leading zeros pass, so "007" is 7.
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "<mode> <size> <digest> <path>\n" lines into path → entry.
AppUpdateVerifier::Manifest parseManifest(const QByteArray& bytes) {
    AppUpdateVerifier::Manifest entries;
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    // With a line feed certain at the end, the search for one below always succeeds and `end`
    // needs no npos check. This also catches a MANIFEST cut off in mid-line. Empty bytes pass and
    // give no entries.
    if (!text.empty() && text.back() != '\n')
        refuseListed(QStringLiteral("MANIFEST does not end with a line break."));
    size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        ++lineNumber;
        const size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // The first three fields end at a blank; the path is the rest.
        std::string_view fields[3];
        // From "0644 12 <digest> share/a b.txt" the loop cuts three fields and leaves "share/a
        // b.txt", so a path may hold blanks. Two blanks in a row make an empty field, which the
        // checks below refuse.
        bool complete = true;
        for (std::string_view& field : fields) {
            const size_t blank = line.find(' ');
            complete = complete && blank != line.npos;
            if (!complete)
                break;
            field = line.substr(0, blank);
            line.remove_prefix(blank + 1);
        }
        if (!complete)
            refuseListed(QStringLiteral("MANIFEST line %1 is malformed.").arg(lineNumber));
        const std::string_view modeText = fields[0];
        const std::optional<qint64> size = decimal(fields[1]);
        const std::string_view digest = fields[2];
        const std::string path(line);
        unsigned mode = 0;
        // At most six digits keep `mode` far from overflow: 0644 becomes 6*64 + 4*8 + 4 = 420. For
        // a character that is no octal digit the sum means nothing, but modeOk is false by then
        // and stays so.
        bool modeOk = !modeText.empty() && modeText.size() <= 6;
        for (const char c : modeText) {
            modeOk = modeOk && c >= '0' && c <= '7';
            mode = mode * 8 + unsigned(c - '0');
        }
        if (!modeOk || mode > 07777 || !size || digest.size() != 64 || !isLowerHex(digest))
            refuseListed(QStringLiteral("MANIFEST line %1 is malformed.").arg(lineNumber));
        if (!isPlainRelativePath(path))
            refuseListed(QStringLiteral("MANIFEST lists %1, which leaves the folder or is not a plain path.")
                             .arg(shown(path)));
        // Worked through the two masks: 04755 keeps 04000 under 07000 and is refused, 0664 keeps
        // 0020 under 0022 and is refused, 0755 keeps nothing under either and passes.
        if (mode & 07000)
            refuseListed(QStringLiteral("MANIFEST gives %1 a set-id or sticky bit.").arg(shown(path)));
        // A release is written by its owner alone, as pack-release makes it.
        if (mode & 0022)
            refuseListed(QStringLiteral("MANIFEST makes %1 writable by group or others.").arg(shown(path)));
        // Tested before the insertion, so the 100000th entry still goes in and one more refuses
        // the MANIFEST.
        if (int(entries.size()) >= kMaxFiles)
            refuseListed(QStringLiteral("MANIFEST lists too many files."));
        // emplace keeps the first entry and reports false for a repeated path; unchecked, the
        // second line would be dropped silently.
        if (!entries.emplace(path, AppUpdateVerifier::ManifestEntry{mode, *size, std::string(digest)}).second)
            refuseListed(QStringLiteral("MANIFEST lists %1 twice.").arg(shown(path)));
    }
    return entries;
}

// At least four octal digits, filled with zeros: 420 prints as 0644.
QString octal(unsigned mode) {
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

// Whether `path` (relative to the release folder) is an install's token as
// an install writes it: at the top, a 0600 plain file holding one token line.
bool isInstallToken(const std::string& root, const std::string& path, const fs::file_status& status) {
    constexpr qint64 tokenLineBytes = 33; // 32 hex digits and a line feed
    // `path` is compared whole, so the name counts only at the top: the same name in a subfolder
    // is no token.
    if (path != AppUpdateVerifier::installTokenFileName || (unsigned(status.permissions()) & 07777) != 0600)
        return false;
    // A file longer than the line gives none here. A shorter one fails the exact size test below,
    // which must come before the 32-character view is taken.
    const std::optional<QByteArray> line = readSmallFile(root + '/' + path, tokenLineBytes);
    return line && line->size() == tokenLineBytes && line->endsWith('\n') &&
           isLowerHex(std::string_view(line->constData(), size_t(tokenLineBytes - 1)));
}

// Which of the install's own tokens a release folder may hold beyond what
// MANIFEST lists: none in a download; in a copy an install made, the one it
// wrote; in a release once installed, one an install cut short left.
enum class Token { refused, copy, installed };

// The folder against MANIFEST's entries: every listed file there, a plain
// file with its listed size, mode and digest, and nothing else but MANIFEST,
// its signature, folders (each 0755 when `strictFolders`) and the install's
// token as `token` allows. Links are never followed. The walk stops at the
// bound MANIFEST's lines have.
void verifyTree(const std::string& root, const AppUpdateVerifier::Manifest& entries, bool strictFolders,
                Token token) {
    const std::string manifestName = AppUpdateVerifier::manifestFileName.toStdString();
    const std::string signatureName = AppUpdateVerifier::signatureFileName.toStdString();
    std::error_code error;
    // A failure here or in increment sets `error` and ends the loop just as a finished walk does,
    // so the test after the loop is what tells the two apart.
    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    int files = 0;
    int folders = 0;
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const std::string path = walk->path().lexically_relative(root).native();
        // This status is the entry's own, so a link to a file or folder is neither of the two and
        // is refused.
        const fs::file_status status = walk->symlink_status();
        if (fs::is_directory(status)) {
            if (++folders > kMaxFiles)
                refuse(QStringLiteral("The folder holds too many folders."));
            // The walk does not visit the root itself; verifyCopy checks its mode separately. A
            // folder lstat cannot describe is refused too, reported as mode 0000.
            if (strictFolders) {
                const auto st = lstatOf(walk->path().native());
                if (!st || (unsigned(st->st_mode) & 07777) != 0755)
                    refuse(QStringLiteral("The folder %1 has mode %2, not 0755.")
                               .arg(shown(path), octal(st ? unsigned(st->st_mode) & 07777 : 0)));
            }
            continue;
        }
        if (!fs::is_regular_file(status))
            refuse(QStringLiteral("%1 is neither a file nor a folder.").arg(shown(path)));
        // MANIFEST cannot list its own digest, and its signature is made from its finished bytes,
        // so neither is looked up. Only the two at the top are exempt; a file named MANIFEST in a
        // subfolder must be listed.
        if (path == manifestName || path == signatureName)
            continue;
        // A copy carries the token of the install that made it, for no one
        // else to read; an installed release may keep one a cut left.
        if (token == Token::copy && path == AppUpdateVerifier::installTokenFileName &&
            (unsigned(status.permissions()) & 07777) == 0600)
            continue;
        if (token == Token::installed && isInstallToken(root, path, status))
            continue;
        if (++files > kMaxFiles)
            refuse(QStringLiteral("The folder holds too many files."));
        if (!entries.contains(path))
            refuse(QStringLiteral("%1 is not listed in MANIFEST.").arg(shown(path)));
    }
    if (error)
        refuse(
            QStringLiteral("The folder could not be read: %1").arg(QString::fromStdString(error.message())));

    // The walk found files on disk that are not listed; this pass finds listed files that are
    // absent or changed. Only both together show that the folder matches MANIFEST.
    for (const auto& [path, entry] : entries) {
        const std::string full = root + '/' + path;
        const auto st = lstatOf(full);
        if (!st)
            refuse(QStringLiteral("%1 is missing.").arg(shown(path)));
        if (!S_ISREG(st->st_mode))
            refuse(QStringLiteral("%1 is not a plain file.").arg(shown(path)));
        const unsigned mode = unsigned(st->st_mode) & 07777;
        if (mode != entry.mode)
            refuse(QStringLiteral("%1 has mode %2 but MANIFEST says %3.")
                       .arg(shown(path), octal(mode), octal(entry.mode)));
        // lstat has already given the size, so a file of the wrong length is refused without being
        // read.
        if (qint64(st->st_size) != entry.size)
            refuse(QStringLiteral("%1 differs from MANIFEST.").arg(shown(path)));
        QString readError;
        const std::optional<QString> actual =
            fileDigest(QFile::decodeName(QByteArray::fromStdString(full)), readError);
        if (!actual)
            refuse(QStringLiteral("%1 could not be read: %2").arg(shown(path), readError));
        if (actual->toStdString() != entry.digest)
            refuse(QStringLiteral("%1 differs from MANIFEST.").arg(shown(path)));
    }
}

// Trailing slashes must go because lstat on "dir/" follows a link named dir, while on "dir" it
// shows the link. "/" alone is kept.
std::string rootOf(const QString& folder) {
    std::string root = native(folder);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

} // namespace

QString AppUpdateVerifier::digest(const QString& filePath) {
    Z_TRACE();
    QString error;
    const std::optional<QString> value = fileDigest(filePath, error);
    if (!value)
        throw AppUpdateError::downloadFailed(error);
    return *value;
}

QString AppUpdateVerifier::digest(int fd) {
    Z_TRACE();
    QFile file;
    QString error;
    std::optional<QString> value;
    // The descriptor's offset may be anywhere, so it is moved to the start first; one that cannot
    // seek, such as a pipe, ends in downloadFailed. DontCloseHandle leaves the caller's descriptor
    // open when `file` goes away. Reading moves the shared offset, so the caller must seek before
    // reading on.
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        error = QString::fromLocal8Bit(std::strerror(errno));
    else
        value = openFileDigest(file, error);
    if (!value)
        throw AppUpdateError::downloadFailed(error);
    return *value;
}

// The texts are compared as they stand, so `expected` must be in lower case: digest never answers
// with upper-case digits.
void AppUpdateVerifier::verifyDigest(int fd, const QString& expected) {
    Z_TRACE();
    const QString actual = digest(fd);
    if (actual != expected)
        throw AppUpdateError::digestMismatch(expected, actual);
}

void AppUpdateVerifier::verifyDigest(const QString& filePath, const QString& expected) {
    Z_TRACE();
    const QString actual = digest(filePath);
    if (actual != expected)
        throw AppUpdateError::digestMismatch(expected, actual);
}

// bundle.json is read before any signature is checked, so its claims count only once verifySigned
// has passed: the walk there refuses bundle.json unless MANIFEST lists it. With identity first, a
// wrong or older build fails with its own error and not a signature error.
void AppUpdateVerifier::verifyBundle(const QString& folder, const AppUpdateRelease& release,
                                     const QString& runningBuild) {
    Z_TRACE();
    const std::optional<QByteArray> bytes =
        readSmallFile(native(folder + QLatin1Char('/') + bundleFileName), maxBundleFileBytes);
    if (!bytes)
        throw AppUpdateError::bundleNotFound();
    verifyIdentity(*bytes, release, runningBuild);
    verifySigned(folder, false);
}

void AppUpdateVerifier::verifyIdentity(const QByteArray& bundleFile, const AppUpdateRelease& release,
                                       const QString& runningBuild) {
    Z_TRACE();
    // The last argument turns exceptions off: bad JSON comes back as a discarded value and ends in
    // the same bundleNotFound as a missing file.
    const nlohmann::json info = nlohmann::json::parse(
        bundleFile.constData(), bundleFile.constData() + bundleFile.size(), nullptr, false);
    if (info.is_discarded() || !info.is_object())
        throw AppUpdateError::bundleNotFound();

    // A missing key and a value that is not a string are alike to the callers: "build": 42 counts
    // as no build number.
    const auto text = [&info](const char* key) -> std::optional<QString> {
        const auto it = info.find(key);
        if (it == info.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const std::optional<QString> identifier = text("identifier");
    // An absent identifier is unequal to every QString, so it is refused here without a test of
    // its own.
    if (identifier != bundleIdentifier)
        throw AppUpdateError::identityMismatch(QStringLiteral("It identifies itself as ") +
                                               identifier.value_or(QStringLiteral("no identifier")) +
                                               QLatin1Char('.'));
    const QString build = text("build").value_or(QString());
    if (build.isEmpty())
        throw AppUpdateError::identityMismatch(QStringLiteral("It carries no build number."));
    if (build != release.build)
        throw AppUpdateError::identityMismatch(QStringLiteral("The feed offered build ") + release.build +
                                               QStringLiteral(" but the download is build ") + build +
                                               QLatin1Char('.'));
    // Only an answer of 1 lets the build through; every other one is refused as a downgrade.
    if (AppUpdateRelease::compareVersions(build, runningBuild) != 1)
        throw AppUpdateError::downgradeRefused(build, runningBuild);
}

AppUpdateVerifier::Manifest AppUpdateVerifier::verifyManifest(const QByteArray& manifest,
                                                              const QByteArray& signature) {
    Z_TRACE();
    // Without its library nothing can be verified, so nothing is trusted.
    if (const QString& failure = UpdateLibraries::cryptoFailure(); !failure.isEmpty())
        refuse(failure);
    bool trusted = false;
    // readSmallFile caps the signature at 64 bytes but lets a shorter one through, so the exact
    // length is tested here. The first key that fits ends the search; with no keys the loop body
    // never runs and MANIFEST is refused.
    if (signature.size() == signatureBytes)
        for (const QByteArray& key : trustedKeys())
            if ((trusted = signedBy(key, manifest, signature)))
                break;
    if (!trusted)
        refuse(QStringLiteral("No trusted key signed MANIFEST."));
    // Parsing waits for the signature, so a manifestRefused from here always concerns a MANIFEST
    // that a trusted key signed.
    return parseManifest(manifest);
}

void AppUpdateVerifier::verifySignature(const QString& folder) {
    Z_TRACE();
    verifySigned(folder, true);
}

void AppUpdateVerifier::verifySigned(const QString& folder, bool installed) {
    const std::string root = rootOf(folder);
    const std::string manifestPath = root + '/' + manifestFileName.toStdString();
    const std::string signaturePath = root + '/' + signatureFileName.toStdString();

    const std::optional<QByteArray> manifest = readSmallFile(manifestPath, maxManifestBytes);
    if (!manifest)
        refuse(QStringLiteral("MANIFEST is missing or not a plain file."));
    const std::optional<QByteArray> signature = readSmallFile(signaturePath, signatureBytes);
    if (!signature)
        refuse(QStringLiteral("MANIFEST.sig is missing or not a plain file."));
    // The bytes that were checked are the bytes that get parsed; reading MANIFEST again could give
    // different lines.
    const Manifest entries = verifyManifest(*manifest, *signature);

    // Folder modes are not checked on this path; only verifyCopy asks for 0755.
    verifyTree(root, entries, false, installed ? Token::installed : Token::refused);
}

void AppUpdateVerifier::verifyCopy(const QString& folder, const QString& manifestDigest) {
    Z_TRACE();
    const std::string root = rootOf(folder);
    const auto st = lstatOf(root);
    if (!st || !S_ISDIR(st->st_mode))
        refuse(QStringLiteral("%1 is not a folder.").arg(folder));
    if ((unsigned(st->st_mode) & 07777) != 0755)
        refuse(QStringLiteral("The folder has mode %1, not 0755.").arg(octal(unsigned(st->st_mode) & 07777)));
    const std::optional<QByteArray> manifest =
        readSmallFile(root + '/' + manifestFileName.toStdString(), maxManifestBytes);
    if (!manifest)
        refuse(QStringLiteral("MANIFEST is missing or not a plain file."));
    // This comparison takes the place of the signature check: an equal SHA-256 means the same
    // bytes as before, so `manifestDigest` must come from a MANIFEST that passed verifyManifest.
    // digestOf answers in lower case, hence toLower on the other side.
    if (digestOf(*manifest) != manifestDigest.toLower())
        refuse(QStringLiteral("MANIFEST is not the one that was verified."));
    verifyTree(root, parseManifest(*manifest), true, Token::copy);
}

QString AppUpdateVerifier::digestOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QList<QByteArray> AppUpdateVerifier::trustedKeys() {
    Z_TRACE();
    QList<QByteArray> keys;
    const QByteArray builtIn = builtInKey();
    if (!builtIn.isEmpty())
        keys.append(builtIn);
    // The setting is looked up on each call, not kept from an earlier one.
    const QStringList extra = AppSettings().value(additionalKeysSetting).toStringList();
    for (const QString& text : extra) {
        if (text.trimmed().isEmpty())
            continue;
        const std::optional<QByteArray> key = decodeKey(text);
        // A bad entry is skipped with a notice, so it does not cost the user the other keys.
        if (!key) {
            Z_LOG_NOTICE(QStringLiteral("ignored an entry of %1 that is no base64 Ed25519 public key")
                             .arg(additionalKeysSetting));
            continue;
        }
        // Compared as raw bytes, so a key that repeats the built-in one or an earlier entry is not
        // tried twice.
        if (!keys.contains(*key))
            keys.append(*key);
    }
    return keys;
}

// Text that does not decode to 32 bytes gives an empty array, which trustedKeys leaves out; then
// only the keys of the setting count.
QByteArray AppUpdateVerifier::builtInKey() {
    return decodeKey(QStringLiteral(ZORVAN_UPDATE_SIGNING_KEY)).value_or(QByteArray());
}
