#include "runners/StderrCollector.h"

#include "support/Log.h"

#include <utility>

void StderrCollector::append(const QByteArray& data) {
    Z_TRACE();
    if (data.isEmpty())
        return;
    std::lock_guard guard(m_lock);
    QByteArrayView rest(data);
    if (m_head.size() < headCap) {
        const qsizetype take = std::min(headCap - m_head.size(), rest.size());
        m_head.append(rest.first(take));
        rest = rest.sliced(take);
    }
    if (rest.isEmpty())
        return;
    m_tail.append(rest);
    if (m_tail.size() > tailCap) {
        m_tail.remove(0, m_tail.size() - tailCap);
        m_dropped = true;
    }
}

QString StderrCollector::drain() {
    Z_TRACE();
    std::lock_guard guard(m_lock);
    const QByteArray head = std::exchange(m_head, {});
    const QByteArray tail = std::exchange(m_tail, {});
    // Nothing dropped: head and tail are one stream, so a character spanning
    // them stays whole.
    if (!std::exchange(m_dropped, false))
        return QString::fromUtf8(head + tail);
    // fromUtf8 replaces invalid sequences, a character cut at a boundary included.
    return QString::fromUtf8(head) + QStringLiteral("\n[\u2026]\n") + QString::fromUtf8(tail);
}
