#pragma once

// Splits bytes that arrive in pieces into lines. A line feed, a carriage
// return and the pair of them each end a line; a carriage return at the end
// of what has arrived so far waits for the next piece to tell which it is.

#include <QByteArray>

#include <optional>

class LineSplitter {
public:
    void append(const QByteArray& bytes);
    // The next complete line, without its terminator. With `atEnd`, what is
    // left after the last terminator counts as a line too.
    std::optional<QByteArray> next(bool atEnd = false);

private:
    QByteArray m_buffer;
    qsizetype m_position = 0;
};
