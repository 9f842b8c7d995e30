#include "conversation/MarkdownRenderer.h"

#include "support/Log.h"

#include <algorithm>
#include <array>
#include <vector>

// One pass over the text, as CommonMark parsers do (cmark's inlines.c): code
// spans are found through a table of backtick runs, emphasis through a stack
// of delimiter runs with lower bounds for the openers already looked at, links
// through a stack of brackets that is deactivated once and not walked again.
// No opener is ever looked for twice, so the time is linear in the text
// whatever it holds (a megabyte of "[" or of "*a " included).

namespace {

bool isAsciiPunctuation(char16_t u) {
    return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') ||
           (u >= '{' && u <= '~');
}

bool isPunctuation(QChar c) {
    return isAsciiPunctuation(c.unicode()) || c.isPunct() || c.isSymbol();
}

// The characters inline markdown acts on.
bool isMarker(char16_t u) {
    return u == '\\' || u == '`' || u == '*' || u == '_' || u == '~' || u == '[' || u == ']';
}

// How far past the end of what is shown the text is read for the closers of
// what opens before it: a run cut short stays styled to the cut.
constexpr int lookAhead = 256 * 1024;

class Parser {
public:
    // Reads `text` up to a little past `shown` and gives its first `shown` code units.
    Parser(const QString& text, int shown)
        : m_text(text), m_n(int(std::min<qsizetype>(text.size(), qsizetype(shown) + lookAhead))),
          m_shown(std::min(shown, m_n)) {}

    AttributedText run() {
        const auto markers = std::count_if(m_text.cbegin(), m_text.cbegin() + m_n,
                                           [](QChar c) { return isMarker(c.unicode()); });
        if (markers == 0)
            return m_shown == 0 ? AttributedText{} : AttributedText{TextRun{m_text.first(m_shown)}};
        // At most an item per marker character and one between each two.
        m_items.reserve(size_t(2 * markers + 1));
        scanBacktickRuns();
        int i = 0;
        while (i < m_n) {
            const char16_t c = m_text[i].unicode();
            if (c == '\\') {
                if (i + 1 < m_n && isAsciiPunctuation(m_text[i + 1].unicode())) {
                    addSource(i + 1, 1);
                    i += 2;
                } else {
                    addSource(i, 1);
                    ++i;
                }
            } else if (c == '`') {
                i = codeSpan(i);
            } else if (c == '*' || c == '_' || c == '~') {
                i = delimiterRun(i, c);
            } else if (c == '[') {
                m_brackets.push_back(Bracket{pushFixed(i, 1), true});
                ++i;
            } else if (c == ']') {
                i = closeBracket(i);
            } else {
                int j = i + 1;
                while (j < m_n && !isMarker(m_text[j].unicode()))
                    ++j;
                addSource(i, j - i);
                i = j;
            }
        }
        processEmphasis(-1);
        return flatten();
    }

private:
    struct Item {
        int start;
        int len;
        bool code = false;  // the content of a code span
        bool fixed = false; // a delimiter run or a bracket: never extended
    };
    struct Delimiter {
        int item;
        char16_t c;
        int orig;
        bool canOpen;
        bool canClose;
        int prev = -1;
        int next = -1;
    };
    struct Bracket {
        int item;
        bool active;
    };
    enum StyleKind : quint8 { Strong, Emphasis, Strike };
    struct StyleRange {
        int from; // items [from, to)
        int to;
        StyleKind kind;
    };
    struct LinkRange {
        int from;
        int to;
        QString target;
    };

    // ---- items

    void addSource(int start, int len) {
        if (len <= 0)
            return;
        if (!m_items.empty()) {
            Item& last = m_items.back();
            if (!last.code && !last.fixed && last.start + last.len == start) {
                last.len += len;
                return;
            }
        }
        m_items.push_back(Item{start, len});
    }
    int pushFixed(int start, int len) {
        m_items.push_back(Item{start, len, false, true});
        return int(m_items.size()) - 1;
    }

    // ---- code spans

    int runLength(int i, char16_t c) const {
        int j = i;
        while (j < m_n && m_text[j].unicode() == c)
            ++j;
        return j - i;
    }

    // Every maximal run of backticks, by length: a closer is looked up, not searched for.
    void scanBacktickRuns() {
        for (int i = 0; i < m_n;) {
            if (m_text[i].unicode() == '`') {
                const int len = runLength(i, '`');
                if (size_t(len) >= m_runsByLength.size())
                    m_runsByLength.resize(size_t(len) + 1);
                m_runsByLength[size_t(len)].push_back(i);
                i += len;
            } else {
                ++i;
            }
        }
    }

