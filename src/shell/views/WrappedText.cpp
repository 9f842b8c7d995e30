#include "shell/views/WrappedText.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

namespace WrappedText {

QStringList lines(QString text, const QFont& font, int width, int maxLines) {
    // No glyph is narrower than a pixel: what lies past this is never drawn,
    // so it is never laid out either.
    const qsizetype most = qsizetype(maxLines) * std::max(width, 1) + 1;
    if (text.size() > most)
        text.truncate(most);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QStringList lines;
    QTextLayout layout(text, font);
    // A word longer than the line (a path, an address) breaks inside.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
        } else {
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

} // namespace WrappedText
