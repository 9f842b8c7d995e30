#include "builtin_agent/ZorvanTools.h"

#include "support/JsonAdapters.h"
#include "support/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString stringArgument(const nlohmann::json& arguments, const char* key, const QString& fallback = {}) {
    return Json::string(arguments, key).value_or(fallback);
}

// Follows the symbolic links of an absolute, clean path component by
// component. Components that do not exist are kept as written; none when the
// links loop.
std::optional<QString> resolveLinks(const QString& path, int depth = 0) {
    if (depth > 40)
        return std::nullopt;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = QStringLiteral("/");
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString candidate = (resolved == QLatin1String("/") ? resolved : resolved + QLatin1Char('/')) + parts[i];
        const QString rest = parts.mid(i + 1).join(QLatin1Char('/'));
        struct stat status {};
        const QByteArray encoded = QFile::encodeName(candidate);
        if (::lstat(encoded.constData(), &status) != 0)
            return QDir::cleanPath(rest.isEmpty() ? candidate : candidate + QLatin1Char('/') + rest);
        if (S_ISLNK(status.st_mode)) {
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(encoded.constData(), target.data(), target.size());
            if (length < 0)
                return std::nullopt;
            target.truncate(length);
            QString next = QFile::decodeName(target);
            if (!next.startsWith(QLatin1Char('/')))
                next = resolved + QLatin1Char('/') + next;
            if (!rest.isEmpty())
                next += QLatin1Char('/') + rest;
            return resolveLinks(QDir::cleanPath(next), depth + 1);
        }
        resolved = candidate;
    }
    return resolved;
}

bool isWithin(const QString& path, const QString& root) {
    return path == root || path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
}

// The whole file as UTF-8 text, or the reason it cannot be had.
std::pair<std::optional<QString>, QString> readText(const QString& location) {
    if (QFileInfo(location).isDir())
        return {std::nullopt, errnoText(EISDIR)};
    QFile file(location);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, file.errorString()};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return {std::nullopt, QStringLiteral("The file is not valid UTF-8 text.")};
    return {std::move(text), {}};
}

// Replaces the file whole, or leaves it as it was; the reason on failure.
std::optional<QString> writeAtomically(const QString& location, const QString& text) {
    QSaveFile file(location);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

// Creates a folder and every missing folder above it; the reason on failure.
std::optional<QString> makeFolders(const QString& folder) {
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray encoded = QFile::encodeName(path);
        if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST)
            return errnoText(errno);
    }
    if (!QFileInfo(folder).isDir())
        return errnoText(ENOTDIR);
    return std::nullopt;
}

// The text cut to `limit` grapheme clusters, or none when it is not longer.
std::optional<QString> truncatedToClusters(const QString& text, int limit) {
    if (text.size() <= limit)
        return std::nullopt; // a cluster is at least one UTF-16 unit
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int clusters = 0;
    while (clusters < limit && finder.toNextBoundary() != -1)
        ++clusters;
    if (finder.position() >= text.size())
        return std::nullopt;
    return text.left(finder.position());
}

} // namespace

ZorvanTools::ZorvanTools(QString workingDirectory, std::chrono::seconds shellTimeout)
    : m_workingDirectory(std::move(workingDirectory)), m_shellTimeout(shellTimeout) {}

const QString& ZorvanTools::confinementText() {
    static const QString text = QStringLiteral(
        "Path is outside the working directory. File tools are confined to the project; use `bash` for anything else.");
    return text;
}

nlohmann::json ZorvanTools::functionTool(const QString& name, const QString& description,
                                         const std::vector<std::pair<QString, QString>>& properties,
                                         const QStringList& required) {
    Z_TRACE_D(name);
    nlohmann::json props = nlohmann::json::object();
    for (const auto& [parameter, text] : properties)
        props[parameter.toStdString()] = {{"type", "string"}, {"description", text}};
    nlohmann::json requiredNames = nlohmann::json::array();
    for (const QString& parameter : required)
        requiredNames.push_back(parameter);
    return {{"type", "function"},
            {"function",
             {{"name", name},
              {"description", description},
              {"parameters", {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(requiredNames)}}}}}};
}

nlohmann::json ZorvanTools::definitions() {
    Z_TRACE_FREE();
    const QString pathText = QStringLiteral("File path relative to the working directory.");
    return nlohmann::json::array({
        functionTool(QStringLiteral("bash"),
                     QStringLiteral("Run a shell command in the working directory and return combined stdout/stderr. "
                                    "Times out after 120 seconds. Use this for anything outside the working directory."),
                     {{QStringLiteral("command"), QStringLiteral("The shell command to execute.")}},
                     {QStringLiteral("command")}),
        functionTool(QStringLiteral("read_file"),
                     QStringLiteral("Read a UTF-8 text file inside the working directory. Path is relative to the "
                                    "working directory."),
                     {{QStringLiteral("path"), pathText}}, {QStringLiteral("path")}),
        functionTool(QStringLiteral("write_file"),
                     QStringLiteral("Create or overwrite a UTF-8 text file inside the working directory. Path is "
                                    "relative to the working directory."),
                     {{QStringLiteral("path"), pathText},
                      {QStringLiteral("content"), QStringLiteral("Full file contents to write.")}},
                     {QStringLiteral("path"), QStringLiteral("content")}),
        functionTool(QStringLiteral("edit_file"),
                     QStringLiteral("Replace an exact string in a UTF-8 text file inside the working directory. The "
                                    "old string must occur exactly once \u2014 include enough surrounding context to "
                                    "make it unique."),
                     {{QStringLiteral("path"), pathText},
                      {QStringLiteral("old_string"), QStringLiteral("The exact text to replace. Must match exactly once.")},
                      {QStringLiteral("new_string"), QStringLiteral("The replacement text.")}},
                     {QStringLiteral("path"), QStringLiteral("old_string"), QStringLiteral("new_string")}),
        functionTool(QStringLiteral("list_directory"),
                     QStringLiteral("List the entries of a directory inside the working directory (default '.')."),
                     {{QStringLiteral("path"), QStringLiteral("Directory path relative to the working directory.")}},
                     {}),
    });
}

