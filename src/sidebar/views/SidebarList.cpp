/*
 * Shows pinned, integration and project rows in one list and turns clicks, keys, menus and drags
 * into changes of the window, the pinned section or the projects section. The sections, the run
 * store and the configuration feed a live model, and its changes in turn renew the shortcuts, the
 * frame timer and the selection. Selection runs both ways between list and window;
 * m_showingWindowSelection is set while the list follows the window, so that nothing is written
 * back. A drag keeps its source in m_dragRow and m_dragSection from startDrag until the drag ends,
 * and the drag handlers work from those two.
 */
#include "sidebar/views/SidebarList.h"

#include "model/Persistence.h"
#include "runners/AgentRunnerStore.h"
#include "shell/ConfigStore.h"
#include "shell/ContentViewType.h"
#include "shell/WindowState.h"
#include "shell/views/AlertWidth.h"
#include "shell/views/ListFailureCaption.h"
#include "shell/views/LiveQueryListModel.h"
#include "shell/views/SymbolIcon.h"
#include "sidebar/SidebarPinnedSection.h"
#include "sidebar/SidebarProjectRow.h"
#include "sidebar/SidebarProjectsSection.h"
#include "sidebar/views/SidebarItemDelegate.h"
#include "sidebar/views/SidebarRows.h"
#include "support/Log.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QTimer>

namespace {
using SidebarRows::Kind;

// Marks a drag as one of this list's rows; dragEnterEvent turns away data without it.
const QString dragFormat = QStringLiteral("application/x-zorvan-sidebar-row");

Kind kindOf(const QModelIndex& index) {
    return Kind(index.data(SidebarRows::KindRole).toInt());
}
} // namespace

