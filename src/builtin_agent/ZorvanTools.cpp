#include "builtin_agent/ZorvanTools.h"

#include "builtin_agent/CommandSandbox.h"
#include "support/JsonAdapters.h"
#include "support/Log.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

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
        const QString candidate =
            (resolved == QLatin1String("/") ? resolved : resolved + QLatin1Char('/')) + parts[i];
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

QString notRegularText() {
    return QStringLiteral("not a regular file");
}

// At most `limit` bytes of a file, read without ever blocking: anything but
// a regular file (a pipe, a device, a socket) is refused before it is
// opened, and checked again on the open descriptor.
struct FileBytes {
    std::optional<QByteArray> bytes;
    qint64 size = 0; // the whole file's
    QString reason;  // when there are no bytes
};

FileBytes readBytes(const QString& location, qint64 limit) {
    const QByteArray encoded = QFile::encodeName(location);
    struct stat status {};
    if (::lstat(encoded.constData(), &status) != 0)
        return {std::nullopt, 0, errnoText(errno)};
    if (S_ISDIR(status.st_mode))
        return {std::nullopt, 0, errnoText(EISDIR)};
    if (!S_ISREG(status.st_mode))
        return {std::nullopt, 0, notRegularText()};
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {std::nullopt, 0, errnoText(errno)};
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &status) != 0)
        return {std::nullopt, 0, errnoText(errno)};
    if (!S_ISREG(status.st_mode))
        return {std::nullopt, 0, notRegularText()};
    QByteArray bytes(qsizetype(std::min<qint64>(status.st_size, limit)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {std::nullopt, 0, errnoText(errno)};
        if (got == 0)
            break; // the file shrank meanwhile
        filled += got;
    }
    bytes.truncate(filled);
    return {std::move(bytes), qint64(status.st_size), {}};
}

// A file's text as UTF-8, or the reason it cannot be had. `complete` says
// whether the text is the whole file.
struct FileText {
    std::optional<QString> text;
    QString reason;
    qint64 size = 0;
    bool complete = true;
};

FileText readText(const QString& location, qint64 limit) {
    FileBytes read = readBytes(location, limit);
    if (!read.bytes)
        return {std::nullopt, read.reason};
    const bool complete = read.bytes->size() >= read.size;
    // Where the read stopped short, a character cut at its end is left out;
    // at the file's real end it makes the text invalid.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           complete ? QStringDecoder::Flag::Stateless : QStringDecoder::Flag::Default);
    QString text = decoder(*read.bytes);
    if (decoder.hasError())
        return {std::nullopt, QStringLiteral("The file is not valid UTF-8 text.")};
    return {std::move(text), {}, read.size, complete};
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
    static const QString text = QStringLiteral("Path is outside the working directory. File tools are "
                                               "confined to the project; use `bash` for anything else.");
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
    return {
        {"type", "function"},
        {"function",
         {{"name", name},
          {"description", description},
          {"parameters",
           {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(requiredNames)}}}}}};
}

nlohmann::json ZorvanTools::definitions() {
    Z_TRACE_FREE();
    const QString pathText = QStringLiteral("File path relative to the working directory.");
    return nlohmann::json::array({
        functionTool(QStringLiteral("bash"),
                     QStringLiteral(
                         "Run a shell command in the working directory and return combined stdout/stderr. "
                         "Times out after 120 seconds. Use this for anything outside the working directory."),
                     {{QStringLiteral("command"), QStringLiteral("The shell command to execute.")}},
                     {QStringLiteral("command")}),
        functionTool(
            QStringLiteral("read_file"),
            QStringLiteral("Read a UTF-8 text file inside the working directory. Path is relative to the "
                           "working directory."),
            {{QStringLiteral("path"), pathText}}, {QStringLiteral("path")}),
        functionTool(
            QStringLiteral("write_file"),
            QStringLiteral("Create or overwrite a UTF-8 text file inside the working directory. Path is "
                           "relative to the working directory."),
            {{QStringLiteral("path"), pathText},
             {QStringLiteral("content"), QStringLiteral("Full file contents to write.")}},
            {QStringLiteral("path"), QStringLiteral("content")}),
        functionTool(
            QStringLiteral("edit_file"),
            QStringLiteral("Replace an exact string in a UTF-8 text file inside the working directory. The "
                           "old string must occur exactly once \u2014 include enough surrounding context to "
                           "make it unique."),
            {{QStringLiteral("path"), pathText},
             {QStringLiteral("old_string"),
              QStringLiteral("The exact text to replace. Must match exactly once.")},
             {QStringLiteral("new_string"), QStringLiteral("The replacement text.")}},
            {QStringLiteral("path"), QStringLiteral("old_string"), QStringLiteral("new_string")}),
        functionTool(
            QStringLiteral("list_directory"),
            QStringLiteral("List the entries of a directory inside the working directory (default '.')."),
            {{QStringLiteral("path"), QStringLiteral("Directory path relative to the working directory.")}},
            {}),
    });
}

