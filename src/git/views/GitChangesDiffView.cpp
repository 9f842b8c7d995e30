/*
 * Shows the diff of one file on a stack of two pages: a hint, and a header above a list of rows.
 * Data enters through setEntry, which passes the entry to the row model, keeps the scroll position
 * while the path stays the same, picks the page and refreshes the header. The list view then asks
 * the delegate to draw the rows, and the delegate chooses the layout by the row kind it reads from
 * the model. Size hint and painting share the column constants below, so a change to the columns
 * has to keep the two in step.
 */
#include "git/views/GitChangesDiffView.h"

#include "git/views/GitDiffRowModel.h"
#include "git/views/GitViewColors.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The text of a line starts 2 * (44 + 6) + 18 = 118 pixels from the left edge of its row. Both
// sizeHint and paint build on this sum.
constexpr int gutterWidth = 44;
constexpr int gutterPadding = 6;
constexpr int prefixWidth = 18;
constexpr int sidePadding = 12;

// Elides at the head so the file name at the end stays visible.
class HeadElidingLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The whole text is kept apart from the label's own text, because elide overwrites the latter
    // and a shortened path could not grow back when the label widens.
    void setFullText(const QString& text) {
        m_full = text;
        setToolTip(text);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // The lower bound of 1 keeps the width positive before the label has been laid out.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, std::max(width(), 1))); }
    QString m_full;
};

