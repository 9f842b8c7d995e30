/*
 * Paints the rows of a picker sheet and tells the view how tall they are. The style draws only the
 * panel behind a row; icon, hint, title and subtitle are then placed by hand, the hint before the
 * texts because it takes width from them. An empty subtitle or hint takes no room. sizeHint() and
 * paint() add up the same fonts, gap and padding, so a change to one needs the same change in the
 * other.
 */
#include "conversation/views/PickerRowDelegate.h"

#include "shell/views/Typography.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

PickerRowDelegate::PickerRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QFont PickerRowDelegate::titleFont(const QFont& base) {
    return Typography::sized(base, Typography::body);
}

QFont PickerRowDelegate::captionFont(const QFont& base) {
    return Typography::sized(base, Typography::caption);
}

QSize PickerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics title(titleFont(option.font));
    int lines = title.height();
    if (!index.data(SubtitleRole).toString().isEmpty())
        lines += 1 + QFontMetrics(captionFont(option.font)).height();
    // With a title 17 high and a caption 14 high, two lines need 17 + 1 + 14 = 32, and the row is
    // 42. A lone title of 17 is lower than the icon, so the row is 18 + 10 = 28.
    return {option.rect.width(), qMax(iconSize, lines) + 2 * verticalPadding};
}

void PickerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    // Text and icon are cleared so that the style has only the background to draw.
    panel.text.clear();
    panel.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    const QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = text;
    secondary.setAlphaF(0.65f);

    const QRect inner = option.rect.adjusted(8, verticalPadding, -8, -verticalPadding);
    // QRect::center() rounds down for an even height, which the added 1 makes up for: in a row 42
    // high, inner spans 5 to 36, its centre is 20, and the icon covers 12 to 29 with 7 pixels free
    // on both sides.
    const QRect iconRect(inner.left(), inner.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);

    // The view goes on using this painter, so font and pen are put back at the end.
    painter->save();
    const QFont caption = captionFont(option.font);
    int right = inner.right();
    const QString shortcut = index.data(ShortcutRole).toString();
    if (!shortcut.isEmpty()) {
        painter->setFont(caption);
        painter->setPen(secondary);
        const int width = QFontMetrics(caption).horizontalAdvance(shortcut);
        painter->drawText(QRect(right - width, inner.top(), width, inner.height()),
                          Qt::AlignVCenter | Qt::AlignRight, shortcut);
        // Title and subtitle now stop 8 pixels short of the hint.
        right -= width + 8;
    }
    const int left = iconRect.right() + 1 + spacing;
    // The local name hides the static method, hence the qualified call.
    const QFont titleFont = PickerRowDelegate::titleFont(option.font);
    const QFontMetrics titleMetrics(titleFont);
    const QString subtitle = index.data(SubtitleRole).toString();
    const QFontMetrics captionMetrics(caption);
    const int textHeight = titleMetrics.height() + (subtitle.isEmpty() ? 0 : 1 + captionMetrics.height());
    int top = inner.top() + (inner.height() - textHeight) / 2;
    // A row too narrow for icon and hint gives the texts no width instead of a negative one.
    const int width = qMax(0, right - left);
    painter->setFont(titleFont);
    painter->setPen(text);
    painter->drawText(QRect(left, top, width, titleMetrics.height()), Typography::lineFlags,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    if (!subtitle.isEmpty()) {
        top += titleMetrics.height() + 1;
        painter->setFont(caption);
        painter->setPen(secondary);
        // Cutting the middle keeps both ends of an identifier such as a model's slug readable,
        // while the title loses its end.
        painter->drawText(QRect(left, top, width, captionMetrics.height()), Typography::lineFlags,
                          captionMetrics.elidedText(subtitle, Qt::ElideMiddle, width));
    }
    painter->restore();
}