QCoro::Task<ZorvanToolResult> ZorvanTools::execute(QString name, nlohmann::json arguments) const {
    Z_TRACE_D(name);
    if (name == QLatin1String("bash"))
        co_return co_await runBash(stringArgument(arguments, "command"));
    std::function<ZorvanToolResult(const ZorvanTools&)> tool;
    if (name == QLatin1String("read_file"))
        tool = [path = stringArgument(arguments, "path")](const ZorvanTools& tools) {
            return tools.readFile(path);
        };
    else if (name == QLatin1String("write_file"))
        tool = [path = stringArgument(arguments, "path"), content = stringArgument(arguments, "content")](
                   const ZorvanTools& tools) { return tools.writeFile(path, content); };
    else if (name == QLatin1String("edit_file"))
        tool = [path = stringArgument(arguments, "path"), oldString = stringArgument(arguments, "old_string"),
                newString = stringArgument(arguments, "new_string")](const ZorvanTools& tools) {
            return tools.editFile(path, oldString, newString);
        };
    else if (name == QLatin1String("list_directory"))
        tool = [path = stringArgument(arguments, "path", QStringLiteral("."))](const ZorvanTools& tools) {
            return tools.listDirectory(path);
        };
    else
        co_return ZorvanToolResult{QStringLiteral("Unknown tool: ") + name, true};
    // The worker gets its own copy of the tool set: nothing is shared.
    QFuture<ZorvanToolResult> future = QtConcurrent::run([tools = *this, tool] { return tool(tools); });
    co_return co_await future;
}

std::optional<ZorvanToolResult> ZorvanTools::refusal(const QString& path) const {
    // Without a project folder there is nothing to confine the tools to.
    if (m_workingDirectory.isEmpty())
        return ZorvanToolResult{
            QStringLiteral("No working directory: file tools work only inside a project folder."), true};
    // The system would end the path at the NUL and work on another file.
    if (path.contains(QChar(u'\0')))
        return ZorvanToolResult{QStringLiteral("Invalid path: it contains a NUL character."), true};
    return std::nullopt;
}

std::optional<QString> ZorvanTools::resolveConfined(const QString& path) const {
    Z_TRACE();
    const QString root = QDir::cleanPath(m_workingDirectory);
    const QString candidate = QDir::cleanPath(
        path.startsWith(QLatin1Char('/')) ? path : m_workingDirectory + QLatin1Char('/') + path);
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
    if (auto refused = refusal(path))
        return *refused;
    const auto location = resolveConfined(path);
    if (!location)
        return {confinementText(), true};
    if (auto why = CommandSandbox::fileRefusal(m_workingDirectory, *location, false))
        return {QStringLiteral("Could not read ") + path + QStringLiteral(": ") + *why, true};
    FileText file = readText(*location, readByteLimit);
    if (!file.text)
        return {QStringLiteral("Could not read ") + path + QStringLiteral(": ") + file.reason, true};
    // Keys are replaced before the text is cut, so no piece of one is left.
    QString text = file.complete ? m_redactor.redact(*file.text) : m_redactor.redactCut(*file.text);
    if (auto cut = truncatedToClusters(text, readLimit))
        text = *cut + (file.complete ? QStringLiteral("\n[truncated]") : QString());
    if (!file.complete)
        text += QStringLiteral("\n[truncated: the file has ") + QString::number(file.size) +
                QStringLiteral(" bytes; only the first ") + QString::number(readByteLimit) +
                QStringLiteral(" were read]");
    return {text, false};
}

