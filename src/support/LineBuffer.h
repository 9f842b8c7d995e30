#pragma once

// Cuts bytes that arrive in pieces (a child's output, a streamed reply) into
// lines. Appending costs amortised constant time and each byte is searched
// for a line break once, however long the line grows. A line longer than the
// limit is dropped with a log record, and reading goes on with the next line,
// so a stream without line breaks cannot exhaust memory.
//
//   buffer.append(process->readAllStandardOutput());
//   while (std::optional<QByteArray> line = buffer.takeLine())
//       handle(*line);
//   ...
//   if (std::optional<QByteArray> last = buffer.takeFinalLine()) // at end of stream
//       handle(*last);

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

class LineBuffer {
public:
    enum class Breaks {
        lineFeed,    // a line feed ends a line; a carriage return just before it goes too
        anyLineBreak // a line feed, a carriage return or the pair end a line (event streams)
    };

    static constexpr qsizetype defaultLimit = qsizetype(64) * 1024 * 1024;

    explicit LineBuffer(Breaks breaks = Breaks::lineFeed, qsizetype limit = defaultLimit);

    // Adds received bytes. Take the lines after each append: the limit is
    // applied while lines are taken.
    void append(QByteArrayView bytes);

    // The next complete line without its line break (possibly empty), or none
    // until more bytes arrive.
    std::optional<QByteArray> takeLine();

    // At the end of the stream, once takeLine gives none: the last line when
    // it has no line break (none when nothing is left). Empties the buffer.
    std::optional<QByteArray> takeFinalLine();

    // Bytes received and not yet taken as lines.
    qsizetype pendingSize() const { return m_buffer.size() - m_start; }

    void clear();

private:
    // Index of the next line break at or after m_scan, or -1 (then every
    // pending byte has been searched).
    qsizetype findBreak();
    void consumeUpTo(qsizetype next);
    void dropPending();
    void logDropped(qsizetype size) const;

    Breaks m_breaks;
    qsizetype m_limit;
    QByteArray m_buffer;
    qsizetype m_start = 0;              // first byte not yet taken
    qsizetype m_scan = 0;               // first byte not yet searched for a line break
    bool m_skipping = false;            // inside a line over the limit, until its line break
    bool m_afterCarriageReturn = false; // a line feed that comes next belongs to the last break
};
