#include "conversation/views/TranscriptView.h"

#include "conversation/TranscriptModel.h"
#include "conversation/views/TranscriptRow.h"
#include "shell/StoreGuard.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

namespace {
// Holds a row centred at no more than the content width, padded at its sides.
// A row is as tall as what it shows, however tall: the list's own scrolling
// reaches every line of it, and its end is the list's end. The holder places
// the row itself, at exactly the width its height was measured at: a layout
// would share any room among stretches and the row, and a row a pixel
// narrower than measured wraps a line more than its height holds.
class RowHolder : public QWidget {
public:
    RowHolder(TranscriptRow* row, QWidget* parent) : QWidget(parent), m_row(row) {
        setFocusPolicy(Qt::NoFocus);
        setAutoFillBackground(false); // the transcript shows through
        row->setParent(this);
        row->show();
    }
    TranscriptRow* row() const { return m_row; }
    // Where the row lies in a holder `width` wide: centred, padded, at most
    // the content width; as tall as it is at that width.
    QRect rowRect(int width) const {
        const int inner =
            qMax(1, qMin(width - 2 * TranscriptView::horizontalPadding, TranscriptView::maximumWidth));
        return {(width - inner) / 2, verticalPadding, inner, m_row->heightForWidth(inner)};
    }
    // The height the holder takes at `width`.
    int heightFor(int width) const { return rowRect(width).height() + 2 * verticalPadding; }
    // The holder of `row`, if it is in one.
    static RowHolder* of(QObject* row) {
        for (QObject* at = row; at; at = at->parent())
            if (auto* holder = dynamic_cast<RowHolder*>(at))
                return holder;
        return nullptr;
    }

protected:
    void resizeEvent(QResizeEvent*) override { placeRow(); }
    bool event(QEvent* event) override {
        // The row's content changed its height: placed again at the same width.
        if (event->type() == QEvent::LayoutRequest)
            placeRow();
        return QWidget::event(event);
    }

private:
    static constexpr int verticalPadding = 2;
    void placeRow() { m_row->setGeometry(rowRect(width())); }
    TranscriptRow* m_row;
};
} // namespace

class TranscriptView::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(TranscriptView* view) : QStyledItemDelegate(view), m_view(view) {}
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int width = m_view->viewport()->width();
        if (auto* holder = static_cast<RowHolder*>(m_view->indexWidget(index)))
            return {width, qMax(1, holder->heightFor(width))};
        return {width, estimatedRowHeight};
    }
    // A row widget fills its row. The base class would lay out the item's
    // whole text through the style first, for every row at every layout. The
    // list places rows by their heights but keeps each one's rectangle in a
    // short: a row taller than 32,767 px takes its height from its holder.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        const int width = option.rect.width();
        editor->setGeometry(QRect(option.rect.topLeft(),
                                  QSize(width, qMax(1, static_cast<RowHolder*>(editor)->heightFor(width)))));
    }
    // Where a row lies in the viewport, at its whole height.
    QRect rowRect(const QModelIndex& index) const {
        QRect rect = m_view->visualRect(index);
        rect.setHeight(sizeHint(QStyleOptionViewItem(), index).height());
        return rect;
    }
    void rowResized(const QModelIndex& index) { Q_EMIT sizeHintChanged(index); }

private:
    TranscriptView* m_view;
};

TranscriptView::TranscriptView(ModelContext& context, TranscriptModel* model, QWidget* parent)
    : QListView(parent), m_context(context), m_model(model), m_delegate(new Delegate(this)) {
    Z_TRACE();
    setObjectName(QStringLiteral("conversation.transcript"));
    setModel(model);
    setItemDelegate(m_delegate);
    setVerticalScrollMode(ScrollPerPixel);
    // A wheel's notch moves some lines of text, whatever the first row's
    // height (which the list would take for its step).
    verticalScrollBar()->setSingleStep(2 * QFontMetrics(Typography::sized(font(), 14)).lineSpacing());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setResizeMode(Adjust);
    setUniformItemSizes(false);
    setSelectionMode(NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);

    // At the end, stay at the end; a scroll by the user decides anew.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_pinned)
            verticalScrollBar()->setValue(max);
        scheduleBuild();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        m_pinned = value >= verticalScrollBar()->maximum() - 2;
        scheduleBuild();
    });
    connect(model, &QAbstractItemModel::dataChanged, this, &TranscriptView::rowsChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TranscriptView::scheduleBuild);
    connect(model, &QAbstractItemModel::modelReset, this, &TranscriptView::scheduleBuild);
    scheduleBuild();
}

