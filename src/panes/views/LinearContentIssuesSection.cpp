/*
 * Lists one Linear account's issues by turning two sources into plain rows: the store, read
 * through the model context, and the section state, which supplies caption, status, issues and
 * team key. Both signals of the state make the model refetch, and fetch() then builds the whole
 * row list anew instead of patching it. The team key also keys the view task that runs the state's
 * refresh, so a new team rereads the rows and syncs again. The rows carry their kind and texts as
 * role values, which keeps them apart from the stored objects.
 */
#include "panes/views/LinearContentIssuesSection.h"

#include "model/Integration.h"
#include "model/Persistence.h"
#include "panes/LinearColor.h"
#include "panes/views/LinearIssueRowDelegate.h"
#include "shell/DetailViewType.h"
#include "shell/WindowState.h"
#include "shell/views/DetailSelectionBinding.h"
#include "shell/views/ViewTask.h"
#include "support/Log.h"

#include <QColor>

// The order of these steps matters: fetch() reads m_state, so the state exists before the model
// whose query calls it. setModel() gives a view a new selection model, so the selection binding is
// made after it.
LinearContentIssuesSection::LinearContentIssuesSection(std::shared_ptr<Persistence> container,
                                                       WindowState& window,
                                                       const PersistentIdentifier& integration,
                                                       QWidget* parent)
    : QListView(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("linear.issues"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Wrapped text makes a row's height depend on the width, so the items are laid out again on
    // each resize and no common height is assumed.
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
    m_model->refetch();
    new DetailSelectionBinding(this, window, SelectionRole);
    // The sync runs while the list shows, again for each team key; the order and the team name only re-sort.
    m_task = new ViewTask(this, [state = m_state](CancelToken token) { return state->refresh(token); });
    // Without a team the key is an invalid QVariant, which differs from every real team key, an
    // empty one included.
    connect(m_state, &LinearIssuesSectionState::listChanged, this,
            [this] { m_task->setKey(m_state->teamKey() ? QVariant(*m_state->teamKey()) : QVariant()); });
}

// Returns the rows in display order. With three issues, a ready status and no message that is four
// rows; a failed sync makes it five, with the status row second.
QList<LiveQueryListModel::Row> LinearContentIssuesSection::fetch(ModelContext& context) const {
    QList<LiveQueryListModel::Row> rows;
    LiveQueryListModel::Row caption{QStringLiteral("caption"), Qt::ItemIsEnabled, {}};
    caption.values.insert(Qt::DisplayRole, m_state->caption());
    caption.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("linear.caption"));
    caption.values.insert(KindRole, int(Kind::caption));
    rows.append(caption);

    // The status under the caption: loading or empty while nothing is listed,
    // a failed sync, or what a sync left out, also above the stored issues.
    using StatusKind = LinearIssuesSectionState::Status::Kind;
    const LinearIssuesSectionState::Status& status = m_state->status();
    const std::vector<LinearIssue*> issues = m_state->issues(context);
    if (issues.empty() || status.kind == StatusKind::failure || !status.message.isEmpty()) {
        LiveQueryListModel::Row row{QStringLiteral("status"), Qt::ItemIsEnabled, {}};
        row.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("linear.status"));
        row.values.insert(KindRole, int(Kind::status));
        row.values.insert(StatusKindRole, int(status.kind));
        // A message wins over both fixed texts. Without one, a ready status and an empty list read
        // "No issues assigned to you.".
        row.values.insert(Qt::DisplayRole, !status.message.isEmpty() ? status.message
                                           : status.kind == StatusKind::ready
                                               ? QStringLiteral("No issues assigned to you.")
                                               : QStringLiteral("Loading issues…"));
        rows.append(row);
    }

    for (const LinearIssue* issue : issues) {
        // Only issue rows are selectable, so a click on the caption or the status cannot become
        // the detail selection. The stored id names the row.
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
        // Priority 0 leaves the role unset and so gives no badge; 1 and above insert the label.
        if (issue->priority() >= 1)
            row.values.insert(PriorityLabelRole, issue->priorityLabel());
        rows.append(row);
    }
    return rows;
}
