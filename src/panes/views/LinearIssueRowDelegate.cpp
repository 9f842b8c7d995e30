/*
 * Measures and paints the three kinds of row in an issue list. sizeHint and paint use the same
 * width helpers and the same wrapping, so the height a row asks for fits the lines it later draws;
 * a change on one side has to be made on the other. For an issue row the badge is measured first,
 * the title wraps in what is left, and its line count then sets both the row's height and where
 * the identifier line starts. Nothing is kept here between calls: sizes and colours come from the
 * style option and the index's roles.
 */
#include "panes/views/LinearIssueRowDelegate.h"

#include "panes/LinearIssuesSectionState.h"
#include "panes/views/LinearContentIssuesSection.h"
#include "shell/views/Legible.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "shell/views/WrappedText.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

using Kind = LinearContentIssuesSection::Kind;
using StatusKind = LinearIssuesSectionState::Status::Kind;

constexpr int sidePadding = 8; // the list's own horizontal inset
constexpr int inset = 4;       // above and below an issue row
constexpr int iconWidth = 16;
// Counted from below the inset, so the icon starts 4 + 5 = 9 pixels under the row's top edge.
constexpr int iconTop = 5;
constexpr int gap = 10;       // between the row's parts
constexpr int lineGap = 5;    // between title and identifier line
constexpr int captionGap = 6; // between identifier and project
constexpr int minSpacer = 8;
constexpr int badgeSidePadding = 6;
constexpr int badgeTopPadding = 1;
constexpr int statusLines = 3; // a failure shows at most this many

Kind kindOf(const QModelIndex& index) {
    return Kind(index.data(LinearContentIssuesSection::KindRole).toInt());
}

