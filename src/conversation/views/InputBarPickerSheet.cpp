/*
 * Shows a searchable list of choices and reports the chosen identifier through the apply action.
 * The choice lives in m_list, not in the list widget: refill rebuilds the widget's rows for the
 * search text, and showSelection then copies the choice onto them. Clicks and arrow keys go the
 * other way, through currentItemChanged into m_list. m_filling separates the two directions, so
 * changes made by the code are not taken for choices by the user. Done and the Ctrl+digit keys
 * both end in commit.
 */
#include "conversation/views/InputBarPickerSheet.h"

#include "conversation/views/PickerRowDelegate.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// Each list item carries its row's identifier under this role; choices are matched by it and not
// by the visible title.
constexpr int idRole = Qt::UserRole;

// The rows. A list with no current row makes its first row current when it
// takes the focus; here that would be a highlight nobody chose, and the first
// row would then be the one row a click or Down cannot choose (it is current
// already, so nothing changes). The list stays without a current row instead.
class RowList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    void focusInEvent(QFocusEvent* event) override {
        if (currentIndex().isValid()) {
            QListWidget::focusInEvent(event);
            return;
        }
        // The base class makes a row current for a moment. With the signals blocked, the
        // currentItemChanged handler does not hear of it and cannot record it as a choice.
        const QSignalBlocker quiet(this);
        QListWidget::focusInEvent(event);
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
};
} // namespace

// An absent selectedID opens the sheet with nothing highlighted and Done disabled. An empty
// openSettings leaves out both settings buttons.
InputBarPickerSheet::InputBarPickerSheet(const QString& title, const QString& searchPrompt,
                                         std::vector<InputBarPickerRow> rows,
                                         std::optional<QString> selectedID,
                                         InputBarPickerEmptyState emptyState,
                                         std::function<void()> openSettings,
                                         std::function<void(QString)> apply, QWidget* parent)
    : QDialog(parent), m_list(std::move(rows), std::move(selectedID)),
      m_openSettings(std::move(openSettings)), m_apply(std::move(apply)) {
    Z_TRACE();
    setObjectName(QStringLiteral("picker.sheet"));
    setWindowTitle(title);
    setMinimumWidth(380);
    setMaximumHeight(520);
    // A first guess from the row data alone; fitHeight corrects it once there are rows to measure.
    resize(420, m_list.idealHeight());

    auto* layout = new QVBoxLayout(this);
    auto* header = new QVBoxLayout;
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("picker.title"));
    auto* current = new QLabel(m_list.selectedTitle(), this);
    current->setObjectName(QStringLiteral("picker.selectedTitle"));
    current->setTextFormat(Qt::PlainText);
    current->setStyleSheet(QStringLiteral("color: palette(mid);"));
    header->addWidget(titleLabel);
    header->addWidget(current);
    layout->addLayout(header);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("picker.search"));
    m_search->setPlaceholderText(searchPrompt);
    m_search->setClearButtonEnabled(true);
    // The search field and the list see key presses before the dialog does, so the shortcuts are
    // caught in eventFilter.
    m_search->installEventFilter(this);
    layout->addWidget(m_search);

    m_rows = new RowList(this);
    m_rows->setObjectName(QStringLiteral("picker.rows"));
    m_rows->setSelectionMode(QAbstractItemView::SingleSelection);
    m_rows->setItemDelegate(new PickerRowDelegate(m_rows));
    m_rows->setUniformItemSizes(false);
    m_rows->setIconSize(QSize(PickerRowDelegate::iconSize, PickerRowDelegate::iconSize));
    m_rows->installEventFilter(this);
    setFocusProxy(m_rows);
    layout->addWidget(m_rows, 1);

    m_noResults = new QLabel(this);
    m_noResults->setObjectName(QStringLiteral("picker.noResults"));
    m_noResults->setAlignment(Qt::AlignCenter);
    m_noResults->setTextFormat(Qt::PlainText);
    layout->addWidget(m_noResults);

    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("picker.empty"));
    auto* emptyLayout = new QVBoxLayout(m_empty);
    auto* emptyIcon = new QLabel(m_empty);
    emptyIcon->setPixmap(icon(InputBarPickerIcon::symbol(emptyState.systemImage)).pixmap(32, 32));
    emptyIcon->setAlignment(Qt::AlignCenter);
    auto* emptyTitle = new QLabel(emptyState.title, m_empty);
    emptyTitle->setObjectName(QStringLiteral("picker.empty.title"));
    emptyTitle->setAlignment(Qt::AlignCenter);
    auto* emptyDescription = new QLabel(emptyState.description, m_empty);
    emptyDescription->setObjectName(QStringLiteral("picker.empty.description"));
    emptyDescription->setTextFormat(Qt::PlainText);
    emptyDescription->setWordWrap(true);
    emptyDescription->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyDescription);
    if (m_openSettings) {
        auto* open = new QPushButton(SymbolIcon::icon(QStringLiteral("gearshape")),
                                     QStringLiteral("Open Settings"), m_empty);
        open->setObjectName(QStringLiteral("picker.empty.openSettings"));
        // Push buttons in a dialog are auto-default, so Return would press this one when it has
        // the focus. Switching that off here and on the other side buttons leaves Return to Done.
        open->setAutoDefault(false);
        connect(open, &QPushButton::clicked, this, &InputBarPickerSheet::openSettingsAndClose);
        emptyLayout->addWidget(open, 0, Qt::AlignCenter);
    }
    layout->addWidget(m_empty, 1);

    auto* buttons = new QHBoxLayout;
    if (m_openSettings) {
        auto* settings =
            new QPushButton(SymbolIcon::icon(QStringLiteral("gearshape")), QStringLiteral("Settings"), this);
        settings->setObjectName(QStringLiteral("picker.settings"));
        settings->setToolTip(QStringLiteral("Open settings"));
        settings->setAutoDefault(false);
        connect(settings, &QPushButton::clicked, this, &InputBarPickerSheet::openSettingsAndClose);
        buttons->addWidget(settings);
    }
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("picker.cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setObjectName(QStringLiteral("picker.done"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_list.selection())
            commit(*m_list.selection());
    });
    buttons->addWidget(cancel);
    buttons->addWidget(m_done);
    layout->addLayout(buttons);

    connect(m_search, &QLineEdit::textChanged, this, [this] { refill(); });
    connect(m_rows, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // A null item means that the current row was cleared, not that something was chosen, so
        // the earlier choice stands.
        if (m_filling || !item)
            return;
        m_list.setSelection(item->data(idRole).toString());
        m_done->setEnabled(true);
    });
    // The order matters: fitHeight measures the rows that refill creates, with the search still
    // empty and so the full list present.
    refill();
    fitHeight();
    m_rows->setFocus();
}

