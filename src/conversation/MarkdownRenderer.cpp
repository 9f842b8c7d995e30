#include "conversation/MarkdownRenderer.h"

#include "support/Log.h"

namespace {

struct Style {
    bool strong = false;
    bool emphasis = false;
    bool strikethrough = false;
    QString link;
};

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') ||
           (u >= '{' && u <= '~');
}

class Parser {
public:
    explicit Parser(const QString& text) : m_text(text) {}

    AttributedText run() {
        parse(0, m_text.size(), Style{});
        flush();
        return m_out;
    }

private:
    void append(const QString& piece, const Style& style, bool code = false) {
        if (piece.isEmpty())
            return;
        if (!m_out.isEmpty()) {
            TextRun& last = m_out.last();
            if (last.strong == style.strong && last.emphasis == style.emphasis &&
                last.strikethrough == style.strikethrough && last.code == code && last.link == style.link) {
                last.text += piece;
                return;
            }
        }
        m_out.append(TextRun{piece, style.strong, style.emphasis, style.strikethrough, code, style.link});
    }
    void flush() {}

    // Length of the run of `c` starting at `i`.
    qsizetype runLength(qsizetype i, qsizetype end, QChar c) const {
        qsizetype n = 0;
        while (i + n < end && m_text[i + n] == c)
            ++n;
        return n;
    }

    // Index of the closing backtick run of exactly `n`, or -1.
    qsizetype closingBackticks(qsizetype from, qsizetype end, qsizetype n) const {
        qsizetype i = from;
        while (i < end) {
            if (m_text[i] == u'`') {
                const qsizetype len = runLength(i, end, u'`');
                if (len == n)
                    return i;
                i += len;
            } else {
                ++i;
            }
        }
        return -1;
    }

    // Skips a code span starting at `i` (for delimiter searches); returns the index after it.
    qsizetype skipCode(qsizetype i, qsizetype end) const {
        const qsizetype n = runLength(i, end, u'`');
        const qsizetype close = closingBackticks(i + n, end, n);
        return close < 0 ? i + n : close + n;
    }

    bool canOpen(qsizetype i, qsizetype len, qsizetype end, QChar c) const {
        const qsizetype after = i + len;
        if (after >= end || m_text[after].isSpace())
            return false;
        if (c == u'_' && i > 0 && m_text[i - 1].isLetterOrNumber())
            return false;
        return true;
    }

    bool canClose(qsizetype i, qsizetype len, qsizetype end, QChar c) const {
        if (i == 0 || m_text[i - 1].isSpace())
            return false;
        if (c == u'_' && i + len < end && m_text[i + len].isLetterOrNumber())
            return false;
        return true;
    }

    // The closing delimiter of exactly `len` characters `c`, or -1.
    qsizetype findClose(qsizetype from, qsizetype end, QChar c, qsizetype len) const {
        qsizetype i = from;
        while (i < end) {
            const QChar ch = m_text[i];
            if (ch == u'\\' && i + 1 < end) {
                i += 2;
            } else if (ch == u'`') {
                i = skipCode(i, end);
            } else if (ch == c) {
                const qsizetype n = runLength(i, end, c);
                if (n >= len && canClose(i, len, end, c) && i > from)
                    return i;
                i += n;
            } else {
                ++i;
            }
        }
        return -1;
    }

