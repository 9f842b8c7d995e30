#pragma once

// Newline-delimited JSON-RPC framing, as spoken with agents over a child's
// standard input and output: every message is one compact JSON object on one
// line ended by a single line feed. Incoming bytes are buffered until their
// line is complete.

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>

class QProcess;

class JsonRpcLines {
public:
    // The message's line: compact JSON and a line feed. Throws the
    // serialiser's error (text that is not UTF-8).
    static QByteArray encode(const nlohmann::json& message);

    // Writes one message to the process's standard input in one write.
    // False when the process is not running or the write is refused; a
    // serialisation error is thrown.
    static bool write(QProcess& process, const nlohmann::json& message);

    // The line as a JSON object; none when it does not parse or is not an object.
    static std::optional<nlohmann::json> parseObject(const QByteArray& line);

    // Adds received bytes.
    void append(const QByteArray& chunk);
    // The next complete line without its line feed (possibly empty), or none
    // until a line feed arrives.
    std::optional<QByteArray> takeLine();
    // Bytes received and not yet cut into lines.
    qsizetype pendingSize() const { return m_buffer.size() - m_consumed; }

private:
    QByteArray m_buffer;
    qsizetype m_consumed = 0; // lines are cut from the front without moving the rest each time
};
