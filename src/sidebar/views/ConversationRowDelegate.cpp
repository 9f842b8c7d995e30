/*
 * Measures, paints and edits the rows of the conversation list. sizeHint() and paint() break
 * titles with the same titleLines() and textWidth(), so a row is as tall as what is drawn in it; a
 * change to spacing in one has to be made in the other. The view asks for sizes often, so line
 * counts are cached for one font and width at a time. An edit ends in the renameCommitted signal
 * and leaves the model alone.
 */
#include "sidebar/views/ConversationRowDelegate.h"

#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "sidebar/views/ConversationListView.h"
#include "sidebar/views/SidebarItemDelegate.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

namespace {
using Kind = ConversationListView::Kind;

constexpr int inset = 4; // above and below a conversation row
constexpr int iconSize = 16;
constexpr int gap = 10; // between the image and the text
constexpr int sidePadding = 8;
constexpr int lineGap = 4; // between title and subtitle

// A row without a KindRole reads as 0 and so counts as a conversation.
Kind kindOf(const QModelIndex& index) {
    return Kind(index.data(ConversationListView::KindRole).toInt());
}

QFont captionFont(const QFont& base) {
    return Typography::sized(base, Typography::caption);
}

} // namespace

// Breaks a title into at most two lines: the first as the text layout wraps it, the second holding
// all the rest, elided to `width`. Line feeds become line separators because the layout breaks at
// those. With enough width, "Fix login", "and tests" and "now" on three lines give "Fix login" and
// "and tests now".
QStringList ConversationRowDelegate::titleLines(QString title, const QFont& font, int width) {
    title.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QStringList lines;
    QTextLayout layout(title, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (first.isValid()) {
        first.setLineWidth(width);
        // The second line starts where a character starts: a sequence of
        // emoji is never parted between the lines.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, title);
        characters.setPosition(first.textStart() + first.textLength());
        if (!characters.isAtBoundary())
            characters.toPreviousBoundary();
        // The first line takes at least one position, even when stepping back to a character
        // boundary would reach its start; otherwise it would be empty and the second would hold
        // the whole title.
        const qsizetype end = std::max(characters.position(), qsizetype(first.textStart() + 1));
        lines << title.mid(first.textStart(), end - first.textStart()).trimmed();
        if (end < title.size()) {
            QString rest = title.mid(end);
            // Further breaks in the rest turn into spaces, as there is no third line to put them
            // on.
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
        }
    }
    layout.endLayout();
    return lines;
}

namespace {

// The width left for text beside the image. An option without a width is taken as 360 wide, which
// gives 360 - 16 - 16 - 10 - 8 = 310. The floor of 40 keeps a very narrow list from asking for a
// zero or negative line width.
int textWidth(const QStyleOptionViewItem& option) {
    const int width = option.rect.width() > 0 ? option.rect.width() : 360;
    return std::max(40, width - 2 * sidePadding - iconSize - gap - 8);
}
} // namespace

QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = option.rect.width() > 0 ? option.rect.width() : 360;
    switch (kindOf(index)) {
    case Kind::dayHeader:
        // The 10 above and 2 below are the same margins that paint() takes off the header's
        // rectangle.
        return {width, 10 + QFontMetrics(captionFont(option.font)).height() + 2};
    case Kind::loading:
        return {width, 6 + 16 + 6};
    case Kind::conversation:
        break;
    }
    const QFontMetrics title(option.font);
    const int lines = titleLineCount(index.data(Qt::DisplayRole).toString(), option.font, textWidth(option));
    // With a title line spacing of 17 and a caption height of 14, two lines need 2 * 17 + 4 + 14 =
    // 52, and 60 with the insets. A row is never lower than the image, which paint() sets 2 below
    // the row's top.
    const int height =
        std::max(1, lines) * title.lineSpacing() + lineGap + QFontMetrics(captionFont(option.font)).height();
    return {width, inset + std::max(height, iconSize + 2) + inset};
}

