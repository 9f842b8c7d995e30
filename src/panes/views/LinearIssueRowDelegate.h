#pragma once

// Draws the rows of a Linear issue list: the caption, the issues (state
// icon in the state's colour, title, identifier and project, priority
// badge) and the status row that stands in for an empty list. A selected
// row of a focused list counts as an emphasized background: its state icon
// and identifier line turn white.

#include "shell/views/RowBackgroundDelegate.h"

class LinearIssueRowDelegate : public RowBackgroundDelegate {
    Q_OBJECT
public:
    using RowBackgroundDelegate::RowBackgroundDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Where an issue row draws its title (the lines it takes) and its
    // priority badge (empty without one): the badge never reaches the title.
    static QRect titleRect(const QStyleOptionViewItem& option, const QModelIndex& index);
    static QRect badgeRect(const QStyleOptionViewItem& option, const QModelIndex& index);

    // Whether the row is drawn on an emphasized background.
    static bool isEmphasized(const QStyleOptionViewItem& option);
};
