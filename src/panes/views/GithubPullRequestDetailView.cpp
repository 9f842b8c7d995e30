/*
 * Shows one pull request as a header over a list of diff rows that a delegate paints. setPull
 * reads the stored pull request into m_pull, from which both further paths work. load, run by
 * m_refresh, asks the service for fresh detail but sets no rows. Rows come from the detail cache:
 * followCache looks it up at once and again after the main context changes, and rebuild parses its
 * files on a worker thread. m_generation lets only the latest of these passes set the rows, and
 * rowsChanged then decides between the list and the too-large notice.
 */
#include "panes/views/GithubPullRequestDetailView.h"

#include "conversation/TranscriptText.h"
#include "git/views/GitDiffRowModel.h"
#include "git/views/GitViewColors.h"
#include "integrations/GithubClientError.h"
#include "integrations/GithubService.h"
#include "model/GithubPullDetailCache.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "shell/views/ElidedLabel.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "shell/views/ViewTask.h"
#include "support/GithubHost.h"
#include "support/Http.h"
#include "support/Log.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <exception>

using Kind = GithubPullDiffRow::Kind;

namespace {

constexpr int sidePadding = 12;
constexpr int gutterWidth = 44;
constexpr int gutterPadding = 6;
constexpr int prefixWidth = 18;
// Wider than any screen in ordinary characters (TranscriptText::displayWeight).
constexpr qsizetype paintedLineBudget = 2048;
const QString binaryNotice = QStringLiteral("Binary file or diff not available");
const QString unreadableNotice = QStringLiteral("The diff's line numbers could not be read.");

// Rows of kind binary carry both notices, and numbersUnreadable picks one. Painting and copying
// both come here, so the copied text is the one on screen.
QString noticeOf(const GithubPullDiffRow& row) {
    return row.numbersUnreadable ? unreadableNotice : binaryNotice;
}

// The fonts of the four kinds of row, made once per page.
struct DiffFonts {
    QFont body = Typography::monospaced(Typography::body);
    QFont callout = Typography::monospaced(Typography::callout);
    QFont calloutBold = [] {
        QFont font = Typography::monospaced(Typography::callout);
        font.setWeight(QFont::DemiBold);
        return font;
    }();
    QFont caption = Typography::monospaced(Typography::caption);
};

// The gutter grows to the diff's largest number; should a number still not
// fit (a row narrower than its gutters), it keeps its last digits behind a
// visible "…", never cut silently at the left.
QString gutterText(const std::optional<qint64>& number, const QFontMetrics& metrics, int width) {
    // A line with no number on this side leaves its gutter blank. elidedText returns a number that
    // fits unchanged.
    return number ? metrics.elidedText(QString::number(*number), Qt::ElideLeft, width) : QString();
}

} // namespace

// The rows as a list model; the delegate reads them directly.
class GithubPullRequestDetailView::RowModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    const QList<GithubPullDiffRow>& rows() const { return m_rows; }
    // Does no range check: the index must be a row of the current list, and the reference holds
    // only until the next setRows.
    const GithubPullDiffRow& row(int index) const { return m_rows[index]; }
    // Replaces everything in one model reset, so views drop their selection. The widest number is
    // found here once, before endResetModel lets the views ask for the new rows, which spares
    // paint a scan of the diff. For a line with old number 98 and new number 1204 it becomes at
    // least 1204; a missing number counts as 0.
    void setRows(QList<GithubPullDiffRow> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        m_widestNumber = 0;
        for (const GithubPullDiffRow& row : std::as_const(m_rows))
            if (row.kind == GithubPullDiffRow::Kind::line)
                m_widestNumber = std::max(
                    {m_widestNumber, row.line.oldNumber.value_or(0), row.line.newNumber.value_or(0)});
        endResetModel();
    }
    // The largest line number of the diff, which the gutter fits.
    qint64 widestNumber() const { return m_widestNumber; }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        if (role == Qt::DisplayRole)
            return copyText(m_rows[index.row()]);
        if (role == Qt::AccessibleDescriptionRole)
            return m_rows[index.row()].id();
        return {};
    }

