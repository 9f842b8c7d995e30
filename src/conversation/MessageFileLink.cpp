/*
 * Turns a clicked message link into an action. open() takes the path text out of the href with
 * path(), tries it with resolve() as a file name in full, then once more without the position that
 * splitPosition() peels off, and hands the file it finds to reveal(), which calls the opener. For
 * a web or mail link the opener is not called: the caller gets systemAction and acts on it.
 * Nothing is kept between calls.
 */
#include "conversation/MessageFileLink.h"

#include "support/Log.h"

#include <QDir>
#include <QFileInfo>

namespace MessageFileLink {

namespace {
bool isWebOrMail(const QUrl& link) {
    const QString scheme = link.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}
} // namespace

std::optional<QString> path(const QString& href) {
    Z_TRACE_FREE();
    const QUrl link(href);
    // With no scheme the href is a plain path, relative or absolute; taking only the URL's path
    // drops a query or fragment, so "docs/My%20Guide.md#setup" gives "docs/My Guide.md".
    if (link.isLocalFile() || link.scheme().isEmpty())
        return link.isLocalFile() ? link.toLocalFile() : link.path(QUrl::FullyDecoded);
    // A dot in the scheme is the sign of a file name before a colon; "mailto" or "https" has none
    // and ends here.
    if (!link.scheme().contains(QLatin1Char('.')))
        return std::nullopt;
    if (href.contains(QLatin1String("//")))
        return std::nullopt;
    // "Guide.md:42" parses with the scheme "Guide.md".
    const QString decoded = QUrl::fromPercentEncoding(href.toUtf8());
    return decoded.isEmpty() ? href : decoded;
}

std::pair<QString, std::optional<qint64>> splitPosition(const QString& text) {
    Z_TRACE_FREE();
    QString remaining = text;
    QList<qint64> numbers;
    // Numbers come off from the right and are prepended, so the front one is the line: "a.txt:3:9"
    // yields 9, then 3, and returns "a.txt" with 3. A third number stays in the name.
    while (numbers.size() < 2) {
        const qsizetype colon = remaining.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            break;
        const QString part = remaining.mid(colon + 1);
        if (part.isEmpty())
            break;
        bool allDigits = true;
        // toLongLong alone would accept a sign, as in ":-5"; a number too large for 64 bits clears
        // ok and stays part of the name.
        for (QChar c : part)
            allDigits = allDigits && c.isDigit();
        bool ok = false;
        const qint64 number = part.toLongLong(&ok, 10);
        if (!allDigits || !ok)
            break;
        numbers.prepend(number);
        remaining.truncate(colon);
    }
    if (numbers.isEmpty())
        return {text, std::nullopt};
    return {remaining, numbers.front()};
}

std::optional<QString> resolve(const QString& text, const std::optional<QString>& root) {
    Z_TRACE_FREE();
    if (text.isEmpty())
        return std::nullopt;
    QString expanded = text;
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    if (expanded.startsWith(QLatin1Char('/'))) {
        // An absolute path names its file outright.
        const QFileInfo info(QDir::cleanPath(expanded));
        if (!info.exists())
            return std::nullopt;
        return info.canonicalFilePath();
    }
    if (!root || root->isEmpty())
        return std::nullopt;
    // The root is made canonical too, or the prefix comparison below would fail for a project
    // reached through a symbolic link. A root that does not exist gives an empty path.
    const QString canonicalRoot = QFileInfo(*root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return std::nullopt;
    const QFileInfo info(QDir::cleanPath(canonicalRoot + QLatin1Char('/') + expanded));
    if (!info.exists())
        return std::nullopt;
    // Symbolic links followed, the target must still lie in the project.
    const QString target = info.canonicalFilePath();
    // The added slash keeps siblings out: with the root "/w/app", "/w/app2/x" does not match. The
    // root itself is allowed.
    if (target != canonicalRoot && !target.startsWith(canonicalRoot + QLatin1Char('/')))
        return std::nullopt;
    return target;
}

void reveal(const QString& canonicalPath, std::optional<qint64> line, const UrlOpener& opener) {
    Z_TRACE_FREE();
    Q_UNUSED(line); // no editor here takes a line through the desktop's opener
    const QFileInfo info(canonicalPath);
    // isFile() comes first because folders usually carry the execute permission and would
    // otherwise open their parent. The suffix is read from the given name, so the path must have
    // its links resolved already.
    const bool runnable = info.isFile() && (info.isExecutable() || info.suffix() == QLatin1String("desktop"));
    if (runnable) {
        opener(QUrl::fromLocalFile(info.absolutePath()));
        return;
    }
    opener(QUrl::fromLocalFile(canonicalPath));
}

OpenResult open(const QString& href, const std::optional<QString>& projectRoot, const UrlOpener& opener) {
    Z_TRACE_FREE();
    const std::optional<QString> text = path(href);
    if (!text) {
        if (isWebOrMail(QUrl(href)))
            return OpenResult::systemAction;
        return OpenResult::discarded; // other schemes are not opened
    }
    if (const auto whole = resolve(*text, projectRoot)) {
        reveal(*whole, std::nullopt, opener);
        return OpenResult::handled;
    }
    const auto [file, line] = splitPosition(*text);
    const auto resolved = resolve(file, projectRoot);
    if (!resolved) {
        Z_LOG_ERROR(QStringLiteral("no file behind message link: ") + href);
        return OpenResult::discarded;
    }
    reveal(*resolved, line, opener);
    return OpenResult::handled;
}

} // namespace MessageFileLink