TranscriptRow* TranscriptView::rowWidget(int row) const {
    auto* holder = static_cast<RowHolder*>(indexWidget(m_model->index(row)));
    return holder ? holder->row() : nullptr;
}

int TranscriptView::builtRowCount() const {
    int count = 0;
    for (int row = 0; row < m_model->rowCount(); ++row)
        count += rowWidget(row) ? 1 : 0;
    return count;
}

void TranscriptView::scrollToEnd() {
    Z_TRACE();
    m_pinned = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    scheduleBuild();
}

bool TranscriptView::movesThroughTranscript(const QKeyEvent* event) {
    return event->matches(QKeySequence::MoveToPreviousPage) || event->matches(QKeySequence::MoveToNextPage) ||
           event->matches(QKeySequence::MoveToStartOfDocument) ||
           event->matches(QKeySequence::MoveToEndOfDocument);
}

bool TranscriptView::scrollByKey(const QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::MoveToPreviousPage))
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    else if (event->matches(QKeySequence::MoveToNextPage))
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    else if (event->matches(QKeySequence::MoveToStartOfDocument))
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    else if (event->matches(QKeySequence::MoveToEndOfDocument))
        scrollToEnd();
    else
        return false;
    return true;
}

void TranscriptView::keyPressEvent(QKeyEvent* event) {
    // Keys a row's view left to the list.
    if (scrollByKey(event))
        event->accept();
    else
        QListView::keyPressEvent(event);
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Row heights follow the width.
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (rowWidget(row))
            m_delegate->rowResized(m_model->index(row));
    scheduleBuild();
}

bool TranscriptView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest)
        if (auto* holder = RowHolder::of(watched))
            for (int row = 0; row < m_model->rowCount(); ++row)
                if (indexWidget(m_model->index(row)) == holder) {
                    m_delegate->rowResized(m_model->index(row));
                    break;
                }
    return QListView::eventFilter(watched, event);
}

void TranscriptView::scheduleBuild() {
    if (m_buildScheduled)
        return;
    m_buildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_buildScheduled = false;
        buildVisibleRows();
    });
}

void TranscriptView::buildVisibleRows() {
    Z_TRACE();
    // Rows within a screen above or below the visible area are built.
    const QRect near = viewport()->rect().adjusted(0, -viewport()->height(), 0, viewport()->height());
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row);
        if (indexWidget(index) || !m_delegate->rowRect(index).intersects(near))
            continue;
        TranscriptRow* rowView = nullptr;
        if (const auto failure = StoreGuard::attempt("building a transcript row", [&] {
                rowView = TranscriptRow::make(m_context, m_model->identifiers().at(row));
            })) {
            Q_EMIT storeFailed(*failure);
            break;
        }
        if (!rowView)
            continue;
        connect(rowView, &TranscriptRow::storeFailed, this, &TranscriptView::storeFailed);
        connect(rowView, &TranscriptRow::linkActivated, this, &TranscriptView::linkActivated);
        auto* holder = new RowHolder(rowView, viewport());
        // At the list's width from the start: a long text is laid out once
        // at its width, not first at a new widget's.
        holder->setGeometry(0, 0, viewport()->width(), estimatedRowHeight);
        holder->installEventFilter(this);
        rowView->installEventFilter(this);
        setIndexWidget(index, holder);
        m_delegate->rowResized(index);
    }
    if (m_pinned)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TranscriptView::rowsChanged(const QModelIndex& from, const QModelIndex& to) {
    Z_TRACE();
    for (int row = from.row(); row <= to.row(); ++row)
        if (TranscriptRow* rowView = rowWidget(row)) {
            if (const auto failure =
                    StoreGuard::attempt("reading a transcript row", [rowView] { rowView->refresh(); }))
                Q_EMIT storeFailed(*failure);
            m_delegate->rowResized(m_model->index(row));
        }
}