    // The first maximal run of exactly `len` backticks that starts at or after `from`, or -1.
    int closingBackticks(int from, int len) const {
        if (size_t(len) >= m_runsByLength.size())
            return -1;
        const std::vector<int>& starts = m_runsByLength[size_t(len)];
        const auto it = std::lower_bound(starts.begin(), starts.end(), from);
        return it == starts.end() ? -1 : *it;
    }

    int codeSpan(int i) {
        const int n = runLength(i, '`');
        const int close = closingBackticks(i + n, n);
        if (close < 0) {
            addSource(i, n);
            return i + n;
        }
        int start = i + n;
        int len = close - start;
        if (len >= 2 && m_text[start] == u' ' && m_text[close - 1] == u' ') {
            bool allSpaces = true;
            for (int k = start; k < close && allSpaces; ++k)
                allSpaces = m_text[k].isSpace();
            if (!allSpaces) {
                ++start;
                len -= 2;
            }
        }
        m_items.push_back(Item{start, len, true, false});
        return close + n;
    }

    // ---- emphasis and strikethrough

    int delimiterRun(int i, char16_t c) {
        const int n = runLength(i, c);
        if (c == u'~' && n != 2) { // only "~~" strikes through; "~/path" stays as typed
            addSource(i, n);
            return i + n;
        }
        const QChar before = i == 0 ? QChar(u'\n') : m_text[i - 1];
        const QChar after = i + n >= m_n ? QChar(u'\n') : m_text[i + n];
        const bool leftFlanking =
            !after.isSpace() && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
        const bool rightFlanking =
            !before.isSpace() && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
        bool canOpen = leftFlanking, canClose = rightFlanking;
        if (c == u'_') {
            canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        }
        const int item = pushFixed(i, n);
        if (canOpen || canClose) {
            Delimiter d{item, c, n, canOpen, canClose, m_lastDelimiter, -1};
            m_delimiters.push_back(d);
            const int index = int(m_delimiters.size()) - 1;
            if (m_lastDelimiter >= 0)
                m_delimiters[size_t(m_lastDelimiter)].next = index;
            m_lastDelimiter = index;
        }
        return i + n;
    }

    void removeDelimiter(int index) {
        Delimiter& d = m_delimiters[size_t(index)];
        if (d.prev >= 0)
            m_delimiters[size_t(d.prev)].next = d.next;
        if (d.next >= 0)
            m_delimiters[size_t(d.next)].prev = d.prev;
        else
            m_lastDelimiter = d.prev;
        d.prev = d.next = -1;
    }

    static int bucket(char16_t c, bool canOpen, int orig) {
        const int ch = c == u'*' ? 0 : c == u'_' ? 1 : 2;
        return ch * 6 + (canOpen ? 3 : 0) + orig % 3;
    }

    // Matches the delimiters of items after `bottomItem`, then drops them from the stack.
    void processEmphasis(int bottomItem) {
        int closer = m_lastDelimiter;
        if (closer < 0 || m_delimiters[size_t(closer)].item <= bottomItem)
            return;
        while (m_delimiters[size_t(closer)].prev >= 0 &&
               m_delimiters[size_t(m_delimiters[size_t(closer)].prev)].item > bottomItem)
            closer = m_delimiters[size_t(closer)].prev;
        std::array<int, 18> openersBottom;
        openersBottom.fill(bottomItem);
        while (closer >= 0) {
            const Delimiter& cl = m_delimiters[size_t(closer)];
            if (!cl.canClose) {
                closer = cl.next;
                continue;
            }
            const int key = bucket(cl.c, cl.canOpen, cl.orig);
            int opener = cl.prev;
            bool found = false;
            while (opener >= 0 && m_delimiters[size_t(opener)].item > openersBottom[size_t(key)]) {
                const Delimiter& op = m_delimiters[size_t(opener)];
                if (op.canOpen && op.c == cl.c) {
                    const bool oddMatch = cl.c != u'~' && (cl.canOpen || op.canClose) && cl.orig % 3 != 0 &&
                                          (op.orig + cl.orig) % 3 == 0;
                    if (!oddMatch) {
                        found = true;
                        break;
                    }
                }
                opener = op.prev;
            }
            if (found) {
                closer = matchEmphasis(opener, closer);
            } else {
                const int below = cl.prev;
                openersBottom[size_t(key)] =
                    std::max(bottomItem, below >= 0 ? m_delimiters[size_t(below)].item : -1);
                const int next = cl.next;
                if (!cl.canOpen)
                    removeDelimiter(closer);
                closer = next;
            }
        }
        // Whatever is left above the bottom stays literal.
        while (m_lastDelimiter >= 0 && m_delimiters[size_t(m_lastDelimiter)].item > bottomItem)
            removeDelimiter(m_lastDelimiter);
    }

