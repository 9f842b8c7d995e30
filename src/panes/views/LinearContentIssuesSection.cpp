#include "panes/views/LinearContentIssuesSection.h"

#include "model/Integration.h"
#include "model/Persistence.h"
#include "panes/LinearColor.h"
#include "panes/views/LinearIssueRowDelegate.h"
#include "shell/DetailViewType.h"
#include "shell/WindowState.h"
#include "support/Log.h"

#include <QColor>
#include <QScopedValueRollback>

LinearContentIssuesSection::LinearContentIssuesSection(std::shared_ptr<Persistence> container,
                                                       WindowState& window,
                                                       const PersistentIdentifier& integration,
                                                       QWidget* parent)
    : QListView(parent), m_window(window) {
    Z_TRACE();
    setObjectName(QStringLiteral("linear.issues"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setWordWrap(true);
    setItemDelegate(new LinearIssueRowDelegate(this));

    m_state = new LinearIssuesSectionState(container, integration, this);
    m_model = new LiveQueryListModel(
        &container->mainContext(), [this](ModelContext& context) { return fetch(context); }, this,
        LiveQueryListModel::Start::later);
    setModel(m_model);
    connect(m_state, &LinearIssuesSectionState::statusChanged, m_model, &LiveQueryListModel::refetch);
    connect(m_state, &LinearIssuesSectionState::listChanged, m_model, &LiveQueryListModel::refetch);
    connect(&window, &WindowState::detailChanged, this, &LinearContentIssuesSection::showWindowSelection);
    connect(m_model, &LiveQueryListModel::refetched, this, &LinearContentIssuesSection::showWindowSelection);
    m_model->refetch();
}

QList<LiveQueryListModel::Row> LinearContentIssuesSection::fetch(ModelContext& context) const {
    QList<LiveQueryListModel::Row> rows;
    LiveQueryListModel::Row caption{QStringLiteral("caption"), Qt::ItemIsEnabled, {}};
    caption.values.insert(Qt::DisplayRole, m_state->caption());
    caption.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("linear.caption"));
    caption.values.insert(KindRole, int(Kind::caption));
    rows.append(caption);

    const std::vector<LinearIssue*> issues = m_state->issues(context);
    for (const LinearIssue* issue : issues) {
        LiveQueryListModel::Row row{issue->id().toText(), Qt::ItemIsEnabled | Qt::ItemIsSelectable, {}};
        row.values.insert(Qt::DisplayRole, issue->title());
        row.values.insert(LiveQueryListModel::IdentifierRole,
                          QStringLiteral("linear.issue.") + issue->identifier());
        row.values.insert(KindRole, int(Kind::issue));
        row.values.insert(SelectionRole, QVariant::fromValue(DetailViewType::linearIssue(issue->id())));
        row.values.insert(IdentifierTextRole, issue->identifier());
        if (const std::optional<QString> project = issue->projectName())
            row.values.insert(ProjectRole, *project);
        row.values.insert(StateSymbolRole, LinearIssuesSectionState::stateSymbol(issue->stateTypeRaw()));
        if (const std::optional<LinearColor> color = LinearColor::fromHexString(issue->stateColorHex()))
            row.values.insert(StateColorRole,
                              QColor::fromRgbF(float(color->red), float(color->green), float(color->blue)));
        if (issue->priority() >= 1)
            row.values.insert(PriorityLabelRole, issue->priorityLabel());
        rows.append(row);
    }

    if (issues.empty()) {
        using StatusKind = LinearIssuesSectionState::Status::Kind;
        const LinearIssuesSectionState::Status& status = m_state->status();
        LiveQueryListModel::Row row{QStringLiteral("status"), Qt::ItemIsEnabled, {}};
        row.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("linear.status"));
        row.values.insert(KindRole, int(Kind::status));
        row.values.insert(StatusKindRole, int(status.kind));
        row.values.insert(Qt::DisplayRole,
                          status.kind == StatusKind::loading ? QStringLiteral("Loading issues…")
                          : status.kind == StatusKind::ready ? QStringLiteral("No issues assigned to you.")
                                                             : status.message);
        rows.append(row);
    }
    return rows;
}

void LinearContentIssuesSection::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    m_state->setActive(true);
}

void LinearContentIssuesSection::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    m_state->setActive(false);
}

void LinearContentIssuesSection::showWindowSelection() {
    QScopedValueRollback guard(m_showingWindowSelection, true);
    const std::optional<DetailViewType>& detail = m_window.detail();
    const int row = detail ? m_model->rowOf(SelectionRole, QVariant::fromValue(*detail)) : -1;
    if (row < 0) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = m_model->index(row);
    if (!selectionModel()->isSelected(index))
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void LinearContentIssuesSection::selectionChanged(const QItemSelection& selected,
                                                  const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    if (m_showingWindowSelection)
        return;
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    if (chosen.isEmpty())
        return;
    const QVariant value = chosen.constFirst().data(SelectionRole);
    if (!value.canConvert<DetailViewType>())
        return;
    const DetailViewType detail = value.value<DetailViewType>();
    if (m_window.detail() != detail)
        m_window.assignDetail(detail);
}