SidebarList::SidebarList(std::shared_ptr<Persistence> container, AgentRunnerStore& runs, ConfigStore& config,
                         WindowState& window, QWidget* parent)
    : QListView(parent), m_container(std::move(container)), m_runs(runs), m_config(config), m_window(window) {
    Z_TRACE();
    setObjectName(QStringLiteral("sidebar.sections"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Headers, one-line rows and rows with a subtitle differ in height, so the view has to ask the
    // delegate row by row.
    setUniformItemSizes(false);
    // Lets the view follow the pointer with no button held, which the delegate's hover fill
    // depends on.
    setMouseTracking(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setEditTriggers(QAbstractItemView::NoEditTriggers); // a rename starts from the context menu only
    viewport()->setAcceptDrops(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    // Both sections must exist before the model is first filled, because its fetch function
    // dereferences them.
    m_projects = new SidebarProjectsSection(m_container, this);
    m_pinned = new SidebarPinnedSection(m_container, this);
    ModelContext& context = m_container->mainContext();
    // Start::later leaves the first fetch to the explicit refetch below, once the failure rows are
    // set.
    m_model = new LiveQueryListModel(
        &context,
        [this](ModelContext& main) {
            // The order here is the order on screen. dropDestination relies on the projects coming
            // last: it takes the space below the rows as the end of that section.
            QList<LiveQueryListModel::Row> rows = SidebarRows::pinned(*m_pinned);
            rows += SidebarRows::integrations(main);
            rows += SidebarRows::projects(*m_projects, main, m_runs.activeConversations(),
                                          m_config.sidebarActiveStyle(), m_runningSince,
                                          QDateTime::currentMSecsSinceEpoch());
            return rows;
        },
        this, LiveQueryListModel::Start::later);
    // A store that cannot be read keeps the headers and "Add Project…", with
    // the sentence that says what to do under them.
    m_model->setFailureRows(&SidebarRows::unreadable);
    m_model->refetch();
    setModel(m_model);
    new ListFailureCaption(this, m_model, m_container);
    auto* delegate = new SidebarItemDelegate(config, this);
    setItemDelegate(delegate);
    connect(delegate, &SidebarItemDelegate::renamed, m_pinned, &SidebarPinnedSection::rename);

    // A move shows at once; runs and the style change the rows on the next pass.
    connect(m_projects, &SidebarProjectsSection::orderChanged, m_model, &LiveQueryListModel::refetch);
    connect(m_pinned, &SidebarPinnedSection::listChanged, m_model, &LiveQueryListModel::refetch);
    connect(m_model, &LiveQueryListModel::refetched, this, &SidebarList::updateShortcuts);
    connect(&runs, &AgentRunnerStore::activeConversationsChanged, m_model,
            &LiveQueryListModel::scheduleRefetch);
    connect(&config, &ConfigStore::sidebarActiveStyleChanged, m_model, &LiveQueryListModel::scheduleRefetch);

    m_frames = new QTimer(this);
    // About 30 frames a second.
    m_frames->setInterval(33);
    // A frame draws again only the rows that move, where they show: a
    // running row scrolled away or folded costs no repaint.
    connect(m_frames, &QTimer::timeout, this, [this] {
        const QRect shown = viewport()->rect();
        const QList<LiveQueryListModel::Row>& rows = m_model->rows();
        for (int row = 0; row < rows.size(); ++row)
            if (rows[row].values.value(SidebarRows::SpinnerRole).toBool() ||
                rows[row].values.value(SidebarRows::IndicatorRole).toBool())
                if (const QRect rect = visualRect(m_model->index(row)).intersected(shown); !rect.isEmpty())
                    viewport()->update(rect);
    });
    // Each refetch decides anew whether the timer is needed, so it does not tick while nothing
    // moves.
    connect(m_model, &LiveQueryListModel::refetched, this, &SidebarList::updateAnimation);

    connect(&window, &WindowState::contentChanged, this, &SidebarList::showWindowSelection);
    // Rows that come, go or move can change which row stands for the window's content, or whether
    // there is one, so the selection is looked up again.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &SidebarList::showWindowSelection);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &SidebarList::showWindowSelection);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, &SidebarList::showWindowSelection);
    connect(m_model, &QAbstractItemModel::modelReset, this, &SidebarList::showWindowSelection);
    connect(this, &QAbstractItemView::clicked, this, &SidebarList::rowClicked);
    // Activation by keyboard takes the same path as a click, so "Add Project…" can be opened with
    // either.
    connect(this, &QAbstractItemView::activated, this, &SidebarList::rowClicked);
    // The first refetch was called before these connections were made, so the selection and the
    // timer are brought up to date by hand.
    showWindowSelection();
    updateAnimation();
}

// The shortcuts are children of the window, not of the list, and would outlive it. The guarded
// pointers read null when the window has already deleted them.
SidebarList::~SidebarList() {
    for (const QPointer<QShortcut>& shortcut : std::as_const(m_positionShortcuts))
        delete shortcut.data();
}

// Creates the shortcuts at the first show, when window() is the window the list has been placed
// in. Later shows find them in place and return early, so no key is registered twice.
void SidebarList::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    if (!m_positionShortcuts.isEmpty())
        return;
    // On the window, so the keys work wherever its focus is.
    for (int order = 0; order < 9; ++order) {
        // Order 0 gets Ctrl+1 and order 8 gets Ctrl+9; pinned views beyond the ninth have no key.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + order)), window());
        shortcut->setObjectName(QStringLiteral("sidebar.pinned.shortcut.%1").arg(order + 1));
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, order] { choosePinnedOrder(order); });
        m_positionShortcuts.append(shortcut);
    }
    updateShortcuts();
}

// Runs after each refetch and once after the shortcuts are created. Before the first show the list
// of shortcuts is empty and this does nothing.
void SidebarList::updateShortcuts() {
    // A key with no view of its order is left to the rest of the window.
    for (int order = 0; order < m_positionShortcuts.size(); ++order)
        if (QShortcut* shortcut = m_positionShortcuts[order])
            shortcut->setEnabled(m_model->rowOf(SidebarRows::OrderRole, qint64(order)) >= 0);
}

// Changes the window's content and not the selection; the list follows through contentChanged, as
// it does for a change made elsewhere.
void SidebarList::choosePinnedOrder(int order) {
    Z_TRACE_D(QString::number(order));
    // The first listed view of the order: of two with one order, the newer.
    const int row = m_model->rowOf(SidebarRows::OrderRole, qint64(order));
    if (row < 0)
        return;
    const QVariant value = m_model->index(row).data(SidebarRows::SelectionRole);
    if (value.canConvert<ContentViewType>())
        m_window.assignContent(value.value<ContentViewType>());
}

// The view has no edit triggers of its own, so edit() is called with AllEditTriggers, which opens
// the field regardless of that setting. The model still has to mark the row as editable. Rows of
// other kinds and rows out of range are ignored.
void SidebarList::startRename(int row) {
    Z_TRACE();
    const QModelIndex index = m_model->index(row);
    if (index.isValid() && kindOf(index) == Kind::pinned)
        edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

// Takes the item's identifier from the row and leaves the removal to the pinned section, which
// also gets the window. The row itself goes with the refetch that listChanged sets off.
void SidebarList::unpin(int row) {
    Z_TRACE();
    const QModelIndex index = m_model->index(row);
    if (index.isValid() && kindOf(index) == Kind::pinned)
        m_pinned->removePinnedItem(index.data(SidebarRows::PinnedRole).value<PersistentIdentifier>(),
                                   m_window);
}

bool SidebarList::isAnimating() const {
    return m_frames->isActive();
}

// Starts or stops the frame timer to match the rows. A running timer is left alone, because
// starting it again would restart its interval, and refetches in quick succession would hold the
// next frame back.
void SidebarList::updateAnimation() {
    bool moving = false;
    for (const LiveQueryListModel::Row& row : m_model->rows())
        moving = moving || row.values.value(SidebarRows::SpinnerRole).toBool() ||
                 row.values.value(SidebarRows::IndicatorRole).toBool();
    if (moving && !m_frames->isActive())
        m_frames->start();
    else if (!moving && m_frames->isActive())
        m_frames->stop();
    // The timer no longer redraws, so one last pass clears whatever spinner or indicator the final
    // frame left.
    if (!moving)
        viewport()->update();
}

// Brings the selection in line with the window's content. The guard lasts for the whole method, so
// the selectionChanged calls it causes do not assign the content again.
void SidebarList::showWindowSelection() {
    QScopedValueRollback guard(m_showingWindowSelection, true);
    const std::optional<ContentViewType>& content = m_window.content();
    const int row = content ? m_model->rowOf(SidebarRows::SelectionRole, QVariant::fromValue(*content)) : -1;
    // Reached with no content and also with content that no row stands for; in both cases nothing
    // may look chosen.
    if (row < 0) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = m_model->index(row);
    // A row already selected is left alone, so a refetch does not reset the current index without
    // need.
    if (!selectionModel()->isSelected(index))
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

// Carries a choice made in the list over to the window. The base class runs first in any case,
// since it repaints the rows whose state changed.
void SidebarList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    if (m_showingWindowSelection)
        return;
    // Only a chosen row writes; a row that goes away leaves the window as it is.
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    if (chosen.isEmpty())
        return;
    const QVariant value = chosen.constFirst().data(SidebarRows::SelectionRole);
    // Rows such as headers hold no content value and leave the window as it is.
    if (!value.canConvert<ContentViewType>())
        return;
    const ContentViewType content = value.value<ContentViewType>();
    // Choosing what the window already shows is no change and is not assigned again.
    if (m_window.content() != content)
        m_window.assignContent(content);
}

void SidebarList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The view selects the row after a removed current one; that is no
    // choice of the user's (an account disabled in the settings), so it
    // writes nothing. The window's own selection is shown once the rows go.
    QScopedValueRollback guard(m_showingWindowSelection, true);
    // The rows still exist at this point, so the indexes from before and after the base call can
    // be compared. A difference means the view moved the selection itself; it is cleared, and
    // rowsRemoved then brings back the window's own.
    const QModelIndexList before = selectionModel()->selectedIndexes();
    QListView::rowsAboutToBeRemoved(parent, start, end);
    if (selectionModel()->selectedIndexes() != before)
        selectionModel()->clearSelection();
}

// Acts on the "Add Project…" row alone; choosing other rows goes through selectionChanged.
void SidebarList::rowClicked(const QModelIndex& index) {
    if (kindOf(index) == Kind::addProject && index.isValid())
        m_window.setShowingProjectPicker(true);
}

void SidebarList::mousePressEvent(QMouseEvent* event) {
    // A context click is for the menu: the window's content stays as it is.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

// Pinned rows offer renaming and unpinning, project rows offer removal, and other places open no
// menu.
void SidebarList::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && kindOf(index) == Kind::pinned) {
        QMenu menu(this);
        // The model can be refetched while the menu is open. A persistent index follows its row to
        // a new position and turns invalid when the row goes, which the actions check before they
        // use it.
        const QPersistentModelIndex row(index);
        QAction* rename =
            menu.addAction(SymbolIcon::icon(QStringLiteral("pencil")), QStringLiteral("Rename…"));
        rename->setObjectName(QStringLiteral("sidebar.pinned.rename"));
        connect(rename, &QAction::triggered, this, [this, row] {
            if (row.isValid())
                startRename(row.row());
        });
        QAction* unpinAction =
            menu.addAction(SymbolIcon::icon(QStringLiteral("pin")), QStringLiteral("Unpin"));
        unpinAction->setObjectName(QStringLiteral("sidebar.pinned.unpin"));
        connect(unpinAction, &QAction::triggered, this, [this, row] {
            if (row.isValid())
                unpin(row.row());
        });
        showMenu(menu, event->globalPos());
        return;
    }
    if (!index.isValid() || kindOf(index) != Kind::project)
        return;
    QMenu menu(this);
    QAction* remove =
        menu.addAction(SymbolIcon::icon(QStringLiteral("trash")), QStringLiteral("Remove Project…"));
    remove->setObjectName(QStringLiteral("sidebar.project.remove"));
    // Persistent for the same reason as in the pinned menu: the action must reach the project that
    // was clicked, not whatever has taken its position.
    const QPersistentModelIndex row(index);
    connect(remove, &QAction::triggered, this, [this, row] {
        if (row.isValid())
            requestRemoval(row.row());
    });
    showMenu(menu, event->globalPos());
}