// Returns the number of lines from the cache, laying out a title only when it is first met. The
// entries hold for a single width and font, so a change of either drops them all. Past 4096 titles
// the cache is also emptied, which bounds its size as titles come and go.
int ConversationRowDelegate::titleLineCount(const QString& title, const QFont& font, int width) const {
    constexpr qsizetype kept = 4096;
    if (width != m_lineCountWidth || font != m_lineCountFont || m_lineCounts.size() > kept) {
        m_lineCounts.clear();
        m_lineCountWidth = width;
        m_lineCountFont = font;
    }
    if (const auto found = m_lineCounts.constFind(title); found != m_lineCounts.cend())
        return *found;
    const int lines = int(titleLines(title, font, width).size());
    m_lineCounts.insert(title, lines);
    return lines;
}

// Draws one row by its kind. Each early return has to restore the painter first, or the clip and
// pen set here would carry over to the next row.
void ConversationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const QPalette& palette = option.palette;
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    painter->save();
    // A row paints only itself: a letter under a stack of marks stays off its neighbours.
    painter->setClipRect(option.rect, Qt::IntersectClip);
    painter->setRenderHint(QPainter::Antialiasing);
    switch (kindOf(index)) {
    case Kind::dayHeader: {
        QFont font = captionFont(option.font);
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(secondary);
        painter->drawText(option.rect.adjusted(sidePadding, 10, -sidePadding, -2), Typography::lineFlags,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    case Kind::loading: {
        QRectF spinner(0, 0, 16, 16);
        spinner.moveCenter(QRectF(option.rect).center());
        // The spinner's phase comes from the clock, in seconds, so the delegate keeps no animation
        // state and each repaint shows the current position.
        SidebarItemDelegate::paintSpinner(*painter, spinner, secondary,
                                          QDateTime::currentMSecsSinceEpoch() / 1000.0);
        painter->restore();
        return;
    }
    case Kind::conversation:
        break;
    }

    const QRect row = option.rect.adjusted(sidePadding, inset, -sidePadding, -inset);
    // A row both selected and under the pointer gets the stronger selection fill. The fill spans
    // nearly the whole item, beyond the insets that bound the text.
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        QColor fill = palette.color(QPalette::Highlight);
        fill.setAlphaF(option.state & QStyle::State_Selected ? 0.22f : 0.08f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(option.rect.adjusted(2, 1, -2, -1)), 6, 6);
    }
    const QRect iconRect(row.left(), row.top() + 2, iconSize, iconSize);
    const QPixmap icon =
        SymbolIcon::pixmap(index.data(ConversationListView::IconRole).toString(), QSize(iconSize, iconSize),
                           secondary, painter->device()->devicePixelRatioF());
    if (!icon.isNull())
        painter->drawPixmap(iconRect, icon);

    // QRect::right() is the last pixel inside, hence the 1: in a row starting at 0 the image
    // covers 8 to 23 and the text begins at 34. updateEditorGeometry() arrives at the same edge.
    const int left = iconRect.right() + 1 + gap;
    const int width = textWidth(option);
    const QFontMetrics titleMetrics(option.font);
    painter->setFont(option.font);
    painter->setPen(palette.color(QPalette::Text));
    int y = row.top();
    // Each line paints within its own box and a little of its neighbours'
    // (where tall scripts reach), so a letter under a stack of marks stays
    // off the line above it.
    const auto lineClip = [&](int top, int height) {
        const int reach = height / 4;
        return QRect(option.rect.left(), top - reach, option.rect.width(), height + 2 * reach)
            .intersected(option.rect);
    };
    for (const QString& line : titleLines(index.data(Qt::DisplayRole).toString(), option.font, width)) {
        // An intersecting clip can only shrink the one in force, so each line's clip is undone
        // before the next; without that, the second line would be cut to the first one's box.
        painter->save();
        painter->setClipRect(lineClip(y, titleMetrics.lineSpacing()), Qt::IntersectClip);
        painter->drawText(QRect(left, y, width, titleMetrics.height()), Typography::lineFlags, line);
        painter->restore();
        y += titleMetrics.lineSpacing();
    }
    // The loop moved on by full line spacing, which includes the font's leading. Taking that out
    // leaves lineGap below the last title box: with a spacing of 17 and a height of 16, y grows by
    // 3.
    y += lineGap - (titleMetrics.lineSpacing() - titleMetrics.height());

    const QFont caption = captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    painter->setFont(caption);
    QString subtitle = index.data(ConversationListView::SubtitleRole).toString();
    const bool sending = index.data(ConversationListView::SendingRole).toBool();
    const QString marker = QStringLiteral("working...");
    const QString dot = QStringLiteral(" · ");
    // Room for the marker is set aside before the subtitle is elided, so a long subtitle shortens
    // and the marker stays visible. Of 310, a marker taking 70 leaves the subtitle 240; in a very
    // narrow row the remainder stops at 0.
    const int markerWidth = sending ? captionMetrics.horizontalAdvance(dot + marker) + 1 : 0;
    subtitle = captionMetrics.elidedText(subtitle, Qt::ElideRight, std::max(0, width - markerWidth));
    painter->setPen(secondary);
    painter->setClipRect(lineClip(y, captionMetrics.lineSpacing()), Qt::IntersectClip);
    const QRect line(left, y, width, captionMetrics.height());
    painter->drawText(line, Typography::lineFlags, subtitle);
    if (sending) {
        // Measured on the elided subtitle, so the dot and marker follow directly on what was
        // drawn.
        int x = left + captionMetrics.horizontalAdvance(subtitle) + 1;
        painter->drawText(QRect(x, y, width, captionMetrics.height()), Typography::lineFlags, dot);
        x += captionMetrics.horizontalAdvance(dot) + 1;
        // The gradient spans just the marker's own width, so both end colours show within the
        // word.
        QLinearGradient green(x, 0, x + captionMetrics.horizontalAdvance(marker), 0);
        green.setColorAt(0, QColor(0x34, 0xc7, 0x59));
        green.setColorAt(1, QColor(0x28, 0xa7, 0x45));
        painter->setPen(QPen(QBrush(green), 1));
        painter->drawText(QRect(x, y, width, captionMetrics.height()), Typography::lineFlags, marker);
    }
    painter->restore();
}

