#include "sidebar/views/SidebarList.h"

#include "model/Persistence.h"
#include "runners/AgentRunnerStore.h"
#include "shell/ConfigStore.h"
#include "shell/ContentViewType.h"
#include "shell/WindowState.h"
#include "shell/views/LiveQueryListModel.h"
#include "shell/views/SymbolIcon.h"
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
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

namespace {
using SidebarRows::Kind;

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
    setUniformItemSizes(false);
    setMouseTracking(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    viewport()->setAcceptDrops(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    m_projects = new SidebarProjectsSection(m_container, this);
    ModelContext& context = m_container->mainContext();
    m_model = new LiveQueryListModel(
        &context,
        [this](ModelContext& main) {
            return SidebarRows::projects(*m_projects, main, m_runs.activeConversations(),
                                         m_config.sidebarActiveStyle(), m_runningSince,
                                         QDateTime::currentMSecsSinceEpoch());
        },
        this);
    setModel(m_model);
    setItemDelegate(new SidebarItemDelegate(config, this));

    // A move shows at once; runs and the style change the rows on the next pass.
    connect(m_projects, &SidebarProjectsSection::orderChanged, m_model, &LiveQueryListModel::refetch);
    connect(&runs, &AgentRunnerStore::activeConversationsChanged, m_model,
            &LiveQueryListModel::scheduleRefetch);
    connect(&config, &ConfigStore::sidebarActiveStyleChanged, m_model, &LiveQueryListModel::scheduleRefetch);

    m_frames = new QTimer(this);
    m_frames->setInterval(33);
    connect(m_frames, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    connect(m_model, &LiveQueryListModel::refetched, this, &SidebarList::updateAnimation);

    connect(&window, &WindowState::contentChanged, this, &SidebarList::showWindowSelection);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &SidebarList::showWindowSelection);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &SidebarList::showWindowSelection);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, &SidebarList::showWindowSelection);
    connect(m_model, &QAbstractItemModel::modelReset, this, &SidebarList::showWindowSelection);
    connect(this, &QAbstractItemView::clicked, this, &SidebarList::rowClicked);
    connect(this, &QAbstractItemView::activated, this, &SidebarList::rowClicked);
    showWindowSelection();
    updateAnimation();
}

SidebarList::~SidebarList() = default;

bool SidebarList::isAnimating() const {
    return m_frames->isActive();
}

void SidebarList::updateAnimation() {
    bool moving = false;
    for (const LiveQueryListModel::Row& row : m_model->rows())
        moving = moving || row.values.value(SidebarRows::SpinnerRole).toBool() ||
                 row.values.value(SidebarRows::IndicatorRole).toBool();
    if (moving && !m_frames->isActive())
        m_frames->start();
    else if (!moving && m_frames->isActive())
        m_frames->stop();
    if (!moving)
        viewport()->update();
}

void SidebarList::showWindowSelection() {
    QScopedValueRollback guard(m_showingWindowSelection, true);
    const std::optional<ContentViewType>& content = m_window.content();
    const int row = content ? m_model->rowOf(SidebarRows::SelectionRole, QVariant::fromValue(*content)) : -1;
    if (row < 0) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = m_model->index(row);
    if (!selectionModel()->isSelected(index))
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void SidebarList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    if (m_showingWindowSelection)
        return;
    // Only a chosen row writes; a row that goes away leaves the window as it is.
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    if (chosen.isEmpty())
        return;
    const QVariant value = chosen.constFirst().data(SidebarRows::SelectionRole);
    if (!value.canConvert<ContentViewType>())
        return;
    const ContentViewType content = value.value<ContentViewType>();
    if (m_window.content() != content)
        m_window.assignContent(content);
}

void SidebarList::rowClicked(const QModelIndex& index) {
    if (kindOf(index) == Kind::addProject && index.isValid())
        m_window.setShowingProjectPicker(true);
}

void SidebarList::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid() || kindOf(index) != Kind::project)
        return;
    QMenu menu(this);
    QAction* remove =
        menu.addAction(SymbolIcon::icon(QStringLiteral("trash")), QStringLiteral("Remove Project…"));
    remove->setObjectName(QStringLiteral("sidebar.project.remove"));
    const QPersistentModelIndex row(index);
    connect(remove, &QAction::triggered, this, [this, row] {
        if (row.isValid())
            requestRemoval(row.row());
    });
    menu.exec(event->globalPos());
}