private:
    QList<GithubPullDiffRow> m_rows;
    qint64 m_widestNumber = 0;
};

namespace {

// Draws one row of the diff; heights depend only on the kind, so the list
// lays out tens of thousands of rows without measuring text.
class PullDiffDelegate : public QStyledItemDelegate {
public:
    using Rows = std::function<const GithubPullDiffRow&(int)>;
    using Widest = std::function<qint64()>;
    PullDiffDelegate(Rows rows, Widest widest, QObject* parent)
        : QStyledItemDelegate(parent), m_rows(std::move(rows)), m_widest(std::move(widest)) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const GithubPullDiffRow& row = m_rows(index.row());
        int height = 0;
        switch (row.kind) {
        case Kind::fileHeader:
            // The added heights are the vertical insets that paint takes off again: 16 is 8 above
            // and 8 below, 12 for a notice is 6 and 6, 8 for a hunk header is 4 and 4. Change them
            // together, or the text loses its room.
            height = QFontMetrics(m_fonts.calloutBold).height() + 16;
            break;
        case Kind::binary:
            height = QFontMetrics(m_fonts.callout).height() + 12;
            break;
        case Kind::hunkHeader:
            height = QFontMetrics(m_fonts.caption).height() + 8;
            break;
        case Kind::line:
            height = QFontMetrics(m_fonts.body).height() + 2;
            break;
        }
        return {option.rect.width(), height};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const GithubPullDiffRow& row = m_rows(index.row());
        const QPalette& palette = option.palette;
        const QRect rect = option.rect;
        const QColor secondary = GitViewColors::secondary(palette);
        painter->save();
        // A row paints only itself: a letter under a stack of marks stays off its neighbours.
        painter->setClipRect(option.rect, Qt::IntersectClip);
        switch (row.kind) {
        case Kind::fileHeader: {
            QColor band = palette.color(QPalette::WindowText);
            band.setAlphaF(0.05f);
            painter->fillRect(rect, band);
            QRect text = rect.adjusted(sidePadding, 8, -sidePadding, -8);
            painter->setFont(m_fonts.callout);
            const QFontMetrics counts(m_fonts.callout);
            // The counts from the trailing edge: the removed lines' last.
            const QStringList shown = row.counts();
            for (auto count = shown.crbegin(); count != shown.crend(); ++count) {
                painter->setPen(count->startsWith(QLatin1Char('+')) ? GitViewColors::green()
                                                                    : GitViewColors::red());
                painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter, *count);
                // Each count takes its width and a gap of 8 off the right end: one that is 20 wide
                // moves the edge by 28. The title is then elided into what is left, so it cannot
                // run under the counts.
                text.setRight(text.right() - counts.horizontalAdvance(*count) - 8);
            }
            painter->setFont(m_fonts.calloutBold);
            painter->setPen(palette.color(QPalette::Text));
            painter->drawText(
                text, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(m_fonts.calloutBold).elidedText(row.title(), Qt::ElideMiddle, text.width()));
            break;
        }
        case Kind::binary:
            painter->setFont(m_fonts.callout);
            painter->setPen(secondary);
            painter->drawText(rect.adjusted(sidePadding, 6, -sidePadding, -6),
                              Qt::AlignLeft | Qt::AlignVCenter, noticeOf(row));
            break;
        case Kind::hunkHeader: {
            QColor band = GitViewColors::blue();
            band.setAlphaF(0.08f);
            painter->fillRect(rect, band);
            painter->setFont(m_fonts.caption);
            painter->setPen(secondary);
            painter->drawText(rect.adjusted(sidePadding, 4, -sidePadding, -4),
                              Qt::AlignLeft | Qt::AlignVCenter, row.header);
            break;
        }
        case Kind::line: {
            const GitDiffLine::Kind kind = row.line.kind;
            painter->fillRect(rect, GitViewColors::rowBackground(kind));
            painter->setFont(m_fonts.caption);
            painter->setPen(secondary);
            // Never wider than a third of the row: past that the numbers elide.
            const int gutter = std::min(gutterFor(m_widest()), std::max(gutterWidth, rect.width() / 6));
            // One cell serves both numbers, moved right for the second. Its cap follows the row's
            // width: a row 600 wide allows 100 per gutter, one 300 wide allows 50, so a diff that
            // needs 60 for its numbers gets them whole in the first and elided in the second.
            QRect cell(rect.left(), rect.top(), gutter, rect.height());
            const QFontMetrics digits(m_fonts.caption);
            painter->drawText(cell, Qt::AlignRight | Qt::AlignVCenter,
                              gutterText(row.line.oldNumber, digits, gutter));
            cell.translate(gutter + gutterPadding, 0);
            painter->drawText(cell, Qt::AlignRight | Qt::AlignVCenter,
                              gutterText(row.line.newNumber, digits, gutter));
            painter->setFont(m_fonts.body);
            painter->setPen(GitViewColors::prefixColor(kind, palette));
            // Starts after two gutters, each with its padding. At the usual gutter of 44 that is 2
            // * (44 + 6) = 100, and the content follows at 118.
            const QRect prefix(rect.left() + 2 * (gutter + gutterPadding), rect.top(), prefixWidth,
                               rect.height());
            painter->drawText(prefix, Qt::AlignCenter, GitDiffRowModel::prefix(kind));
            painter->setPen(palette.color(QPalette::Text));
            // QRect::right() is the last pixel inside, hence the + 1. In a row 500 wide starting
            // at 0, with the prefix ending at 117, the width is 499 - 117 - 12 = 370, which leaves
            // sidePadding free at the right.
            const QRect content(prefix.right() + 1, rect.top(), rect.right() - prefix.right() - sidePadding,
                                rect.height());
            // Only what a row can show is laid out: a line of a patch may be
            // megabytes, or emoji sequences that Qt lays out slowly.
            const QString& line = row.line.content;
            // The cut is for painting alone; copyText still gives the whole line.
            const qsizetype shown = TranscriptText::shownLength(line, paintedLineBudget);
            painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs,
                              line.isEmpty()        ? QStringLiteral(" ")
                              : shown < line.size() ? line.left(shown)
                                                    : line);
            break;
        }
        }
        // Painted last and mostly transparent, so the added and removed colours and the text stay
        // visible under the selection.
        if (option.state & QStyle::State_Selected) {
            QColor selection = palette.color(QPalette::Highlight);
            selection.setAlphaF(0.25f);
            painter->fillRect(rect, selection);
        }
        painter->restore();
    }

