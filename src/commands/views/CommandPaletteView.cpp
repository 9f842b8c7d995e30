#include "commands/views/CommandPaletteView.h"

#include "commands/CommandPaletteModel.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"
#include "shell/views/GlassBackground.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSemaphore>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QVBoxLayout>

#include <memory>

namespace {

// The field's text style, the design's title size.
constexpr qreal titleSize = 22;
constexpr int fieldPadding = 16;
constexpr int listPadding = 8;
constexpr int rowSpacing = 2;
constexpr int rowHPadding = 12;
constexpr int rowVPadding = 8;
constexpr int rowGap = 8;
constexpr int iconFrame = 20;
constexpr int iconSize = 16;
constexpr int headerTopPadding = 8;
constexpr double rowRadius = 8;

enum Role { HeaderRole = Qt::UserRole + 1, SubtitleRole, ImageRole, HintRole, SelectedRole, FlatIndexRole };

QColor secondary(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

// A row's icon, drawn once for each symbol, colour and pixel ratio: drawing
// one reads its template afresh, and the rows are drawn again on every key.
QPixmap rowIcon(const QString& name, const QColor& color, qreal ratio) {
    const QString key = QStringLiteral("commandPalette/") + name + QLatin1Char('/') +
                        QString::number(color.rgba()) + QLatin1Char('/') + QString::number(ratio);
    QPixmap icon;
    if (!QPixmapCache::find(key, &icon)) {
        icon = SymbolIcon::pixmap(name, {iconSize, iconSize}, color, ratio);
        QPixmapCache::insert(key, icon);
    }
    return icon;
}

// Qt's raster engine (6.4) hands a fill of 96 rows or more (the list's
// scroll bar, whenever the list is long) to the application's thread pool
// in parts and waits for them: the first such fill in a while waits for the
// pool's threads to start, a few milliseconds. They are started when the
// panel is made, while it builds its first results: one task starts the
// others (the main thread waits on no thread's start), each held until all
// run, so that the pool starts as many as it runs at once. Idle threads
// leave the pool after 30 s; the next panel starts them again.
void startFillThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->start([pool] {
        const int others = pool->maxThreadCount() - 1;
        const auto started = std::make_shared<QSemaphore>();
        for (int i = 0; i < others; ++i)
            pool->start([started] { started->acquire(); });
        started->release(others);
    });
}

// Headers and rows of every section, flattened for the list view.
struct Entry {
    bool header = false;
    QString title;
    QString subtitle;
    QString imageName;
    QString hint;
    int flatIndex = -1; // rows only: the model's index of the row
};

} // namespace

class CommandPaletteView::Rows : public QAbstractListModel {
public:
    explicit Rows(CommandPaletteModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model) {}

    void reload() {
        beginResetModel();
        m_entries.clear();
        int flat = 0;
        for (const CommandPaletteSection& section : m_model.sections()) {
            m_entries.push_back({true, section.title, {}, {}, {}, -1});
            for (const CommandPaletteItem& item : section.items)
                m_entries.push_back({false, item.title, item.subtitle.value_or(QString()), item.image.name,
                                     item.shortcutHint.value_or(QString()), flat++});
        }
        m_selected = m_model.selectedIndex();
        endResetModel();
    }

    // The list row of the model's selected row, or -1.
    int rowOfFlat(int flatIndex) const {
        for (int row = 0; row < int(m_entries.size()); ++row)
            if (!m_entries[size_t(row)].header && m_entries[size_t(row)].flatIndex == flatIndex)
                return row;
        return -1;
    }

    void selectionDidChange() {
        const int old = rowOfFlat(m_selected);
        m_selected = m_model.selectedIndex();
        for (int row : {old, rowOfFlat(m_selected)})
            if (row >= 0)
                Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_entries.size());
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Headers take no click; rows are run by a click, never selected by it.
        if (!index.isValid() || m_entries[size_t(index.row())].header)
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(m_entries.size()))
            return {};
        const Entry& entry = m_entries[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return entry.title;
        case HeaderRole:
            return entry.header;
        case SubtitleRole:
            return entry.subtitle;
        case ImageRole:
            return entry.imageName;
        case HintRole:
            return entry.hint;
        case SelectedRole:
            return !entry.header && entry.flatIndex == m_selected;
        case FlatIndexRole:
            return entry.flatIndex;
        default:
            return {};
        }
    }

private:
    CommandPaletteModel& m_model;
    std::vector<Entry> m_entries;
    int m_selected = 0;
};