void InputBarPickerSheet::fitHeight() {
    // Every row of the full list shows, up to the sheet's maximum height;
    // typing a search does not resize the sheet.
    int rowsHeight = 0;
    for (int row = 0; row < m_rows->count(); ++row)
        rowsHeight += m_rows->sizeHintForRow(row);
    // refill has just shown and hidden widgets; activating the layout brings its size hint up to
    // date before it is read.
    layout()->activate();
    // Before the sheet is shown isVisible is false for every child, so isHidden tells whether the
    // list takes part in the layout. A hidden list adds nothing to the layout's hint and nothing
    // may be subtracted for it.
    const int listHeight = m_rows->isVisible() || !m_rows->isHidden() ? m_rows->sizeHint().height() : 0;
    // Chrome is all that is not list. With a layout hint of 400, a list hint of 192, ten rows of
    // 24 and a frame of 1, it is 208 and needed is 208 + 240 + 2 + 4 = 454. A result above the
    // maximum of 520 is cut to it, and the list scrolls.
    const int chrome = layout()->sizeHint().height() - listHeight;
    const int needed = chrome + rowsHeight + 2 * m_rows->frameWidth() + 4;
    resize(width(), qBound(200, qMax(m_list.idealHeight(), needed), maximumHeight()));
}

QString InputBarPickerSheet::searchText() const {
    return m_search->text();
}

QIcon InputBarPickerSheet::icon(const InputBarPickerIcon& icon) {
    Z_TRACE_FREE();
    // An application image (an agent's) is always bundled; an unknown one
    // falls back to the generic agent picture rather than a blank.
    const QIcon found = SymbolIcon::icon(icon.name);
    if (found.isNull() && icon.kind == InputBarPickerIcon::Kind::asset)
        return SymbolIcon::icon(QStringLiteral("terminal"));
    // A symbol without an image gets no fallback: its null icon is returned as it is.
    return found;
}

