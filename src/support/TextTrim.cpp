/*
 * Trims and clips text by narrowing a view or cutting a string at its end, with the optional and
 * UTF-8 overloads all leading to the one clipped() that cuts.
 */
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
    // Equal sizes mean nothing was trimmed, so the original is returned and shares its data
    // instead of being copied.
    return trimmed.size() == text.size() ? text : trimmed.toString();
}

QString clipped(QString text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    // With a limit of 4 and a surrogate pair at units 3 and 4, the cut moves back to 3 and the
    // pair goes whole.
    if (end > 0 && text[end - 1].isHighSurrogate())
        --end;
    text.truncate(end);
    // truncate() may keep the long text's memory; this gives it back.
    text.squeeze();
    return text;
}

std::optional<QString> clipped(std::optional<QString> text, qsizetype limit) {
    if (text)
        *text = clipped(std::move(*text), limit);
    return text;
}

QString clippedUtf8(std::string_view utf8, qsizetype limit) {
    // A UTF-16 unit takes at most three bytes of UTF-8, so this prefix holds
    // at least `limit` units; a sequence it cuts decodes past them.
    const size_t enough = size_t(limit) * 3 + 3;
    const std::string_view prefix = utf8.substr(0, std::min(utf8.size(), enough));
    return clipped(QString::fromUtf8(prefix.data(), qsizetype(prefix.size())), limit);
}

std::optional<QString> clippedUtf8(std::optional<std::string_view> utf8, qsizetype limit) {
    if (!utf8)
        return std::nullopt;
    return clippedUtf8(*utf8, limit);
}

} // namespace TextTrim