QCoro::Task<ZorvanToolResult> ZorvanTools::execute(QString name, nlohmann::json arguments) const {
    Z_TRACE_D(name);
    if (name == QLatin1String("bash"))
        co_return co_await runBash(stringArgument(arguments, "command"));
    if (name == QLatin1String("read_file"))
        co_return readFile(stringArgument(arguments, "path"));
    if (name == QLatin1String("write_file"))
        co_return writeFile(stringArgument(arguments, "path"), stringArgument(arguments, "content"));
    if (name == QLatin1String("edit_file"))
        co_return editFile(stringArgument(arguments, "path"), stringArgument(arguments, "old_string"),
                           stringArgument(arguments, "new_string"));
    if (name == QLatin1String("list_directory"))
        co_return listDirectory(stringArgument(arguments, "path", QStringLiteral(".")));
    co_return ZorvanToolResult{QStringLiteral("Unknown tool: ") + name, true};
}

std::optional<QString> ZorvanTools::resolveConfined(const QString& path) const {
    Z_TRACE();
    const QString root = QDir::cleanPath(m_workingDirectory);
    const QString candidate =
        QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path : m_workingDirectory + QLatin1Char('/') + path);
    if (!isWithin(candidate, root))
        return std::nullopt;
    // A link inside the project may point anywhere: judge where it leads.
    const auto realRoot = resolveLinks(root);
    const auto realCandidate = resolveLinks(candidate);
    if (!realRoot || !realCandidate || !isWithin(*realCandidate, *realRoot))
        return std::nullopt;
    return realCandidate;
}

ZorvanToolResult ZorvanTools::readFile(const QString& path) const {
    Z_TRACE();
    if (path.isEmpty())
        return {QStringLiteral("Missing path"), true};
    const auto location = resolveConfined(path);
    if (!location)
        return {confinementText(), true};
    auto [text, reason] = readText(*location);
    if (!text)
        return {QStringLiteral("Could not read ") + path + QStringLiteral(": ") + reason, true};
    if (auto cut = truncatedToClusters(*text, readLimit))
        return {*cut + QStringLiteral("\n[truncated]"), false};
    return {*text, false};
}

ZorvanToolResult ZorvanTools::writeFile(const QString& path, const QString& content) const {
    Z_TRACE();
    if (path.isEmpty())
        return {QStringLiteral("Missing path"), true};
    const auto location = resolveConfined(path);
    if (!location)
        return {confinementText(), true};
    const QString failure = QStringLiteral("Could not write ") + path + QStringLiteral(": ");
    if (auto reason = makeFolders(QFileInfo(*location).absolutePath()))
        return {failure + *reason, true};
    if (auto reason = writeAtomically(*location, content))
        return {failure + *reason, true};
    return {QStringLiteral("Wrote ") + QString::number(content.toUtf8().size()) + QStringLiteral(" bytes to ") + path,
            false};
}

ZorvanToolResult ZorvanTools::editFile(const QString& path, const QString& oldString, const QString& newString) const {
    Z_TRACE();
    if (path.isEmpty())
        return {QStringLiteral("Missing path"), true};
    if (oldString.isEmpty())
        return {QStringLiteral("old_string must not be empty"), true};
    const auto location = resolveConfined(path);
    if (!location)
        return {confinementText(), true};
    const QString failure = QStringLiteral("Could not edit ") + path + QStringLiteral(": ");
    auto [text, reason] = readText(*location);
    if (!text)
        return {failure + reason, true};

    qsizetype count = 0;
    qsizetype first = -1;
    for (qsizetype at = text->indexOf(oldString); at != -1; at = text->indexOf(oldString, at + oldString.size())) {
        if (count++ == 0)
            first = at;
    }
    if (count == 0)
        return {QStringLiteral("old_string not found in ") + path + QLatin1Char('.'), true};
    if (count > 1)
        return {QStringLiteral("old_string occurs ") + QString::number(count) + QStringLiteral(" times in ") + path +
                    QStringLiteral("; include more surrounding context to make it unique."),
                true};
    text->replace(first, oldString.size(), newString);
    if (auto writeReason = writeAtomically(*location, *text))
        return {failure + *writeReason, true};
    return {QStringLiteral("Edited ") + path + QLatin1Char('.'), false};
}

ZorvanToolResult ZorvanTools::listDirectory(const QString& path) const {
    Z_TRACE();
    const auto location = resolveConfined(path.isEmpty() ? QStringLiteral(".") : path);
    if (!location)
        return {confinementText(), true};
    // Ask the system first, for its own reason when the folder cannot be read.
    DIR* handle = ::opendir(QFile::encodeName(*location).constData());
    if (!handle)
        return {QStringLiteral("Could not list ") + path + QStringLiteral(": ") + errnoText(errno), true};
    ::closedir(handle);

    QFileInfoList entries =
        QDir(*location).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().toUcs4() < b.fileName().toUcs4();
    });
    QStringList lines;
    for (const QFileInfo& entry : entries)
        lines << (entry.isDir() ? entry.fileName() + QLatin1Char('/') : entry.fileName());
    if (lines.isEmpty())
        return {QStringLiteral("(empty)"), false};
    return {lines.join(QLatin1Char('\n')), false};
}