    // Wraps the items between an opener and a closer; returns the next closer to look at.
    int matchEmphasis(int opener, int closer) {
        Delimiter& op = m_delimiters[size_t(opener)];
        Delimiter& cl = m_delimiters[size_t(closer)];
        Item& openItem = m_items[size_t(op.item)];
        Item& closeItem = m_items[size_t(cl.item)];
        const int use = (openItem.len >= 2 && closeItem.len >= 2) ? 2 : 1;
        openItem.len -= use;
        closeItem.start += use;
        closeItem.len -= use;
        const StyleKind kind = cl.c == u'~' ? Strike : use == 2 ? Strong : Emphasis;
        m_styles.push_back(StyleRange{op.item + 1, cl.item, kind});
        // The delimiters between them can no longer match anything.
        for (int d = cl.prev; d >= 0 && d != opener;) {
            const int prev = m_delimiters[size_t(d)].prev;
            removeDelimiter(d);
            d = prev;
        }
        if (openItem.len == 0)
            removeDelimiter(opener);
        if (closeItem.len == 0) {
            const int next = m_delimiters[size_t(closer)].next;
            removeDelimiter(closer);
            return next;
        }
        return closer;
    }

    // ---- links

    int closeBracket(int i) {
        if (m_brackets.empty()) {
            addSource(i, 1);
            return i + 1;
        }
        const Bracket bracket = m_brackets.back();
        m_brackets.pop_back();
        int linkEnd = 0;
        QString target;
        if (!bracket.active || !inlineLinkTail(i + 1, linkEnd, target)) {
            addSource(i, 1);
            return i + 1;
        }
        m_items[size_t(bracket.item)].len = 0; // the "[" is not shown
        processEmphasis(bracket.item);
        m_links.push_back(LinkRange{bracket.item + 1, int(m_items.size()),
                                    target.isEmpty() ? QStringLiteral("#") : target});
        // No link inside a link: the brackets below can no longer open one. Those
        // below an inactive one are inactive already, so each is walked once.
        for (auto it = m_brackets.rbegin(); it != m_brackets.rend() && it->active; ++it)
            it->active = false;
        return linkEnd;
    }

    // The first `c` at or after `from`, or -1. Searches go forward through the
    // text as the brackets close, so each character is looked at once.
    int nextIndexOf(char16_t c, int from) {
        Search& s = c == u'>' ? m_searches[0] : c == u'"' ? m_searches[1] : m_searches[2];
        if (s.from >= 0 && from >= s.from && (s.result < 0 || s.result >= from))
            return s.result;
        s.from = from;
        s.result = from < m_n ? int(QStringView(m_text).first(m_n).indexOf(QChar(c), from)) : -1;
        return s.result;
    }

    // Where a bare destination starting at `k` ends: at white space, at the end,
    // or at a ")" that closes no "(" of the destination.
    int destinationEnd(int k) {
        int parens = 0;
        const int direct = std::min(m_n, k + 256);
        int j = k;
        for (; j < direct; ++j) {
            const char16_t u = m_text[j].unicode();
            if (m_text[j].isSpace())
                return j;
            if (u == '(') {
                ++parens;
            } else if (u == ')') {
                if (parens == 0)
                    return j;
                --parens;
            }
        }
        if (j >= m_n)
            return m_n;
        // A long destination: answered from tables made once for the whole text.
        buildDestinationTables();
        const int space = m_nextSpace[size_t(k)];
        const int close = m_nextCloseAtLevel[size_t(k)];
        if (close >= 0 && close < space)
            return close;
        return space;
    }

    void buildDestinationTables() {
        if (!m_nextSpace.empty())
            return;
        m_nextSpace.assign(size_t(m_n) + 1, m_n);
        m_nextCloseAtLevel.assign(size_t(m_n) + 1, -1);
        std::vector<int> level(size_t(m_n) + 1, 0); // "(" minus ")" before each position
        for (int i = 0; i < m_n; ++i) {
            const char16_t u = m_text[i].unicode();
            level[size_t(i) + 1] = level[size_t(i)] + (u == '(' ? 1 : u == ')' ? -1 : 0);
        }
        std::vector<int> closeAt(size_t(2 * m_n) + 3, -1); // by level + n + 1: the nearest ")" to the right
        for (int i = m_n - 1; i >= 0; --i) {
            m_nextSpace[size_t(i)] = m_text[i].isSpace() ? i : m_nextSpace[size_t(i) + 1];
            const size_t slot = size_t(level[size_t(i)] + m_n + 1);
            if (m_text[i].unicode() == ')')
                closeAt[slot] = i;
            m_nextCloseAtLevel[size_t(i)] = closeAt[slot];
        }
    }

