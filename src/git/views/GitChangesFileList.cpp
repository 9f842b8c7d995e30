/*
 * Shows the changed files as a tree of folders, each file with a badge of two status letters.
 * setEntries rebuilds the tree through addNodes, which stores node id, path and statuses in item
 * roles; a valid path is what tells a file from a folder, both when painting and when clicking.
 * Folders start open, and the ids of closed ones are collected from the collapse and expand
 * signals and applied again on the next rebuild. The selection is a path held apart from Qt's own
 * item selection, so it survives a rebuild as well.
 */
#include "git/views/GitChangesFileList.h"

#include "git/views/GitTreeNode.h"
#include "git/views/GitViewColors.h"
#include "shell/views/SymbolIcon.h"
#include "support/BidiControls.h"
#include "support/Log.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

// Width of one status letter. Two of them and 3 pixels on either side make a badge 2 * 10 + 6 = 26
// wide.
constexpr int badgeColumn = 10;

// Draws two kinds of row: a folder with icon and name, and a file with its badge and name. Both
// share the clip and the highlight.
class FileRowDelegate : public QStyledItemDelegate {
public:
    explicit FileRowDelegate(GitChangesFileList* list) : QStyledItemDelegate(list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Only ever raises the height: a font height of 16 asks for at least 26, and a taller
        // default stays.
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 10));
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        // A row paints only itself: a letter under a stack of marks stays off its neighbours.
        painter->setClipRect(option.rect, Qt::IntersectClip);
        painter->setRenderHint(QPainter::Antialiasing);
        const QVariant path = index.data(GitChangesFileList::PathRole);
        // A folder has no path and so is not drawn as selected, though it still gets the hover
        // highlight.
        const bool selected = path.isValid() && m_list->selection() == path.toString();
        const bool hovering = option.state.testFlag(QStyle::State_MouseOver);
        QRect rect = option.rect;
        if (selected || hovering) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect).adjusted(0, 1, 0, -1), 8, 8);
            QColor fill = option.palette.color(QPalette::WindowText);
            fill.setAlphaF(0.10f);
            painter->fillPath(shape, fill);
        }
        rect.adjust(4, 0, -8, 0);
        const QString name = index.data().toString();
        if (!path.isValid()) {
            const QColor secondary = GitViewColors::secondary(option.palette);
            const int iconSize = option.fontMetrics.height();
            // The icon is requested for the pixel density of the device, so that it stays sharp on
            // a high density screen.
            const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            painter->drawPixmap(
                QRect(rect.left(), rect.center().y() - iconSize / 2, iconSize, iconSize),
                SymbolIcon::pixmap(QStringLiteral("folder"), QSize(iconSize, iconSize), secondary, ratio));
            rect.setLeft(rect.left() + iconSize + 6);
            painter->setPen(secondary);
            painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                              option.fontMetrics.elidedText(name, Qt::ElideMiddle, rect.width()));
            // The early return needs its own restore to balance the save at the top; otherwise the
            // clip and pen would leak into the next row.
            painter->restore();
            return;
        }
        QFont badgeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        badgeFont.setWeight(QFont::DemiBold);
        const QFontMetrics badgeMetrics(badgeFont);
        const QRect badge(rect.left(), rect.center().y() - badgeMetrics.height() / 2 - 2, 2 * badgeColumn + 6,
                          badgeMetrics.height() + 4);
        QPainterPath badgeShape;
        badgeShape.addRoundedRect(badge, 3, 3);
        painter->fillPath(badgeShape, QColor(128, 128, 128, 31));
        painter->setFont(badgeFont);
        // A negative number stands for "no change on this side". addNodes has to write that -1
        // explicitly, because a role left unset would read as 0 and pass for a status.
        const auto statusAt = [&](int role) -> std::optional<GitFileStatus> {
            const int raw = index.data(role).toInt();
            return raw < 0 ? std::nullopt : std::optional(GitFileStatus(raw));
        };
        QRect glyph(badge.left() + 3, badge.top(), badgeColumn, badge.height());
        // The staged letter comes first, the unstaged one second. The first glyph covers 3 to 13
        // of the badge and the second 13 to 23. A file with staged changes alone keeps the second
        // place blank, so the letters line up between rows.
        for (const auto& [role, staged] : {std::pair{int(GitChangesFileList::StagedStatusRole), true},
                                           std::pair{int(GitChangesFileList::UnstagedStatusRole), false}}) {
            const auto status = statusAt(role);
            painter->setPen(GitChangesFileList::statusColor(status, staged, option.palette));
            painter->drawText(glyph, Qt::AlignCenter, GitChangesFileList::statusLetter(status));
            glyph.translate(badgeColumn, 0);
        }
        rect.setLeft(badge.right() + 8);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(name, Qt::ElideMiddle, rect.width()));
        painter->restore();
    }

