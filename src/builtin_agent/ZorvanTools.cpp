/*
 * Carries out the built-in agent's tool calls and describes the tools to the model as JSON. A call
 * enters at `execute`, which awaits `bash` directly and sends a file tool to a worker thread with
 * its own copy of the tool set. Each file tool first asks `place` for a held folder and a name in
 * it, and then works through that descriptor with `*at` calls, not through the path's text. The
 * writing tools open a `FileWriteSpan` before that and report to `written` once the new contents
 * are in place. Text that came from files or folders passes through the redactor before it is
 * returned.
 */
#include "builtin_agent/ZorvanTools.h"

#include "sandbox/CommandSandbox.h"
#include "sandbox/ProtectedPaths.h"
#include "support/JsonAdapters.h"
#include "support/Log.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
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

// Takes the error as a value, so a caller with more system calls to make must save `errno` first.
// The text is copied at once, since a later `strerror` call may reuse its buffer.
QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A missing value and one that is no string both end as `fallback`. A call without `path` thus
// reaches `readFile` as an empty string and is answered with "Missing path".
QString stringArgument(const nlohmann::json& arguments, const char* key, const QString& fallback = {}) {
    return Json::string(arguments, key).value_or(fallback);
}

QString notRegularText() {
    return QStringLiteral("not a regular file");
}

QString linkText() {
    return QStringLiteral("it is or passes through a symbolic link, which the file tools do not follow: give "
                          "the path the link points to, or use `bash`.");
}

// At most `limit` bytes of the file `name` in the held `folder`, read
// without ever blocking: anything but a regular file (a pipe, a device, a
// socket, a link) is refused before it is opened, and checked again on the
// open descriptor.
struct FileBytes {
    // None means the read failed and `reason` says why; an empty array is a successful read of an
    // empty file.
    std::optional<QByteArray> bytes;
    qint64 size = 0; // the whole file's
    mode_t mode = 0; // its permission bits
    QString reason;  // when there are no bytes
};

// An open with O_NOFOLLOW fails with ELOOP when the name is a link. The system's own text for that
// speaks of too many links, which would mislead the model, so the link explanation takes its
// place.
QString reasonFor(int error) {
    return error == ELOOP ? linkText() : errnoText(error);
}

// Expects the mode of something already found not to be a regular file: anything that is neither a
// folder nor a link is reported as "not a regular file".
QString typeRefusal(mode_t mode) {
    if (S_ISDIR(mode))
        return errnoText(EISDIR);
    return S_ISLNK(mode) ? linkText() : notRegularText();
}

// The type is checked twice because the name can come to stand for something else between
// `fstatat` and `openat`. Only the `fstat` on the descriptor describes what was really opened, so
// the size and mode returned are taken from it.
FileBytes readBytes(int folder, const QByteArray& name, qint64 limit) {
    if (name.isEmpty())
        return {std::nullopt, 0, 0, errnoText(EISDIR)}; // the project folder itself
    struct stat status {};
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {std::nullopt, 0, 0, errnoText(errno)};
    if (!S_ISREG(status.st_mode))
        return {std::nullopt, 0, 0, typeRefusal(status.st_mode)};
    // These flags cover a name swapped after the check above: O_NONBLOCK keeps the open of a pipe
    // from waiting for a writer, O_NOFOLLOW makes a link fail, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile by other threads.
    const int fd =
        ::openat(folder, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {std::nullopt, 0, 0, reasonFor(errno)};
    // Owns the descriptor from here on; none of the returns below closes it by hand.
    const BeneathPath::Descriptor file(fd);
    if (::fstat(fd, &status) != 0)
        return {std::nullopt, 0, 0, errnoText(errno)};
    if (!S_ISREG(status.st_mode))
        return {std::nullopt, 0, 0, typeRefusal(status.st_mode)};
    // The size found by `fstat` fixes how much is read, even if the file grows meanwhile. With a
    // limit of 262144, a file of 300000 bytes gets a buffer of 262144, and one of 100 bytes a
    // buffer of 100.
    QByteArray bytes(qsizetype(std::min<qint64>(status.st_size, limit)), Qt::Uninitialized);
    qsizetype filled = 0;
    // `read` may deliver less than asked for, so it is repeated from where the last one ended; a
    // call interrupted by a signal is simply made again.
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {std::nullopt, 0, 0, errnoText(errno)};
        if (got == 0)
            break; // the file shrank meanwhile
        filled += got;
    }
    // Drops the uninitialized tail left when the file shrank. The size returned is still the one
    // `fstat` gave, so `readText` then sees fewer bytes than the size and treats the text as
    // incomplete.
    bytes.truncate(filled);
    return {std::move(bytes), qint64(status.st_size), status.st_mode, {}};
}

