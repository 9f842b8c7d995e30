#include "support/TextTrim.h"

namespace TextTrim {

bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView keepingLineBreaks(QStringView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

QString keepingLineBreaks(const QString& text) {
    const QStringView trimmed = keepingLineBreaks(QStringView(text));
    return trimmed.size() == text.size() ? text : trimmed.toString();
}

} // namespace TextTrim
