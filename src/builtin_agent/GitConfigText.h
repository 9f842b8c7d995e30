#pragma once

// Git's configuration files as git reads them, for the sandbox's own reading
// (it runs no git for it).

#include <QByteArray>

#include <functional>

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

} // namespace GitConfigText
