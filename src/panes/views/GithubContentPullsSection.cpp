/*
 * Shows a GitHub account's pull requests as a list, with a summary of the filter on top and a row
 * at the bottom that brings in further pages. GithubContentPullsState holds the filter, status and
 * results; fetchRows turns them into keyed rows of role values, LiveQueryListModel hands those to
 * the view, and the delegate paints by each row's KindRole. The state's changed signal schedules a
 * refetch, which closes the loop after a refresh, a further page or a retry. Delegate measuring
 * and painting share the width helpers and spacing numbers, so a change to one side needs the same
 * change in the other.
 */
#include "panes/views/GithubContentPullsSection.h"

#include "git/views/GitViewColors.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "shell/DetailViewType.h"
#include "shell/views/DetailSelectionBinding.h"
#include "shell/views/Legible.h"
#include "shell/views/RowBackgroundDelegate.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "shell/views/ViewTask.h"
#include "shell/views/WrappedText.h"
#include "support/Log.h"

#include <QPainter>
#include <QScrollBar>
#include <QTimer>

namespace {

using Kind = GithubContentPullsSection::Kind;
using Status = GithubContentPullsState::Status;
using Tone = GithubContentPullsState::CheckIcon::Tone;

// Keys of the rows that stand for no pull request; each occurs at most once in a fetch.
// checkLoadMoreAppeared looks its row up by loadMoreKey, so the key must be the one fetchRows
// used.
const QString summaryKey = QStringLiteral("summary");
const QString loadMoreKey = QStringLiteral("loadMore");
const QString failureKey = QStringLiteral("failure");

// Taken off both sides of a row in paint, and again in titleWidth and failureWidth, which start
// from the full row width.
constexpr int horizontalInset = 10;
constexpr int iconSize = 14;

// The tone travels through the model as an int and is cast back in paintPull. A value outside the
// three cases falls through to an invalid colour.
QColor toneColor(Tone tone) {
    switch (tone) {
    case Tone::green:
        return GitViewColors::green();
    case Tone::red:
        return GitViewColors::red();
    case Tone::orange:
        return GitViewColors::orange();
    }
    return {};
}

constexpr int titleLines = 2;
constexpr int failureLines = 2;

// Takes the full row width, insets included. A 300 pixel row leaves 300 - 20 - 14 - 8 = 258 for
// the title; the 8 is the gap paintPull leaves after the icon column.
int titleWidth(int rowWidth) {
    return rowWidth - 2 * horizontalInset - iconSize - 8;
}

// Like titleWidth but with the 6 pixel gap of paintFailure: a 300 pixel row leaves 260.
int failureWidth(int rowWidth) {
    return rowWidth - 2 * horizontalInset - iconSize - 6;
}

// Draws the four kinds of row as the list shows them.
class PullRowDelegate : public RowBackgroundDelegate {
public:
    using RowBackgroundDelegate::RowBackgroundDelegate;

    // The heights here are the sums of the offsets the paint methods use. Text is wrapped with the
    // same helper, font and line limit as in painting, so the number of lines counted is the
    // number drawn.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFont base = option.font;
        const QFontMetrics sub(Typography::sized(base, Typography::subheadline));
        const QFont captionFont = Typography::sized(base, Typography::caption);
        const QFontMetrics caption(captionFont);
        // The floor keeps the wrapping widths positive when the option's rectangle is empty or
        // very narrow: at 200 a title still gets 158 pixels.
        const int width = std::max(option.rect.width(), 200);
        switch (Kind(index.data(GithubContentPullsSection::KindRole).toInt())) {
        case Kind::summary:
            return {width, sub.height() + 10};
        case Kind::failure: {
            const QStringList lines = WrappedText::lines(index.data(Qt::DisplayRole).toString(), captionFont,
                                                         failureWidth(width), failureLines);
            // One line of 14 pixels gives 16 + 8 = 24, two give 28 + 8 = 36. The 16 leaves room
            // for the 14 pixel mark when the text is lower than it.
            return {width, std::max(16, int(lines.size()) * caption.lineSpacing()) + 8};
        }
        case Kind::loadMore:
            return {width, 16 + 8};
        case Kind::pull:
            break;
        }
        const QFontMetrics title(base);
        const int lines = int(
            WrappedText::lines(index.data(Qt::DisplayRole).toString(), base, titleWidth(width), titleLines)
                .size());
        // Padding, title lines, gap, number line, padding. With a title spacing of 17 and a number
        // line of 14, a two-line title makes 5 + 34 + 5 + 14 + 5 = 63 and a one-line title 46.
        return {width, 5 + lines * title.lineSpacing() + 5 + sub.height() + 5};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const Kind kind = Kind(index.data(GithubContentPullsSection::KindRole).toInt());
        // The other kinds are not selectable, so they go without the row background.
        if (kind == Kind::pull)
            drawRowBackground(painter, option, index);