namespace {

int spaceAbove(const QModelIndex& index) {
    return index.row() == 0 ? listPadding : 0;
}
int spaceBelow(const QModelIndex& index) {
    return index.row() == index.model()->rowCount() - 1 ? listPadding : rowSpacing;
}
// What an entry draws in, within its list rect: without the list's padding
// and the spacing below it. A row takes clicks inside it only.
QRect entryBox(const QRect& rect, const QModelIndex& index) {
    return rect.adjusted(listPadding, spaceAbove(index), -listPadding, -spaceBelow(index));
}

// Draws a section header (a caption) or a row (icon, title, subtitle beside
// it, the shortcut hint at the trailing edge). The list's padding and the
// spacing between entries belong to the entries, so they scroll with them.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {option.rect.width(),
                contentHeight(option.font, index) + spaceAbove(index) + spaceBelow(index)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        // A title's stacked marks reach far above and below its line: they
        // stay within the row, off the header and the rows beside it.
        painter->setClipRect(option.rect);
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect box = entryBox(option.rect, index);
        const QPalette& palette = option.palette;
        if (index.data(HeaderRole).toBool()) {
            painter->setFont(captionFont(option.font));
            painter->setPen(secondary(palette));
            const QRect text = box.adjusted(rowHPadding, headerTopPadding, -rowHPadding, 0);
            painter->drawText(
                text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
            painter->restore();
            return;
        }
        const bool selected = index.data(SelectedRole).toBool();
        QColor primary = palette.color(QPalette::Text);
        QColor dim = secondary(palette);
        if (selected) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(box), rowRadius, rowRadius);
            painter->fillPath(shape, palette.color(QPalette::Highlight));
            primary = palette.color(QPalette::HighlightedText);
            dim = primary;
            dim.setAlphaF(0.75f);
        }
        QRect content = box.adjusted(rowHPadding, rowVPadding, -rowHPadding, -rowVPadding);
        const QString image = index.data(ImageRole).toString();
        const QPixmap icon =
            rowIcon(image, dim, painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
        if (!icon.isNull())
            painter->drawPixmap(content.left() + (iconFrame - iconSize) / 2,
                                content.top() + (content.height() - iconSize) / 2, icon);
        content.setLeft(content.left() + iconFrame + rowGap);

        const QString hint = index.data(HintRole).toString();
        if (!hint.isEmpty()) {
            const QFont font = Typography::sized(option.font, Typography::callout);
            const int width = QFontMetrics(font).horizontalAdvance(hint);
            painter->setFont(font);
            painter->setPen(dim);
            painter->drawText(QRect(content.right() - width + 1, content.top(), width, content.height()),
                              Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, hint);
            content.setRight(content.right() - width - rowGap);
        }
        const QFont titleFont = Typography::sized(option.font, Typography::body);
        const QFontMetrics titleMetrics(titleFont);
        const QString title =
            titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, content.width());
        painter->setFont(titleFont);
        painter->setPen(primary);
        painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
        const QString subtitle = index.data(SubtitleRole).toString();
        const int used = titleMetrics.horizontalAdvance(title) + rowGap;
        if (!subtitle.isEmpty() && used < content.width()) {
            painter->setPen(dim);
            const QRect rest = content.adjusted(used, 0, 0, 0);
            painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              titleMetrics.elidedText(subtitle, Qt::ElideRight, rest.width()));
        }
        painter->restore();
    }

private:
    static QFont captionFont(const QFont& base) { return Typography::sized(base, Typography::caption); }

    static int contentHeight(const QFont& font, const QModelIndex& index) {
        if (index.data(HeaderRole).toBool())
            return headerTopPadding + QFontMetrics(captionFont(font)).height();
        const int line = QFontMetrics(Typography::sized(font, Typography::body)).height();
        return rowVPadding + std::max(line, iconSize) + rowVPadding;
    }
};

} // namespace

CommandPaletteView::CommandPaletteView(WindowState* windowState, ModelContext* modelContext,
                                       std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), m_windowState(windowState) {
    Z_TRACE();
    setObjectName(QStringLiteral("commandPalette"));
    GlassBackground::glassRectBackground(this, true, true, false);
    startFillThreads();
    m_model = new CommandPaletteModel(this);
    // Configured first, so the worker reads the long lists while the panel
    // builds; the panel shows the results once built.
    m_model->configure(windowState, modelContext, std::move(openSettings));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("commandPalette.search"));
    m_field->setPlaceholderText(QStringLiteral("Search for commands"));
    m_field->setFrame(false);
    m_field->setFont(Typography::sized(m_field->font(), titleSize));
    m_field->setContentsMargins(fieldPadding, fieldPadding, fieldPadding, fieldPadding);
    QPalette fieldPalette = m_field->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(fieldPalette);
    m_field->installEventFilter(this);
    layout->addWidget(m_field);

    // A filled row rather than a frame's line: Qt draws a line pixel by
    // pixel, and a line this long starts its pool of fill threads.
    m_divider = new QWidget(this);
    m_divider->setObjectName(QStringLiteral("commandPalette.divider"));
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    QPalette dividerPalette = m_divider->palette();
    QColor line = dividerPalette.color(QPalette::WindowText);
    line.setAlphaF(0.15f);
    dividerPalette.setColor(QPalette::Window, line);
    m_divider->setPalette(dividerPalette);
    layout->addWidget(m_divider);

    m_rows = new Rows(*m_model, this);
    // The list keeps clear of the panel's rounded bottom corners, so its
    // scroll bar stays inside the shape.
    m_listBox = new QWidget(this);
    auto* listLayout = new QVBoxLayout(m_listBox);
    listLayout->setContentsMargins(0, 0, 6, 10);
    m_list = new QListView(m_listBox);
    m_list->setObjectName(QStringLiteral("commandPalette.list"));
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMouseTracking(false);
    // Nothing fills a background, so the rows draw on the glass (a style
    // sheet would do the same at the cost of a style of its own to set up).
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->installEventFilter(this);
    listLayout->addWidget(m_list);
    layout->addWidget(m_listBox);

    m_noResults = new QLabel(QStringLiteral("No Results"), this);
    m_noResults->setObjectName(QStringLiteral("commandPalette.noResults"));
    m_noResults->setAlignment(Qt::AlignCenter);
    m_noResults->setContentsMargins(0, 0, 0, 16);
    QPalette noResultsPalette = m_noResults->palette();
    noResultsPalette.setColor(QPalette::WindowText, secondary(noResultsPalette));
    m_noResults->setPalette(noResultsPalette);
    layout->addWidget(m_noResults);

    connect(m_field, &QLineEdit::textEdited, m_model, &CommandPaletteModel::setQuery);
    connect(m_field, &QLineEdit::returnPressed, this, &CommandPaletteView::runSelectedItem);
    connect(m_model, &CommandPaletteModel::sectionsChanged, this, &CommandPaletteView::sectionsDidChange);
    connect(m_model, &CommandPaletteModel::selectedIndexChanged, this,
            &CommandPaletteView::selectionDidChange);

    sectionsDidChange();
    setFocusProxy(m_field);
}