private:
    // The gutter's width: its usual one, or wide enough for the diff's
    // largest number; the content gives way, never a digit.
    int gutterFor(qint64 widest) const {
        // paint comes here for each line row, so the text is measured only when the widest number
        // has changed. The cached pair is mutable because paint is const.
        if (widest != m_gutterFor) {
            m_gutterFor = widest;
            m_gutter = std::max(gutterWidth,
                                QFontMetrics(m_fonts.caption).horizontalAdvance(QString::number(widest)) + 4);
        }
        return m_gutter;
    }

    Rows m_rows;
    Widest m_widest;
    DiffFonts m_fonts;
    // setRows never yields a number below 0, so -1 matches none and the first call always
    // measures.
    mutable qint64 m_gutterFor = -1;
    mutable int m_gutter = gutterWidth;
};

} // namespace

GithubPullRequestDetailView::GithubPullRequestDetailView(std::shared_ptr<Persistence> container,
                                                         const PersistentIdentifier& pull, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)),
      m_opener([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    Z_TRACE();
    setObjectName(QStringLiteral("page.githubPull"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 12, 6);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    // A long title ends in an ellipsis where the column cuts it.
    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("githubPull.title"));
    heading->addWidget(m_title);
    auto* subline = new QHBoxLayout;
    subline->setSpacing(8);
    QPalette subtle = palette();
    subtle.setColor(QPalette::WindowText, GitViewColors::secondary(subtle));
    m_number = new QLabel(this);
    m_number->setObjectName(QStringLiteral("githubPull.number"));
    m_number->setTextFormat(Qt::PlainText);
    m_number->setPalette(subtle);
    // Only the family comes from the monospaced font; the label keeps its own size.
    QFont digits = m_number->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(Typography::monospaced(Typography::body).family());
    m_number->setFont(digits);
    auto* folder = new QLabel(this);
    folder->setObjectName(QStringLiteral("githubPull.repositoryIcon"));
    folder->setPixmap(SymbolIcon::icon(QStringLiteral("folder")).pixmap(14, 14));
    m_repository = new QLabel(this);
    m_repository->setObjectName(QStringLiteral("githubPull.repository"));
    // The name comes from stored data. Left to guess the format, QLabel could take a text with
    // tags in it for rich text.
    m_repository->setTextFormat(Qt::PlainText);
    m_repository->setPalette(subtle);
    subline->addWidget(m_number);
    subline->addWidget(folder);
    subline->addWidget(m_repository);
    subline->addStretch(1);
    heading->addLayout(subline);
    bar->addLayout(heading, 1);
    m_open = new QPushButton(SymbolIcon::icon(QStringLiteral("arrow.up.forward.square")),
                             QStringLiteral("Open on GitHub"), this);
    m_open->setObjectName(QStringLiteral("githubPull.open"));
    bar->addWidget(m_open);
    layout->addLayout(bar);
    connect(m_open, &QPushButton::clicked, this, [this] {
        // The link is worked out at the click, so it belongs to the pull request shown now and
        // passes the same test that shows the button.
        if (auto link = webLink(m_pull.url); link && m_opener)
            m_opener(*link);
    });

    m_model = new RowModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("githubPull.diff"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are laid out in batches, so a diff of tens of thousands of lines never holds the window.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(2000);
    // setItemDelegate takes no ownership, so the list is given as the delegate's parent. The
    // functions hold a plain pointer to the model, which must live as long as the delegate paints.
    m_list->setItemDelegate(new PullDiffDelegate(
        [model = m_model](int row) -> const GithubPullDiffRow& { return model->row(row); },
        [model = m_model] { return model->widestNumber(); }, m_list));
    m_list->setModel(m_model);
    // Lets eventFilter see the copy shortcut before the list handles it.
    m_list->installEventFilter(this);
    layout->addWidget(m_list, 1);
    m_notShown = new QLabel(this);
    m_notShown->setObjectName(QStringLiteral("githubPull.notShown"));
    m_notShown->setTextFormat(Qt::PlainText);
    m_notShown->setWordWrap(true);
    m_notShown->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_notShown->setContentsMargins(sidePadding, 8, sidePadding, 8);
    m_notShown->setText(QStringLiteral("The changed files are too large to show here. ") +
                        Http::tooLargeText() +
                        QStringLiteral(" Open the pull request on GitHub to see them."));
    m_notShown->setPalette(subtle);
    m_notShown->hide();
    layout->addWidget(m_notShown, 1);
    // The notice depends on whether there are rows, so it has to be decided again each time they
    // are set.
    connect(this, &GithubPullRequestDetailView::rowsChanged, this,
            &GithubPullRequestDetailView::showNotShown);

    m_refresh = new ViewTask(this, [self = QPointer(this)](CancelToken token) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto loading = self->load(token);
        co_await std::move(loading);
    });
    // Gathers bursts: starting a running single-shot timer restarts it, so several changes in one
    // turn of the event loop lead to one followCache, which runs after the code that made them has
    // returned.
    auto* pending = new QTimer(this);
    pending->setSingleShot(true);
    pending->setInterval(0);
    connect(pending, &QTimer::timeout, this, &GithubPullRequestDetailView::followCache);
    connect(&m_container->mainContext(), &ModelContext::changed, pending, qOverload<>(&QTimer::start));
    // Has to come last, since it uses the labels, the model, the notice and m_refresh made above.
    setPull(pull);
}

// Decides both whether the button shows and what a click may open: a strictly valid URL with a
// host and the scheme http or https. A file URL is refused, as is an empty text. QUrl lowers the
// case of the scheme, so "HTTPS" passes.
std::optional<QUrl> GithubPullRequestDetailView::webLink(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    const QString scheme = parsed.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return parsed;
}

QString GithubPullRequestDetailView::copyText(const GithubPullDiffRow& row) {
    switch (row.kind) {
    case Kind::fileHeader:
        return row.title();
    case Kind::binary:
        return noticeOf(row);
    case Kind::hunkHeader:
        return row.header;
    case Kind::line:
        // The prefix is painted in a column of its own; here it is joined to the content, so
        // copied lines read like a patch.
        return GitDiffRowModel::prefix(row.line.kind) + row.line.content;
    }
    return {};
}

const QList<GithubPullDiffRow>& GithubPullRequestDetailView::rows() const {
    return m_model->rows();
}

// The order counts. The notice of the previous pull request goes first; readPull must precede the
// rest, because the header, load and followCache all take their values from m_pull. followCache is
// called directly, so cached rows need not wait for a change in the store.
void GithubPullRequestDetailView::setPull(const PersistentIdentifier& pull) {
    Z_TRACE_D(pull.toText());
    setFilesTooLarge(false);
    readPull(pull);
    showHeader();
    m_refresh->setKey(pull.toText());
    followCache();
}

void GithubPullRequestDetailView::readPull(const PersistentIdentifier& id) {
    // Cleared before the lookup, so a missing pull request or a failed read does not leave the
    // previous one's values behind.
    m_pull = Pull{id, {}, 0, {}, {}, std::nullopt, {}};
    try {
        auto* pull = m_container->mainContext().object<GithubPullRequest>(id);
        if (!pull)
            return;
        m_pull.title = pull->title();
        m_pull.number = pull->number();
        m_pull.repositoryName = pull->repositoryName();
        m_pull.url = pull->url();
        // Without an integration the host stays empty and load returns at once. Cached rows can
        // still show, as followCache needs only the URL.
        if (GithubIntegration* integration = pull->integration()) {
            m_pull.host = GithubHost::text(integration->host());
            m_pull.username = integration->username();
        }
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("pull lookup failed: ") + QString::fromUtf8(error.what()));
    }
}

