/*
 * Fills a list widget with one item per branch and draws its rows by hand. setBranches keeps a
 * copy of the branches and writes what a row needs into item data roles, from which the delegate
 * reads while painting. The selected branch is held as a name, apart from Qt's own item selection,
 * so it outlives a refill. Items are added in the order of the stored list, and the double click
 * relies on this to turn a row number back into a branch. A click updates the selection before it
 * emits selectionActivated, so listeners already see the new value.
 */
#include "git/views/GitBranchList.h"

#include "git/views/GitViewColors.h"
#include "shell/views/Typography.h"
#include "support/Log.h"
#include "support/RelativeDate.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <cmath>

namespace {

// Draws a row by handing out its width from both ends: the marker column on the left, the date on
// the right, then the name and the upstream text from the left, and what remains goes to the
// summary.
class BranchRowDelegate : public QStyledItemDelegate {
public:
    explicit BranchRowDelegate(GitBranchList* list) : QStyledItemDelegate(list), m_list(list) {}

    // The width is a constant because paint shortens the texts to the row it is given. The height
    // follows the font: a font height of 16 gives a row of 28.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {200, option.fontMetrics.height() + 12};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        // Nothing of a row is drawn on its neighbours (a letter under a stack of marks).
        painter->setClipRect(option.rect, Qt::IntersectClip);
        painter->setRenderHint(QPainter::Antialiasing);
        // An unset selection compares unequal to any string, so no row is highlighted then.
        const bool selected = m_list->selection() == index.data(GitBranchList::NameRole).toString();
        const QString name = index.data(Qt::DisplayRole).toString();
        if (selected || option.state.testFlag(QStyle::State_MouseOver)) {
            QPainterPath shape;
            // One pixel is left free above and below, so the highlights of adjacent rows do not
            // touch.
            shape.addRoundedRect(QRectF(option.rect).adjusted(0, 1, 0, -1), 8, 8);
            QColor fill = option.palette.color(QPalette::WindowText);
            fill.setAlphaF(0.10f);
            painter->fillPath(shape, fill);
        }
        const QColor secondary = GitViewColors::secondary(option.palette);
        QColor tertiary = secondary;
        tertiary.setAlphaF(0.35f);
        QRect rect = option.rect.adjusted(8, 0, -8, 0);
        const bool current = index.data(GitBranchList::IsCurrentRole).toBool();
        if (current) {
            const QPointF centre(rect.left() + 5, rect.center().y() + 0.5);
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1.2));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(centre, 4.5, 4.5);
            painter->setBrush(option.palette.color(QPalette::Highlight));
            painter->drawEllipse(centre, 2, 2);
        }
        // The marker column is taken off for rows without a marker too, which keeps the names
        // aligned.
        rect.setLeft(rect.left() + 10 + 8);

        const QFont small = Typography::scaled(option.font, 0.85);
        const QFontMetrics smallMetrics(small);
        // Right-hand columns first: they keep their width, the summary gives way.
        const QString date = index.data(GitBranchList::DateTextRole).toString();
        // With the right edge at 300 and a date 50 wide, the date starts at 250 and the rest of
        // the row now ends at 242. Without a date the other columns get that space.
        if (!date.isEmpty()) {
            painter->setFont(small);
            painter->setPen(tertiary);
            const int width = smallMetrics.horizontalAdvance(date);
            painter->drawText(QRect(rect.right() - width, rect.top(), width, rect.height()), Qt::AlignVCenter,
                              date);
            rect.setRight(rect.right() - width - 8);
        }

        // The weight is set before anything is measured: a demi-bold name is wider than a normal
        // one.
        QFont nameFont = option.font;
        nameFont.setWeight(current ? QFont::DemiBold : QFont::Normal);
        const QFontMetrics nameMetrics(nameFont);
        // The upstream column.
        QString upstreamText;
        const bool hasUpstream = index.data(GitBranchList::UpstreamRole).isValid();
        const qint64 ahead = index.data(GitBranchList::AheadRole).toLongLong();
        const qint64 behind = index.data(GitBranchList::BehindRole).toLongLong();
        // There are three outcomes: no upstream gives the badge text, 2 ahead and 1 behind gives
        // "↑2 ↓1", and an upstream with both counts at zero gives an empty text, for which nothing
        // is drawn or reserved.
        if (!hasUpstream) {
            upstreamText = QStringLiteral("no upstream");
        } else {
            QStringList counts;
            if (ahead > 0)
                counts << QStringLiteral("\u2191") + QString::number(ahead);
            if (behind > 0)
                counts << QStringLiteral("\u2193") + QString::number(behind);
            upstreamText = counts.join(QLatin1Char(' '));
        }
        const int upstreamWidth =
            upstreamText.isEmpty() ? 0 : smallMetrics.horizontalAdvance(upstreamText) + 8;
        // A rest of 300 with 60 for the upstream leaves 300 - 60 - 16 = 224 for the name. In a
        // narrow row, say 90 wide, the result of 14 is raised to 40, which pushes the later
        // columns to the right, where the clip cuts them off.
        const int nameRoom = std::max(rect.width() - upstreamWidth - 16, 40);
        // The advance rounded up: a name that fits is never cut (rounding
        // down made "main" come out as an ellipsis).
        const int fullWidth = int(std::ceil(QFontMetricsF(nameFont).horizontalAdvance(name))) + 1;
        const QString shownName =
            fullWidth <= nameRoom ? name : nameMetrics.elidedText(name, Qt::ElideMiddle, nameRoom);
        painter->setFont(nameFont);
        painter->setPen(option.palette.color(QPalette::Text));
        // Measured again for an elided name, so the upstream text follows what is really drawn and
        // not the full room.
        const int nameWidth = shownName == name
                                  ? fullWidth
                                  : int(std::ceil(QFontMetricsF(nameFont).horizontalAdvance(shownName))) + 1;
        painter->drawText(QRect(rect.left(), rect.top(), nameWidth, rect.height()), Qt::AlignVCenter,
                          shownName);
        rect.setLeft(rect.left() + nameWidth + 8);
        if (!upstreamText.isEmpty()) {
            painter->setFont(small);
            const QRect badge(rect.left(), rect.center().y() - smallMetrics.height() / 2 - 1, upstreamWidth,
                              smallMetrics.height() + 2);
            if (!hasUpstream) {
                QPainterPath shape;
                shape.addRoundedRect(badge, 3, 3);
                painter->fillPath(shape, QColor(128, 128, 128, 31));
                painter->setPen(tertiary);
            } else {
                painter->setPen(secondary);
            }
            painter->drawText(badge, Qt::AlignCenter, upstreamText);
            rect.setLeft(badge.right() + 8);
        }
        const QString summary = index.data(GitBranchList::SummaryRole).toString();
        // The columns before may have used up the row, leaving a width that is tiny or even
        // negative; the summary is then dropped.
        if (!summary.isEmpty() && rect.width() > 8) {
            painter->setFont(small);
            painter->setPen(secondary);
            const QString shown = smallMetrics.elidedText(summary, Qt::ElideRight, rect.width());
            painter->drawText(rect, Qt::AlignRight | Qt::AlignVCenter, shown);
        }
        painter->restore();
    }