    // "[text](target)" starting at `i`: the end of the text and of the whole link.
    bool matchLink(qsizetype i, qsizetype end, qsizetype& textEnd, qsizetype& linkEnd,
                   QString& target) const {
        int depth = 0;
        qsizetype j = i;
        for (; j < end; ++j) {
            const QChar ch = m_text[j];
            if (ch == u'\\') {
                ++j;
            } else if (ch == u'`') {
                j = skipCode(j, end) - 1;
            } else if (ch == u'[') {
                ++depth;
            } else if (ch == u']' && --depth == 0) {
                break;
            }
        }
        if (j >= end || j + 1 >= end || m_text[j + 1] != u'(')
            return false;
        textEnd = j;
        qsizetype k = j + 2;
        while (k < end && m_text[k] == u' ')
            ++k;
        qsizetype targetStart = k;
        qsizetype targetEnd;
        if (k < end && m_text[k] == u'<') {
            const qsizetype close = m_text.indexOf(u'>', k + 1);
            if (close < 0 || close >= end)
                return false;
            targetStart = k + 1;
            targetEnd = close;
            k = close + 1;
        } else {
            int parens = 0;
            while (k < end && !m_text[k].isSpace()) {
                if (m_text[k] == u'(')
                    ++parens;
                else if (m_text[k] == u')') {
                    if (parens == 0)
                        break;
                    --parens;
                }
                ++k;
            }
            targetEnd = k;
        }
        // An optional title in quotes is read over and dropped.
        while (k < end && m_text[k] == u' ')
            ++k;
        if (k < end && (m_text[k] == u'"' || m_text[k] == u'\'')) {
            const QChar quote = m_text[k];
            const qsizetype close = m_text.indexOf(quote, k + 1);
            if (close < 0 || close >= end)
                return false;
            k = close + 1;
            while (k < end && m_text[k] == u' ')
                ++k;
        }
        if (k >= end || m_text[k] != u')')
            return false;
        target = m_text.mid(targetStart, targetEnd - targetStart);
        linkEnd = k + 1;
        return true;
    }

    void parse(qsizetype begin, qsizetype end, const Style& style) {
        QString pending;
        auto emitPending = [&] {
            append(pending, style);
            pending.clear();
        };
        qsizetype i = begin;
        while (i < end) {
            const QChar c = m_text[i];
            if (c == u'\\' && i + 1 < end && isAsciiPunctuation(m_text[i + 1])) {
                pending += m_text[i + 1];
                i += 2;
                continue;
            }
            if (c == u'`') {
                const qsizetype n = runLength(i, end, u'`');
                const qsizetype close = closingBackticks(i + n, end, n);
                if (close < 0) {
                    pending += m_text.mid(i, n);
                    i += n;
                    continue;
                }
                QString content = m_text.mid(i + n, close - i - n);
                if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
                    !content.trimmed().isEmpty())
                    content = content.mid(1, content.size() - 2);
                emitPending();
                append(content, style, true);
                i = close + n;
                continue;
            }
            if (c == u'[' && style.link.isEmpty()) {
                qsizetype textEnd = 0, linkEnd = 0;
                QString target;
                if (matchLink(i, end, textEnd, linkEnd, target)) {
                    emitPending();
                    Style inner = style;
                    inner.link = target.isEmpty() ? QStringLiteral("#") : target;
                    parse(i + 1, textEnd, inner);
                    i = linkEnd;
                    continue;
                }
            }
            if (c == u'*' || c == u'_' || c == u'~') {
                const qsizetype n = runLength(i, end, c);
                qsizetype len = 0;
                if (c == u'~')
                    len = n == 2 ? 2 : 0;
                else
                    len = qMin<qsizetype>(n, 3);
                if (len > 0 && canOpen(i, len, end, c)) {
                    const qsizetype close = findClose(i + len, end, c, len);
                    if (close > i + len) {
                        emitPending();
                        Style inner = style;
                        // "***x***" is strong and emphasis together.
                        if (c == u'~')
                            inner.strikethrough = true;
                        if (c != u'~' && len >= 2)
                            inner.strong = true;
                        if (c != u'~' && len != 2)
                            inner.emphasis = true;
                        parse(i + len, close, inner);
                        i = close + len;
                        continue;
                    }
                }
                pending += m_text.mid(i, n);
                i += n;
                continue;
            }
            pending += c;
            ++i;
        }
        emitPending();
    }

    const QString& m_text;
    AttributedText m_out;
};

} // namespace

namespace MarkdownRenderer {

AttributedText attributedString(const QString& text) {
    Z_TRACE_FREE();
    return Parser(text).run();
}

QString plainText(const AttributedText& text) {
    QString out;
    for (const TextRun& run : text)
        out += run.text;
    return out;
}

} // namespace MarkdownRenderer
