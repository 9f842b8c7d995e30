#include "runners/StderrCollector.h"

#include "support/Log.h"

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
    if (m_tail.size() > tailCap)
        m_tail.remove(0, m_tail.size() - tailCap);
}

QString StderrCollector::drain() {
    Z_TRACE();
    std::lock_guard guard(m_lock);
    // fromUtf8 replaces invalid sequences, a character cut at a boundary included.
    const QString head = QString::fromUtf8(m_head);
    const QString tail = QString::fromUtf8(m_tail);
    m_head.clear();
    m_tail.clear();
    if (tail.isEmpty())
        return head;
    return head + QStringLiteral("\n[\u2026]\n") + tail;
}
