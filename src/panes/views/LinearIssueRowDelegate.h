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

    // Whether the row is drawn on an emphasized background.
    static bool isEmphasized(const QStyleOptionViewItem& option);
};
