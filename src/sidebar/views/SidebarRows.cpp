/*
 * Turns the sidebar's sections into plain row records, each with an id string, item flags and a
 * table of role values. Every builder starts from an empty list and returns it whole, so nothing
 * of an earlier fetch survives here except the run start times, which the caller owns and
 * `projects` reads and replaces. The flags decide what a row can do: headers have none, the add
 * row is enabled but not selectable, and pinned and project rows can also be dragged. `unreadable`
 * works from constants and reads no model object.
 */
#include "sidebar/views/SidebarRows.h"

#include "model/Integration.h"
#include "model/Project.h"
#include "shell/ContentViewType.h"
#include "sidebar/SidebarIntegrationsSection.h"
#include "sidebar/SidebarPinnedSection.h"
#include "sidebar/SidebarProjectRow.h"
#include "sidebar/SidebarProjectsSection.h"

namespace SidebarRows {

namespace {
using Row = LiveQueryListModel::Row;

// The id is the section name plus a suffix, for example "projects.header". With no flags at all
// the row is neither enabled nor selectable, and it still carries `SectionRole`, so code that
// tells sections apart must look at `KindRole` too.
Row header(const QString& section, const QString& title) {
    Row row{section + QStringLiteral(".header"), Qt::NoItemFlags, {}};
    row.values.insert(Qt::DisplayRole, title);
    row.values.insert(KindRole, int(Kind::header));
    row.values.insert(SectionRole, section);
    return row;
}

// Enabled without being selectable, so it can be clicked while the selection never lands on it. It
// has no `SelectionRole`, since it stands for no content.
Row addProject() {
    Row add{QStringLiteral("projects.add"), Qt::ItemIsEnabled, {}};
    add.values.insert(Qt::DisplayRole, QStringLiteral("Add Project…"));
    add.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("sidebar.addProject"));
    add.values.insert(KindRole, int(Kind::addProject));
    add.values.insert(SectionRole, projectsSection);
    add.values.insert(SymbolRole, QStringLiteral("plus"));
    return add;
}
} // namespace

QList<LiveQueryListModel::Row> pinned(SidebarPinnedSection& section) {
    QList<Row> rows;
    const std::vector<PinnedItem*> items = section.pinnedItems();
    // Without pinned views not even the header is returned, unlike the other two sections.
    if (items.empty())
        return rows;
    rows.append(header(pinnedSection, QStringLiteral("Pinned")));
    for (PinnedItem* item : items) {
        // The row id comes from the persistent identifier and not from the title, so renaming a
        // view changes the row's values but not its id.
        const PersistentIdentifier id = item->id();
        Row row{QStringLiteral("pinned:") + id.toText(),
                Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEditable,
                {}};
        const QString title = item->displayTitle();
        row.values.insert(Qt::DisplayRole, title);
        row.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("sidebar.pinned.") + title);
        row.values.insert(KindRole, int(Kind::pinned));
        row.values.insert(SectionRole, pinnedSection);
        row.values.insert(SelectionRole, QVariant::fromValue(ContentViewType::pinned(id)));
        row.values.insert(PinnedRole, QVariant::fromValue(id));
        row.values.insert(OrderRole, item->sidebarOrder());
        row.values.insert(DefaultTitleRole, item->title());
        // An absent custom title and an empty one both end up as an empty string, so readers of
        // this role cannot tell them apart.
        row.values.insert(CustomTitleRole, item->customTitle().value_or(QString()));
        row.values.insert(SymbolRole, QStringLiteral("pin"));
        row.values.insert(BadgeRole, section.itemCount(*item));
        rows.append(row);
    }
    return rows;
}

// The header is added before the entries are asked for, so with no entries it stands alone.
QList<LiveQueryListModel::Row> integrations(ModelContext& context) {
    QList<Row> rows;
    rows.append(header(integrationsSection, QStringLiteral("Integrations")));
    for (const SidebarIntegrationsSection::Entry& entry : SidebarIntegrationsSection::entries(context)) {
        Row row{
            QStringLiteral("integration:") + entry.id.toText(), Qt::ItemIsEnabled | Qt::ItemIsSelectable, {}};
        row.values.insert(Qt::DisplayRole, entry.title);
        row.values.insert(LiveQueryListModel::IdentifierRole,
                          QStringLiteral("sidebar.integration.") + entry.uid);
        row.values.insert(KindRole, int(Kind::integration));
        row.values.insert(SectionRole, integrationsSection);
        row.values.insert(SelectionRole, QVariant::fromValue(entry.selection));
        row.values.insert(SymbolRole, entry.image);
        rows.append(row);
    }
    return rows;
}

