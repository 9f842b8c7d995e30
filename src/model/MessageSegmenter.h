#pragma once

// Splits an agent's reply into prose and fenced code segments. A fence is a
// line that starts with three grave accents after optional spaces and tabs;
// any fence line closes an open code block. Lines end at a line feed; a
// carriage return right before it belongs to the line ending. Linear in the
// text, however many lines or blocks it holds.

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

struct MessageSegment {
    enum class Kind { prose, code };
    Kind kind = Kind::prose;
    qint64 index = 0;
    std::optional<QString> language; // code only: the info string's first word, lower-cased
    QString text;                    // the prose, or the code's source

    static MessageSegment prose(qint64 index, const QString& text) {
        return {Kind::prose, index, std::nullopt, text};
    }
    static MessageSegment code(qint64 index, const std::optional<QString>& language, const QString& source) {
        return {Kind::code, index, language, source};
    }
    friend bool operator==(const MessageSegment&, const MessageSegment&) = default;
};

namespace MessageSegmenter {
std::vector<MessageSegment> segments(const QString& text);
// How much of `text` its first `count` segments take: up to the line after
// the last of them (after its closing fence line, for code); the whole text
// when it holds no more. What follows is the text they leave out.
qsizetype lengthOfSegments(QStringView text, qsizetype count);
} // namespace MessageSegmenter
