#pragma once

// The base of delegates that draw their rows themselves: the style's own row
// background (selection, hover, focus) first, without the item's text or
// icon, which the delegate then draws its way.

#include <QStyledItemDelegate>

class RowBackgroundDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void drawRowBackground(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const;
};
