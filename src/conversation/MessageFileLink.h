#pragma once

// Links that agents write to files of the project ("docs/Guide.md",
// "/abs/file.txt:3:9", "Guide.md:42") turned into an action. Relative links
// resolve under the project folder (symbolic links followed) and may not
// leave it. Only http, https and mailto go to the system's handler; an
// executable or .desktop file is shown in its folder instead of being run.

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace MessageFileLink {

enum class OpenResult { handled, discarded, systemAction };

// Opens a URL in its default application; the view passes the desktop's.
using UrlOpener = std::function<void(const QUrl&)>;

// `href` is the link's text as written (a URL would lower-case "Guide.md:42").
OpenResult open(const QString& href, const std::optional<QString>& projectRoot, const UrlOpener& opener);

// The link's path text, or none when it is not a file link.
std::optional<QString> path(const QString& href);

// Up to two trailing ":<digits>" parts peeled off; the first is the line.
std::pair<QString, std::optional<qint64>> splitPosition(const QString& path);

// The canonical path of an existing file or folder, or none. Relative paths
// need a root and must stay inside it.
std::optional<QString> resolve(const QString& path, const std::optional<QString>& root);

// Opens the file in its default application, or shows an executable or
// .desktop file in its folder.
void reveal(const QString& canonicalPath, std::optional<qint64> line, const UrlOpener& opener);

} // namespace MessageFileLink