// `since` is both input and output: it supplies the start times of runs seen before and is
// replaced by those still running. The caller must pass the same table on each fetch, or a run's
// start would jump to `nowMs` every time.
QList<LiveQueryListModel::Row> projects(SidebarProjectsSection& section, ModelContext& context,
                                        const QSet<PersistentIdentifier>& active,
                                        SettingsAppearanceSidebarActiveStyle style, RunningSince& since,
                                        qint64 nowMs) {
    QList<Row> rows;
    rows.append(header(projectsSection, QStringLiteral("Projects")));
    const std::vector<Project*> listed = section.projects();
    // The total row appears together with the first project; without projects the header is
    // followed directly by the add row.
    if (!listed.empty()) {
        Row latest{
            QStringLiteral("projects.latestConversations"), Qt::ItemIsEnabled | Qt::ItemIsSelectable, {}};
        latest.values.insert(Qt::DisplayRole, QStringLiteral("All conversations"));
        latest.values.insert(LiveQueryListModel::IdentifierRole,
                             QStringLiteral("sidebar.latestConversations"));
        latest.values.insert(KindRole, int(Kind::latestConversations));
        latest.values.insert(SectionRole, projectsSection);
        latest.values.insert(SelectionRole, QVariant::fromValue(ContentViewType::latestConversations()));
        latest.values.insert(SymbolRole, QStringLiteral("bubble.left.and.bubble.right"));
        latest.values.insert(BadgeRole, section.conversationCount());
        rows.append(latest);
    }
    using Style = SettingsAppearanceSidebarActiveStyle;
    // Collected apart from `since`, so a project that stopped running or is no longer listed drops
    // out without a separate clean-up, and an exception inside the loop leaves the old table
    // untouched.
    RunningSince stillRunning;
    for (Project* project : listed) {
        const PersistentIdentifier id = project->id();
        // With no active runs the count is 0 for every project, and the lookup per project is
        // skipped.
        const int running =
            active.isEmpty() ? 0 : int(SidebarProjectRow::runningConversationIDs(context, active, id).size());
        Row row{QStringLiteral("project:") + project->identityText(),
                Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled,
                {}};
        row.values.insert(Qt::DisplayRole, project->name());
        row.values.insert(LiveQueryListModel::IdentifierRole,
                          QStringLiteral("sidebar.project.") + project->name());
        row.values.insert(KindRole, int(Kind::project));
        row.values.insert(SectionRole, projectsSection);
        row.values.insert(SelectionRole, QVariant::fromValue(ContentViewType::project(id)));
        row.values.insert(ProjectRole, QVariant::fromValue(id));
        row.values.insert(RunningRole, running);
        row.values.insert(SymbolRole, QStringLiteral("folder"));
        // At most one of the two flags is true. With the style `none` both are false, yet the
        // subtitle and start time are still set while something runs.
        row.values.insert(SpinnerRole, running > 0 && style == Style::spinner);
        row.values.insert(IndicatorRole, running > 0 && style != Style::spinner && style != Style::none);
        if (running > 0) {
            row.values.insert(SubtitleRole, SidebarProjectRow::runningText(running));
            // The first fetch that sees a run records its own time and later ones keep it. Seen at
            // 1000 and again at 4000, the start stays 1000; after a fetch without a run, one seen
            // at 9000 starts at 9000.
            const qint64 start = since.value(id, nowMs);
            stillRunning.insert(id, start);
            row.values.insert(RunningSinceRole, start);
        }
        rows.append(row);
    }
    since = stillRunning;
    rows.append(addProject());
    return rows;
}

QList<LiveQueryListModel::Row> unreadable() {
    return {header(integrationsSection, QStringLiteral("Integrations")),
            header(projectsSection, QStringLiteral("Projects")), addProject()};
}

} // namespace SidebarRows
