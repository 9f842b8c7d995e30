#pragma once

// Trimming that keeps line breaks: only horizontal blanks (tabs and the
// Unicode space separators, no-break space included) go from either end.

#include <QString>
#include <QStringView>

namespace TextTrim {

// A tab or a Unicode space separator; never a line break.
bool isBlank(QChar c);

// The text without blanks at either end; line breaks stay.
QString keepingLineBreaks(const QString& text);
QStringView keepingLineBreaks(QStringView text);

} // namespace TextTrim