// A file's text as UTF-8, or the reason it cannot be had. `complete` says
// whether the text is the whole file.
struct FileText {
    std::optional<QString> text;
    QString reason;
    qint64 size = 0;
    bool complete = true;
    mode_t mode = 0;
};

// Reads at most `limit` bytes and decodes them strictly: one invalid sequence refuses the whole
// file, so no replacement characters reach the model or get written back by an edit.
FileText readText(int folder, const QByteArray& name, qint64 limit) {
    FileBytes read = readBytes(folder, name, limit);
    if (!read.bytes)
        return {std::nullopt, read.reason};
    const bool complete = read.bytes->size() >= read.size;
    // Where the read stopped short, a character cut at its end is left out;
    // at the file's real end it makes the text invalid.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           complete ? QStringDecoder::Flag::Stateless : QStringDecoder::Flag::Default);
    // The decoding happens in this assignment, so `hasError` means something only after it. If the
    // bytes end after the first of the two bytes of "é", a cut read keeps that byte pending
    // without an error, while a complete file is refused.
    QString text = decoder(*read.bytes);
    if (decoder.hasError())
        return {std::nullopt, QStringLiteral("The file is not valid UTF-8 text.")};
    return {std::move(text), {}, read.size, complete, read.mode};
}

// The text cut to `limit` grapheme clusters, or none when it is not longer.
std::optional<QString> truncatedToClusters(const QString& text, int limit) {
    if (text.size() <= limit)
        return std::nullopt; // a cluster is at least one UTF-16 unit
    // Counting clusters keeps an emoji or a letter with combining accents in one piece; a cut by
    // UTF-16 units could leave half a surrogate pair at the end.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int clusters = 0;
    while (clusters < limit && finder.toNextBoundary() != -1)
        ++clusters;
    if (finder.position() >= text.size())
        return std::nullopt;
    return text.left(finder.position());
}

} // namespace

// Keeps the folder as given without looking at it. An empty or missing folder shows up at each
// file tool call, through `refusal` or `openRoot`.
ZorvanTools::ZorvanTools(QString workingDirectory, std::chrono::seconds shellTimeout)
    : m_workingDirectory(std::move(workingDirectory)), m_shellTimeout(shellTimeout) {}

const QString& ZorvanTools::confinementText() {
    static const QString text = QStringLiteral("Path is outside the working directory. File tools are "
                                               "confined to the project; use `bash` for anything else.");
    return text;
}

