#include "conversation/views/RichText.h"

#include "shell/views/TextLayoutCost.h"
#include "shell/views/Typography.h"

#include <QPalette>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace RichText {

namespace {

// Whether `text` holds a word longer than `longWord`.
bool hasLongWord(const QString& text) {
    qsizetype current = 0;
    for (const QChar c : text) {
        current = c.isSpace() ? 0 : current + 1;
        if (current > longWord)
            return true;
    }
    return false;
}

// Whether a break opportunity may go before `at`, a grapheme boundary of
// `text`: not after a virama or a joiner, which join what follows into one
// glyph with what precedes (a conjunct, a joined form).
bool mayBreakBefore(const QString& text, qsizetype at) {
    if (at == 0)
        return true;
    char32_t previous = text.at(at - 1).unicode();
    if (QChar::isLowSurrogate(previous) && at > 1 && text.at(at - 2).isHighSurrogate())
        previous = QChar::surrogateToUcs4(text.at(at - 2), text.at(at - 1));
    return previous != 0x200C && previous != 0x200D && QChar::combiningClass(previous) != 9;
}

// Walks `text` as the document will hold it once written with breaks:
// `inserted(at)` for each break opportunity put before text index `at`.
template <typename Inserted> QString breaksIn(const QString& text, Inserted&& inserted) {
    // Qt looks ahead to the end of a word for every line it breaks inside
    // that word, so a very long word (a minified JSON array, a megabyte of
    // "[") takes quadratic time to lay out. Such a word gets a break
    // opportunity every `longWord` characters or so, short words are left
    // alone. A break goes only between two user-perceived characters: one
    // inside a letter and its marks, a syllable or an emoji sequence would
    // draw its parts apart.
    if (!hasLongWord(text))
        return text;
    QString out;
    out.reserve(text.size() + text.size() / longWord + 1);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype boundary = 0; // the first grapheme boundary at or after i
    qsizetype current = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        while (boundary >= 0 && boundary < i)
            boundary = graphemes.toNextBoundary();
        if (c.isSpace()) {
            current = 0;
        } else if (++current > longWord && boundary == i && mayBreakBefore(text, i)) {
            inserted(i);
            out += zeroWidthSpace;
            current = 1;
        }
        out += c;
    }
    return out;
}

} // namespace

void WrittenText::insert(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
    const qsizetype base = m_text.size();
    const auto record = [this](int position, qsizetype shift) {
        if ((m_shifts.empty() ? 0 : m_shifts.back().second) == shift)
            return;
        if (!m_shifts.empty() && m_shifts.back().first == position)
            m_shifts.back().second = shift;
        else
            m_shifts.emplace_back(position, shift);
    };
    int position = cursor.position(); // where text index i lies, as i walks the text
    record(position, base - position);
    std::vector<qsizetype> breaks;
    const QString shown = breaksIn(text, [&breaks](qsizetype at) { breaks.push_back(at); });
    auto nextBreak = breaks.cbegin();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (nextBreak != breaks.cend() && *nextBreak == i) {
            ++nextBreak;
            ++position; // the break opportunity takes a position before i
            record(position, base + i - position);
        }
        if (i > 0 && text.at(i) == u'\n' && text.at(i - 1) == u'\r') {
            // The pair is one paragraph break: what follows takes the next position.
            record(position, base + i + 1 - position);
            continue;
        }
        ++position;
    }
    cursor.insertText(shown, format);
    m_text += text;
}

QString withBreaks(const QString& text) {
    return breaksIn(text, [](qsizetype) {});
}

void WrittenText::clear() {
    m_text.clear();
    m_shifts.clear();
}

qsizetype WrittenText::indexOf(int position) const {
    const auto after = std::upper_bound(m_shifts.cbegin(), m_shifts.cend(), position,
                                        [](int at, const auto& shift) { return at < shift.first; });
    const qsizetype shift = after == m_shifts.cbegin() ? 0 : std::prev(after)->second;
    return std::clamp<qsizetype>(position + shift, 0, m_text.size());
}

QString WrittenText::between(int from, int to) const {
    const qsizetype start = indexOf(from);
    return m_text.sliced(start, std::max<qsizetype>(0, indexOf(to) - start));
}

void write(QTextDocument& document, const AttributedText& text, const QPalette& palette,
           WrittenText& written) {
    document.clear();
    written.clear();
    QTextCursor cursor(&document);
    const QTextCharFormat base = cursor.charFormat();
    const QFont mono = Typography::monospaced(13);
    QColor codeBackground = palette.color(QPalette::PlaceholderText);
    codeBackground.setAlphaF(0.2f);
    cursor.beginEditBlock(); // one change, laid out once
    for (const TextRun& run : text) {
        QTextCharFormat format = base;
        if (run.strong)
            format.setFontWeight(QFont::Bold);
        if (run.emphasis)
            format.setFontItalic(true);
        if (run.strikethrough)
            format.setFontStrikeOut(true);
        if (run.code) {
            format.setFont(mono, QTextCharFormat::FontPropertiesSpecifiedOnly);
            format.setBackground(codeBackground);
        }
        if (!run.link.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(run.link);
            format.setForeground(palette.color(QPalette::Link));
            format.setFontUnderline(true);
        }
        written.insert(cursor, run.text, format);
    }
    // What no installed face draws is drawn without a search of every fallback face.
    TextLayoutCost::spareFallbackSearch(document);
    // An emoji sequence whole and in colour, as the fixed-width views draw it.
    Typography::applyFormats(document, Typography::emojiFormats(document.toPlainText()));
    cursor.endEditBlock();
}

} // namespace RichText
