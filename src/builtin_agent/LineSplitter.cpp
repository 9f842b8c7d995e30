/*
 * Collects pieces in one buffer and moves a read position past each line handed out, so a caller
 * appends a piece, then calls next() until it returns nothing.
 */
#include "builtin_agent/LineSplitter.h"

void LineSplitter::append(const QByteArray& bytes) {
    // Waiting until half the buffer is read keeps the shifting of unread bytes cheap.
    if (m_position > 0 && m_position >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_position);
        m_position = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QByteArray> LineSplitter::next(bool atEnd) {
    const qsizetype size = m_buffer.size();
    for (qsizetype i = m_position; i < size; ++i) {
        const char c = m_buffer.at(i);
        if (c != '\n' && c != '\r')
            continue;
        qsizetype after = i + 1;
        if (c == '\r') {
            if (after == size && !atEnd)
                return std::nullopt; // a line feed may follow in the next piece
            if (after < size && m_buffer.at(after) == '\n')
                ++after;
        }
        QByteArray line = m_buffer.mid(m_position, i - m_position);
        m_position = after;
        return line;
    }
    // With "a\nb", "b" comes out here; after "a\n" nothing is left, so no empty line follows.
    if (atEnd && m_position < size) {
        QByteArray line = m_buffer.mid(m_position);
        m_position = size;
        return line;
    }
    return std::nullopt;
}
