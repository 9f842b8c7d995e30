#include "shell/views/Typography.h"

#include "support/FontCoverage.h"
#include "support/TerminalCells.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Typography {

int pixels(qreal points) {
    return qMax(1, int(std::ceil(points - 0.5)));
}

QFont sized(const QFont& base, qreal points) {
    QFont font = base;
    font.setPixelSize(pixels(points));
    return font;
}

QFont scaled(const QFont& base, qreal factor) {
    QFont font = base;
    if (base.pixelSize() > 0)
        font.setPixelSize(qMax(1, qRound(base.pixelSize() * factor)));
    else if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

QFont resolved(QFont font) {
    font.setFamilies({QFontInfo(font).family()});
    return font;
}

QFont monospaced(qreal points) {
    return resolved(sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points));
}

namespace {

// Whether any character of `text` may be drawn by another face than a
// fixed one's, or as emoji: below U+0300 every fixed face draws it alike.
bool beyondLatin(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x300; });
}

// What one cluster takes on a line in `font`, as Qt lays it out with its
// fallback faces; kept per face and size (a view paints the same few
// symbols again and again), and let go past a few thousand.
qreal advanceOf(const QFont& font, const QFontMetricsF& metrics, const QString& cluster) {
    static QHash<QString, QHash<QString, qreal>> advances;
    QHash<QString, qreal>& ofFont = advances[font.key()];
    if (ofFont.size() > 4096)
        ofFont.clear();
    const auto found = ofFont.constFind(cluster);
    if (found != ofFont.cend())
        return *found;
    return ofFont.insert(cluster, metrics.horizontalAdvance(cluster)).value();
}

QTextCharFormat emojiFormat(const QString& emoji) {
    QTextCharFormat format;
    format.setFontFamilies(QStringList{emoji});
    return format;
}

// Each cluster of `text` beyond Latin, with `handle(start, length, cluster)`.
template <typename Handle> void eachCluster(QStringView text, Handle&& handle) {
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end > 0; end = clusters.toNextBoundary()) {
        const QStringView cluster = text.sliced(start, end - start);
        if (beyondLatin(cluster))
            handle(start, end - start, cluster);
        start = end;
    }
}

// Appends `format` over [start, start + length), joined to the last range
// where it continues it with the same format.
void append(QList<QTextLayout::FormatRange>& formats, qsizetype start, qsizetype length,
            const QTextCharFormat& format) {
    if (!formats.isEmpty() && formats.back().start + formats.back().length == start &&
        formats.back().format == format) {
        formats.back().length += int(length);
        return;
    }
    formats.append({int(start), int(length), format});
}

} // namespace

QList<QTextLayout::FormatRange> emojiFormats(QStringView text) {
    QList<QTextLayout::FormatRange> formats;
    const QString emoji = FontCoverage::emojiFamily();
    if (emoji.isEmpty() || !beyondLatin(text))
        return formats;
    const QTextCharFormat format = emojiFormat(emoji);
    eachCluster(text, [&](qsizetype start, qsizetype length, QStringView cluster) {
        if (TerminalCells::isEmoji(cluster))
            append(formats, start, length, format);
    });
    return formats;
}

QList<QTextLayout::FormatRange> terminalFormats(const QFont& fixed, QStringView text) {
    QList<QTextLayout::FormatRange> formats;
    if (!beyondLatin(text))
        return formats;
    const QString emoji = FontCoverage::emojiFamily();
    const QFontMetricsF metrics(fixed);
    QFont emojiFont = fixed;
    emojiFont.setFamilies({emoji});
    const QFontMetricsF emojiMetrics(emojiFont);
    const qreal cell = metrics.horizontalAdvance(QLatin1Char(' '));
    eachCluster(text, [&](qsizetype start, qsizetype length, QStringView cluster) {
        const int cells = TerminalCells::cells(cluster);
        if (cells == 0)
            return;
        const bool asEmoji = !emoji.isEmpty() && TerminalCells::isEmoji(cluster);
        const QString written = cluster.toString();
        const qreal spare = cells * cell - (asEmoji ? advanceOf(emojiFont, emojiMetrics, written)
                                                    : advanceOf(fixed, metrics, written));
        // Within a hundredth of a pixel: drawn in its cells already.
        if (!asEmoji && std::abs(spare) < 0.01)
            return;
        QTextCharFormat format = asEmoji ? emojiFormat(emoji) : QTextCharFormat();
        // Added once after each cluster (Qt spaces clusters, not glyphs).
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(spare);
        append(formats, start, length, format);
    });
    return formats;
}

void applyFormats(QTextDocument& document, const QList<QTextLayout::FormatRange>& formats) {
    if (formats.isEmpty())
        return;
    QTextCursor cursor(&document);
    cursor.beginEditBlock(); // one change, laid out once
    for (const QTextLayout::FormatRange& range : formats) {
        cursor.setPosition(range.start);
        cursor.setPosition(range.start + range.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(range.format);
    }
    cursor.endEditBlock();
}

void drawFixedLine(QPainter& painter, const QRect& rect, const QFont& fixed, const QString& text) {
    const QList<QTextLayout::FormatRange> formats = terminalFormats(fixed, text);
    if (formats.isEmpty()) {
        painter.setFont(fixed);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs, text);
        return;
    }
    QTextLayout layout(text, fixed, painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(8 * QFontMetricsF(fixed).horizontalAdvance(QLatin1Char('x')));
    layout.setTextOption(option);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(1 << 20);
    layout.endLayout();
    if (!line.isValid())
        return;
    layout.draw(&painter, QPointF(rect.left(), rect.top() + (rect.height() - line.height()) / 2));
}

void apply(QWidget* widget, qreal points) {
    widget->setFont(sized(widget->font(), points));
}

int lineHeight(const QFont& font) {
    // Laid out as a painter draws text in a box: the height that box needs.
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, 1 << 16, 1 << 16), Qt::TextSingleLine, QStringLiteral("Xg_"))
        .height();
}

int textWidth(const QFont& font, const QString& text) {
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

QString elided(const QFont& font, const QString& text, int width) {
    return textWidth(font, text) <= width
               ? text
               : QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(width, 0));
}

} // namespace Typography