// When inspectMenu is set, it receives the filled menu in place of exec, which would block until
// the menu closes. The menu lives on the caller's stack, so it must not be kept after this
// returns.
void SidebarList::showMenu(QMenu& menu, const QPoint& at) {
    if (inspectMenu)
        inspectMenu(menu);
    else
        menu.exec(at);
}

// Asks before a project is removed. Nothing is removed here: the box opens without blocking, and
// its Remove button starts the work later.
void SidebarList::requestRemoval(int row) {
    Z_TRACE();
    const QModelIndex index = m_model->index(row);
    if (!index.isValid() || kindOf(index) != Kind::project)
        return;
    // Identifier and name are copied out now, because the row may have moved or gone by the time
    // the question is answered.
    const auto project = index.data(SidebarRows::ProjectRole).value<PersistentIdentifier>();
    const QString name = index.data(Qt::DisplayRole).toString();
    // The count as the row shows it now; the removal stops what runs when confirmed.
    const int running = index.data(SidebarRows::RunningRole).toInt();
    // One question at a time: an earlier one is closed unanswered before the next opens.
    if (m_confirmation)
        m_confirmation->close();
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("sidebar.project.removeConfirmation"));
    AlertWidth::apply(box);
    box->setIcon(QMessageBox::Warning);
    // The question is the main text too: not every window manager shows a dialog's title.
    box->setWindowTitle(SidebarProjectRow::removalTitle(name));
    // The text contains the project's name, which would otherwise be read as rich text if it
    // looked like markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(SidebarProjectRow::removalTitle(name));
    box->setInformativeText(SidebarProjectRow::removalMessage(running));
    QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("sidebar.project.removeConfirmation.remove"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("sidebar.project.removeConfirmation.cancel"));
    // Escape and Return both lead to Cancel, so removal takes a deliberate press of the other
    // button.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Compares the button itself and not a result code; Cancel and Escape end here without effect.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove, project](QAbstractButton* button) {
        if (button != remove)
            return;
        auto task = SidebarProjectRow::remove(project, m_container, m_runs, m_window); // runs on by itself
        Q_UNUSED(task);
    });
    m_confirmation = box;
    box->open();
}

