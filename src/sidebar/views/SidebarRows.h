#pragma once

// The rows of the sidebar's one list: what each section contributes, and the
// roles its delegate and view read. Every section is a header row (not
// selectable) followed by its rows; a selectable row holds the content
// selection it stands for.

#include "shell/SettingsAppearance.h"
#include "shell/views/LiveQueryListModel.h"
#include "support/PersistentIdentifier.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

class ModelContext;
class SidebarPinnedSection;
class SidebarProjectsSection;

namespace SidebarRows {

enum class Kind { header, latestConversations, project, addProject, pinned, integration };

enum Role : int {
    KindRole = LiveQueryListModel::FirstCustomRole, // Kind, as int
    SectionRole,                                    // the section's name ("projects")
    SelectionRole,                                  // ContentViewType; selectable rows only
    SymbolRole,                                     // the icon's symbol name
    BadgeRole,                                      // qint64; 0 shows no badge
    SubtitleRole,                                   // second line, or empty
    RunningRole,                                    // int: the row's conversations with a run in flight
    SpinnerRole,                                    // bool: a spinner stands in place of the icon
    IndicatorRole,                                  // bool: the running indicator is drawn around the row
    RunningSinceRole,                               // qint64 ms since the epoch, while running
    ProjectRole,                                    // PersistentIdentifier of a project row
    PinnedRole,                                     // PersistentIdentifier of a pinned row
    OrderRole,                                      // qint64: a pinned row's sidebar order
    DefaultTitleRole,                               // a pinned row's default title (the rename placeholder)
    CustomTitleRole,                                // a pinned row's custom title, or empty
};

inline const QString projectsSection = QStringLiteral("projects");
inline const QString pinnedSection = QStringLiteral("pinned");
inline const QString integrationsSection = QStringLiteral("integrations");

// When each project row began to show a run (for the pulses), kept across fetches.
using RunningSince = QHash<PersistentIdentifier, qint64>;

// The "Pinned" section, absent without pinned views: its header and a row
// per view with its count.
QList<LiveQueryListModel::Row> pinned(SidebarPinnedSection& section);

// The "Integrations" section, always present: its header and a row per
// enabled account.
QList<LiveQueryListModel::Row> integrations(ModelContext& context);

// The "Projects" section: its header, the "All conversations" row while a
// project exists, a row per project in the section's order, "Add Project…".
QList<LiveQueryListModel::Row> projects(SidebarProjectsSection& section, ModelContext& context,
                                        const QSet<PersistentIdentifier>& active,
                                        SettingsAppearanceSidebarActiveStyle style, RunningSince& since,
                                        qint64 nowMs);

// The rows kept while the store cannot be read: the "Integrations" and
// "Projects" headers and "Add Project…". Nothing is read for them.
QList<LiveQueryListModel::Row> unreadable();

} // namespace SidebarRows