void GithubPullRequestDetailView::showHeader() {
    setWindowTitle(m_pull.title);
    m_title->setFullText(m_pull.title);
    m_number->setText(QStringLiteral("#") + QString::number(m_pull.number));
    m_repository->setText(m_pull.repositoryName);
    m_open->setVisible(webLink(m_pull.url).has_value());
}

void GithubPullRequestDetailView::followCache() {
    GithubPullDetailCache* cache = nullptr;
    try {
        if (!m_pull.url.isEmpty()) {
            const auto found = m_container->mainContext().fetch<GithubPullDetailCache>(
                GithubPullDetailCache::forURL(m_pull.url));
            if (!found.empty())
                cache = found.front();
        }
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("detail cache lookup failed: ") + QString::fromUtf8(error.what()));
        // Leaves the rows and m_rebuildKey as they are, so the next change of the context tries
        // again.
        return;
    }
    std::optional<QString> key;
    // The key names the cache entry and the time of its fetch. A change elsewhere in the store
    // gives the same key and parses nothing; a new fetch time or another URL gives a new one. It
    // stays empty when there is no entry.
    if (cache)
        key = m_pull.url + QLatin1Char('\n') + cache->fetchedAt().toString(Qt::ISODateWithMs);
    // An empty key can equal m_rebuildKey before anything has been shown. The test of m_generation
    // lets the first pass through even so, and rowsChanged is then emitted although there is no
    // cache.
    if (key == m_rebuildKey && m_generation > 0)
        return;
    m_rebuildKey = key;
    // Raised also when there is no cache, so a rebuild still running for earlier data cannot fill
    // the list that is emptied below.
    const quint64 generation = ++m_generation;
    if (!cache) {
        m_model->setRows({});
        Q_EMIT rowsChanged();
        return;
    }
    // The bytes are passed by value, so the worker does not touch the cache object, which belongs
    // to the main context. Until the new rows are ready the old ones stay.
    auto task = rebuild(cache->filesData(), generation);
    Q_UNUSED(task); // runs on by itself; only the latest generation sets the rows
}