private:
    GitBranchList* m_list;
};

} // namespace

GitBranchList::GitBranchList(QWidget* parent) : QListWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitBranchList"));
    // Qt's selection stays off because the delegate highlights from selection() instead.
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    // Holds because sizeHint looks at the font and not at the item.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setStyleSheet(QStringLiteral("QListWidget { background: transparent; outline: 0; padding: 6px 8px; }"));
    setItemDelegate(new BranchRowDelegate(this));
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QString name = item->data(NameRole).toString();
        setSelection(name);
        Q_EMIT selectionActivated(name);
    });
    // The row number indexes m_branches directly. The range check covers an item the list does not
    // know, for which row() gives -1.
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int row = this->row(item);
        if (row >= 0 && row < m_branches.size())
            Q_EMIT checkout(m_branches[row]);
    });
}

QString GitBranchList::helpText(const GitBranch& branch) {
    Z_TRACE_FREE();
    return branch.upstream ? branch.name + QStringLiteral(" \u2192 ") + *branch.upstream : branch.name;
}

QString GitBranchList::relativeDate(const QDateTime& date, const QDateTime& now) {
    // Numeric and narrow: yesterday reads as a number of days ago.
    return RelativeDate::text(date, now, QLocale(),
                              {RelativeDate::Presentation::numeric, RelativeDate::Units::narrow});
}

// Rebuilds the items from scratch. The selection is left alone: if its branch is gone, no row is
// highlighted until the name turns up again.
void GitBranchList::setBranches(const QList<GitBranch>& branches) {
    Z_TRACE();
    m_branches = branches;
    // Taken once, so the ages of the rows are measured from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    // Keeps the list's own signals, such as a change of the current item, from reaching listeners
    // during the rebuild. The model's signals are not blocked, so the view still follows.
    const QSignalBlocker blocker(this);
    clear();
    for (const GitBranch& branch : branches) {
        // What is laid out of a name is bounded; the item keeps the whole one.
        auto* item = new QListWidgetItem(GitBranch::shownLine(branch.name), this);
        item->setData(NameRole, branch.name);
        item->setData(IsCurrentRole, branch.isCurrent);
        // Left unset without an upstream, since paint tests whether the value is valid; an empty
        // string would count as an upstream.
        if (branch.upstream)
            item->setData(UpstreamRole, *branch.upstream);
        item->setData(AheadRole, branch.ahead);
        item->setData(BehindRole, branch.behind);
        item->setData(SummaryRole, branch.lastCommitSummary);
        // The text is fixed here and does not age until the next setBranches.
        item->setData(DateTextRole,
                      branch.lastCommitDate ? relativeDate(*branch.lastCommitDate, now) : QString());
        item->setToolTip(GitBranch::shownLine(helpText(branch)));
    }
}

QListWidgetItem* GitBranchList::itemForName(const QString& name) const {
    for (int i = 0; i < count(); ++i)
        if (item(i)->data(NameRole).toString() == name)
            return item(i);
    return nullptr;
}

// A name without a row is still stored; it just causes no scrolling. A later setBranches then
// highlights the row but does not scroll to it.
void GitBranchList::setSelection(const std::optional<QString>& name) {
    Z_TRACE();
    if (name == m_selection)
        return;
    m_selection = name;
    // The highlight is worked out while painting, so the old and the new row both need a repaint.
    viewport()->update();
    if (QListWidgetItem* item = name ? itemForName(*name) : nullptr)
        scrollToItem(item, QAbstractItemView::PositionAtCenter);
}
