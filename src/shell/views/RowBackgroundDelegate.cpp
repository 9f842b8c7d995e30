/*
 * Has the style paint a whole item whose text and icon were emptied, which leaves the row's
 * background.
 */
#include "shell/views/RowBackgroundDelegate.h"

#include <QApplication>

void RowBackgroundDelegate::drawRowBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Cleared only after initStyleOption(), which fills both from the index.
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
}