QCoro::Task<> GithubPullRequestDetailView::rebuild(QByteArray filesData, quint64 generation) {
    QPointer self(this);
    // Parsing a large diff here would block the window. After the await the coroutine goes on in
    // the page's thread, where the model may be changed.
    QFuture<QList<GithubPullDiffRow>> building =
        QtConcurrent::run([data = std::move(filesData)] { return GithubPullDiffRow::rows(data); });
    QList<GithubPullDiffRow> rows = co_await building;
    // self is tested first, because m_generation may be read only while the page exists. If pass 1
    // parses a large diff and pass 2 a small one that ends sooner, pass 1 comes back to find
    // m_generation at 2 and drops its rows.
    if (!self || generation != m_generation)
        co_return;
    m_model->setRows(std::move(rows));
    Q_EMIT rowsChanged();
}

QCoro::Task<> GithubPullRequestDetailView::load(CancelToken token) {
    if (!m_pull.host)
        co_return;
    Z_TRACE();
    QPointer self(this);
    // Lives in the coroutine's frame, so it outlasts the fetch awaited below.
    GithubService service(m_container);
    bool tooLarge = false;
    try {
        auto fetching = service.fetchPullRequestDetail(*m_pull.host, m_pull.username, m_pull.repositoryName,
                                                       m_pull.number, m_pull.url);
        co_await std::move(fetching);
    } catch (const GithubClientError& error) {
        // Any other failed refresh leaves the cached rows as they are and
        // says nothing; an answer too large to take would never show, so
        // the page says why its files are missing.
        tooLarge = error.answerTooLarge();
    } catch (const std::exception&) {
    }
    // A cancelled run must not set the notice, which may by then belong to another pull request. A
    // success or another kind of failure passes false and so clears an earlier notice.
    if (self && !token.isCancelled())
        self->setFilesTooLarge(tooLarge);
}

void GithubPullRequestDetailView::setFilesTooLarge(bool tooLarge) {
    m_filesTooLarge = tooLarge;
    showNotShown();
}

// Rows win over the notice: if a refresh is too large but cached rows exist, the list stays. The
// notice and the list share the same place in the layout, so exactly one is made visible.
void GithubPullRequestDetailView::showNotShown() {
    const bool shown = m_filesTooLarge && m_model->rows().isEmpty();
    m_notShown->setVisible(shown);
    m_list->setVisible(!shown);
}

QString GithubPullRequestDetailView::selectedText() const {
    QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    // Selected indexes come in no promised order. Sorting by row makes a selection of row 7 and
    // then row 3 copy as 3, 7, the order on screen.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& index : selected)
        lines << copyText(m_model->row(index.row()));
    return lines.join(QLatin1Char('\n'));
}

void GithubPullRequestDetailView::copySelection() const {
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it holds.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

bool GithubPullRequestDetailView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        // Ends the event here. Otherwise the list's own handling of the shortcut would copy just
        // the current row over the text set above.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