QColor secondaryColor(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

QFont captionFont(const QFont& base) {
    return Typography::sized(base, Typography::caption);
}

QFont badgeFont(const QFont& base) {
    return Typography::sized(base, Typography::caption2);
}

// An option whose rectangle has no width yet is measured as 360 wide, so text still wraps at a
// usable width.
int rowWidth(const QStyleOptionViewItem& option) {
    return option.rect.width() > 0 ? option.rect.width() : 360;
}

// The text beside the icon takes what the row has, less the badge, which
// takes at most this share of it.
constexpr int badgeShareDivisor = 3;

// What is left after both side paddings, the icon and one gap: a row of 360 gives 360 - 16 - 16 -
// 10 = 318. A row narrower than 42 gives 0 instead of a negative width.
int textAndBadgeWidth(const QStyleOptionViewItem& option) {
    return std::max(0, rowWidth(option) - 2 * sidePadding - iconWidth - gap);
}

// Returns 0 when the row has no priority label, which the callers take as no badge. Otherwise it
// is the text plus padding, capped at a third of the shared width, though the cap itself never
// drops below the padding and an ellipsis. With 318 shared the cap is normally 106: a label 40
// wide gives 40 + 12 = 52, one 150 wide gives 106.
int badgeWidth(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QVariant label = index.data(LinearContentIssuesSection::PriorityLabelRole);
    if (!label.isValid())
        return 0;
    const QFontMetrics metrics(badgeFont(option.font));
    // A label longer than its share (a workspace may name priorities at
    // will) is cut there, never laid over the title.
    const int most = textAndBadgeWidth(option) / badgeShareDivisor;
    const int whole = Typography::textWidth(badgeFont(option.font), label.toString()) + 2 * badgeSidePadding;
    return std::min(whole, std::max(most, 2 * badgeSidePadding + metrics.horizontalAdvance(QChar(0x2026))));
}

// With 318 shared and a badge of 52 the title gets 318 - 10 - (8 + 10 + 52) = 238; without a badge
// it gets 318 - 10 - 8 = 300. The floor of 1 keeps the wrapping width positive in a very narrow
// row.
int titleWidth(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const int badge = badgeWidth(option, index);
    const int trailing = badge > 0 ? minSpacer + gap + badge : minSpacer;
    return std::max(1, textAndBadgeWidth(option) - gap - trailing);
}

// The 6 above and the 4 below are the margins paint takes off the row before it draws the caption,
// so the two places have to change together.
int captionRowHeight(const QStyleOptionViewItem& option) {
    return 6 + QFontMetrics(Typography::sized(option.font, Typography::subheadline)).height() + 4;
}

// Wraps beside a 16 pixel icon and a gap of 6, so a row of 360 leaves 322. The ready text is
// wrapped to this width too, although it is drawn without an icon.
QStringList statusTextLines(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const int width = rowWidth(option) - 2 * sidePadding - iconWidth - 6;
    return WrappedText::lines(index.data(Qt::DisplayRole).toString(), option.font, std::max(40, width),
                              statusLines);
}

// A ring with a gap: the spinner's still image.
void drawProgress(QPainter* painter, const QRect& box, const QColor& color) {
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    // Qt counts these angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // starts at twelve and runs 270 degrees clockwise to nine, which leaves the upper left quarter
    // open. The inset of 2 keeps the 2 pixel pen inside the box.
    painter->drawArc(box.adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
}

} // namespace

// Wraps the title to at most two lines to learn its height. paint places and clips the title by
// this rectangle and wraps again to its width, so both calls must keep the same line limit.
QRect LinearIssueRowDelegate::titleRect(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const int lines = int(
        WrappedText::lines(index.data(Qt::DisplayRole).toString(), option.font, titleWidth(option, index), 2)
            .size());
    return {option.rect.left() + sidePadding + iconWidth + gap, option.rect.top() + inset,
            titleWidth(option, index), lines * QFontMetrics(option.font).lineSpacing()};
}

QRect LinearIssueRowDelegate::badgeRect(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const int width = badgeWidth(option, index);
    if (width <= 0)
        return {};
    const int height = QFontMetrics(badgeFont(option.font)).height() + 2 * badgeTopPadding;
    // The + 1 is needed because QRect::right() is the last pixel inside. In a row from 0 to 359 a
    // badge of 52 starts at 359 - 8 - 52 + 1 = 300; the matching title of 238 starts at 34 and
    // ends before 272, which leaves 28 pixels free.
    return {option.rect.right() - sidePadding - width + 1, option.rect.top() + inset + iconTop, width,
            height};
}

// Both flags are needed: a selected row without State_Active keeps its ordinary icon and text
// colours.
bool LinearIssueRowDelegate::isEmphasized(const QStyleOptionViewItem& option) {
    return option.state.testFlag(QStyle::State_Selected) && option.state.testFlag(QStyle::State_Active);
}

QSize LinearIssueRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = rowWidth(option);
    switch (kindOf(index)) {
    case Kind::caption:
        return {width, captionRowHeight(option)};
    case Kind::status: {
        const int lines = int(statusTextLines(option, index).size());
        // The floor of 16 is the spinner's side, so a single short line still leaves room for it.
        // With a line spacing of 17, three lines give 8 + 51 + 8 = 67.
        return {width, 8 + std::max(16, lines * QFontMetrics(option.font).lineSpacing()) + 8};
    }
    case Kind::issue:
        break;
    }
    const int titleLines = int(
        WrappedText::lines(index.data(Qt::DisplayRole).toString(), option.font, titleWidth(option, index), 2)
            .size());
    const int text = titleLines * QFontMetrics(option.font).lineSpacing() + lineGap +
                     QFontMetrics(captionFont(option.font)).height();
    // With a line spacing of 17 and a caption height of 14, a two-line title needs 34 + 5 + 14 =
    // 53 and the row becomes 61 high. The icon's 5 + 16 = 21 decides only when the text is shorter
    // than that.
    return {width, inset + std::max(text, iconTop + iconWidth) + inset};
}

void LinearIssueRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    drawRowBackground(painter, option, index);

    const QPalette& palette = option.palette;
    const QColor secondary = secondaryColor(palette);
    const QRect box = option.rect.adjusted(sidePadding, 0, -sidePadding, 0);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Paired with the restore after the switch, so the cases have to leave by break: a return
    // would leave this row's clip, pen and font on the painter.
    painter->save();
    // A row paints only itself: a letter under a stack of marks stays off its neighbours.
    painter->setClipRect(option.rect, Qt::IntersectClip);

    switch (kindOf(index)) {
    case Kind::caption: {
        painter->setFont(Typography::sized(option.font, Typography::subheadline));
        painter->setPen(secondary);
        painter->drawText(box.adjusted(0, 6, 0, -4), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        break;
    }
    case Kind::status: {
        const auto kind = StatusKind(index.data(LinearContentIssuesSection::StatusKindRole).toInt());
        const QStringList lines = statusTextLines(option, index);
        const QFontMetrics metrics(option.font);
        painter->setFont(option.font);
        if (kind == StatusKind::loading) {
            const QString text = lines.constFirst();
            const int total = 16 + 6 + metrics.horizontalAdvance(text);
            // Spinner, gap and text are centred as one block. In a box of 344 with text 100 wide
            // the block is 122 and starts 111 in; a block wider than the box starts at its left
            // edge.
            const int left = box.left() + std::max(0, (box.width() - total) / 2);
            drawProgress(painter, QRect(left, box.center().y() - 8, 16, 16), secondary);
            painter->setPen(secondary);
            painter->drawText(QRect(left + 22, box.top(), box.width(), box.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, text);
        } else if (kind == StatusKind::ready) {
            painter->setPen(secondary);
            const int height = int(lines.size()) * metrics.lineSpacing();
            // Centres the lines as a block; the clamp keeps the first line at the top when the row
            // is too low for them.
            int y = box.top() + std::max(0, (box.height() - height) / 2);
            for (const QString& line : lines) {
                painter->drawText(QRect(box.left(), y, box.width(), metrics.lineSpacing()),
                                  Qt::AlignLeft | Qt::AlignVCenter, line);
                y += metrics.lineSpacing();
            }
        } else {
            // Every status kind other than loading and ready is drawn as a failure, and so would a
            // newly added one be.
            const QColor red = Legible::errorText(palette.color(QPalette::Base));
            const QPixmap symbol =
                SymbolIcon::pixmap(QStringLiteral("exclamationmark.triangle.fill"), {14, 14}, red, ratio);
            // Centres the 14 pixel symbol on the first line, not on the whole text: a line spacing
            // of 18 moves it down by 2.
            painter->drawPixmap(box.left(), box.top() + 8 + (metrics.lineSpacing() - 14) / 2, symbol);
            painter->setPen(red);
            int y = box.top() + 8;
            for (const QString& line : lines) {
                painter->drawText(
                    QRect(box.left() + iconWidth + 6, y, box.width() - iconWidth - 6, metrics.lineSpacing()),
                    Qt::AlignLeft | Qt::AlignVCenter, line);
                y += metrics.lineSpacing();
            }
        }
        break;
    }
    case Kind::issue: {
        const bool emphasized = isEmphasized(option);
        const QColor text =
            emphasized ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        const QVariant stateColor = index.data(LinearContentIssuesSection::StateColorRole);
        // Emphasis wins over the state's colour. Without it the colour goes through Legible::on
        // against the list's base colour, and an issue with no state colour gets the secondary
        // one.
        const QColor iconColor = emphasized ? QColor(Qt::white)
                                 : stateColor.isValid()
                                     ? Legible::on(stateColor.value<QColor>(), palette.color(QPalette::Base))
                                     : secondary;
        const QColor detailColor = emphasized ? QColor(Qt::white) : secondary;

        const int top = option.rect.top() + inset;
        const QPixmap state =
            SymbolIcon::pixmap(index.data(LinearContentIssuesSection::StateSymbolRole).toString(),
                               {iconWidth, iconWidth}, iconColor, ratio);
        painter->drawPixmap(box.left(), top + iconTop, state);

        const QRect title = titleRect(option, index);
        const int textLeft = title.left();
        const int width = title.width();
        const QFontMetrics titleMetrics(option.font);
        painter->setFont(option.font);
        painter->setPen(text);
        // The title keeps to its own rectangle: marks stacked on a letter
        // are cut there, never drawn over the line under it or the badge.
        painter->save();
        painter->setClipRect(title, Qt::IntersectClip);
        int y = top;
        for (const QString& line :
             WrappedText::lines(index.data(Qt::DisplayRole).toString(), option.font, width, 2)) {
            painter->drawText(QRect(textLeft, y, width, titleMetrics.lineSpacing()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += titleMetrics.lineSpacing();
        }
        // The title's clip has to go before the identifier line is drawn, since that line lies
        // below it and would be cut away entirely.
        painter->restore();
        // y stands just under the last title line, so the identifier line moves up when the title
        // takes one line.
        y += lineGap;

        const QFont caption = captionFont(option.font);
        const QFontMetrics captionMetrics(caption);
        painter->setFont(caption);
        painter->setPen(detailColor);
        // The identifier line keeps to its own box too: marks stacked on a
        // project's or identifier's letter never reach up over the title.
        painter->save();
        painter->setClipRect(QRect(textLeft, y, width, option.rect.bottom() + 1 - y), Qt::IntersectClip);
        const QString identifier = index.data(LinearContentIssuesSection::IdentifierTextRole).toString();
        painter->drawText(QRect(textLeft, y, width, captionMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, identifier);
        const QVariant project = index.data(LinearContentIssuesSection::ProjectRole);
        if (project.isValid()) {
            // With textLeft 34, an identifier 50 wide and a caption height of 14, the icon sits at
            // 90 with a side of 12 and the name starts at 106. A title width of 238 then leaves it
            // 34 + 238 - 106 = 166; a long identifier can bring that down to 0.
            int x = textLeft + captionMetrics.horizontalAdvance(identifier) + captionGap;
            const int side = captionMetrics.height() - 2;
            painter->drawPixmap(
                x, y + 1,
                SymbolIcon::pixmap(QStringLiteral("square.stack.3d.up"), {side, side}, detailColor, ratio));
            x += side + 4;
            painter->drawText(QRect(x, y, std::max(0, textLeft + width - x), captionMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              captionMetrics.elidedText(project.toString(), Qt::ElideRight,
                                                        std::max(0, textLeft + width - x)));
        }
        painter->restore();

        // Drawn once both inner clips are gone, because they end at the title's width and the
        // badge lies to the right of it.
        const QVariant label = index.data(LinearContentIssuesSection::PriorityLabelRole);
        if (label.isValid()) {
            // On a selection the badge takes the selection's text colour.
            const QFont font = badgeFont(option.font);
            const QRect badge = badgeRect(option, index);
            const QSize size = badge.size();
            const QColor ink = emphasized ? detailColor : secondary;
            QColor fill = ink;
            fill.setAlphaF(emphasized ? 0.25f : 0.15f);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            // A radius of half the height rounds the short sides into half circles.
            painter->drawRoundedRect(badge, size.height() / 2.0, size.height() / 2.0);
            painter->setFont(font);
            painter->setPen(ink);
            const QRect inside = badge.adjusted(badgeSidePadding, 0, -badgeSidePadding, 0);
            // badgeWidth may have cut the badge to its share, so the label is elided to what the
            // padding leaves: a badge of 106 has 94 for text.
            painter->drawText(inside, Qt::AlignCenter,
                              Typography::elided(font, label.toString(), inside.width()));
        }
        break;
    }
    }
    painter->restore();
}
