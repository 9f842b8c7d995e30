#include "sidebar/views/SidebarRows.h"

#include "model/Project.h"
#include "shell/ContentViewType.h"
#include "sidebar/SidebarProjectRow.h"
#include "sidebar/SidebarProjectsSection.h"

namespace SidebarRows {

namespace {
using Row = LiveQueryListModel::Row;

Row header(const QString& section, const QString& title) {
    Row row{section + QStringLiteral(".header"), Qt::NoItemFlags, {}};
    row.values.insert(Qt::DisplayRole, title);
    row.values.insert(KindRole, int(Kind::header));
    row.values.insert(SectionRole, section);
    return row;
}
} // namespace

QList<LiveQueryListModel::Row> projects(SidebarProjectsSection& section, ModelContext& context,
                                        const QSet<PersistentIdentifier>& active,
                                        SettingsAppearanceSidebarActiveStyle style, RunningSince& since,
                                        qint64 nowMs) {
    QList<Row> rows;
    rows.append(header(projectsSection, QStringLiteral("Projects")));
    const std::vector<Project*> listed = section.projects();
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
    RunningSince stillRunning;
    for (Project* project : listed) {
        const PersistentIdentifier id = project->id();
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
        row.values.insert(SpinnerRole, running > 0 && style == Style::spinner);
        row.values.insert(IndicatorRole, running > 0 && style != Style::spinner && style != Style::none);
        if (running > 0) {
            row.values.insert(SubtitleRole, SidebarProjectRow::runningText(running));
            const qint64 start = since.value(id, nowMs);
            stillRunning.insert(id, start);
            row.values.insert(RunningSinceRole, start);
        }
        rows.append(row);
    }
    since = stillRunning;
    Row add{QStringLiteral("projects.add"), Qt::ItemIsEnabled, {}};
    add.values.insert(Qt::DisplayRole, QStringLiteral("Add Project…"));
    add.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("sidebar.addProject"));
    add.values.insert(KindRole, int(Kind::addProject));
    add.values.insert(SectionRole, projectsSection);
    add.values.insert(SymbolRole, QStringLiteral("plus"));
    rows.append(add);
    return rows;
}

} // namespace SidebarRows