// Draws the rows of the diff. The fonts are resolved once in the constructor, and sizeHint
// measures with the same font that paint uses for the lines, so the scroll range fits the drawn
// text.
class DiffRowDelegate : public QStyledItemDelegate {
public:
    DiffRowDelegate(GitDiffRowModel* model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {
        m_font = Typography::resolved(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        m_small = Typography::scaled(m_font, 0.85);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Rows are uniform; the width covers the longest line so it can be scrolled to.
        const QFontMetrics metrics(m_font);
        // With an "M" 8 wide and a longestLine() of 100 the text takes 800, and the row becomes
        // 100 + 18 + 800 + 24 = 942 wide.
        const int text = int(m_model->longestLine()) * metrics.horizontalAdvance(QLatin1Char('M'));
        return {2 * (gutterWidth + gutterPadding) + prefixWidth + text + 2 * sidePadding,
                metrics.height() + 4};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto kind = GitDiffRowModel::RowKind(index.data(GitDiffRowModel::RowKindRole).toInt());
        const QRect rect = option.rect;
        const QPalette& palette = option.palette;
        const QColor secondary = GitViewColors::secondary(palette);
        painter->save();
        // A row paints only itself: a letter under a stack of marks stays off its neighbours.
        painter->setClipRect(option.rect, Qt::IntersectClip);
        painter->setFont(m_font);
        const QString text = index.data().toString();
        switch (kind) {
        // Title and counts are drawn one after the other, each moving the left edge past what it
        // drew: a title 60 wide puts the next text 66 further right. A count of zero takes no
        // space, so the deletions then move up to the title.
        case GitDiffRowModel::RowKind::sectionHeader: {
            QFont bold = m_small;
            bold.setWeight(QFont::DemiBold);
            painter->setFont(bold);
            painter->setPen(secondary);
            QRect r = rect.adjusted(sidePadding, 0, -sidePadding, 0);
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
            r.setLeft(r.left() + QFontMetrics(bold).horizontalAdvance(text) + 6);
            painter->setFont(m_small);
            const qint64 insertions = index.data(GitDiffRowModel::InsertionsRole).toLongLong();
            const qint64 deletions = index.data(GitDiffRowModel::DeletionsRole).toLongLong();
            if (insertions > 0) {
                const QString plus = QStringLiteral("+") + QString::number(insertions);
                painter->setPen(GitViewColors::green());
                painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, plus);
                r.setLeft(r.left() + QFontMetrics(m_small).horizontalAdvance(plus) + 6);
            }
            if (deletions > 0) {
                painter->setPen(GitViewColors::red());
                painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                                  QStringLiteral("\u2212") + QString::number(deletions));
            }
            break;
        }
        // An empty row that separates by its height alone.
        case GitDiffRowModel::RowKind::gap:
            break;
        case GitDiffRowModel::RowKind::binary:
        case GitDiffRowModel::RowKind::note:
            painter->setPen(secondary);
            painter->drawText(rect.adjusted(sidePadding, 0, -sidePadding, 0),
                              Qt::AlignLeft | Qt::AlignVCenter, text);
            break;
        case GitDiffRowModel::RowKind::hunkHeader: {
            QColor band = GitViewColors::blue();
            band.setAlphaF(0.08f);
            painter->fillRect(rect, band);
            painter->setFont(m_small);
            painter->setPen(secondary);
            painter->drawText(rect.adjusted(sidePadding, 0, -sidePadding, 0),
                              Qt::AlignLeft | Qt::AlignVCenter, text);
            break;
        }
        case GitDiffRowModel::RowKind::line: {
            const auto lineKind = GitDiffLine::Kind(index.data(GitDiffRowModel::LineKindRole).toInt());
            const QColor background = GitViewColors::rowBackground(lineKind);
            // A fully transparent colour stands for a row without tint.
            if (background.alpha() > 0)
                painter->fillRect(rect, background);
            painter->setFont(m_small);
            painter->setPen(secondary);
            // The old number ends at 44. Shifted by 50, the same cell holds the new number from 50
            // to 94, and the prefix column begins at 100.
            QRect cell(rect.left(), rect.top(), gutterWidth, rect.height());
            painter->drawText(cell, Qt::AlignRight | Qt::AlignVCenter,
                              index.data(GitDiffRowModel::OldNumberRole).toString());
            cell.translate(gutterWidth + gutterPadding, 0);
            painter->drawText(cell, Qt::AlignRight | Qt::AlignVCenter,
                              index.data(GitDiffRowModel::NewNumberRole).toString());
            painter->setFont(m_font);
            painter->setPen(GitViewColors::prefixColor(lineKind, palette));
            const QRect prefix(rect.left() + 2 * (gutterWidth + gutterPadding), rect.top(), prefixWidth,
                               rect.height());
            painter->drawText(prefix, Qt::AlignCenter, index.data(GitDiffRowModel::PrefixRole).toString());
            painter->setPen(palette.color(QPalette::Text));
            // QRect::right() is the last pixel inside, hence the + 1. In a row 942 wide starting
            // at 0 the text begins at 118 and gets 941 - 117 - 12 = 812 pixels, which is the 800
            // of the longest line and some slack.
            const QRect content(prefix.right() + 1, rect.top(), rect.right() - prefix.right() - sidePadding,
                                rect.height());
            // As a terminal shows it: emoji whole, symbols and wide letters in their cells.
            Typography::drawFixedLine(*painter, content, m_font,
                                      visiblePart(text, content.left(), option.widget));
            break;
        }
        }
        painter->restore();
    }

private:
    // Of a line up to the display budget long, what can reach the view's
    // right edge from `left`: no character of the fixed font is narrower
    // than half a cell, so the rest lies beyond it and is not laid out.
    QString visiblePart(const QString& text, int left, const QWidget* view) const {
        // Without a widget the visible width is unknown, so the whole text is returned.
        if (!view)
            return text;
        // At least 1, as it is a divisor below.
        const int halfCell = std::max(1, QFontMetrics(m_font).horizontalAdvance(QLatin1Char('M')) / 2);
        const qsizetype reach = qsizetype(std::max(0, view->width() - left)) / halfCell + 2;
        if (reach >= text.size())
            return text;
        // Does not cut a surrogate pair in half: if the last unit kept is the first half of a
        // pair, the second is taken too. The index is valid because reach is at least 2 and
        // smaller than the text here.
        const qsizetype end = text[reach - 1].isHighSurrogate() ? reach + 1 : reach;
        return text.left(end);
    }

    // Not owned; the view that creates the delegate is the model's parent. It is asked for the
    // longest line, while paint goes through the index.
    GitDiffRowModel* m_model;
    QFont m_font;
    QFont m_small;
};

} // namespace

