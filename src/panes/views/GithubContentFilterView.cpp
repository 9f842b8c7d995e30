/*
 * Builds the filter dialog and keeps its widgets in step with a GithubContentFilterSheet, which
 * holds the pending choices. Clicks, typing and list selections go to the sheet; its changed()
 * signal leads to showSheet(), which rebuilds the chips, refetches the rows, puts the selection
 * back and sets the empty text. Store changes take a similar path through reloadRepositories().
 * Pending choices leave the dialog through done(), which applies them, or pin(), which pins them
 * first.
 */
#include "panes/views/GithubContentFilterView.h"

#include "git/views/GitViewColors.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "panes/GithubContentFilterSheet.h"
#include "panes/views/GithubFilterFlowLayout.h"
#include "shell/views/LiveQueryListModel.h"
#include "shell/views/RowBackgroundDelegate.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "shell/views/ViewTask.h"
#include "support/Log.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Counted from the model's first free role, so these do not collide with the roles it defines
// itself.
enum Role : int {
    SubtitleRole = LiveQueryListModel::FirstCustomRole,
    SymbolRole,
    DetailRole,
};

// One chip: the facet's title in the secondary colour, then its choice, on a
// capsule; the facet in front has the capsule outlined in the accent colour.
class FilterStatusChip : public QAbstractButton {
public:
    FilterStatusChip(const QString& title, const QString& value, bool isCurrent, QWidget* parent)
        : QAbstractButton(parent), m_title(title), m_value(value), m_isCurrent(isCurrent) {
        setFont(Typography::sized(font(), Typography::callout));
        setCursor(Qt::PointingHandCursor);
        // Painting uses the title and value separately; the joined text is for whatever reads the
        // button's text, such as accessibility tools.
        setText(title + QLatin1Char(' ') + value);
    }
    bool isCurrent() const { return m_isCurrent; }
    QSize sizeHint() const override {
        // Fractional advances rounded up, or the value is elided by a pixel.
        ensurePolished();
        // With a title 30.2 wide and a value 41.5 wide the width is 8 + 31 + 4 + 42 + 8 = 93. The
        // paddings must match those in paintEvent().
        const QFontMetricsF metrics(font());
        return {8 + int(std::ceil(metrics.horizontalAdvance(m_title))) + 4 +
                    int(std::ceil(metrics.horizontalAdvance(m_value))) + 8,
                int(std::ceil(metrics.height())) + 8};
    }

protected:
    void changeEvent(QEvent* event) override {
        // The size hint follows from the font, so the layout has to ask for it again.
        if (event->type() == QEvent::FontChange)
            updateGeometry();
        QAbstractButton::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-wide outline on pixel centres and keeps it inside the
        // widget.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = bounds.height() / 2;
        QColor fill = palette().color(QPalette::WindowText);
        // A faint tint of the text colour works on light and dark palettes alike.
        fill.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(bounds, radius, radius);
        if (m_isCurrent) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
            // Without a brush the outline pass does not lay the translucent fill down a second
            // time.
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(bounds, radius, radius);
        }
        const QFontMetricsF metrics(font());
        QRect text = rect().adjusted(8, 4, -8, -4);
        painter.setPen(GitViewColors::secondary(palette()));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_title);
        // Rounds the title's width as sizeHint() does. At the hinted width of 93 the text area is
        // 77 wide, and 77 - 31 - 4 leaves the 42 that the value needs.
        text.setLeft(text.left() + int(std::ceil(metrics.horizontalAdvance(m_title))) + 4);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(m_value, Qt::ElideRight, text.width()));
    }

private:
    QString m_title;
    QString m_value;
    bool m_isCurrent;
};

// A choice row: its symbol in an 18-wide column, the title over an optional
// subtitle, and an optional detail at the trailing end.
class FilterRowDelegate : public RowBackgroundDelegate {
public:
    using RowBackgroundDelegate::RowBackgroundDelegate;