QMessageBox* SidebarList::removalConfirmation() const {
    return m_confirmation;
}

// Turns a list row into its position among the movable rows of its section, which is how the
// sections count. With a header at row 0 and pinned views at rows 1 to 3, row 3 gives 2: the
// header cannot be dragged and is not counted.
int SidebarList::sectionOffset(int row) const {
    const QModelIndex at = m_model->index(row);
    const QString section = at.data(SidebarRows::SectionRole).toString();
    int offset = 0;
    for (int i = 0; i < row && i < m_model->rowCount(); ++i) {
        const QModelIndex index = m_model->index(i);
        if (index.data(SidebarRows::SectionRole).toString() == section &&
            index.flags() & Qt::ItemIsDragEnabled)
            ++offset;
    }
    return offset;
}

// The number of movable rows is also the highest drop position, the one after the last row.
int SidebarList::movableRows(const QString& section) const {
    int count = 0;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const QModelIndex index = m_model->index(i);
        if (index.data(SidebarRows::SectionRole).toString() == section &&
            index.flags() & Qt::ItemIsDragEnabled)
            ++count;
    }
    return count;
}

// Gives the position in `section` that a drop would go before, from 0 to the number of movable
// rows, or nothing where a drop is refused. A row of another section refuses, so rows cannot
// change section by dragging.
std::optional<int> SidebarList::dropDestination(const QPoint& position, const QString& section) const {
    const int movable = movableRows(section);
    const QModelIndex index = indexAt(position);
    if (!index.isValid()) // below the last row: the end of the last section
        return position.y() >= 0 && section == SidebarRows::projectsSection ? std::optional<int>(movable)
                                                                            : std::nullopt;
    if (index.data(SidebarRows::SectionRole).toString() != section)
        return std::nullopt;
    if (index.flags() & Qt::ItemIsDragEnabled) {
        const QRect rect = visualRect(index);
        // The upper half of a row means before it, the lower half after it. Over the second of
        // three rows, at offset 1, that gives 1 or 2.
        return sectionOffset(index.row()) + (position.y() > rect.center().y() ? 1 : 0);
    }
    // Rows that stay put still take drops at the ends of the section: those at its top mean first,
    // "Add Project…" means last.
    switch (kindOf(index)) {
    case Kind::header:
    case Kind::latestConversations:
        return 0;
    case Kind::addProject:
        return movable;
    default:
        return std::nullopt;
    }
}