// Day headers and loading rows get no editor, whatever their flags say.
QWidget* ConversationRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                               const QModelIndex& index) const {
    if (kindOf(index) != Kind::conversation)
        return nullptr;
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("content.conversation.rename"));
    field->setPlaceholderText(QStringLiteral("Title"));
    field->setFrame(false);
    return field;
}

void ConversationRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* field = qobject_cast<QLineEdit*>(editor))
        field->setText(index.data(Qt::DisplayRole).toString());
}

// Hands the typed text on as a signal and writes nothing to the model. The row's title changes
// once rows are made again from the stored conversation.
void ConversationRowDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                           const QModelIndex& index) const {
    auto* field = qobject_cast<QLineEdit*>(editor);
    if (!field)
        return;
    // The text as typed: the store trims it, and clears the title when nothing is left.
    Q_EMIT renameCommitted(index.data(ConversationListView::ConversationRole).value<PersistentIdentifier>(),
                           field->text());
}

// Lays the field over the title's first line, starting where the text does, with 4 added to the
// font's height. A title of two lines is also edited in this one line.
void ConversationRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                   const QModelIndex&) const {
    const QRect row = option.rect.adjusted(sidePadding, inset, -sidePadding, -inset);
    const int left = row.left() + iconSize + gap;
    editor->setGeometry(left, row.top(), row.right() - left, QFontMetrics(option.font).height() + 4);
}