CommandPaletteView::~CommandPaletteView() = default;

QSize CommandPaletteView::sizeHint() const {
    return {panelWidth, layout()->sizeHint().height()};
}

void CommandPaletteView::sectionsDidChange() {
    m_rows->reload();
    const bool empty = m_model->sections().isEmpty();
    m_divider->setVisible(!empty);
    m_listBox->setVisible(!empty);
    m_noResults->setVisible(empty);
    m_list->setFixedHeight(std::min(maxListHeight, listContentHeight()));
    m_list->scrollToTop();
    updateGeometry();
}

int CommandPaletteView::listContentHeight() const {
    int height = 0;
    for (int row = 0; row < m_rows->rowCount(); ++row)
        height += m_list->sizeHintForRow(row);
    return height;
}

void CommandPaletteView::selectionDidChange() {
    m_rows->selectionDidChange();
    const int row = m_rows->rowOfFlat(m_model->selectedIndex());
    if (row < 0)
        return;
    // The first row of a section brings its header along.
    if (row > 0 && m_rows->index(row - 1).data(HeaderRole).toBool())
        m_list->scrollTo(m_rows->index(row - 1), QAbstractItemView::EnsureVisible);
    m_list->scrollTo(m_rows->index(row), QAbstractItemView::EnsureVisible);
}

bool CommandPaletteView::handleKeyPress(int key, Qt::KeyboardModifiers modifiers) {
    Z_TRACE();
    const ConfigStore* config = m_windowState ? m_windowState->configStore() : nullptr;
    const KeyPress press = KeyPress::fromKeyCode(key, modifiers);
    if (key == Qt::Key_Down ||
        KeybindingActions::binding(KeybindingAction::selectItemBelow, config).matches(press)) {
        m_model->moveSelection(1);
        return true;
    }
    if (key == Qt::Key_Up ||
        KeybindingActions::binding(KeybindingAction::selectItemAbove, config).matches(press)) {
        m_model->moveSelection(-1);
        return true;
    }
    return false;
}

bool CommandPaletteView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
         event->type() == QEvent::MouseButtonDblClick)) {
        // A click runs the row under it at once; it never selects first.
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = m_list->indexAt(at);
        if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
            index.isValid() && !index.data(HeaderRole).toBool() &&
            entryBox(m_list->visualRect(index), index).contains(at)) {
            const int flat = index.data(FlatIndexRole).toInt();
            const QList<CommandPaletteItem> items = m_model->flatItems();
            if (flat >= 0 && flat < items.size())
                run(items[flat]);
        }
        return true;
    }
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* press = static_cast<QKeyEvent*>(event);
        if (handleKeyPress(press->key(), press->modifiers()))
            return true;
        if (press->key() == Qt::Key_Escape) {
            dismiss();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandPaletteView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CommandPaletteView::mousePressEvent(QMouseEvent* event) {
    // A click on the panel is not a click on the backdrop behind it.
    event->accept();
}

void CommandPaletteView::runSelectedItem() {
    Z_TRACE();
    if (const std::optional<CommandPaletteItem> item = m_model->selectedItem())
        run(*item);
}

void CommandPaletteView::run(const CommandPaletteItem& item) {
    Z_TRACE();
    const std::function<void()> action = item.action;
    m_model->recordExecution(item);
    dismiss();
    if (action)
        action();
}

void CommandPaletteView::dismiss() {
    Z_TRACE();
    if (m_windowState)
        m_windowState->setCommandPalettePresented(false);
}