        // Paired with the restore at the end, so the clip, font and pen set for this row do not
        // carry over to the next one painted.
        painter->save();
        // A row paints only itself: a letter under a stack of marks stays off its neighbours.
        painter->setClipRect(option.rect, Qt::IntersectClip);
        const QPalette& palette = option.palette;
        const QColor secondary = GitViewColors::secondary(palette);
        const QRect area = option.rect.adjusted(horizontalInset, 0, -horizontalInset, 0);
        switch (kind) {
        case Kind::summary:
            painter->setFont(Typography::sized(option.font, Typography::subheadline));
            painter->setPen(secondary);
            painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                              painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                                Qt::ElideRight, area.width()));
            break;
        case Kind::failure:
            paintFailure(painter, option, index, area);
            break;
        case Kind::loadMore:
            paintLoadMore(painter, option, index, area);
            break;
        case Kind::pull:
            paintPull(painter, option, index, area);
            break;
        }
        painter->restore();
    }

private:
    // The failure of the last page, at the top of the list: in sight
    // whatever is scrolled, above the rows that stay listed.
    static void paintFailure(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                             const QRect& area) {
        const QFont caption = Typography::sized(option.font, Typography::caption);
        const QFontMetrics metrics(caption);
        const QColor red = Legible::errorText(option.palette.color(QPalette::Base));
        const int top = area.top() + 4;
        // Centres the mark on the first line of text, not on the whole block: with a line spacing
        // of 18 it sits 2 pixels below the line's top.
        const QRect mark(area.left(), top + (metrics.lineSpacing() - iconSize) / 2, iconSize, iconSize);
        // The icon is requested for the pixel density of the device being painted on; without a
        // device the ratio falls back to 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(mark, SymbolIcon::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                                     mark.size(), red, ratio));
        painter->setFont(caption);
        painter->setPen(red);
        const int left = area.left() + iconSize + 6;
        // Measured from the whole row, since failureWidth subtracts the insets itself; passing the
        // width of area would subtract them twice.
        const int width = failureWidth(option.rect.width());
        int y = top;
        for (const QString& line :
             WrappedText::lines(index.data(Qt::DisplayRole).toString(), caption, width, failureLines)) {
            painter->drawText(QRect(left, y, width, metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                              line);
            y += metrics.lineSpacing();
        }
    }

    static void paintLoadMore(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                              const QRect& area) {
        // fetchRows puts StatusKindRole on the load-more row alone, as the int of the state's
        // status at the time of the fetch.
        const auto status = Status::Kind(index.data(GithubContentPullsSection::StatusKindRole).toInt());
        const QFont caption = Typography::sized(option.font, Typography::caption);
        switch (status) {
        // Nothing is under way, so the row is just a one pixel rule across its middle.
        case Status::Kind::ready: {
            QColor line = option.palette.color(QPalette::Mid);
            painter->fillRect(QRect(area.left(), area.center().y(), area.width(), 1), line);
            break;
        }
        case Status::Kind::loading:
        case Status::Kind::loadingMore: {
            // A small busy mark stands for the indeterminate progress indicator.
            const QRect mark(area.left(), area.center().y() - iconSize / 2, iconSize, iconSize);
            painter->setPen(QPen(GitViewColors::secondary(option.palette), 2));
            // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The
            // arc starts at twelve and runs 270 degrees round to three, leaving the upper right
            // quarter open. The 2 pixel inset keeps the thick pen inside the mark.
            painter->drawArc(mark.adjusted(2, 2, -2, -2), 90 * 16, 270 * 16);
            painter->setFont(caption);
            painter->drawText(area.adjusted(iconSize + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              QStringLiteral("Loading…"));
            break;
        }
        case Status::Kind::failure:
            break; // shown at the top instead
        }
    }

    static void paintPull(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                          const QRect& area) {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        // Every row keeps the check icon's column, empty without a state, so
        // the titles line up down the list.
        const QString symbol = index.data(GithubContentPullsSection::CheckSymbolRole).toString();
        if (!symbol.isEmpty()) {
            const QRect mark(area.left(), area.top() + 5 + 5, iconSize, iconSize);
            const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            // On a selection the icon takes the selection's text colour, as the title does.
            const QColor color =
                selected ? palette.color(QPalette::HighlightedText)
                         : toneColor(Tone(index.data(GithubContentPullsSection::CheckToneRole).toInt()));
            painter->drawPixmap(mark, SymbolIcon::pixmap(symbol, mark.size(), color, ratio));
        }
        // The width the row's height was measured for, so both wrap alike.
        const QRect text(area.left() + iconSize + 8, area.top() + 5, titleWidth(option.rect.width()),
                         area.height() - 10);
        painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QFontMetrics title(option.font);
        const QStringList lines =
            WrappedText::lines(index.data(Qt::DisplayRole).toString(), option.font, text.width(), titleLines);
        // The title keeps to its own lines: marks stacked on a letter are cut
        // there, never drawn over the number and repository under it.
        painter->save();
        // Intersecting narrows the row clip set in paint instead of replacing it. Two lines at a
        // spacing of 17 leave a band 34 pixels high.
        painter->setClipRect(
            QRect(text.left(), text.top(), text.width(), int(lines.size()) * title.lineSpacing()),
            Qt::IntersectClip);
        int y = text.top();
        for (const QString& line : lines) {
            painter->drawText(QRect(text.left(), y, text.width(), title.lineSpacing()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += title.lineSpacing();
        }
        // The title's clip has to go before the number line is drawn, or that line, which lies
        // below the band, would be cut away entirely.
        painter->restore();
        const QFont subFont = Typography::sized(option.font, Typography::subheadline);
        painter->setFont(subFont);
        QColor secondary =
            selected ? palette.color(QPalette::HighlightedText) : GitViewColors::secondary(palette);
        painter->setPen(secondary);
        // NumberRole already carries the hash sign, so the line reads like "#12  repository", or
        // just "#12" when fetchRows left the repository empty.
        QString line = index.data(GithubContentPullsSection::NumberRole).toString();
        const QString repository = index.data(GithubContentPullsSection::RepositoryRole).toString();
        if (!repository.isEmpty())
            line += QStringLiteral("  ") + repository;
        // y now stands just under the last title line, so the number follows a one-line or a
        // two-line title at the same 5 pixel distance that sizeHint allowed for.
        const int top = y + 5;
        painter->drawText(QRect(text.left(), top, text.width(), QFontMetrics(subFont).height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(subFont).elidedText(line, Qt::ElideRight, text.width()));
    }
};

} // namespace

// The order matters: the state must exist before the model's first fetch, because fetchRows reads
// m_state, and the model must be set before the selection binding is made.
GithubContentPullsSection::GithubContentPullsSection(std::shared_ptr<Persistence> container,
                                                     WindowState& window,
                                                     GithubContentPullsState::Account account,
                                                     GithubContentFilter filter, QWidget* parent)
    : QListView(parent), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("github.pulls"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Row heights vary with the kind and with the number of title lines; uniform sizes would let
    // the view apply one row's height to all of them.
    setUniformItemSizes(false);
    setWordWrap(true);
    // The view does not take ownership of a delegate, so the parent given here is what deletes it.
    setItemDelegate(new PullRowDelegate(this));

    m_state = new GithubContentPullsState(m_container, std::move(account), std::move(filter), this);
    m_model = new LiveQueryListModel(
        &m_container->mainContext(), [this](ModelContext& context) { return fetchRows(context); }, this,
        LiveQueryListModel::Start::later);
    // The first fetch is asked for by hand, since the model was created with Start::later.
    m_model->refetch();
    setModel(m_model);
    // setModel gives the view a new selection model, so whatever follows the selection belongs
    // after it. SelectionRole holds the detail to show and is set on pull rows only.
    new DetailSelectionBinding(this, window, SelectionRole);
    connect(m_state, &GithubContentPullsState::changed, m_model, &LiveQueryListModel::scheduleRefetch);
    // A refetch can bring the load-more row into sight without any scrolling or resizing, so its
    // visibility is checked here too.
    connect(m_model, &LiveQueryListModel::refetched, this, [this] {
        // After the view has laid out the new rows.
        QTimer::singleShot(0, this, &GithubContentPullsSection::checkLoadMoreAppeared);
    });
    connect(this, &QAbstractItemView::clicked, this, &GithubContentPullsSection::rowClicked);

    // The state is held weakly and read only before the first suspension. The token goes on to
    // refresh, so that a cancelled task can be noticed there.
    m_task = new ViewTask(this, [state = QPointer(m_state)](CancelToken token) -> QCoro::Task<> {
        if (!state)
            co_return;
        auto refreshing = state->refresh(false, token);
        co_await std::move(refreshing);
    });
    // The key is the hash of the filter the state now holds; setFilter computes it the same way,
    // so equal filters give equal keys.
    m_task->setKey(QVariant::fromValue(qHash(m_state->filter())));
}

// Returns null when the context has no integration for the identifier, so callers must check. The
// new view belongs to parent, or to the caller if there is none.
GithubContentPullsSection* GithubContentPullsSection::make(std::shared_ptr<Persistence> container,
                                                           WindowState& window,
                                                           const PersistentIdentifier& integrationID,
                                                           GithubContentFilter filter, QWidget* parent) {
    auto* integration = container->mainContext().object<GithubIntegration>(integrationID);
    if (!integration)
        return nullptr;
    return new GithubContentPullsSection(
        container, window, GithubContentPullsState::Account::of(*integration), std::move(filter), parent);
}

// The state takes the filter first, because both the refetch and the task's key read it back from
// there; the argument has been moved from by then. The refetch shows the new summary without
// waiting for GitHub.
void GithubContentPullsSection::setFilter(GithubContentFilter filter) {
    Z_TRACE();
    m_state->setFilter(std::move(filter));
    m_model->refetch();
    m_task->setKey(QVariant::fromValue(qHash(m_state->filter())));
}

// Builds the whole list anew on each call, in display order: summary, failure if there is one,
// pull requests, load-more row. It reads the state but changes nothing, so the model may call it
// at any time after m_state is set.
QList<LiveQueryListModel::Row> GithubContentPullsSection::fetchRows(ModelContext& context) const {
    QList<LiveQueryListModel::Row> rows;
    // Enabled but not selectable, like the failure and load-more rows, so selecting stays limited
    // to pull requests.
    LiveQueryListModel::Row summary{summaryKey, Qt::ItemIsEnabled, {}};
    summary.values.insert(Qt::DisplayRole, m_state->filter().summary());
    summary.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("github.pulls.summary"));
    summary.values.insert(KindRole, int(Kind::summary));
    rows.append(std::move(summary));

    // A failed page says so at the top, above the rows that stay listed; a
    // click on it retries.
    const Status& status = m_state->status();
    if (status.kind == Status::Kind::failure) {
        LiveQueryListModel::Row failure{failureKey, Qt::ItemIsEnabled, {}};
        failure.values.insert(Qt::DisplayRole, status.message);
        failure.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("github.pulls.failure"));
        failure.values.insert(KindRole, int(Kind::failure));
        rows.append(std::move(failure));
    }

    const bool showsRepository = m_state->showsRepositoryName();
    for (GithubPullRequest* pull : m_state->pulls(context)) {
        // Keyed by the stored object's identifier, not by title or position, so a pull request
        // keeps its key when it is renamed or moves in the list.
        LiveQueryListModel::Row row{pull->id().toText(), Qt::ItemIsEnabled | Qt::ItemIsSelectable, {}};
        row.values.insert(Qt::DisplayRole, pull->title());
        row.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("github.pull.") +
                                                                  pull->repositoryName() + QLatin1Char('#') +
                                                                  QString::number(pull->number()));
        row.values.insert(KindRole, int(Kind::pull));
        row.values.insert(SelectionRole, QVariant::fromValue(DetailViewType::githubPull(pull->id())));
        row.values.insert(NumberRole, QStringLiteral("#") + QString::number(pull->number()));
        // An empty string makes paintPull leave the name out of the number line.
        row.values.insert(RepositoryRole, showsRepository ? pull->repositoryName() : QString());
        // Without an icon the check roles stay unset; paintPull then finds an empty symbol and
        // leaves the column blank.
        if (auto icon = GithubContentPullsState::checkIcon(pull->checkState())) {
            row.values.insert(CheckSymbolRole, icon->symbol);
            row.values.insert(CheckToneRole, int(icon->tone));
            row.values.insert(Qt::ToolTipRole, icon->help);
        }
        rows.append(std::move(row));
    }

    // On failure the row at the top takes over, and the load-more row's absence also resets
    // m_loadMoreVisible at the next check. When the row returns in sight, it therefore counts as
    // newly appeared and loads again.
    if (m_state->showsLoadMoreRow() && status.kind != Status::Kind::failure) {
        LiveQueryListModel::Row more{loadMoreKey, Qt::ItemIsEnabled, {}};
        more.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("github.pulls.loadMore"));
        more.values.insert(KindRole, int(Kind::loadMore));
        more.values.insert(StatusKindRole, int(status.kind));
        rows.append(std::move(more));
    }
    return rows;
}

