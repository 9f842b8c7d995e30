/*
 * Buffers received chunks in a deque and joins them into a line only once a line feed is found;
 * outgoing messages skip the buffer. append feeds it, and takeLine is called repeatedly until it
 * gives none, since one chunk may hold several lines. Throughout, m_pending equals the sizes of
 * the held chunks less m_offset, so every path that removes bytes has to adjust both.
 */
#include "runners/JsonRpcLines.h"

#include "runners/AgentRunnerJson.h"
#include "support/Log.h"

#include <QProcess>

QByteArray JsonRpcLines::encode(const nlohmann::json& message) {
    const std::string text = message.dump();
    QByteArray line(text.data(), qsizetype(text.size()));
    line.append('\n');
    return line;
}

bool JsonRpcLines::write(QProcess& process, const nlohmann::json& message) {
    const QByteArray line = encode(message);
    // The message is already encoded here, so a serialisation error is thrown even when the
    // process is not running.
    if (process.state() != QProcess::Running)
        return false;
    return process.write(line) == line.size();
}

std::optional<nlohmann::json> JsonRpcLines::parseObject(const QByteArray& line) {
    return AgentRunnerJson::parseObject(line);
}

void JsonRpcLines::append(const QByteArray& chunk) {
    if (chunk.isEmpty())
        return;
    if (m_skipping) {
        // The rest of an oversized line: only its end matters.
        const qsizetype end = chunk.indexOf('\n');
        if (end < 0)
            return;
        m_skipping = false;
        // The buffer was emptied when skipping began, so this remainder becomes the first chunk
        // and m_offset is rightly 0.
        const QByteArray rest = chunk.mid(end + 1);
        if (!rest.isEmpty()) {
            m_chunks.push_back(rest);
            m_pending += rest.size();
        }
        return;
    }
    m_chunks.push_back(chunk);
    m_pending += chunk.size();
}

std::optional<QByteArray> JsonRpcLines::takeLine() {
    for (size_t i = m_scanned; i < m_chunks.size(); ++i) {
        const qsizetype end = m_chunks[i].indexOf('\n', i == 0 ? m_offset : 0);
        if (end < 0)
            continue;
        // With chunks "ab" and "c\nd", i is 1 and end is 1: length is 1 + 2 = 3, the line is
        // "abc", m_offset becomes 2 and m_pending falls from 5 to 1.
        qsizetype length = end - (i == 0 ? m_offset : 0);
        for (size_t k = 0; k < i; ++k)
            length += m_chunks[k].size() - (k == 0 ? m_offset : 0);
        QByteArray line;
        const bool oversized = length > maxLineBytes;
        if (!oversized) {
            line.reserve(length);
            for (size_t k = 0; k < i; ++k)
                line.append(QByteArrayView(m_chunks[k]).sliced(k == 0 ? m_offset : 0));
            const qsizetype from = i == 0 ? m_offset : 0;
            line.append(QByteArrayView(m_chunks[i]).sliced(from, end - from));
        }
        for (size_t k = 0; k < i; ++k)
            m_chunks.pop_front();
        m_offset = end + 1;
        m_pending -= length + 1;
        if (m_offset == m_chunks.front().size()) {
            m_chunks.pop_front();
            m_offset = 0;
        }
        // Chunk indices have shifted and the first chunk may hold further lines, so the search
        // restarts at m_offset.
        m_scanned = 0;
        if (oversized) {
            Z_LOG_ERROR(QStringLiteral("dropped a line of %1 bytes (over %2)").arg(length).arg(maxLineBytes));
            ++m_droppedLines;
            return takeLine();
        }
        return line;
    }
    m_scanned = m_chunks.size();
    // Dropping before the line feed arrives bounds the memory an endless line can take.
    if (m_pending > maxLineBytes)
        dropOversizedLine();
    return std::nullopt;
}

QByteArray JsonRpcLines::takeRest() {
    QByteArray rest;
    for (size_t k = 0; k < m_chunks.size(); ++k)
        rest.append(QByteArrayView(m_chunks[k]).sliced(k == 0 ? m_offset : 0));
    m_chunks.clear();
    m_offset = 0;
    m_scanned = 0;
    m_pending = 0;
    return rest;
}

void JsonRpcLines::dropOversizedLine() {
    Z_LOG_ERROR(QStringLiteral("dropped a line of more than %1 bytes").arg(maxLineBytes));
    ++m_droppedLines;
    m_chunks.clear();
    m_offset = 0;
    m_scanned = 0;
    m_pending = 0;
    m_skipping = true;
}
