/*
 * Cuts a byte stream into lines over one buffer with two positions: bytes before m_start are
 * taken, bytes before m_scan are searched, and m_scan never lies behind m_start. takeLine has
 * findBreak locate the next break, copies out what precedes it and moves both positions on through
 * consumeUpTo. Two flags outlive a call, so an over-long line or a CR LF pair may be split across
 * appends. takeFinalLine treats everything left as one line, so takeLine must have given none
 * first.
 */
#include "support/LineBuffer.h"

#include "support/Log.h"

#include <algorithm>
#include <cstring>

LineBuffer::LineBuffer(Breaks breaks, qsizetype limit) : m_breaks(breaks), m_limit(limit) {}

void LineBuffer::append(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    // Taken lines are removed from the front only once they make up half the
    // buffer, so each byte is moved a bounded number of times.
    if (m_start > 0 && m_start >= m_buffer.size() - m_start) {
        m_buffer.remove(0, m_start);
        m_scan -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes);
}

qsizetype LineBuffer::findBreak() {
    // The flag stays set while no byte follows: after "a\r" and then "\nb", the line feed is
    // skipped instead of yielding an empty line between "a" and "b".
    if (m_afterCarriageReturn && m_start < m_buffer.size()) {
        m_afterCarriageReturn = false;
        if (m_buffer.at(m_start) == '\n') {
            ++m_start;
            m_scan = std::max(m_scan, m_start);
        }
    }
    const char* data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    if (m_breaks == Breaks::lineFeed) {
        const void* found = m_scan < size ? std::memchr(data + m_scan, '\n', size_t(size - m_scan)) : nullptr;
        if (!found) {
            m_scan = size;
            return -1;
        }
        const qsizetype index = static_cast<const char*>(found) - data;
        m_scan = index + 1;
        return index;
    }
    for (qsizetype i = m_scan; i < size; ++i) {
        if (data[i] == '\n' || data[i] == '\r') {
            m_scan = i + 1;
            return i;
        }
    }
    m_scan = size;
    return -1;
}

std::optional<QByteArray> LineBuffer::takeLine() {
    for (;;) {
        const qsizetype end = findBreak();
        if (end < 0) {
            if (m_skipping) {
                dropPending();
            } else if (pendingSize() > m_limit) {
                logDropped(pendingSize());
                m_skipping = true;
                dropPending();
            }
            return std::nullopt;
        }
        // For "ab\r\n" in lineFeed mode, end is 3 and lineEnd becomes 2. Requiring end > m_start
        // keeps the look-back inside this line.
        qsizetype lineEnd = end;
        if (m_buffer.at(end) == '\r')
            m_afterCarriageReturn = true;
        else if (m_breaks == Breaks::lineFeed && end > m_start && m_buffer.at(end - 1) == '\r')
            --lineEnd;
        // This break closes a line whose earlier bytes were dropped, so the bytes before it are
        // only its tail.
        if (m_skipping) {
            m_skipping = false;
            consumeUpTo(end + 1);
            continue;
        }
        if (lineEnd - m_start > m_limit) {
            logDropped(lineEnd - m_start);
            consumeUpTo(end + 1);
            continue;
        }
        QByteArray line = m_buffer.mid(m_start, lineEnd - m_start);
        consumeUpTo(end + 1);
        return line;
    }
}

std::optional<QByteArray> LineBuffer::takeFinalLine() {
    std::optional<QByteArray> line;
    if (!m_skipping && pendingSize() > 0) {
        if (pendingSize() > m_limit)
            logDropped(pendingSize());
        else
            line = m_buffer.mid(m_start);
    }
    clear();
    return line;
}

void LineBuffer::clear() {
    m_buffer.clear();
    m_start = 0;
    m_scan = 0;
    m_skipping = false;
    m_afterCarriageReturn = false;
}

void LineBuffer::consumeUpTo(qsizetype next) {
    m_start = next;
    m_scan = std::max(m_scan, next);
    if (m_start == m_buffer.size()) {
        m_buffer.resize(0); // keeps the allocation for the next lines
        m_start = 0;
        m_scan = 0;
    }
}

// Leaves m_skipping alone, unlike clear, because takeLine still has to discard the rest of the
// line.
void LineBuffer::dropPending() {
    m_buffer.clear(); // frees what the over-long line took
    m_start = 0;
    m_scan = 0;
}

void LineBuffer::logDropped(qsizetype size) const {
    Z_LOG_ERROR_CAT(
        QStringLiteral("LineBuffer"),
        QStringLiteral("dropped a line of %1 bytes or more, over the limit of %2").arg(size).arg(m_limit));
}