GitChangesDiffView::GitChangesDiffView(QWidget* parent) : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitChangesDiffView"));
    m_model = new GitDiffRowModel(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    auto* empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("gitDiffEmptyState"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(6);
    // This stretch and the one after the hint centre icon and text vertically.
    emptyLayout->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setPixmap(SymbolIcon::icon(QStringLiteral("doc.text.magnifyingglass")).pixmap(28, 28));
    icon->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(QStringLiteral("Select a file to view its diff"), empty);
    hint->setObjectName(QStringLiteral("gitDiffEmptyText"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: palette(mid);"));
    emptyLayout->addWidget(icon);
    emptyLayout->addWidget(hint);
    emptyLayout->addStretch(1);
    // The order of the two addWidget calls on the stack matters: setEntry shows the hint as page 0
    // and the content as page 1.
    m_stack->addWidget(empty);

    auto* content = new QWidget(m_stack);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    auto* header = new QWidget(content);
    header->setObjectName(QStringLiteral("gitDiffHeader"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 8, 12, 8);
    headerLayout->setSpacing(8);
    // Stored as a plain QLabel, but updateHeader casts it back, so it has to stay a
    // HeadElidingLabel.
    m_path = new HeadElidingLabel(header);
    m_path->setObjectName(QStringLiteral("gitDiffPath"));
    // QLabel otherwise guesses the format, and a path that looks like markup would be rendered as
    // such.
    m_path->setTextFormat(Qt::PlainText);
    m_path->setFont(Typography::resolved(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The size hint follows the elided text and would feed back into the layout; ignoring it lets
    // the label take the width that is left.
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_insertions = new QLabel(header);
    m_insertions->setObjectName(QStringLiteral("gitDiffInsertions"));
    m_insertions->setStyleSheet(QStringLiteral("color: %1;").arg(GitViewColors::green().name()));
    m_deletions = new QLabel(header);
    m_deletions->setObjectName(QStringLiteral("gitDiffDeletions"));
    m_deletions->setStyleSheet(QStringLiteral("color: %1;").arg(GitViewColors::red().name()));
    headerLayout->addWidget(m_path, 1);
    headerLayout->addWidget(m_insertions);
    headerLayout->addWidget(m_deletions);
    contentLayout->addWidget(header);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: palette(midlight);"));
    contentLayout->addWidget(divider);

    m_list = new QListView(content);
    m_list->setObjectName(QStringLiteral("gitDiffRows"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new DiffRowDelegate(m_model, m_list));
    // The view takes one size for the whole list, which is why sizeHint answers with the longest
    // line and not with the line of its index.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    // Makes the scroll value that setEntry saves a pixel offset instead of a row number.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; padding-top: 8px; }"));
    contentLayout->addWidget(m_list, 1);
    m_stack->addWidget(content);
    m_stack->setCurrentIndex(0);
}

// An equal entry changes nothing, so repeated updates do not disturb the view. Otherwise the old
// path and the scroll position have to be read before the entry and the model are replaced.
void GitChangesDiffView::setEntry(const std::optional<GitFileEntry>& entry) {
    Z_TRACE();
    if (entry == m_entry)
        return;
    const bool samePath = entry && m_entry && entry->path == m_entry->path;
    m_entry = entry;
    const int scroll = m_list->verticalScrollBar() ? m_list->verticalScrollBar()->value() : 0;
    m_model->setEntry(m_entry);
    // The scroll bar limits the value to its range, so an offset beyond the end is cut to the
    // maximum. Going from or to no entry does not count as the same path.
    if (samePath)
        m_list->verticalScrollBar()->setValue(scroll);
    m_stack->setCurrentIndex(m_entry ? 1 : 0);
    updateHeader();
}

// Without an entry the labels keep their old values, which do not show because the hint page is in
// front.
void GitChangesDiffView::updateHeader() {
    if (!m_entry)
        return;
    qint64 insertions = 0;
    qint64 deletions = 0;
    // Adds up both sections, and one that is absent counts nothing: unstaged +3 −1 and staged +2
    // −0 give +5 −1. A total of zero hides its label.
    for (const auto* change : {&m_entry->unstaged, &m_entry->staged}) {
        if (*change) {
            insertions += (*change)->insertions;
            deletions += (*change)->deletions;
        }
    }
    m_insertions->setText(QStringLiteral("+") + QString::number(insertions));
    m_insertions->setVisible(insertions > 0);
    m_deletions->setText(QStringLiteral("\u2212") + QString::number(deletions));
    m_deletions->setVisible(deletions > 0);
    static_cast<HeadElidingLabel*>(m_path)->setFullText(m_entry->displayPath());
}