private:
    GitChangesFileList* m_list;
};

// Adds the nodes and, by recursion, their children; a null parent means the top level. Folders to
// be opened are only collected, parents before their children, and the caller expands them once
// the tree is complete.
void addNodes(const QList<GitTreeNode>& nodes, QTreeWidgetItem* parent, QTreeWidget* tree,
              QList<QTreeWidgetItem*>& toExpand, const QSet<QString>& collapsed) {
    for (const GitTreeNode& node : nodes) {
        // The constructor also inserts the item, and the tree owns it from then on.
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        // The text is for display. Lookups go by the roles, which hold the id and the path as
        // given.
        item->setText(0, BidiControls::shownName(node.name));
        item->setData(0, GitChangesFileList::NodeIdRole, node.id);
        if (node.entry) {
            item->setData(0, GitChangesFileList::PathRole, node.entry->path);
            item->setData(0, GitChangesFileList::StagedStatusRole,
                          node.entry->staged ? int(node.entry->staged->status) : -1);
            item->setData(0, GitChangesFileList::UnstagedStatusRole,
                          node.entry->unstaged ? int(node.entry->unstaged->status) : -1);
        }
        // A folder that is not known as closed is opened, so one seen for the first time starts
        // open.
        if (node.children) {
            if (!collapsed.contains(node.id))
                toExpand.append(item);
            addNodes(*node.children, item, tree, toExpand, collapsed);
        }
    }
}

} // namespace

GitChangesFileList::GitChangesFileList(QWidget* parent) : QTreeWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitChangesFileList"));
    setHeaderHidden(true);
    setColumnCount(1);
    setIndentation(12);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    // rowClicked already toggles a folder on a click; the built-in double click would toggle it
    // once more.
    setExpandsOnDoubleClick(false);
    setMouseTracking(true);
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setStyleSheet(QStringLiteral("QTreeWidget { background: transparent; outline: 0; padding: 6px 8px; }"));
    setItemDelegate(new FileRowDelegate(this));
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { rowClicked(item); });
    // These two handlers keep m_collapsed in step, whether a folder is toggled by its arrow or
    // through rowClicked.
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { m_collapsed.insert(item->data(0, NodeIdRole).toString()); });
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { m_collapsed.remove(item->data(0, NodeIdRole).toString()); });
}

// Ids of folders that vanish stay in m_collapsed, so a closed folder that comes back later is
// closed again.
void GitChangesFileList::setEntries(const QList<GitFileEntry>& entries) {
    Z_TRACE();
    // Equal entries keep the present items. While the tree is empty the rebuild runs regardless.
    if (entries == m_entries && topLevelItemCount() > 0)
        return;
    m_entries = entries;
    // Read before clear(), which empties the tree and with it the scroll range.
    const int scroll = verticalScrollBar()->value();
    // While this lives, the tree's own signals, such as itemExpanded from the loop below, reach no
    // handler.
    const QSignalBlocker blocker(this);
    clear();
    QList<QTreeWidgetItem*> toExpand;
    addNodes(GitTreeNode::build(entries), nullptr, this, toExpand, m_collapsed);
    for (QTreeWidgetItem* item : toExpand)
        item->setExpanded(true);
    verticalScrollBar()->setValue(scroll);
}