// A taller view can uncover the load-more row without a scroll. The base class goes first so that
// the check sees the new geometry.
void GithubContentPullsSection::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    checkLoadMoreAppeared();
}

void GithubContentPullsSection::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    checkLoadMoreAppeared();
}

// Starts a load on the change from out of sight to in sight, not on each call. Scrolling calls
// this many times: the first call that finds the row visible loads a page, and later ones do
// nothing until the row has been gone or hidden at a check.
void GithubContentPullsSection::checkLoadMoreAppeared() {
    const int row = m_model->rowOfKey(loadMoreKey);
    bool visible = false;
    if (row >= 0 && isVisible()) {
        // visualRect answers in viewport coordinates, so a row scrolled out lies outside the
        // viewport's rectangle and does not intersect it.
        const QRect rect = visualRect(m_model->index(row));
        visible = rect.isValid() && rect.intersects(viewport()->rect());
    }
    const bool appeared = visible && !m_loadMoreVisible;
    // Stored before the early return, so that a row leaving the view is recorded as well;
    // otherwise its next appearance would go unnoticed.
    m_loadMoreVisible = visible;
    if (!appeared)
        return;
    // The pointer is a parameter, not a capture: the lambda object is gone at the end of this
    // statement, while the coroutine keeps its own copy of its parameters across the suspension.
    auto task = [](QPointer<GithubContentPullsState> state) -> QCoro::Task<> {
        if (state) {
            auto more = state->loadMore();
            co_await std::move(more);
        }
    }(QPointer(m_state));
    // A QCoro task starts running when called and goes on after its Task object is destroyed, so
    // nothing has to wait for it or store it.
    Q_UNUSED(task);
}

// Clicks on the summary and on pull requests end here; opening a pull request goes through the
// selection binding. The failure and load-more rows both lead to the state's retry.
void GithubContentPullsSection::rowClicked(const QModelIndex& index) {
    const Kind kind = Kind(index.data(KindRole).toInt());
    if (kind != Kind::loadMore && kind != Kind::failure)
        return;
    Z_TRACE();
    // Takes the pointer as a parameter for the same reason as in checkLoadMoreAppeared; if the
    // state is already gone, the coroutine ends without doing anything.
    auto task = [](QPointer<GithubContentPullsState> state) -> QCoro::Task<> {
        if (state) {
            auto again = state->retry();
            co_await std::move(again);
        }
    }(QPointer(m_state));
    Q_UNUSED(task);
}
