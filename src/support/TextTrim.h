#pragma once

// Trimming that keeps line breaks: only horizontal blanks (tabs and the
// Unicode space separators, no-break space included) go from either end.

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace TextTrim {

// A tab or a Unicode space separator; never a line break.
bool isBlank(QChar c);

// The text without blanks at either end; line breaks stay.
QString keepingLineBreaks(const QString& text);
QStringView keepingLineBreaks(QStringView text);

// The most of a server's one-line text (a title, a name, a label) that a
// row can show. Longer text is cut to this before it is stored or laid out,
// so no answer, and no store an older version filled, makes a row measure
// megabytes.
inline constexpr qsizetype rowTextLimit = 4096;

// The text cut to `limit` UTF-16 units, never inside a surrogate pair.
QString clipped(QString text, qsizetype limit = rowTextLimit);
std::optional<QString> clipped(std::optional<QString> text, qsizetype limit = rowTextLimit);
// The same from UTF-8, decoding no more of it than the clipped text needs
// (a stored field may be megabytes).
QString clippedUtf8(std::string_view utf8, qsizetype limit = rowTextLimit);
std::optional<QString> clippedUtf8(std::optional<std::string_view> utf8, qsizetype limit = rowTextLimit);

} // namespace TextTrim