    // The height has to agree with paint(): 12 covers its insets of 6 above and below, and 18 is
    // the least content height. A title of 17 with a caption of 13 gives 17 + 1 + 13 + 12 = 43.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics title(option.font);
        int height = title.height();
        if (!index.data(SubtitleRole).toString().isEmpty())
            height += 1 + QFontMetrics(Typography::sized(option.font, Typography::caption)).height();
        return {option.rect.width(), std::max(height, 18) + 4 + 8};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Drawn first, so that the symbol and texts lie on top of it.
        drawRowBackground(painter, option, index);

        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // On a selected row the secondary colour would stand against the highlight, so the
        // highlighted text colour serves for both.
        const QColor secondary = selected ? primary : GitViewColors::secondary(palette);
        QRect area = option.rect.adjusted(10, 6, -10, -6);
        const QRect symbol(area.left(), area.center().y() - 8, 18, 16);
        // The pixmap is asked for at the device's pixel ratio, so the symbol stays sharp on dense
        // screens.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(
            QRect(symbol.left() + 1, symbol.top(), 16, 16),
            SymbolIcon::pixmap(index.data(SymbolRole).toString(), {16, 16}, secondary, ratio));
        // right() is the last column inside a QRect, hence the extra 1 before the gap of 10: a
        // symbol column from 10 to 27 puts the text at 38.
        area.setLeft(symbol.right() + 1 + 10);

        const QFont caption = Typography::sized(option.font, Typography::caption);
        const QString detail = index.data(DetailRole).toString();
        if (!detail.isEmpty()) {
            QColor tertiary = secondary;
            tertiary.setAlphaF(selected ? 0.8f : 0.35f);
            painter->setFont(caption);
            painter->setPen(tertiary);
            const int width = QFontMetrics(caption).horizontalAdvance(detail);
            painter->drawText(area, Qt::AlignRight | Qt::AlignVCenter, detail);
            // The detail's width and a gap of 8 come off before the title is laid out, so a long
            // title is elided instead of running into the detail.
            area.setRight(area.right() - width - 8);
        }
        const QString subtitle = index.data(SubtitleRole).toString();
        const QFontMetrics titleMetrics(option.font);
        QRect titleRect = area;
        // With a subtitle the title keeps to the top line; without one it is centred in the whole
        // row.
        if (!subtitle.isEmpty())
            titleRect.setHeight(titleMetrics.height());
        painter->setFont(option.font);
        painter->setPen(primary);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                  titleRect.width()));
        // The subtitle starts 2 below bottom(), the last row of pixels inside the title, which
        // leaves the gap of 1 that sizeHint() counts.
        if (!subtitle.isEmpty()) {
            painter->setFont(caption);
            painter->setPen(secondary);
            painter->drawText(
                QRect(area.left(), titleRect.bottom() + 2, area.width(), area.bottom() - titleRect.bottom()),
                Qt::AlignLeft | Qt::AlignTop, subtitle);
        }
        painter->restore();
    }
};

QString subtitleOf(GithubIntegrationSelectedContent content) {
    return GithubIntegrationSelectedContents::title(content);
}

} // namespace