// Every parameter is declared as a string, which fits `stringArgument`: it takes no other type.
// `required` is passed on as given and not compared with `properties`.
nlohmann::json ZorvanTools::functionTool(const QString& name, const QString& description,
                                         const std::vector<std::pair<QString, QString>>& properties,
                                         const QStringList& required) {
    Z_TRACE_D(name);
    nlohmann::json props = nlohmann::json::object();
    for (const auto& [parameter, text] : properties)
        props[parameter.toStdString()] = {{"type", "string"}, {"description", text}};
    // Created as an array explicitly: `list_directory` requires nothing, and a default-constructed
    // value would be sent as null instead of [].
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

// The names here must match those `execute` compares with, and the parameter names those it reads;
// a tool defined only here would be answered with "Unknown tool". The 120 seconds are plain text,
// so a change of `defaultShellTimeout` has to be repeated there.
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

// The parameters are taken by value because the coroutine may be suspended while its caller goes
// on; references could outlive what they refer to.
QCoro::Task<ZorvanToolResult> ZorvanTools::execute(QString name, nlohmann::json arguments) const {
    Z_TRACE_D(name);
    if (name == QLatin1String("bash"))
        co_return co_await runBash(stringArgument(arguments, "command"));
    // The closures hold copies of the arguments and receive the tool set as a parameter. Nothing
    // in them points to `this` or into the coroutine's frame, which is what lets them run on
    // another thread.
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
    // Suspends the coroutine until the worker is done, rather than blocking the calling thread as
    // waiting on the future would.
    co_return co_await future;
}

// `place` calls this before `resolveConfined`, which counts on a folder being set: with an empty
// one, a relative path would be joined to "/" and become a path from the system's root.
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

// Works on the path's text, apart from the project folder's canonical path. With the project at
// /home/a/p, `src/../x.txt` becomes /home/a/p/x.txt, while `../q` becomes /home/a/q and is
// refused. Cleaning comes before the comparison, or the `..` would pass as lying inside.
std::optional<QString> ZorvanTools::resolveConfined(const QString& path) const {
    Z_TRACE();
    const QString root = QDir::cleanPath(m_workingDirectory);
    const QString candidate = QDir::cleanPath(
        path.startsWith(QLatin1Char('/')) ? path : m_workingDirectory + QLatin1Char('/') + path);
    if (ProtectedPaths::within(candidate, root))
        return candidate;
    // Given by where the project really lies (the home folder a link, say):
    // the same place, reached from the project folder as given.
    const QString real = QFileInfo(root).canonicalFilePath();
    // The canonical path is empty when the folder does not exist. A real path of "/" has to be
    // excluded: any absolute path would lie within it, and cutting one character off the candidate
    // would lose the slash that separates it from `root`.
    if (real.isEmpty() || real == root || real == QLatin1String("/") ||
        !ProtectedPaths::within(candidate, real))
        return std::nullopt;
    // With root /home/a/p lying at /data/a/p, the candidate /data/a/p/src/x becomes
    // /home/a/p/src/x. `place` relies on the result starting with the cleaned root.
    return root + candidate.mid(real.size());
}

// Turns a path into a held folder and a name, in this order: refuse, confine, open the project
// folder, walk to the parent, judge. A caller must look at `failure` first; the folder is of use
// only when that is none.
ZorvanTools::Place ZorvanTools::place(const QString& path, const QString& failure, bool writes,
                                      bool makeFolders) const {
    Place place;
    if (auto refused = refusal(path)) {
        place.failure = std::move(refused);
        return place;
    }
    const auto location = resolveConfined(path);
    if (!location) {
        place.failure = ZorvanToolResult{confinementText(), true};
        return place;
    }
    // Moves the local `place` out as its result, so it is to be used only as `return fail(...)`;
    // `place` must not be touched afterwards.
    const auto fail = [&place, &failure](const QString& reason) {
        place.failure = ZorvanToolResult{failure + reason, true};
        return std::move(place);
    };
    // The project folder is held for the call, and everything beneath it is
    // reached from it: whatever is renamed or linked meanwhile, the tool
    // works on what it judged.
    BeneathPath::Walk root = BeneathPath::openRoot(QDir::cleanPath(m_workingDirectory));
    if (root.error != 0)
        return fail(errnoText(root.error));
    // What follows the root is split into names: /home/a/p/src/x.txt gives `src` and `x.txt`, and
    // the project folder itself gives an empty list.
    QStringList components =
        location->mid(QDir::cleanPath(m_workingDirectory).size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Judged by where the held folder lies now, not by the path's text.
    const auto judge = [&](const BeneathPath::Descriptor& folder,
                           const QStringList& rest) -> std::optional<QString> {
        QString real = BeneathPath::realPath(folder.get());
        if (real.isEmpty())
            return QStringLiteral("where it lies cannot be read from /proc; file tools need /proc mounted.");
        // `rest` holds the names below the held folder, which need not exist yet, so they are
        // appended as text. The slash is left out after "/" to avoid a doubled one.
        for (const QString& component : rest)
            real += (real.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + component;
        return CommandSandbox::fileRefusal(m_workingDirectory, real, writes);
    };
    // The project folder itself has no parent beneath the root to hold, so it is held directly and
    // the name stays empty. `readBytes` and `writeFile` answer an empty name with EISDIR;
    // `listDirectory` opens "." instead.
    if (components.isEmpty()) {
        if (auto why = judge(root.folder, {}))
            return fail(*why);
        place.folder = std::move(root.folder);
        return place;
    }
    // The last name is split off and not opened here: for a write it may not exist yet, and which
    // type is acceptable depends on the tool.
    const QString name = components.takeLast();
    BeneathPath::Walk parent = BeneathPath::walk(root.folder.get(), components, false);
    if (parent.error == ENOENT && makeFolders) {
        // What the new folders would be is judged before any is made.
        if (auto why = judge(parent.folder, components.mid(parent.depth) << name))
            return fail(*why);
        // Goes on from the folder already held, not from the root, so the new folders arise
        // beneath the one just judged. With `a/b/c` wanted and only `a` there, the depth is 1 and
        // `b` and `c` remain to be made.
        parent = BeneathPath::walk(parent.folder.get(), components.mid(parent.depth), true);
    }
    // Also reached by a missing folder when `makeFolders` is false: reading, editing and listing
    // then report ENOENT and create nothing.
    if (parent.error != 0)
        return fail(reasonFor(parent.error));
    // Judges the folder finally reached. When no folder was missing this is the only judgement;
    // after folders were made it repeats the check on where the target now really lies.
    if (auto why = judge(parent.folder, {name}))
        return fail(*why);
    place.folder = std::move(parent.folder);
    place.name = QFile::encodeName(name);
    return place;
}

// Asks again for the folder's real path, as it may have been renamed since it was judged. To be
// called only after a successful replacement; if the path cannot be read, nothing is reported.
void ZorvanTools::written(const Place& target) const {
    const QString folder = BeneathPath::realPath(target.folder.get());
    if (!folder.isEmpty())
        CommandSandbox::fileWritten(
            m_workingDirectory, folder +
                                    (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
                                    QFile::decodeName(target.name));
}

// Two limits apply in turn: bytes when reading, then clusters after redaction. Of a plain ASCII
// file of 300000 bytes without keys, 262144 are read and 50000 characters are returned, followed
// by the note on bytes.
ZorvanToolResult ZorvanTools::readFile(const QString& path) const {
    Z_TRACE();
    if (path.isEmpty())
        return {QStringLiteral("Missing path"), true};
    const QString failure = QStringLiteral("Could not read ") + path + QStringLiteral(": ");
    Place target = place(path, failure, false, false);
    if (target.failure)
        return *target.failure;
    FileText file = readText(target.folder.get(), target.name, readByteLimit);
    if (!file.text)
        return {failure + file.reason, true};
    // Keys are replaced before the text is cut, so no piece of one is left.
    QString text = file.complete ? m_redactor.redact(*file.text) : m_redactor.redactCut(*file.text);
    // The short note is added only for a file read whole; otherwise the longer one below already
    // tells the model that text is missing, and only one note appears.
    if (auto cut = truncatedToClusters(text, readLimit))
        text = *cut + (file.complete ? QStringLiteral("\n[truncated]") : QString());
    if (!file.complete)
        text += QStringLiteral("\n[truncated: the file has ") + QString::number(file.size) +
                QStringLiteral(" bytes; only the first ") + QString::number(readByteLimit) +
                QStringLiteral(" were read]");
    return {text, false};
}

// Replaces the whole file, making missing folders on the way. The checks on the target come before
// `replaceFile`, so a refusal leaves an existing file as it was.
ZorvanToolResult ZorvanTools::writeFile(const QString& path, const QString& content) const {
    Z_TRACE();
    if (path.isEmpty())
        return {QStringLiteral("Missing path"), true};
    const QString failure = QStringLiteral("Could not write ") + path + QStringLiteral(": ");
    // Recorded before anything is made, folders included, and kept open
    // until the write is done.
    const CommandSandbox::FileWriteSpan span(m_workingDirectory);
    if (span.refusal())
        return {failure + *span.refusal(), true};
    Place target = place(path, failure, true, true);
    if (target.failure)
        return *target.failure;
    if (target.name.isEmpty())
        return {failure + errnoText(EISDIR), true};
    // Stays none for a new file; for an existing one its mode is handed to `replaceFile`.
    std::optional<mode_t> mode;
    struct stat status {};
    // The target is looked at without following a link, so a link is refused as one instead of its
    // destination being judged. ENOENT is the one failure that is acceptable: it means that the
    // file is new.
    if (::fstatat(target.folder.get(), target.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(status.st_mode))
            return {failure + typeRefusal(status.st_mode), true};
        mode = status.st_mode;
    } else if (errno != ENOENT) {
        return {failure + errnoText(errno), true};
    }
    // Encoded once, so the count reported is that of the bytes written: "é" counts as 2.
    const QByteArray bytes = content.toUtf8();
    if (const int error = BeneathPath::replaceFile(target.folder.get(), target.name, bytes, mode))
        return {failure + errnoText(error), true};
    written(target);
    return {QStringLiteral("Wrote ") + QString::number(bytes.size()) + QStringLiteral(" bytes to ") + path,
            false};
}

// Reads, replaces in memory and writes back, all through the same held folder. Unlike `writeFile`
// it passes false for `makeFolders`, since a file to edit must already exist.
ZorvanToolResult ZorvanTools::editFile(const QString& path, const QString& oldString,
                                       const QString& newString) const {
    Z_TRACE();
    if (path.isEmpty())
        return {QStringLiteral("Missing path"), true};
    // Needed by the search below too: an empty string is found at any position and would move it
    // on by 0, so the loop would not end.
    if (oldString.isEmpty())
        return {QStringLiteral("old_string must not be empty"), true};
    const QString failure = QStringLiteral("Could not edit ") + path + QStringLiteral(": ");
    const CommandSandbox::FileWriteSpan span(m_workingDirectory);
    if (span.refusal())
        return {failure + *span.refusal(), true};
    Place target = place(path, failure, true, false);
    if (target.failure)
        return *target.failure;
    FileText file = readText(target.folder.get(), target.name, editByteLimit);
    if (!file.text)
        return {failure + file.reason, true};
    // Must come before any replacement: writing back a text that was cut short would lose the rest
    // of the file.
    if (!file.complete)
        return {failure + QStringLiteral("the file is larger than ") +
                    QString::number(editByteLimit / (1024 * 1024)) +
                    QStringLiteral(" MiB; use `bash` to change it."),
                true};
    std::optional<QString>& text = file.text;

    qsizetype count = 0;
    qsizetype first = -1;
    // Counts all hits, not just up to the second, as the message gives their number. Searching
    // goes on behind each hit: "ab" in "abxab" is found at 0 and 3, so `count` is 2 and `first` is
    // 0.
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
    // Replaces by position, at the single hit found. An empty `newString` deletes the text.
    text->replace(first, oldString.size(), newString);
    // The mode comes from the descriptor the text was read from, so no second look at the file is
    // needed.
    if (const int error =
            BeneathPath::replaceFile(target.folder.get(), target.name, text->toUtf8(), file.mode))
        return {failure + errnoText(error), true};
    written(target);
    return {QStringLiteral("Edited ") + path + QLatin1Char('.'), false};
}

// Lists names in one level only, without hidden ones. An empty path means the project folder,
// though the failure text quotes the path as it was given.
ZorvanToolResult ZorvanTools::listDirectory(const QString& path) const {
    Z_TRACE();
    const QString failure = QStringLiteral("Could not list ") + path + QStringLiteral(": ");
    Place target = place(path.isEmpty() ? QStringLiteral(".") : path, failure, false, false);
    if (target.failure)
        return *target.failure;
    // Opened as a folder only: anything else is refused without being
    // opened for reading.
    const int fd = ::openat(target.folder.get(), target.name.isEmpty() ? "." : target.name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link fails as no folder: say why it is not followed.
        const int error = errno;
        // `fstatat` may set `errno` anew, which is why the open's error was saved first.
        struct stat status {};
        const bool link =
            !target.name.isEmpty() &&
            ::fstatat(target.folder.get(), target.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode);
        return {failure + (link ? linkText() : errnoText(error)), true};
    }
    // On success the handle takes over the descriptor and `closedir` closes it; on failure the
    // descriptor is still ours and is closed here, after `errno` has been saved from being
    // overwritten.
    DIR* handle = ::fdopendir(fd);
    if (!handle) {
        const int error = errno;
        ::close(fd);
        return {failure + errnoText(error), true};
    }
    // The handle must stay open until the end of the method: the loop below still uses its
    // descriptor to look up entries of unknown type.
    const auto closer = qScopeGuard([handle] { ::closedir(handle); });
    struct Entry {
        QByteArray name; // as the system gives it: UTF-8, whose byte order is code-point order
        // A hint from the file system, which may be DT_UNKNOWN; the type is then looked up when
        // the entry is shown.
        unsigned char type;
    };
    std::vector<Entry> entries;
    // The name is copied because the next `readdir` may overwrite the entry it returned.
    while (const dirent* entry = ::readdir(handle)) {
        if (entry->d_name[0] == '.')
            continue; // hidden, and the folder itself and its parent
        entries.push_back({QByteArray(entry->d_name), entry->d_type});
    }
    if (entries.empty())
        return {QStringLiteral("(empty)"), false};
    // `readdir` promises no order; sorting makes the listing and its cut predictable. By bytes,
    // "B" comes before "a".
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });

    // Only the entries that are shown are looked at further. A link is no
    // folder to the file tools, which do not follow it.
    QString text;
    // Counts the entries written so far. It outlives the loop because the closing note is computed
    // from it.
    std::size_t shown = 0;
    for (; shown < entries.size(); ++shown) {
        const Entry& entry = entries[shown];
        bool folder = entry.type == DT_DIR;
        if (entry.type == DT_UNKNOWN) {
            struct stat status {};
            folder = ::fstatat(::dirfd(handle), entry.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(status.st_mode);
        }
        const QString line = folder ? entry.name + QLatin1Char('/') : entry.name;
        // The 1 stands for the line break. At 15990 characters a line of 9 still fits, giving
        // exactly 16000, while one of 10 ends the listing. The first entry is exempt, so the list
        // is not left without a name. Stopping at the first misfit keeps the omitted entries
        // together at the end.
        if (shown > 0 && text.size() + 1 + line.size() > listingLimit)
            break;
        if (shown > 0)
            text += QLatin1Char('\n');
        text += line;
    }
    // With 10 entries and 7 shown, the note says 3. It is added on top of `listingLimit`.
    if (shown < entries.size())
        text += QStringLiteral("\n[") + QString::number(entries.size() - shown) +
                QStringLiteral(" more entries not listed]");
    // Names can contain a key just as file contents can, so the listing is redacted as well.
    return {m_redactor.redact(text), false};
}