ZorvanToolResult ZorvanTools::writeFile(const QString& path, const QString& content) const {
    Z_TRACE();
    if (path.isEmpty())
        return {QStringLiteral("Missing path"), true};
    if (auto refused = refusal(path))
        return *refused;
    const auto location = resolveConfined(path);
    if (!location)
        return {confinementText(), true};
    if (auto why = CommandSandbox::fileRefusal(m_workingDirectory, *location, true))
        return {QStringLiteral("Could not write ") + path + QStringLiteral(": ") + *why, true};
    const QString failure = QStringLiteral("Could not write ") + path + QStringLiteral(": ");
    struct stat status {};
    if (::lstat(QFile::encodeName(*location).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return {failure + (S_ISDIR(status.st_mode) ? errnoText(EISDIR) : notRegularText()), true};
    if (auto reason = makeFolders(QFileInfo(*location).absolutePath()))
        return {failure + *reason, true};
    if (auto reason = writeAtomically(*location, content))
        return {failure + *reason, true};
    return {QStringLiteral("Wrote ") + QString::number(content.toUtf8().size()) +
                QStringLiteral(" bytes to ") + path,
            false};
}

ZorvanToolResult ZorvanTools::editFile(const QString& path, const QString& oldString,
                                       const QString& newString) const {
    Z_TRACE();
    if (path.isEmpty())
        return {QStringLiteral("Missing path"), true};
    if (oldString.isEmpty())
        return {QStringLiteral("old_string must not be empty"), true};
    if (auto refused = refusal(path))
        return *refused;
    const auto location = resolveConfined(path);
    if (!location)
        return {confinementText(), true};
    if (auto why = CommandSandbox::fileRefusal(m_workingDirectory, *location, true))
        return {QStringLiteral("Could not edit ") + path + QStringLiteral(": ") + *why, true};
    const QString failure = QStringLiteral("Could not edit ") + path + QStringLiteral(": ");
    FileText file = readText(*location, editByteLimit);
    if (!file.text)
        return {failure + file.reason, true};
    if (!file.complete)
        return {failure + QStringLiteral("the file is larger than ") +
                    QString::number(editByteLimit / (1024 * 1024)) +
                    QStringLiteral(" MiB; use `bash` to change it."),
                true};
    std::optional<QString>& text = file.text;

    qsizetype count = 0;
    qsizetype first = -1;
    for (qsizetype at = text->indexOf(oldString); at != -1;
         at = text->indexOf(oldString, at + oldString.size())) {
        if (count++ == 0)
            first = at;
    }
    if (count == 0)
        return {QStringLiteral("old_string not found in ") + path + QLatin1Char('.'), true};
    if (count > 1)
        return {QStringLiteral("old_string occurs ") + QString::number(count) + QStringLiteral(" times in ") +
                    path + QStringLiteral("; include more surrounding context to make it unique."),
                true};
    text->replace(first, oldString.size(), newString);
    if (auto writeReason = writeAtomically(*location, *text))
        return {failure + *writeReason, true};
    return {QStringLiteral("Edited ") + path + QLatin1Char('.'), false};
}

ZorvanToolResult ZorvanTools::listDirectory(const QString& path) const {
    Z_TRACE();
    const QString target = path.isEmpty() ? QStringLiteral(".") : path;
    if (auto refused = refusal(target))
        return *refused;
    const auto location = resolveConfined(target);
    if (!location)
        return {confinementText(), true};
    if (auto why = CommandSandbox::fileRefusal(m_workingDirectory, *location, false))
        return {QStringLiteral("Could not list ") + path + QStringLiteral(": ") + *why, true};
    // opendir refuses anything but a folder without opening it for reading.
    const QByteArray encoded = QFile::encodeName(*location);
    DIR* handle = ::opendir(encoded.constData());
    if (!handle)
        return {QStringLiteral("Could not list ") + path + QStringLiteral(": ") + errnoText(errno), true};
    struct Entry {
        QByteArray name; // as the system gives it: UTF-8, whose byte order is code-point order
        unsigned char type;
    };
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(handle)) {
        if (entry->d_name[0] == '.')
            continue; // hidden, and the folder itself and its parent
        entries.push_back({QByteArray(entry->d_name), entry->d_type});
    }
    ::closedir(handle);
    if (entries.empty())
        return {QStringLiteral("(empty)"), false};
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });

    // Only the entries that are shown are looked at further.
    QString text;
    std::size_t shown = 0;
    for (; shown < entries.size(); ++shown) {
        const Entry& entry = entries[shown];
        bool folder = entry.type == DT_DIR;
        if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
            struct stat status {};
            folder = ::stat(QFile::encodeName(*location + QLatin1Char('/') + entry.name).constData(),
                            &status) == 0 &&
                     S_ISDIR(status.st_mode);
        }
        const QString line = folder ? entry.name + QLatin1Char('/') : entry.name;
        if (shown > 0 && text.size() + 1 + line.size() > listingLimit)
            break;
        if (shown > 0)
            text += QLatin1Char('\n');
        text += line;
    }
    if (shown < entries.size())
        text += QStringLiteral("\n[") + QString::number(entries.size() - shown) +
                QStringLiteral(" more entries not listed]");
    return {m_redactor.redact(text), false};
}
