#pragma once

// Splitting agent and shell output into lines.

#include <QString>
#include <QStringList>

namespace TextLines {

// Splits at every line-break character (line feed, vertical tab, form feed,
// carriage return, next line, line and paragraph separators; CR LF counts
// once) and drops empty lines.
QStringList split(const QString& text);

} // namespace TextLines