GithubContentFilterView::GithubContentFilterView(std::shared_ptr<Persistence> container,
                                                 GithubContentPullsState::Account account,
                                                 GithubIntegrationSelectedContent content,
                                                 GithubContentFilter filter, Apply apply, QWidget* parent)
    : QDialog(parent), m_container(std::move(container)), m_account(std::move(account)),
      m_apply(std::move(apply)) {
    Z_TRACE();
    setObjectName(QStringLiteral("github.filterSheet"));
    setWindowTitle(QStringLiteral("Filter"));
    setModal(true);
    setMinimumWidth(380);
    setMaximumHeight(520);
    resize(420, 460);
    // Created before the other parts, because the connections and the row closure below use it.
    m_sheet = new GithubContentFilterSheet(content, std::move(filter), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 10, 15, 10);
    layout->setSpacing(5);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Filter"), this);
    title->setObjectName(QStringLiteral("github.filter.title"));
    auto* subtitle = new QLabel(subtitleOf(content), this);
    subtitle->setObjectName(QStringLiteral("github.filter.subtitle"));
    subtitle->setFont(Typography::sized(subtitle->font(), Typography::footnote));
    QPalette subtle = subtitle->palette();
    subtle.setColor(QPalette::WindowText, GitViewColors::secondary(subtle));
    subtitle->setPalette(subtle);
    header->addWidget(title);
    header->addWidget(subtitle);
    layout->addLayout(header);

    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("github.filter.chips"));
    // rebuildChips() gets this layout back through the widget's layout().
    new GithubFilterFlowLayout(6, m_chips);
    QSizePolicy chipPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells the outer layout that the strip's height may depend on the width it is given.
    chipPolicy.setHeightForWidth(true);
    m_chips->setSizePolicy(chipPolicy);
    layout->addWidget(m_chips);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("github.filter.search"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);
    // textEdited reports the user's edits but not setText(), so showSheet() can write to the field
    // without calling back into the sheet.
    connect(m_search, &QLineEdit::textEdited, m_sheet, &GithubContentFilterSheet::setSearchText);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("github.filter.list"));
    m_list->setSelectionMode(QAbstractItemView::MultiSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setItemDelegate(new FilterRowDelegate(m_list));
    // The rows come from the sheet rather than from the context passed in, so a change in the
    // sheet needs the refetch() in showSheet() to become visible.
    m_rows = new LiveQueryListModel(
        &m_container->mainContext(),
        [this](ModelContext&) {
            QList<LiveQueryListModel::Row> rows;
            for (const GithubContentFilterSheet::Row& row : m_sheet->rows()) {
                // The row's id is the model's key: clicks are reported by it and showSelection()
                // finds rows by it.
                LiveQueryListModel::Row item{row.id, Qt::ItemIsEnabled | Qt::ItemIsSelectable, {}};
                item.values.insert(Qt::DisplayRole, row.title);
                item.values.insert(LiveQueryListModel::IdentifierRole,
                                   QStringLiteral("github.filter.row.") + row.id);
                // An absent subtitle or detail becomes an empty text, which the delegate tests
                // for.
                item.values.insert(SubtitleRole, row.subtitle.value_or(QString()));
                item.values.insert(SymbolRole, row.systemImage);
                item.values.insert(DetailRole, row.detail.value_or(QString()));
                rows.append(std::move(item));
            }
            return rows;
        },
        this, LiveQueryListModel::Start::later);
    m_list->setModel(m_rows);
    layout->addWidget(m_list, 1);
    // value() gives a default row for a number out of range, so a stale index leads to an empty
    // key and not to a bad access.
    connect(m_list, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { m_sheet->select(m_rows->rows().value(index.row()).key); });
    // Handles selections made in the list itself, such as by dragging or from the keyboard. The
    // flag screens out the changes showSelection() makes, which would otherwise come back as new
    // choices.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_showingSelection)
            return;
        // Keys are collected now, since row numbers may mean other rows by the time the timer
        // runs. With this dialog as its context, the timer's call is dropped if the dialog is
        // gone.
        QSet<QString> chosen;
        for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes())
            chosen.insert(m_rows->rows().value(index.row()).key);
        // The list's own selection is put back to the pending choices at once.
        QTimer::singleShot(0, this, [this, chosen] { m_sheet->setSelectedRows(chosen); });
    });

    m_empty = new QLabel(m_list);
    m_empty->setObjectName(QStringLiteral("github.filter.empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    // The label shows the search text and error messages, which must not be read as markup.
    m_empty->setTextFormat(Qt::PlainText);
    // A layout on the viewport takes the label over as the viewport's child and keeps it centred
    // over the rows as the list is resized.
    auto* emptyLayout = new QVBoxLayout(m_list->viewport());
    emptyLayout->addWidget(m_empty);

    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton(QStringLiteral("Reset"), this);
    reset->setObjectName(QStringLiteral("github.filter.reset"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in the search
    // field would press one. Reset and Cancel both opt out, and Done is a tool button, which
    // cannot be a default button.
    reset->setAutoDefault(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("github.filter.cancel"));
    cancel->setAutoDefault(false);
    auto* confirm = new QToolButton(this);
    confirm->setObjectName(QStringLiteral("github.filter.done"));
    confirm->setText(QStringLiteral("Done"));
    // The main part of the button sends clicked and finishes the dialog; the arrow beside it opens
    // the menu with Pin.
    confirm->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(confirm);
    QAction* pinAction = menu->addAction(SymbolIcon::icon(QStringLiteral("pin")), QStringLiteral("Pin"));
    pinAction->setObjectName(QStringLiteral("github.filter.pin"));
    confirm->setMenu(menu);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    connect(reset, &QPushButton::clicked, m_sheet, &GithubContentFilterSheet::reset);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QToolButton::clicked, this, &GithubContentFilterView::done);
    connect(pinAction, &QAction::triggered, this, &GithubContentFilterView::pin);

    connect(m_sheet, &GithubContentFilterSheet::changed, this, &GithubContentFilterView::showSheet);
    // Repositories that a refresh brings into the main context reach the sheet by this connection.
    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &GithubContentFilterView::reloadRepositories);
    // The stored repositories are handed over before the first showing, so the list need not wait
    // for the refresh. showSheet() is called directly, as the first fill must not depend on a
    // changed() signal.
    reloadRepositories();
    showSheet();

    // The repositories refresh once each time the sheet opens.
    new ViewTask(this, [self = QPointer(this)](CancelToken) -> QCoro::Task<> {
        // The dialog may be gone when this runs, and nothing touches it after the wait.
        if (!self)
            co_return;
        auto refreshing = self->m_sheet->refresh(self->m_container, self->m_account.host,
                                                 self->m_account.username, self->m_account.integrationID);
        co_await std::move(refreshing);
    });
}

void GithubContentFilterView::reloadRepositories() {
    try {
        // If the read throws, this call is not reached and the sheet keeps the repositories it
        // had.
        m_sheet->setCachedRepositories(
            GithubContentFilterSheet::repositories(m_container->mainContext(), m_account.integrationID));
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("repository list failed: ") + QString::fromUtf8(error.what()));
    }
}