// Replaces the view's own drag, which would carry the model's data. exec runs until the drag is
// over, so the enter, move and drop handlers are called while m_dragRow is set.
void SidebarList::startDrag(Qt::DropActions) {
    const QModelIndex index = currentIndex();
    if (!index.isValid() || !(index.flags() & Qt::ItemIsDragEnabled))
        return;
    m_dragRow = index.row();
    m_dragSection = index.data(SidebarRows::SectionRole).toString();
    auto* mime = new QMimeData;
    // The key only gives the drag a payload of this format; the drop takes its source from
    // m_dragRow and does not read it back.
    mime->setData(dragFormat, m_model->rows().value(index.row()).key.toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const QRect rect = visualRect(index);
    // Made in device pixels, with the ratio set after, so the picture stays sharp on scaled
    // screens while painting uses the row's own size.
    QPixmap image(rect.size() * devicePixelRatioF());
    image.setDevicePixelRatio(devicePixelRatioF());
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is handed to the drag.
        QPainter painter(&image);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        // Moved to the origin: the delegate paints at the option's rectangle, and the row's place
        // in the list would fall outside the image.
        option.rect = QRect(QPoint(0, 0), rect.size());
        itemDelegate()->paint(&painter, option, index);
    }
    drag->setPixmap(image);
    drag->exec(Qt::MoveAction);
    // Back to no drag, whether it was dropped or cancelled, so that later drags from elsewhere are
    // refused. The marker goes too, as a cancelled drag has no drop to clear it.
    m_dragRow = -1;
    m_dropLine.reset();
    viewport()->update();
}

