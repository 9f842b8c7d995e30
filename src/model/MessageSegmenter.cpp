#include "model/MessageSegmenter.h"

#include "support/Log.h"

#include <QStringList>

namespace {

const QString fence = QStringLiteral("```");

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isBlankLine(QStringView line) {
    for (QChar c : line)
        if (!isSpaceOrTab(c))
            return false;
    return true;
}

// Absent when the line is no fence line; otherwise the language word
// (lower-cased), or empty when the fence names none.
std::optional<QString> infoString(QStringView line) {
    qsizetype start = 0;
    while (start < line.size() && isSpaceOrTab(line[start]))
        ++start;
    QStringView rest = line.mid(start);
    if (!rest.startsWith(fence))
        return std::nullopt;
    QStringView info = rest.mid(3);
    auto trimmable = [](QChar c) { return c.category() == QChar::Separator_Space || c == QLatin1Char('\t'); };
    while (!info.isEmpty() && trimmable(info.front()))
        info = info.mid(1);
    while (!info.isEmpty() && trimmable(info.back()))
        info.chop(1);
    const auto words = info.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    return words.front().toString().toLower();
}

QString trimmingBlankLines(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype first = 0, last = lines.size() - 1;
    while (first <= last && isBlankLine(lines[first]))
        ++first;
    while (last >= first && isBlankLine(lines[last]))
        --last;
    if (first > last)
        return QString();
    return lines.mid(first, last - first + 1).join(QLatin1Char('\n'));
}

} // namespace

namespace MessageSegmenter {

std::vector<MessageSegment> segments(const QString& input) {
    Z_TRACE_FREE();
    // A CR LF ends a line like a lone LF does.
    QString text = input;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    std::vector<MessageSegment> result;
    if (!text.contains(fence)) {
        const QString trimmed = trimmingBlankLines(text);
        if (!trimmed.isEmpty())
            result.push_back(MessageSegment::prose(0, trimmed));
        return result;
    }

    QStringList pending;
    qint64 next = 0;
    std::optional<QString> language;
    bool inCode = false;

    auto flushProse = [&] {
        qsizetype first = 0, last = pending.size() - 1;
        while (first <= last && isBlankLine(pending[first]))
            ++first;
        while (last >= first && isBlankLine(pending[last]))
            --last;
        if (first <= last)
            result.push_back(
                MessageSegment::prose(next++, pending.mid(first, last - first + 1).join(QLatin1Char('\n'))));
        pending.clear();
    };
    auto flushCode = [&] {
        QStringList lines = pending;
        pending.clear();
        while (!lines.isEmpty() && isBlankLine(lines.back()))
            lines.removeLast();
        result.push_back(MessageSegment::code(next++, language, lines.join(QLatin1Char('\n'))));
        language.reset();
    };

    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const std::optional<QString> info = infoString(line);
        if (!info) {
            pending.append(line);
        } else if (inCode) {
            flushCode();
            inCode = false;
        } else {
            flushProse();
            language = info->isEmpty() ? std::nullopt : info;
            inCode = true;
        }
    }
    if (inCode)
        flushCode();
    else
        flushProse();
    return result;
}

} // namespace MessageSegmenter