void SidebarList::requestRemoval(int row) {
    Z_TRACE();
    const QModelIndex index = m_model->index(row);
    if (!index.isValid() || kindOf(index) != Kind::project)
        return;
    const auto project = index.data(SidebarRows::ProjectRole).value<PersistentIdentifier>();
    const QString name = index.data(Qt::DisplayRole).toString();
    // The count as the row shows it now; the removal stops what runs when confirmed.
    const int running = index.data(SidebarRows::RunningRole).toInt();
    if (m_confirmation)
        m_confirmation->close();
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("sidebar.project.removeConfirmation"));
    box->setIcon(QMessageBox::Warning);
    // The question is the main text too: not every window manager shows a dialog's title.
    box->setWindowTitle(SidebarProjectRow::removalTitle(name));
    box->setTextFormat(Qt::PlainText);
    box->setText(SidebarProjectRow::removalTitle(name));
    box->setInformativeText(SidebarProjectRow::removalMessage(running));
    QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("sidebar.project.removeConfirmation.remove"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("sidebar.project.removeConfirmation.cancel"));
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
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

int SidebarList::projectOffset(int row) const {
    int offset = 0;
    for (int i = 0; i < row && i < m_model->rowCount(); ++i)
        if (kindOf(m_model->index(i)) == Kind::project)
            ++offset;
    return offset;
}

std::optional<int> SidebarList::dropDestination(const QPoint& position) const {
    int projects = 0;
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (kindOf(m_model->index(i)) == Kind::project)
            ++projects;
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return position.y() >= 0 ? std::optional<int>(projects) : std::nullopt; // below the last row
    if (index.data(SidebarRows::SectionRole).toString() != SidebarRows::projectsSection)
        return std::nullopt;
    switch (kindOf(index)) {
    case Kind::header:
    case Kind::latestConversations:
        return 0;
    case Kind::addProject:
        return projects;
    case Kind::project: {
        const QRect rect = visualRect(index);
        return projectOffset(index.row()) + (position.y() > rect.center().y() ? 1 : 0);
    }
    }
    return std::nullopt;
}

void SidebarList::startDrag(Qt::DropActions) {
    const QModelIndex index = currentIndex();
    if (!index.isValid() || !(index.flags() & Qt::ItemIsDragEnabled))
        return;
    m_dragRow = index.row();
    auto* mime = new QMimeData;
    mime->setData(dragFormat, m_model->rows().value(index.row()).key.toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const QRect rect = visualRect(index);
    QPixmap image(rect.size() * devicePixelRatioF());
    image.setDevicePixelRatio(devicePixelRatioF());
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = QRect(QPoint(0, 0), rect.size());
        itemDelegate()->paint(&painter, option, index);
    }
    drag->setPixmap(image);
    drag->exec(Qt::MoveAction);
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

void SidebarList::dragMoveEvent(QDragMoveEvent* event) {
    const std::optional<int> destination = event->source() == this && m_dragRow >= 0
                                               ? dropDestination(event->position().toPoint())
                                               : std::nullopt;
    if (!destination) {
        m_dropLine.reset();
        event->ignore();
        viewport()->update();
        return;
    }
    // The marker sits above the project the drop goes before, or below the last one.
    int seen = 0, lastBottom = 0;
    std::optional<int> line;
    for (int i = 0; i < m_model->rowCount() && !line; ++i) {
        const QModelIndex index = m_model->index(i);
        if (kindOf(index) != Kind::project)
            continue;
        if (seen++ == *destination)
            line = visualRect(index).top();
        lastBottom = visualRect(index).bottom();
    }
    m_dropLine = line.value_or(lastBottom);
    event->setDropAction(Qt::MoveAction);
    event->accept();
    viewport()->update();
}

void SidebarList::dragLeaveEvent(QDragLeaveEvent* event) {
    m_dropLine.reset();
    viewport()->update();
    event->accept();
}

void SidebarList::dropEvent(QDropEvent* event) {
    const std::optional<int> destination = event->source() == this && m_dragRow >= 0
                                               ? dropDestination(event->position().toPoint())
                                               : std::nullopt;
    m_dropLine.reset();
    viewport()->update();
    if (!destination) {
        event->ignore();
        return;
    }
    m_projects->moveProjects({projectOffset(m_dragRow)}, *destination);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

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