void SidebarList::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() == this && m_dragRow >= 0 && event->mimeData()->hasFormat(dragFormat))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Refuses or accepts the current position and moves the marker to match. The same test is made
// again in dropEvent, so the marker shows where the row would land.
void SidebarList::dragMoveEvent(QDragMoveEvent* event) {
    const std::optional<int> destination = event->source() == this && m_dragRow >= 0
                                               ? dropDestination(event->position().toPoint(), m_dragSection)
                                               : std::nullopt;
    if (!destination) {
        m_dropLine.reset();
        event->ignore();
        viewport()->update();
        return;
    }
    // The marker sits above the row the drop goes before, or below the last one.
    int seen = 0, lastBottom = 0;
    std::optional<int> line;
    for (int i = 0; i < m_model->rowCount() && !line; ++i) {
        const QModelIndex index = m_model->index(i);
        if (index.data(SidebarRows::SectionRole).toString() != m_dragSection ||
            !(index.flags() & Qt::ItemIsDragEnabled))
            continue;
        // Counts movable rows until the destination is reached. Of three rows, destination 1 puts
        // the marker at the top of the second; destination 3 matches none and falls through to the
        // bottom of the third.
        if (seen++ == *destination)
            line = visualRect(index).top();
        lastBottom = visualRect(index).bottom();
    }
    m_dropLine = line.value_or(lastBottom);
    // Set explicitly, as the action proposed by the drag may be another one.
    event->setDropAction(Qt::MoveAction);
    event->accept();
    viewport()->update();
}

void SidebarList::dragLeaveEvent(QDragLeaveEvent* event) {
    m_dropLine.reset();
    viewport()->update();
    event->accept();
}

// Hands the move to the section and does not call the base class, which would pass the data to the
// model. The rows change when the section's signal leads to a refetch.
void SidebarList::dropEvent(QDropEvent* event) {
    const std::optional<int> destination = event->source() == this && m_dragRow >= 0
                                               ? dropDestination(event->position().toPoint(), m_dragSection)
                                               : std::nullopt;
    m_dropLine.reset();
    viewport()->update();
    if (!destination) {
        event->ignore();
        return;
    }
    // Both positions count the dragged row as still in place. Dragging the first of three rows
    // onto the lower half of the second passes source 0 and destination 2.
    if (m_dragSection == SidebarRows::pinnedSection)
        m_pinned->movePinnedItems({sectionOffset(m_dragRow)}, *destination);
    else
        m_projects->moveProjects({sectionOffset(m_dragRow)}, *destination);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// The marker is painted after the base class has drawn the rows, so it lies on top of them. Its
// height is in viewport coordinates, as visualRect gave it, and its ends keep the side margins of
// the row labels.
void SidebarList::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (!m_dropLine)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    const QMargins bleed = SidebarItemDelegate::bleed;
    painter.drawLine(QPointF(bleed.left(), *m_dropLine),
                     QPointF(viewport()->width() - bleed.right(), *m_dropLine));
}
