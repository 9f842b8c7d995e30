#pragma once

// Newline-delimited JSON-RPC framing, as spoken with agents over a child's
// standard input and output: every message is one compact JSON object on one
// line ended by a single line feed. Incoming bytes are buffered until their
// line is complete: appending is amortised constant time and only the new
// bytes are searched for a line feed, so a long line costs linear time. A
// line longer than maxLineBytes is dropped (logged) and reading goes on
// after its end.

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <deque>
#include <optional>

class QProcess;

class JsonRpcLines {
public:
    static constexpr qsizetype maxLineBytes = qsizetype(64) * 1024 * 1024;

    // The message's line: compact JSON and a line feed. Throws the
    // serialiser's error (text that is not UTF-8).
    static QByteArray encode(const nlohmann::json& message);

    // Writes one message to the process's standard input in one write.
    // False when the process is not running or the write is refused; a
    // serialisation error is thrown.
    static bool write(QProcess& process, const nlohmann::json& message);

    // The line as a JSON object; none when it does not parse, nests too
    // deep or is not an object.
    static std::optional<nlohmann::json> parseObject(const QByteArray& line);

    // Adds received bytes.
    void append(const QByteArray& chunk);
    // The next complete line without its line feed (possibly empty), or none
    // until a line feed arrives.
    std::optional<QByteArray> takeLine();
    // What was received after the last complete line (a line not ended); empties it.
    QByteArray takeRest();
    // Bytes received and not yet cut into lines.
    qsizetype pendingSize() const { return m_pending; }
    // Lines dropped for their length so far.
    int droppedLines() const { return m_droppedLines; }

private:
    void dropOversizedLine();

    // Received chunks, kept as they came: a long line is joined once, when
    // its line feed arrives.
    std::deque<QByteArray> m_chunks;
    qsizetype m_offset = 0;  // bytes of the first chunk already handed out
    size_t m_scanned = 0;    // leading chunks searched for a line feed in vain
    qsizetype m_pending = 0; // bytes received and not yet handed out
    bool m_skipping = false; // inside an oversized line: drop up to its line feed
    int m_droppedLines = 0;
};
