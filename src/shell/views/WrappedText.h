#pragma once

// Text wrapped into at most a few lines of a width, the last one cut with
// an ellipsis when the rest does not fit: a list row's title or failure.
//
//   for (const QString& line : WrappedText::lines(title, font, width, 2))
//       painter->drawText(..., line);

#include <QFont>
#include <QStringList>

namespace WrappedText {

// Never empty: an empty text gives one empty line. Line breaks in `text`
// break lines; in the last line they read as spaces.
QStringList lines(QString text, const QFont& font, int width, int maxLines);

} // namespace WrappedText
