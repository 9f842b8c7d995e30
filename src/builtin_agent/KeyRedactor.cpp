#include "builtin_agent/KeyRedactor.h"

#include <algorithm>

namespace {

// Replaces, scanning from `from`, each key occurrence that starts before
// `limit` (leftmost first, the longest key where several start at one
// place). Returns the text up to where the scan ended and sets `from` to it:
// at `limit`, or behind the last replacement when that reaches further.
template <typename Text, typename Keys>
Text replaceBefore(const Text& text, const Keys& keys, const Text& marker, qsizetype& from, qsizetype limit) {
    Text out;
    for (;;) {
        qsizetype best = -1;
        qsizetype bestLength = 0;
        for (const auto& key : keys) {
            const qsizetype at = text.indexOf(key, from);
            if (at < 0 || at >= limit)
                continue;
            if (best < 0 || at < best || (at == best && key.size() > bestLength)) {
                best = at;
                bestLength = key.size();
            }
        }
        if (best < 0)
            break;
        out += text.mid(from, best - from);
        out += marker;
        from = best + bestLength;
    }
    if (from < limit) {
        out += text.mid(from, limit - from);
        from = limit;
    }
    return out;
}

} // namespace

KeyRedactor::KeyRedactor(const QStringList& keys) {
    for (const QString& key : keys)
        if (key.size() >= minimumLength && !m_keys.contains(key))
            m_keys.append(key);
    std::stable_sort(m_keys.begin(), m_keys.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& key : m_keys) {
        m_bytes.append(key.toUtf8());
        m_longestBytes = std::max(m_longestBytes, m_bytes.back().size());
    }
}

QString KeyRedactor::redact(QString text) const {
    if (m_keys.isEmpty())
        return text;
    qsizetype from = 0;
    return replaceBefore(text, m_keys, replacement(), from, text.size());
}

QByteArray KeyRedactor::redact(QByteArray bytes) const {
    if (m_bytes.isEmpty())
        return bytes;
    qsizetype from = 0;
    return replaceBefore(bytes, m_bytes, replacement().toUtf8(), from, bytes.size());
}

QString KeyRedactor::redactCut(QString text) const {
    text = redact(std::move(text));
    for (const QString& key : m_keys) {
        for (qsizetype length = std::min(key.size() - 1, text.size()); length >= minimumPiece; --length) {
            if (text.endsWith(QStringView(key).first(length))) {
                text.chop(length);
                return text + replacement();
            }
        }
    }
    return text;
}

QByteArray KeyRedactor::Stream::feed(const QByteArray& bytes) {
    m_held += bytes;
    if (m_redactor.m_bytes.isEmpty()) {
        QByteArray ready;
        ready.swap(m_held);
        return ready;
    }
    // A key that starts before `limit` is whole in what is held; one that
    // starts later may still be arriving.
    const qsizetype limit = std::max<qsizetype>(m_held.size() - (m_redactor.m_longestBytes - 1), 0);
    qsizetype from = 0;
    QByteArray ready = replaceBefore(m_held, m_redactor.m_bytes, replacement().toUtf8(), from, limit);
    m_held.remove(0, from);
    return ready;
}

QByteArray KeyRedactor::Stream::finish() {
    QByteArray rest = m_redactor.redact(m_held);
    m_held.clear();
    return rest;
}
