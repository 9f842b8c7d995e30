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
class SidebarProjectsSection;

namespace SidebarRows {

enum class Kind { header, latestConversations, project, addProject };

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
};

inline const QString projectsSection = QStringLiteral("projects");

// When each project row began to show a run (for the pulses), kept across fetches.
using RunningSince = QHash<PersistentIdentifier, qint64>;

// The "Projects" section: its header, the "All conversations" row while a
// project exists, a row per project in the section's order, "Add Project…".
QList<LiveQueryListModel::Row> projects(SidebarProjectsSection& section, ModelContext& context,
                                        const QSet<PersistentIdentifier>& active,
                                        SettingsAppearanceSidebarActiveStyle style, RunningSince& since,
                                        qint64 nowMs);

} // namespace SidebarRows