    // "(target)" or "(<target> "title")" right after a "]".
    bool inlineLinkTail(int p, int& linkEnd, QString& target) {
        if (p >= m_n || m_text[p] != u'(')
            return false;
        int k = p + 1;
        while (k < m_n && m_text[k] == u' ')
            ++k;
        int targetStart = k;
        int targetEnd;
        if (k < m_n && m_text[k] == u'<') {
            const int close = nextIndexOf(u'>', k + 1);
            if (close < 0)
                return false;
            targetStart = k + 1;
            targetEnd = close;
            k = close + 1;
        } else {
            k = destinationEnd(k);
            targetEnd = k;
        }
        // An optional title in quotes is read over and dropped.
        while (k < m_n && m_text[k] == u' ')
            ++k;
        if (k < m_n && (m_text[k] == u'"' || m_text[k] == u'\'')) {
            const int close = nextIndexOf(m_text[k].unicode(), k + 1);
            if (close < 0)
                return false;
            k = close + 1;
            while (k < m_n && m_text[k] == u' ')
                ++k;
        }
        if (k >= m_n || m_text[k] != u')')
            return false;
        target = m_text.mid(targetStart, targetEnd - targetStart);
        linkEnd = k + 1;
        return true;
    }

    // ---- runs

    AttributedText flatten() {
        const size_t count = m_items.size();
        std::vector<int> strong(count + 1, 0), emphasis(count + 1, 0), strike(count + 1, 0);
        for (const StyleRange& r : m_styles) {
            std::vector<int>& diff = r.kind == Strong ? strong : r.kind == Emphasis ? emphasis : strike;
            ++diff[size_t(r.from)];
            --diff[size_t(r.to)];
        }
        AttributedText out;
        int s = 0, e = 0, k = 0;
        size_t link = 0;
        for (size_t i = 0; i < count; ++i) {
            s += strong[i];
            e += emphasis[i];
            k += strike[i];
            while (link < m_links.size() && size_t(m_links[link].to) <= i)
                ++link;
            const Item& item = m_items[i];
            if (item.start >= m_shown)
                break;
            // What lies past the shown end was read only for the closers it holds.
            const int len = std::min(item.len, m_shown - item.start);
            if (len <= 0)
                continue;
            const bool inLink = link < m_links.size() && size_t(m_links[link].from) <= i;
            const QString& href = inLink ? m_links[link].target : m_noLink;
            const QStringView piece(m_text.constData() + item.start, len);
            if (!out.isEmpty()) {
                TextRun& last = out.last();
                if (last.strong == (s > 0) && last.emphasis == (e > 0) && last.strikethrough == (k > 0) &&
                    last.code == item.code && last.link == href) {
                    last.text += piece;
                    continue;
                }
            }
            out.append(TextRun{piece.toString(), s > 0, e > 0, k > 0, item.code, href});
        }
        return out;
    }

    struct Search {
        int from = -1;
        int result = -1;
    };

    const QString& m_text;
    const int m_n;
    const int m_shown;
    const QString m_noLink;
    std::vector<Item> m_items;
    std::vector<Delimiter> m_delimiters;
    int m_lastDelimiter = -1;
    std::vector<Bracket> m_brackets;
    std::vector<StyleRange> m_styles;
    std::vector<LinkRange> m_links;
    std::vector<std::vector<int>> m_runsByLength;
    std::array<Search, 3> m_searches;
    std::vector<int> m_nextSpace;
    std::vector<int> m_nextCloseAtLevel;
};

} // namespace

namespace MarkdownRenderer {

AttributedText attributedString(const QString& text) {
    Z_TRACE_FREE();
    return Parser(text, int(text.size())).run();
}

AttributedText attributedStart(const QString& text, qsizetype shown) {
    Z_TRACE_FREE();
    return Parser(text, int(std::clamp<qsizetype>(shown, 0, text.size()))).run();
}

QString plainText(const AttributedText& text) {
    QString out;
    for (const TextRun& run : text)
        out += run.text;
    return out;
}

} // namespace MarkdownRenderer