// Stores the path even if no row has it. Setting the same path again returns early, so the view
// does not jump.
void GitChangesFileList::setSelection(const std::optional<QString>& path) {
    Z_TRACE();
    if (path == m_selection)
        return;
    m_selection = path;
    viewport()->update();
    if (!path)
        return;
    // A row inside a closed folder is not shown: nothing to scroll to.
    QTreeWidgetItem* item = itemForPath(*path);
    // scrollToItem would open closed ancestors to show the row. With "a" closed, selecting a file
    // in "a/b" therefore stops here and leaves the folder as the user set it. If no item was
    // found, the loop does not run.
    for (QTreeWidgetItem* parent = item ? item->parent() : nullptr; parent; parent = parent->parent())
        if (!parent->isExpanded())
            return;
    if (item)
        scrollToItem(item, QAbstractItemView::PositionAtCenter);
}

// Visits the items inside closed folders too and returns the first match, or null.
QTreeWidgetItem* GitChangesFileList::find(int role, const QString& value) const {
    // The iterator takes a non-const tree; nothing is changed through it here.
    for (QTreeWidgetItemIterator it(const_cast<GitChangesFileList*>(this)); *it; ++it) {
        const QVariant data = (*it)->data(0, role);
        // Folders have no path, and an invalid value reads as an empty string, so without the
        // check an empty search value would match a folder.
        if (data.isValid() && data.toString() == value)
            return *it;
    }
    return nullptr;
}

QTreeWidgetItem* GitChangesFileList::itemForPath(const QString& path) const {
    return find(PathRole, path);
}
QTreeWidgetItem* GitChangesFileList::itemForNodeId(const QString& id) const {
    return find(NodeIdRole, id);
}

// A folder toggles and emits no selectionActivated. A file is selected first and then announced,
// and this happens again on a second click, even though setSelection has nothing left to do.
void GitChangesFileList::rowClicked(QTreeWidgetItem* item) {
    Z_TRACE();
    const QVariant path = item->data(0, PathRole);
    if (!path.isValid()) {
        item->setExpanded(!item->isExpanded());
        return;
    }
    setSelection(path.toString());
    Q_EMIT selectionActivated(path.toString());
}

QString GitChangesFileList::statusLetter(std::optional<GitFileStatus> status) {
    Z_TRACE_FREE();
    if (!status)
        return QStringLiteral(" ");
    switch (*status) {
    case GitFileStatus::added:
        return QStringLiteral("A");
    case GitFileStatus::modified:
        return QStringLiteral("M");
    case GitFileStatus::deleted:
        return QStringLiteral("D");
    case GitFileStatus::renamed:
        return QStringLiteral("R");
    case GitFileStatus::untracked:
        return QStringLiteral("?");
    case GitFileStatus::typeChanged:
        return QStringLiteral("T");
    }
    // Reached for a number outside the enum, which can occur because the status is cast from an
    // int role.
    return QStringLiteral(" ");
}

// Only a modified file depends on the side: changed in both, it shows a green M followed by a
// yellow one.
QColor GitChangesFileList::statusColor(std::optional<GitFileStatus> status, bool isStaged,
                                       const QPalette& palette) {
    Z_TRACE_FREE();
    if (!status)
        return GitViewColors::secondary(palette);
    switch (*status) {
    case GitFileStatus::added:
        return GitViewColors::green();
    case GitFileStatus::modified:
        return isStaged ? GitViewColors::green() : GitViewColors::yellow();
    case GitFileStatus::deleted:
        return GitViewColors::red();
    case GitFileStatus::renamed:
        return GitViewColors::blue();
    case GitFileStatus::typeChanged:
        return GitViewColors::orange();
    // Untracked files share the muted colour used for a missing status.
    case GitFileStatus::untracked:
        break;
    }
    return GitViewColors::secondary(palette);
}
