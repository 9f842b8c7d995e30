#pragma once

// Git's configuration files as git reads them, for the sandbox's own reading
// (it runs no git for it).

#include <QByteArray>

#include <functional>
#include <optional>

namespace GitConfigText {

// One key of a git configuration file.
struct Entry {
    QByteArray section; // lower case
    QByteArray subsection;
    QByteArray key; // lower case
    QByteArray value;
};

// Every key of git configuration text, in order, as git reads it:
// "[section]", "[section \"sub\"]" and "[section.sub]" headers, values with
// quotes, escapes, comments and continued lines.
void forEachEntry(const QByteArray& text, const std::function<void(const Entry&)>& take);

// Every setting of GIT_CONFIG_PARAMETERS, in order, as git reads it: items
// separated by white space, each 'key'='value' (or 'key'= for a bare key,
// whose value is none), or 'key=value' as older git wrote it; every part in
// single quotes, a quote or "!" in it written '\'' and '\!'. The key as
// written; where the text goes wrong, what came before it.
void forEachParameter(
    const QByteArray& text,
    const std::function<void(const QByteArray& key, const std::optional<QByteArray>& value)>& take);

} // namespace GitConfigText