void GithubContentFilterView::rebuildChips() {
    QLayout* layout = m_chips->layout();
    // takeAt() hands the layout item over to the caller, so it is deleted here, apart from its
    // widget.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A chip may be the sender of the click that got here.
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop; hiding at once keeps the old chips from showing
            // among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const GithubContentFilterSheet::Chip& chip : m_sheet->chips()) {
        auto* button = new FilterStatusChip(chip.title, chip.value, chip.isCurrent, m_chips);
        button->setObjectName(QStringLiteral("github.filter.chip.") +
                              GithubFilterFacets::rawValue(chip.facet));
        // The facet is captured by value, because the chip it comes from does not outlive the
        // loop.
        connect(button, &QAbstractButton::clicked, m_sheet,
                [sheet = m_sheet, facet = chip.facet] { sheet->setFacet(facet); });
        layout->addWidget(button);
    }
    m_chips->updateGeometry();
}

void GithubContentFilterView::showSheet() {
    rebuildChips();
    // setText() would move the cursor to the end, so a text that came from this field is not
    // written back while the user types.
    if (m_search->text() != m_sheet->searchText())
        m_search->setText(m_sheet->searchText());
    // The rows have to be current before showSelection(), which looks up their positions by key.
    m_rows->refetch();
    showSelection();
    using Empty = GithubContentFilterSheet::EmptyState;
    QString text;
    // An empty text stands for no placeholder and hides the label below.
    switch (m_sheet->emptyState()) {
    case Empty::none:
        break;
    case Empty::noResults:
        text = QStringLiteral("No Results for “%1”").arg(m_sheet->searchText());
        break;
    case Empty::loading:
        text = QStringLiteral("Loading repositories…");
        break;
    case Empty::noRepositories:
        text = QStringLiteral("No repositories");
        break;
    case Empty::failed:
        // Without an error text the first line stands alone.
        text = QStringLiteral("Couldn’t load repositories\n") + m_sheet->loadError().value_or(QString());
        break;
    }
    m_empty->setText(text);
    m_empty->setVisible(!text.isEmpty());
}

void GithubContentFilterView::showSelection() {
    // select() sends selectionChanged before it returns, so the flag is up for the whole call; the
    // guard puts the old value back on every way out.
    QScopedValueRollback guard(m_showingSelection, true);
    QItemSelection selection;
    for (const QString& id : m_sheet->selectedRows()) {
        const int row = m_rows->rowOfKey(id);
        // A chosen id that has no row at the moment is skipped; the sheet's own choices are not
        // touched.
        if (row >= 0)
            selection.select(m_rows->index(row), m_rows->index(row));
    }
    // Replaces the list's selection as a whole, so rows that a click toggled but the sheet did not
    // accept are deselected again.
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Without a parameter this hides QDialog::done(int) for callers of this class; accept() still
// closes the dialog through that one.
void GithubContentFilterView::done() {
    Z_TRACE();
    // The callback may be empty, in which case the dialog just closes. It runs before accept(), so
    // the filter has been handed over when the dialog reports its result.
    if (m_apply)
        m_apply(m_sheet->pending());
    accept();
}

void GithubContentFilterView::pin() {
    Z_TRACE();
    // Pins the pending choices, then applies the same ones and closes the dialog, as Done would.
    GithubContentFilterSheet::pin(m_container, m_account.integrationID, m_sheet->pending());
    done();
}