// Clearing and filling the widget can change its current row, so m_filling is raised around both.
// The choice in m_list is untouched and is put back on the new rows at the end.
void InputBarPickerSheet::refill() {
    m_filling = true;
    m_rows->clear();
    const std::vector<InputBarPickerRow> rows = m_list.filteredRows(m_search->text());
    for (const InputBarPickerRow& row : rows) {
        Z_TRACE_D(row.id);
        auto* item = new QListWidgetItem(icon(row.icon), row.title, m_rows);
        item->setData(idRole, row.id);
        if (row.subtitle)
            item->setData(PickerRowDelegate::SubtitleRole, *row.subtitle);
        if (const std::optional<QString> hint = m_list.shortcutLabel(row.id))
            item->setData(PickerRowDelegate::ShortcutRole,
                          QString(*hint).replace(QStringLiteral("\u2318"), QStringLiteral("Ctrl+")));
        item->setToolTip(row.subtitle.value_or(row.title));
    }
    m_filling = false;
    // Exactly one of the three areas shows. No rows at all gives the empty panel; five rows with
    // no match give the no-results line; five rows with two matches give the list.
    m_empty->setVisible(m_list.rows().empty());
    m_rows->setVisible(!m_list.rows().empty() && !rows.empty());
    m_noResults->setVisible(!m_list.rows().empty() && rows.empty());
    m_noResults->setText(QStringLiteral("No Results for \u201c%1\u201d").arg(m_search->text()));
    showSelection();
}

// The old highlight is cleared first, so a choice the search has filtered out leaves no row
// highlighted. Done follows m_list and not the highlight, so it stays enabled for such a choice.
void InputBarPickerSheet::showSelection() {
    m_filling = true;
    m_rows->setCurrentItem(nullptr);
    m_rows->clearSelection();
    for (int i = 0; i < m_rows->count(); ++i)
        if (m_list.selection() && m_rows->item(i)->data(idRole).toString() == *m_list.selection()) {
            m_rows->setCurrentRow(i);
            m_rows->scrollToItem(m_rows->item(i));
        }
    m_filling = false;
    m_done->setEnabled(m_list.selection().has_value());
}

// Returns whether the key was used up. Ctrl+3 asks for row 3, as the digit key codes are
// consecutive; a digit with no row does nothing but still counts as used. Control must be the only
// modifier, so Ctrl+Shift+3 is passed on.
bool InputBarPickerSheet::commitDigit(const QKeyEvent& key) {
    // Ctrl+1…9 commit rows of the full list, whatever the search hides.
    if (key.modifiers() != Qt::ControlModifier || key.key() < Qt::Key_1 || key.key() > Qt::Key_9)
        return false;
    if (const std::optional<QString> id = m_list.rowForDigit(key.key() - Qt::Key_0))
        commit(*id);
    return true;
}

// Catches the digits when the focus is on another child, such as a button that lets the key
// through.
void InputBarPickerSheet::keyPressEvent(QKeyEvent* event) {
    if (!commitDigit(*event))
        QDialog::keyPressEvent(event);
}

bool InputBarPickerSheet::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_rows || watched == m_search) && event->type() == QEvent::KeyPress &&
        commitDigit(*static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == m_rows && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only the list treats j and k as down and up; in the search field they must stay letters
        // to type. Capitals and key presses with a modifier go on to the list's own handling.
        if (key->modifiers() == Qt::NoModifier &&
            (key->text() == QLatin1String("j") || key->text() == QLatin1String("k"))) {
            Z_TRACE_D(key->text());
            // The search text is passed along so that the step is taken with the current filter in
            // view. The move changes m_list only, and showSelection then brings the highlight
            // after it.
            m_list.move(key->text() == QLatin1String("j") ? 1 : -1, m_search->text());
            showSelection();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void InputBarPickerSheet::commit(const QString& id) {
    Z_TRACE();
    // Closed first: apply may replace the picker that owns this sheet.
    accept();
    if (m_apply)
        m_apply(id);
}

// Closes without applying anything, and before the action runs, so this window-modal sheet no
// longer blocks its parent window when the settings open.
void InputBarPickerSheet::openSettingsAndClose() {
    Z_TRACE();
    reject();
    if (m_openSettings)
        m_openSettings();
}
