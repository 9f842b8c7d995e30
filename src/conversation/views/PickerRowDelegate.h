#pragma once

// Draws one row of a picker sheet: the icon in an 18-point square, the title
// in the body font with its subtitle below in the caption font, and the
// row's Ctrl+digit hint at the trailing side. The row is as tall as its
// lines, so a sheet can be sized to show all of its rows.

#include <QStyledItemDelegate>

class PickerRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Role { SubtitleRole = Qt::UserRole + 10, ShortcutRole };
    static constexpr int iconSize = 18;
    static constexpr int spacing = 10;
    static constexpr int verticalPadding = 5;

    explicit PickerRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QFont titleFont(const QFont& base);
    static QFont captionFont(const QFont& base);
};
